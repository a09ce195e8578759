// MD5 (RFC 1321) of a byte string, as the four state words A, B, C, D of the finished computation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varbek {

// Each call works on its own local state, so fingerprints may be computed on several threads.
// `words` receives 16 bytes and need not be aligned (it is a packed record field).
void md5_words(const std::uint8_t* data, std::size_t length, void* words);

}  // namespace varbek

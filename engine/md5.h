// MD5 (RFC 1321) of a byte string, as the four state words A, B, C, D of the finished computation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varbek {

// Each call works on its own local state, so fingerprints may be computed on several threads.
void md5_words(const std::uint8_t* data, std::size_t length, std::uint32_t words[4]);

}  // namespace varbek

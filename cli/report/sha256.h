// SHA-256 of the compared files, so that a report names exactly which builds it describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t size);
    // The digest of everything given to Update; the object must not be used afterwards.
    void Finish(std::uint8_t (&digest)[32]);

private:
    void Block(const std::uint8_t* block);

    std::uint32_t state_[8];
    std::uint8_t pending_[64];
    std::size_t pending_size_ = 0;
    std::uint64_t total_size_ = 0;
};

// The digest of `size` bytes at `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, std::size_t size);

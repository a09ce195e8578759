// The disassembly listing of a code range, and the registry of open views that bounds its reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varbek {

// Views of open contexts; the listing never reads past the end of the view that holds its code, and
// decodes it in the view's mode (`archi`: kArchi64 for a PE32+ module, kArchi32 otherwise). A fixed
// number of slots: a view that finds no free slot is simply not bounded by its end, and listed as
// 32-bit code.
inline constexpr int kViewSlots = 64;
void register_view(const std::uint8_t* view, std::uint32_t size, std::uint32_t archi);
void unregister_view(const std::uint8_t* view);

// Writes "%.8X: %s\r\n" lines for the instructions of code[0..length) into out, whole lines only,
// never more than kListingCapacity bytes including the final NUL. Returns length when the walk
// reached the end of the range, 0 otherwise (nothing bound, length 0, decoding stopped, or the
// listing was cut).
std::uint32_t disasm_listing(std::uint32_t address, const std::uint8_t* code, std::uint32_t length, char* out,
                             std::size_t capacity);

}  // namespace varbek

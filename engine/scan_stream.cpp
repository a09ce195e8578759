/*
 * Packs each decoded instruction into one 16-bit entry and rebuilds it at a cursor, with jump
 * targets kept apart in a second array that the cursor's jump count indexes.
 */
#include "scan_stream.h"

#include "disasm.h"

namespace varbek {

namespace {

constexpr std::uint16_t kClassNone = 0;
constexpr std::uint16_t kClassJump = 1;
constexpr std::uint16_t kClassCall = 2;
constexpr std::uint16_t kClassReturn = 3;

}  // namespace

void ScanStream::add(int result, std::uint32_t opcode, std::int32_t branch, std::uint32_t target) {
    std::uint16_t kind = kClassNone;
    if (result > 0) {
        kind = branch == kNoBranch ? kClassNone : branch == kCall ? kClassCall : branch == kRet ? kClassReturn : kClassJump;
    }
    // The length has four bits: 16 << 8 would already spill into the class bits.
    const std::uint16_t length = result > 0 && result <= 15 ? static_cast<std::uint16_t>(result) : 0;
    // A 5-byte call with opcode 0xE8 becomes 0x25E8.
    entries.push_back(static_cast<std::uint16_t>((opcode & 0xFF) | (length << 8) | (kind << 12)));
    if (kind == kClassJump) {
        jump_targets.push_back(target);
    }
}

StreamCursor stream_start(const ScanStream& stream) { return StreamCursor{0, stream.first, 0}; }

// Checks no bounds: the cursor's index must be below the entry count.
StreamInstruction stream_read(const ScanStream& stream, const StreamCursor& cursor) {
    const std::uint16_t e = stream.entries[cursor.index];
    const std::uint32_t length = (e >> 8) & 0xF;
    const std::uint16_t kind = static_cast<std::uint16_t>(e >> 12);
    StreamInstruction out{};
    out.result = length == 0 ? kInvalidInstruction : static_cast<int>(length);
    out.opcode = static_cast<std::uint8_t>(e & 0xFF);
    // The entry keeps only the class, so every kind of jump reads back as kJcc.
    out.branch = kind == kClassNone ? kNoBranch : kind == kClassCall ? kCall : kind == kClassReturn ? kRet : kJcc;
    out.target = kind == kClassJump ? stream.jump_targets[cursor.jump] : 0;
    return out;
}

}  // namespace varbek

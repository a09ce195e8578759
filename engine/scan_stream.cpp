#include "scan_stream.h"

#include "disasm.h"

namespace varbek {

namespace {

constexpr std::uint16_t kClassNone = 0;
constexpr std::uint16_t kClassJump = 1;
constexpr std::uint16_t kClassCall = 2;
constexpr std::uint16_t kClassReturn = 3;

std::uint32_t step_of(std::uint16_t entry) {
    const std::uint32_t length = (entry >> 8) & 0xF;
    return length == 0 ? 1 : length;
}

}  // namespace

void ScanStream::add(int result, std::uint32_t opcode, std::int32_t branch, std::uint32_t target) {
    std::uint16_t kind = kClassNone;
    if (result > 0) {
        kind = branch == kNoBranch ? kClassNone : branch == kCall ? kClassCall : branch == kRet ? kClassReturn : kClassJump;
    }
    const std::uint16_t length = result > 0 && result <= 15 ? static_cast<std::uint16_t>(result) : 0;
    entries.push_back(static_cast<std::uint16_t>((opcode & 0xFF) | (length << 8) | (kind << 12)));
    if (kind == kClassJump) {
        jump_targets.push_back(target);
    }
}

StreamCursor stream_start(const ScanStream& stream) { return StreamCursor{0, stream.first, 0}; }

bool stream_seek(const ScanStream& stream, StreamCursor& cursor, std::uint32_t offset, StreamInstruction& out) {
    const std::size_t count = stream.entries.size();
    while (cursor.index < count && cursor.offset < offset) {
        const std::uint16_t e = stream.entries[cursor.index];
        cursor.jump += (e >> 12) == kClassJump ? 1u : 0u;
        cursor.offset += step_of(e);
        ++cursor.index;
    }
    if (cursor.index >= count || cursor.offset != offset) {
        return false;
    }
    const std::uint16_t e = stream.entries[cursor.index];
    const std::uint32_t length = (e >> 8) & 0xF;
    const std::uint16_t kind = static_cast<std::uint16_t>(e >> 12);
    out.result = length == 0 ? kInvalidInstruction : static_cast<int>(length);
    out.opcode = static_cast<std::uint8_t>(e & 0xFF);
    out.branch = kind == kClassNone ? kNoBranch : kind == kClassCall ? kCall : kind == kClassReturn ? kRet : kJcc;
    out.target = kind == kClassJump ? stream.jump_targets[cursor.jump] : 0;
    return true;
}

}  // namespace varbek

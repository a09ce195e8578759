// The instructions of discovery's linear pass over the first section, kept in their order so that
// the walks of measuring, which mostly follow the same instruction starts, read them instead of
// decoding again. The decoder is a pure function of the bytes, the address and the read limit, all
// the same for a walk at the same file offset, so a kept instruction is the one a walk would decode.
#pragma once

#include <cstdint>
#include <vector>

namespace varbek {

struct StreamInstruction {
    int result;             // length, or -1 for no valid instruction
    std::uint8_t opcode;    // low byte of Instruction.Opcode
    std::int32_t branch;    // 0 none, 1 a jump, 12 call, 13 return: the classes the walks tell apart
    std::uint32_t target;   // low 32 bits of AddrValue for jumps, else 0
};

struct ScanStream {
    std::uint32_t first = 0;  // file offset of the first instruction
    // Per instruction: opcode byte | length << 8 (0: invalid, one byte) | class << 12.
    std::vector<std::uint16_t> entries;
    std::vector<std::uint32_t> jump_targets;  // in instruction order, jumps only

    void add(int result, std::uint32_t opcode, std::int32_t branch, std::uint32_t target);
};

// A position in a stream; moves forward only.
struct StreamCursor {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    std::uint32_t jump = 0;
};

StreamCursor stream_start(const ScanStream& stream);

// Moves `cursor` forward to the first instruction at or after `offset`.
inline void stream_advance(const ScanStream& stream, StreamCursor& cursor, std::uint32_t offset) {
    const std::uint16_t* entries = stream.entries.data();
    const auto count = static_cast<std::uint32_t>(stream.entries.size());
    while (cursor.index < count && cursor.offset < offset) {
        const std::uint16_t e = entries[cursor.index];
        const std::uint32_t length = (e >> 8) & 0xF;
        cursor.jump += (e >> 12) == 1 ? 1u : 0u;
        cursor.offset += length == 0 ? 1 : length;
        ++cursor.index;
    }
}

// The instruction at the cursor, which must be a valid position.
StreamInstruction stream_read(const ScanStream& stream, const StreamCursor& cursor);

// Moves `cursor` to the first instruction at or after `offset`; true when one starts exactly there,
// and then `out` holds it.
inline bool stream_seek(const ScanStream& stream, StreamCursor& cursor, std::uint32_t offset,
                        StreamInstruction& out) {
    stream_advance(stream, cursor, offset);
    if (cursor.index >= stream.entries.size() || cursor.offset != offset) {
        return false;
    }
    out = stream_read(stream, cursor);
    return true;
}

}  // namespace varbek

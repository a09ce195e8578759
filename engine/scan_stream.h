// The instructions of discovery's linear pass over the first section, kept in their order so that
// the walks of measuring, which mostly follow the same instruction starts, read them instead of
// decoding again. The decoder is a pure function of the bytes, the address and the read limit, all
// the same for a walk at the same file offset, so a kept instruction is the one a walk would decode.
#pragma once

#include <cstdint>
#include <vector>

#include "disasm.h"

namespace varbek {

// Instruction classes as the walks tell them apart.
enum StreamClass : std::uint16_t {
    kClassNone = 0,
    kClassJump = 1,
    kClassCall = 2,
    kClassReturn = 3,
};

// Per instruction: opcode byte | length << 8 (0: no valid instruction, one byte) | class << 12.
inline constexpr unsigned kStreamLengthShift = 8;
inline constexpr unsigned kStreamClassShift = 12;

inline std::uint32_t stream_length(std::uint16_t entry) { return (entry >> kStreamLengthShift) & 0xF; }
inline std::uint16_t stream_class(std::uint16_t entry) { return static_cast<std::uint16_t>(entry >> kStreamClassShift); }

// Where every kStreamBlock-th instruction starts, so that a seek can skip whole blocks.
inline constexpr std::uint32_t kStreamBlock = 64;

struct StreamCheckpoint {
    std::uint32_t offset;  // file offset of the block's first instruction
    std::uint32_t jump;    // jumps before it
};

struct ScanStream {
    std::uint32_t first = 0;  // file offset of the first instruction
    std::vector<std::uint16_t> entries;
    std::vector<std::uint32_t> jump_targets;  // in instruction order, jumps only
    std::vector<StreamCheckpoint> checkpoints;  // one per block of entries
    std::uint32_t next_offset = 0;  // file offset after the last instruction

    // Starts an empty stream at `offset`, keeping the memory of an earlier one.
    void begin(std::uint32_t offset) {
        first = offset;
        next_offset = offset;
        entries.clear();
        jump_targets.clear();
        checkpoints.clear();
    }

    // One decoded instruction: Disasm's result and, for a valid one, its opcode, branch type and
    // target (low 32 bits of AddrValue).
    void add(int result, std::uint32_t opcode, std::int32_t branch, std::uint32_t target) {
        std::uint16_t kind = kClassNone;
        std::uint16_t length = 0;
        if (result > 0) {
            kind = branch == kNoBranch ? kClassNone
                   : branch == kCall   ? kClassCall
                   : branch == kRet    ? kClassReturn
                                       : kClassJump;
            length = result <= 15 ? static_cast<std::uint16_t>(result) : 0;
        }
        if (entries.size() % kStreamBlock == 0) {
            checkpoints.push_back(StreamCheckpoint{next_offset, static_cast<std::uint32_t>(jump_targets.size())});
        }
        entries.push_back(static_cast<std::uint16_t>((opcode & 0xFF) | (length << kStreamLengthShift) |
                                                     (kind << kStreamClassShift)));
        if (kind == kClassJump) {
            jump_targets.push_back(target);
        }
        next_offset += length == 0 ? 1 : length;
    }
};

// A position in a stream: the index of an instruction, its file offset and the number of jumps
// before it. Moves forward only.
struct StreamCursor {
    std::uint32_t index = 0;
    std::uint32_t offset = 0;
    std::uint32_t jump = 0;
};

inline StreamCursor stream_start(const ScanStream& stream) { return StreamCursor{0, stream.first, 0}; }

// Moves `cursor` forward to the first instruction at or after `offset`; true when one starts exactly
// there.
inline bool stream_seek(const ScanStream& stream, StreamCursor& cursor, std::uint32_t offset) {
    const std::uint16_t* entries = stream.entries.data();
    const auto count = static_cast<std::uint32_t>(stream.entries.size());
    const auto blocks = static_cast<std::uint32_t>(stream.checkpoints.size());
    for (std::uint32_t block = cursor.index / kStreamBlock + 1;
         block < blocks && stream.checkpoints[block].offset <= offset; ++block) {
        cursor = StreamCursor{block * kStreamBlock, stream.checkpoints[block].offset, stream.checkpoints[block].jump};
    }
    while (cursor.index < count && cursor.offset < offset) {
        const std::uint16_t e = entries[cursor.index];
        const std::uint32_t length = stream_length(e);
        cursor.jump += stream_class(e) == kClassJump ? 1u : 0u;
        cursor.offset += length == 0 ? 1 : length;
        ++cursor.index;
    }
    return cursor.index < count && cursor.offset == offset;
}

}  // namespace varbek

// The instructions of discovery's linear pass over the first section, kept in their order so that
// the walks of measuring, which mostly follow the same instruction starts, read them instead of
// decoding again. The decoder is a pure function of the bytes, the address and the read limit, all
// the same for a walk at the same file offset, so a kept instruction is the one a walk would decode.
//
// The stream is a cache: when memory for it runs out, or the section holds more instructions than
// any real module's code (a huge section of filler), it is dropped, and the walks decode.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "disasm.h"

namespace varbek {

// Instruction classes as the walks tell them apart.
enum StreamClass : std::uint16_t {
    kClassNone = 0,
    kClassJump = 1,
    kClassCall = 2,
    kClassReturn = 3,
};

inline std::uint16_t class_of(std::int32_t branch) {
    return branch == kNoBranch ? kClassNone : branch == kCall ? kClassCall : branch == kRet ? kClassReturn : kClassJump;
}

// Per instruction: opcode byte | length << 8 (0: no valid instruction, one byte) | class << 12.
inline constexpr unsigned kStreamLengthShift = 8;
inline constexpr unsigned kStreamClassShift = 12;

inline std::uint32_t stream_length(std::uint16_t entry) { return (entry >> kStreamLengthShift) & 0xF; }
inline std::uint16_t stream_class(std::uint16_t entry) { return static_cast<std::uint16_t>(entry >> kStreamClassShift); }

// The stream keeps at most this many instructions (128 MiB of entries, about 100 MB of code); a
// longer linear pass drops it, so that its memory follows the code real modules have, not the size
// of a file.
inline constexpr std::uint32_t kMaxStreamInstructions = std::uint32_t{1} << 26;

// Where every kStreamBlock-th instruction starts, so that a seek can skip whole blocks.
inline constexpr std::uint32_t kStreamBlock = 64;

struct StreamCheckpoint {
    std::uint32_t offset;  // file offset of the block's first instruction
    std::uint32_t jump;    // jumps before it
};

// A growable array that reports running out of memory instead of throwing.
template <typename T>
class StreamArray {
public:
    T* data() { return items_.get(); }
    const T* data() const { return items_.get(); }
    std::uint32_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Gives the memory back.
    void release() {
        items_.reset();
        size_ = 0;
        capacity_ = 0;
    }
    // Room for `more` items past the current ones.
    bool reserve_more(std::uint32_t more) {
        while (capacity_ - size_ < more) {
            if (!grow()) {
                return false;
            }
        }
        return true;
    }
    // Grows to hold at least `count` items in one step, so that a good estimate saves the copies
    // of growing by doubling. False when there is no memory for that; the array is unchanged.
    bool reserve(std::uint32_t count) { return count <= capacity_ || grow_to(count); }
    // Only after reserve_more has made room.
    void push_reserved(const T& item) { items_[size_++] = item; }

private:
    bool grow() {
        const std::size_t capacity = capacity_ == 0 ? 4096 : std::size_t{capacity_} * 2;
        return capacity <= 0xFFFFFFFFu && grow_to(static_cast<std::uint32_t>(capacity));
    }

    bool grow_to(std::uint32_t capacity) {
        std::unique_ptr<T[]> items(new (std::nothrow) T[capacity]);
        if (items == nullptr) {
            return false;
        }
        if (size_ != 0) {
            std::memcpy(items.get(), items_.get(), sizeof(T) * size_);
        }
        items_ = std::move(items);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<T[]> items_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

struct ScanStream {
    std::uint32_t first = 0;        // file offset of the first instruction
    std::uint32_t next_offset = 0;  // file offset after the last instruction
    StreamArray<std::uint16_t> entries;
    StreamArray<std::uint32_t> jump_targets;  // in instruction order, jumps only
    StreamArray<StreamCheckpoint> checkpoints;  // one per block of entries

    // Starts an empty stream at `offset`, keeping the memory of an earlier one.
    void begin(std::uint32_t offset) {
        first = offset;
        next_offset = offset;
        entries.clear();
        jump_targets.clear();
        checkpoints.clear();
    }

    // Sizes the arrays for a section of `bytes` bytes of typical code (about one instruction in
    // three bytes, one jump in eight instructions); they still grow when that is too little.
    void expect(std::uint32_t bytes) {
        const std::uint32_t instructions = std::min(bytes / 3 + 1, kMaxStreamInstructions);
        entries.reserve(instructions);
        jump_targets.reserve(instructions / 8 + 1);
        checkpoints.reserve(instructions / kStreamBlock + 1);
    }

    // Room for `more` instructions, so that add_reserved need not check. False when memory ran out
    // or the stream would grow past kMaxStreamInstructions: it is then dropped and stays empty.
    bool reserve_more(std::uint32_t more) {
        if (more <= kMaxStreamInstructions - entries.size() && entries.reserve_more(more) &&
            jump_targets.reserve_more(more) && checkpoints.reserve_more(more / kStreamBlock + 1)) {
            return true;
        }
        entries.release();
        jump_targets.release();
        checkpoints.release();
        begin(first);
        return false;
    }

    // One decoded instruction: Disasm's result and, for a valid one, its opcode, branch type and
    // target (low 32 bits of AddrValue).
    void add_reserved(int result, std::uint32_t opcode, std::int32_t branch, std::uint32_t target) {
        const std::uint16_t kind = result > 0 ? class_of(branch) : std::uint16_t{kClassNone};
        const std::uint32_t length = result > 0 && result <= static_cast<int>(kMaxInstructionLength) ? static_cast<std::uint32_t>(result) : 0;
        if (entries.size() % kStreamBlock == 0) {
            checkpoints.push_reserved(StreamCheckpoint{next_offset, jump_targets.size()});
        }
        entries.push_reserved(static_cast<std::uint16_t>((opcode & 0xFF) | (length << kStreamLengthShift) |
                                                         (std::uint32_t{kind} << kStreamClassShift)));
        if (kind == kClassJump) {
            jump_targets.push_reserved(target);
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
    const std::uint32_t count = stream.entries.size();
    const std::uint32_t blocks = stream.checkpoints.size();
    const StreamCheckpoint* checkpoints = stream.checkpoints.data();
    for (std::uint32_t block = cursor.index / kStreamBlock + 1; block < blocks && checkpoints[block].offset <= offset;
         ++block) {
        cursor = StreamCursor{block * kStreamBlock, checkpoints[block].offset, checkpoints[block].jump};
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

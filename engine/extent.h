// Where a function ends, and the opcode sequence and digest that stand for it in matching.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_image.h"
#include "scan_stream.h"
#include "varbek.h"

namespace varbek {

// Functions whose measured length exceeds this get size 0 and no opcode sequence.
inline constexpr std::uint32_t kMaxFunctionSize = 65536;
// A function followed by the end mark is walked over at most this many bytes.
inline constexpr std::uint32_t kLastFunctionWalk = 1024;

// Walks `record` (a code_ptr inside `image`) up to `next`'s code_ptr, or 1024 bytes when next is
// null or the end mark, and sets end_ptr and size. Returns the last return instruction met, or null.
// Addresses in the walk are file offsets, so the result does not depend on where the view lies.
const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next);

// Decodes the size bytes of a measured record again and fills opcodes, opcode_count and hash.
// Returns false when an opcode buffer was needed and could not be had.
bool fingerprint_function(ImageView image, FunctionRecord* record);

// The opcodes of one walk's first kMaxFunctionSize instructions, and how many of them the
// fingerprint takes. Reused from walk to walk.
struct WalkTrace {
    std::vector<std::uint8_t> opcodes;
    std::size_t ending = 0;  // instructions up to and including the ending one
    // Instructions already decoded by discovery's linear pass, or null. `cursor` only moves
    // forward, so walks in ascending order share it; a walk that starts behind it decodes itself.
    const ScanStream* stream = nullptr;
    StreamCursor cursor;
};

// measure_function that also keeps the walk's instructions in `trace`.
const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next,
                                     WalkTrace& trace);

// fingerprint_function from the trace of the record's measuring walk: its instructions are the
// walk's instructions that start before `size`, so they need not be decoded a second time. Same
// result as fingerprint_function.
bool fingerprint_from_trace(FunctionRecord* record, const WalkTrace& trace);

}  // namespace varbek

// Where a function ends, and the opcode sequence and digest that stand for it in matching.
#pragma once

#include <cstdint>
#include <vector>

#include "disasm.h"
#include "pe_image.h"
#include "scan_stream.h"
#include "varbek.h"

namespace varbek {

// Functions whose measured length exceeds this get size 0 and no opcode sequence.
inline constexpr std::uint32_t kMaxFunctionSize = 65536;
// A function followed by the end mark is walked over at most this many bytes.
inline constexpr std::uint32_t kLastFunctionWalk = 1024;

// The opcodes of one walk's first kMaxFunctionSize instructions, and how many of them the
// fingerprint takes. Reused from walk to walk.
struct WalkTrace {
    std::uint32_t archi = kArchi32;  // the decoding mode of the module walked
    // Extended pairing: a jump out of the walked range (a tail call) does not keep the walk going
    // past a return, and an unconditional jump that nothing before it jumps past ends the walk as
    // a return does.
    bool bounded_jumps = false;
    std::vector<std::uint8_t> opcodes;
    std::size_t ending = 0;  // instructions up to and including the ending one
    // Instructions already decoded by discovery's linear pass, or null. `cursor` only moves
    // forward, so walks in ascending order share it; a walk that starts behind it decodes itself.
    const ScanStream* stream = nullptr;
    StreamCursor cursor;
};

// Whether the code at `p` (`room` bytes) is an import thunk: FF 25, or 48 FF 25 in 64-bit code
// (`archi` kArchi64).
bool is_import_thunk(const std::uint8_t* p, std::uint32_t room, std::uint32_t archi);

// Walks `record` (a code_ptr inside `image`) up to `next`'s code_ptr, or 1024 bytes when next is
// null or the end mark, and sets end_ptr and size. Returns the last return instruction met, or null.
// Addresses in the walk are file offsets, so the result does not depend on where the view lies.
// The walk's instructions stay in `trace` for the fingerprint.
const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next,
                                     WalkTrace& trace);

// Fills opcodes, opcode_count and hash of a record from the trace of its measuring walk: the
// fingerprint takes the walk's instructions up to and including the ending one, which all start
// within `size` bytes, so they need not be decoded a second time. The opcode buffer holds exactly
// opcode_count bytes. Returns false when it could not be had.
bool fingerprint_function(FunctionRecord* record, const WalkTrace& trace);

// Appends the opcodes of the walk in `trace`, over a block of `size` bytes, to the opcode sequence
// of `record`, which has one, and sets its hash to the digest of the whole. False when memory runs
// out; `record` is then as it was.
bool append_fingerprint(FunctionRecord* record, std::uint32_t size, const WalkTrace& trace);

}  // namespace varbek

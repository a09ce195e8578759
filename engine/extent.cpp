#include "extent.h"

#include "disasm.h"
#include "heap.h"
#include "md5.h"

#include <algorithm>
#include <cstring>

namespace varbek {

namespace {

// Decodes the instruction at file offset `offset` without reading past the view; 0 when the view
// ends there or cuts the instruction.
int decode_at(DisasmFn decode, DISASM* record, ImageView image, std::uint32_t offset) {
    if (offset >= image.size) {
        return 0;
    }
    record->EIP = reinterpret_cast<std::uintptr_t>(image.view + offset);
    record->VirtualAddr = offset;
    record->SecurityBlock = image.size - offset;
    return decode(record);
}

// What a walk has seen so far.
struct WalkState {
    // Jump targets at or past `jump_limit` are not followed (the standard walk follows them all).
    std::uint32_t jump_limit = 0xFFFFFFFFu;
    // Whether an unconditional direct jump ends the walk as a return does, and the first
    // instruction when it is an import thunk's jump; the standard walk goes on past them.
    bool jumps_end = false;
    bool thunk = false;
    std::uint32_t furthest = 0;
    std::uint32_t last_return = 0;
    std::uint32_t return_length = 0;
    bool met_return = false;
    std::uint32_t last_instruction = 0;
    std::uint32_t last_length = 0;
    bool decoded = false;
    std::size_t ending = 0;  // instructions up to and including the last return

    // Takes one instruction; true when it ends the walk.
    bool take(std::uint32_t address, std::uint32_t length, std::uint16_t kind, std::uint8_t opcode,
              std::uint32_t target, std::size_t count) {
        decoded = true;
        last_length = length;
        last_instruction = address;
        if (kind == kClassJump && target > furthest && target < jump_limit) {
            furthest = target;
        }
        const bool ending_jump =
            jumps_end && kind == kClassJump && (opcode == 0xE9 || opcode == 0xEB || (thunk && count == 1));
        if (kind == kClassReturn || ending_jump) {
            met_return = true;
            return_length = length;
            last_return = address;
            ending = count;
            return furthest <= address;
        }
        return false;
    }
};


const std::uint8_t* walk(ImageView image, FunctionRecord* record, const FunctionRecord* next, WalkTrace* trace) {
    record->end_ptr = nullptr;
    record->size = 0;
    const DisasmFn decode = bound_disassembler();
    if (decode == nullptr) {
        return nullptr;
    }
    const auto start = static_cast<std::uint32_t>(record->code_ptr - image.view);
    const std::uint32_t limit = next == nullptr || next->code_ptr == nullptr
                                    ? kLastFunctionWalk
                                    : static_cast<std::uint32_t>(next->code_ptr - record->code_ptr);
    DISASM disasm{};
    disasm.Options = kNoText;
    disasm.Archi = trace == nullptr ? kArchi32 : trace->archi;
    const ScanStream* stream = trace == nullptr ? nullptr : trace->stream;
    StreamCursor cursor;
    if (stream != nullptr) {
        // Move the shared cursor to this walk's start; the walk itself goes on with a copy.
        stream_seek(*stream, trace->cursor, start);
        cursor = trace->cursor;
    }
    // Only the first kMaxFunctionSize opcodes can belong to a fingerprint: a longer one means a
    // size over the limit, which gets none.
    std::uint8_t* opcodes = trace == nullptr ? nullptr : trace->opcodes.data();
    std::size_t walked = 0;
    WalkState state;
    if (trace != nullptr && trace->bounded_jumps) {
        state.jump_limit = start + limit;
        state.jumps_end = true;
        state.thunk = start < image.size && is_import_thunk(record->code_ptr, image.size - start, disasm.Archi);
    }
    bool done = false;
    for (std::uint32_t t = 0; t < limit && !done;) {
        if (stream != nullptr && stream_seek(*stream, cursor, start + t)) {
            // On an instruction start of the linear pass: read its instructions until the walk
            // ends or the stream does. They follow one another without gaps.
            const std::uint16_t* entries = stream->entries.data();
            const std::uint32_t count = stream->entries.size();
            const std::uint32_t* targets = stream->jump_targets.data();
            const std::uint32_t first = cursor.index;
            const std::size_t before = walked;
            std::uint32_t index = first;
            std::uint32_t jump = cursor.jump;
            while (t < limit && index < count) {
                const std::uint16_t e = entries[index];
                const std::uint32_t length = stream_length(e);
                if (length == 0) {
                    done = true;
                    break;
                }
                const std::uint16_t kind = stream_class(e);
                const std::uint32_t target = kind == kClassJump ? targets[jump++] : 0;
                const std::uint32_t address = start + t;
                ++index;
                t += length;
                if (state.take(address, length, kind, static_cast<std::uint8_t>(e), target, before + (index - first))) {
                    done = true;
                    break;
                }
            }
            walked = before + (index - first);
            if (opcodes != nullptr) {
                for (std::uint32_t i = first; i < index && before + (i - first) < kMaxFunctionSize; ++i) {
                    opcodes[before + (i - first)] = static_cast<std::uint8_t>(entries[i]);
                }
            }
            cursor = StreamCursor{index, start + t, jump};
            continue;
        }
        const std::uint32_t address = start + t;
        const int length = decode_at(decode, &disasm, image, address);
        if (length <= 0) {
            break;
        }
        if (opcodes != nullptr && walked < kMaxFunctionSize) {
            opcodes[walked] = static_cast<std::uint8_t>(disasm.Instruction.Opcode);
        }
        ++walked;
        t += static_cast<std::uint32_t>(length);
        done = state.take(address, static_cast<std::uint32_t>(length), class_of(disasm.Instruction.BranchType),
                          static_cast<std::uint8_t>(disasm.Instruction.Opcode),
                          static_cast<std::uint32_t>(disasm.Instruction.AddrValue), walked);
    }
    if (stream != nullptr && cursor.index > trace->cursor.index) {
        // The walk never sought past the next record's start, and an instruction it read last that
        // runs past that start leaves no instruction start between them: the next walk may go on
        // from here.
        trace->cursor = cursor;
    }
    if (!state.decoded) {
        return nullptr;
    }
    if (trace != nullptr) {
        // The fingerprint covers the instructions up to and including the ending one.
        trace->ending = state.met_return ? state.ending : walked;
    }
    const std::uint32_t end = state.met_return ? state.last_return : state.last_instruction;
    const std::uint32_t end_length = state.met_return ? state.return_length : state.last_length;
    record->end_ptr = image.view + end;
    const std::uint64_t size = std::uint64_t{end} - start + end_length;
    record->size = size > kMaxFunctionSize ? 0 : static_cast<std::uint32_t>(size);
    return state.met_return ? image.view + state.last_return : nullptr;
}

}  // namespace

bool is_import_thunk(const std::uint8_t* p, std::uint32_t room, std::uint32_t archi) {
    // An import thunk jumps through the import address table: FF 25, in 64-bit code also with REX.W.
    if (archi == kArchi64 && room >= 3 && p[0] == 0x48) {
        ++p;
        --room;
    }
    return room >= 2 && p[0] == 0xFF && p[1] == 0x25;
}

const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next,
                                     WalkTrace& trace) {
    trace.opcodes.resize(kMaxFunctionSize);
    trace.ending = 0;
    return walk(image, record, next, &trace);
}

namespace {

// How many of the walk's opcodes a fingerprint of a record of `size` bytes takes: the instructions
// up to the ending one, which start within `size` bytes, each at least one long.
std::size_t fingerprinted(std::uint32_t size, const WalkTrace& trace) {
    return std::min({trace.ending, std::size_t{size}, trace.opcodes.size()});
}

}  // namespace

bool fingerprint_function(FunctionRecord* record, const WalkTrace& trace) {
    if (record->size == 0) {
        return true;
    }
    const std::size_t count = fingerprinted(record->size, trace);
    if (record->opcodes == nullptr) {
        record->opcodes = static_cast<std::uint8_t*>(heap_alloc(count));
        if (record->opcodes == nullptr) {
            return false;
        }
    }
    std::memcpy(record->opcodes, trace.opcodes.data(), count);
    record->opcode_count = static_cast<std::uint32_t>(count);
    md5_words(record->opcodes, record->opcode_count, record->hash);
    return true;
}

bool append_fingerprint(FunctionRecord* record, std::uint32_t size, const WalkTrace& trace) {
    const std::size_t count = fingerprinted(size, trace);
    auto* opcodes = static_cast<std::uint8_t*>(heap_alloc(record->opcode_count + count));
    if (opcodes == nullptr) {
        return false;
    }
    std::memcpy(opcodes, record->opcodes, record->opcode_count);
    std::memcpy(opcodes + record->opcode_count, trace.opcodes.data(), count);
    heap_free(record->opcodes);
    record->opcodes = opcodes;
    record->opcode_count += static_cast<std::uint32_t>(count);
    md5_words(record->opcodes, record->opcode_count, record->hash);
    return true;
}

}  // namespace varbek

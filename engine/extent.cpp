#include "extent.h"

#include "disasm.h"
#include "heap.h"
#include "md5.h"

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
    const ScanStream* stream = trace == nullptr ? nullptr : trace->stream;
    StreamCursor cursor;
    if (stream != nullptr) {
        // Move the shared cursor to this walk's start; the walk itself goes on with a copy.
        StreamInstruction ignored{};
        stream_seek(*stream, trace->cursor, start, ignored);
        cursor = trace->cursor;
    }
    std::uint32_t furthest = 0;
    std::uint32_t last_return = 0;
    std::uint32_t return_length = 0;
    bool met_return = false;
    std::uint32_t last_instruction = 0;
    std::uint32_t last_length = 0;
    bool decoded = false;
    for (std::uint32_t t = 0; t < limit;) {
        const std::uint32_t address = start + t;
        StreamInstruction known{};
        if (stream == nullptr || !stream_seek(*stream, cursor, address, known)) {
            known.result = decode_at(decode, &disasm, image, address);
            known.opcode = static_cast<std::uint8_t>(disasm.Instruction.Opcode);
            known.branch = disasm.Instruction.BranchType;
            known.target = static_cast<std::uint32_t>(disasm.Instruction.AddrValue);
        }
        const int length = known.result;
        if (length <= 0) {
            break;
        }
        decoded = true;
        if (trace != nullptr) {
            trace->starts.push_back(t);
            trace->opcodes.push_back(known.opcode);
        }
        last_length = static_cast<std::uint32_t>(length);
        last_instruction = address;
        t += last_length;
        const std::int32_t branch = known.branch;
        const std::uint32_t target = known.target;
        if (branch != kNoBranch && branch != kCall && branch != kRet && target > furthest) {
            furthest = target;
        }
        if (branch == kRet) {
            met_return = true;
            return_length = last_length;
            last_return = address;
            if (furthest <= address) {
                break;
            }
        }
    }
    if (!decoded) {
        return nullptr;
    }
    const std::uint32_t end = met_return ? last_return : last_instruction;
    const std::uint32_t end_length = met_return ? return_length : last_length;
    record->end_ptr = image.view + end;
    const std::uint64_t size = std::uint64_t{end} - start + end_length;
    record->size = size > kMaxFunctionSize ? 0 : static_cast<std::uint32_t>(size);
    return met_return ? image.view + last_return : nullptr;
}

}  // namespace

const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next) {
    return walk(image, record, next, nullptr);
}

const std::uint8_t* measure_function(ImageView image, FunctionRecord* record, const FunctionRecord* next,
                                     WalkTrace& trace) {
    trace.starts.clear();
    trace.opcodes.clear();
    return walk(image, record, next, &trace);
}

bool fingerprint_from_trace(FunctionRecord* record, const WalkTrace& trace) {
    if (record->size == 0) {
        return true;
    }
    if (record->opcodes == nullptr) {
        record->opcodes = static_cast<std::uint8_t*>(heap_alloc(record->size));
        if (record->opcodes == nullptr) {
            return false;
        }
    }
    std::size_t count = trace.starts.size();
    while (count > 0 && trace.starts[count - 1] >= record->size) {
        --count;
    }
    std::memcpy(record->opcodes, trace.opcodes.data(), count);
    record->opcode_count = static_cast<std::uint32_t>(count);
    md5_words(record->opcodes, record->opcode_count, record->hash);
    return true;
}

bool fingerprint_function(ImageView image, FunctionRecord* record) {
    const DisasmFn decode = bound_disassembler();
    if (decode == nullptr) {
        return true;
    }
    if (record->opcodes == nullptr && record->size != 0) {
        record->opcodes = static_cast<std::uint8_t*>(heap_alloc(record->size));
        if (record->opcodes == nullptr) {
            return false;
        }
    }
    const auto start = static_cast<std::uint32_t>(record->code_ptr - image.view);
    DISASM disasm{};
    disasm.Options = kNoText;
    for (std::uint32_t t = 0; t < record->size;) {
        const int length = decode_at(decode, &disasm, image, start + t);
        if (length <= 0) {
            break;
        }
        t += static_cast<std::uint32_t>(length);
        if (record->opcodes != nullptr) {
            record->opcodes[record->opcode_count++] = static_cast<std::uint8_t>(disasm.Instruction.Opcode);
        }
    }
    if (record->opcodes != nullptr) {
        md5_words(record->opcodes, record->opcode_count, record->hash);
    }
    return true;
}

}  // namespace varbek

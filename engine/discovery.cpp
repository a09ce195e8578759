#include "discovery.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "disasm.h"
#include "extent.h"
#include "heap.h"
#include "table_sort.h"

namespace varbek {

namespace {

constexpr std::uint32_t kPrologueWindow = 15;

FunctionRecord candidate_at(ImageView image, std::uint32_t offset, std::uint32_t rva) {
    FunctionRecord candidate{};
    candidate.code_ptr = image.view + offset;
    candidate.file_offset = offset;
    candidate.rva = rva;
    return candidate;
}

void add_exports(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map, ModuleRecord* module,
                 KnownOffsets& known, std::uint32_t archi, ModuleFacts& facts) {
    std::uint32_t directory_offset = 0;
    if (!pe::export_directory_offset(headers, map, directory_offset)) {
        return;
    }
    const std::uint8_t* directory = image.view + directory_offset;
    const std::uint32_t count = read_u32(directory + pe::kExportNumberOfFunctions);
    if (count == 0) {
        return;
    }
    module->export_count = count;
    const std::uint32_t table = map.to_offset(read_u32(directory + pe::kExportAddressOfFunctions));
    const pe::Headers::Directory exports = headers.directory(pe::kExportDirectoryEntry);
    // The count read from the file bounds the walk only as far as the file holds the entries.
    for (std::uint64_t k = 0; k < count; ++k) {
        ++facts.export_slots_walked;
        const std::uint64_t entry = table + 4 * k;
        if (entry + 4 > image.size) {
            break;
        }
        const std::uint32_t rva = read_u32(image.view + entry);
        // An unused slot (0, which linkers leave for ordinals they skip) and a forwarder (the RVA of
        // a "DLL.name" string inside the export directory) name no code.
        if (rva == 0 || exports.holds(rva)) {
            continue;
        }
        const std::uint32_t offset = map.to_offset(rva);
        if (offset < image.size) {
            add_function(module, candidate_at(image, offset, rva), known, archi);
        }
    }
}

// Call targets wait in a short queue so that their bits in `known` and their first bytes are
// fetched ahead of the test; they are still offered one by one in the order the calls were met.
class CallTargets {
public:
    CallTargets(ImageView image, const pe::SectionIndex& map, ModuleRecord* module, KnownOffsets& known,
                std::uint32_t archi)
        : image_(image), map_(map), module_(module), known_(known), archi_(archi) {}

    void push(std::uint32_t target) {
        known_.prefetch(target);
        __builtin_prefetch(image_.view + target);
        pending_[count_++] = target;
        if (count_ == kQueued) {
            flush();
        }
    }

    void flush() {
        for (std::size_t i = 0; i < count_; ++i) {
            const std::uint32_t target = pending_[i];
            if (!known_.contains(target) &&
                add_function(module_, candidate_at(image_, target, map_.to_rva(target)), known_, archi_)) {
                ++module_->call_target_count;
            }
        }
        count_ = 0;
    }

private:
    static constexpr std::size_t kQueued = 16;
    ImageView image_;
    const pe::SectionIndex& map_;
    ModuleRecord* module_;
    KnownOffsets& known_;
    std::uint32_t archi_;
    std::uint32_t pending_[kQueued] = {};
    std::size_t count_ = 0;
};

void add_call_targets(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map,
                      std::uint32_t code_start, ModuleRecord* module, KnownOffsets& known, ScanStream& stream,
                      std::uint32_t archi) {
    const DisasmFn decode = bound_disassembler();
    const std::uint8_t* header = headers.section_header(0);
    if (decode == nullptr || header == nullptr) {
        return;
    }
    const std::uint32_t length = read_u32(header + pe::kSectionSizeOfRawData);
    CallTargets targets{image, map, module, known, archi};
    stream.expect(code_start < image.size ? std::min(length, image.size - code_start) : 0);
    bool keep_stream = true;
    const auto take = [&](int result, const DisasmInstruction& instruction) {
        if (keep_stream) {
            stream.add_reserved(result, instruction.Opcode, instruction.BranchType,
                                static_cast<std::uint32_t>(instruction.AddrValue));
        }
        if (result > 0 && instruction.Opcode == 0xE8) {
            const auto target = static_cast<std::uint32_t>(instruction.AddrValue);
            if (target < image.size) {
                targets.push(target);
            }
        }
    };
    // Decoding stops at the end of the section or of the file, or at a result of 0; an instruction
    // that runs past the end of the section is the last one taken.
    const std::uint64_t end = std::uint64_t{code_start} + length;
    if (decode == &Disasm) {
        // The built-in decoder sweeps in batches, with the same results as one call per instruction.
        SweepInstruction batch[256];
        std::uint64_t offset = code_start;
        bool stopped = false;
        while (!stopped && offset < end) {
            const std::size_t count =
                sweep_instructions(archi, image.view, image.size, &offset, end, batch, std::size(batch), &stopped);
            if (count == 0) {
                break;
            }
            keep_stream = keep_stream && stream.reserve_more(static_cast<std::uint32_t>(count));
            for (std::size_t i = 0; i < count; ++i) {
                take(batch[i].result, batch[i].instruction);
            }
        }
    } else {
        DISASM disasm{};
        disasm.Options = kNoText;
        disasm.Archi = archi;
        for (std::uint64_t offset = code_start; offset < end && offset < image.size;) {
            disasm.EIP = reinterpret_cast<std::uintptr_t>(image.view + offset);
            disasm.VirtualAddr = offset;
            disasm.SecurityBlock = static_cast<std::uint32_t>(image.size - offset);
            const int result = decode(&disasm);
            if (result == 0) {
                break;
            }
            keep_stream = keep_stream && stream.reserve_more(1);
            take(result, disasm.Instruction);
            offset += result < 0 ? 1u : static_cast<std::uint32_t>(result);
        }
    }
    targets.flush();
}

void release_opcodes(FunctionRecord& record) {
    heap_free(record.opcodes);
    record.opcodes = nullptr;
}

// One function at most after each known one. 64-bit code has no fixed prologue to look for, so its
// search starts right where the known function ends.
void search_gaps(ImageView image, const pe::SectionIndex& map, ModuleRecord* module, KnownOffsets& known,
                 WalkTrace& trace) {
    FunctionRecord* table = module_functions(module);
    const std::uint32_t present = module->function_count;
    for (std::uint32_t k = 0; k + 1 < present; ++k) {
        const FunctionRecord& next = table[k + 1];
        const std::uint64_t after = std::uint64_t{table[k].file_offset} + table[k].size;
        if (after >= static_cast<std::uint64_t>(next.code_ptr - image.view)) {
            continue;
        }
        FunctionRecord candidate{};
        candidate.code_ptr = trace.archi == kArchi64 ? image.view + after : find_prologue(image, image.view + after);
        // A prologue found at or past the next function leaves no gap to walk.
        if (candidate.code_ptr >= next.code_ptr) {
            continue;
        }
        if (measure_function(image, &candidate, &next, trace) == nullptr) {
            continue;
        }
        candidate.file_offset = static_cast<std::uint32_t>(candidate.code_ptr - image.view);
        candidate.rva = map.to_rva(candidate.file_offset);
        if (!fingerprint_function(&candidate, trace)) {
            throw std::bad_alloc();
        }
        if (!add_function(module, candidate, known, trace.archi)) {
            release_opcodes(candidate);
        }
        ++module->gap_count;
    }
}

}  // namespace

bool add_function(ModuleRecord* module, const FunctionRecord& candidate, KnownOffsets& known,
                  std::uint32_t archi) {
    const MappedFile* file = module->file;
    if (candidate.code_ptr < file->view || candidate.code_ptr >= file->view + file->file_size) {
        return false;
    }
    // A known start is refused before its bytes are read: most call targets repeat, and the test
    // order does not change the outcome.
    const auto offset = static_cast<std::uint32_t>(candidate.code_ptr - file->view);
    if (known.contains(offset)) {
        return false;
    }
    // An import thunk jumps through the import address table: FF 25, in 64-bit code also with REX.W.
    const std::uint8_t* thunk = candidate.code_ptr;
    std::uint32_t room = file->file_size - offset;
    if (archi == kArchi64 && room >= 3 && thunk[0] == 0x48) {
        ++thunk;
        --room;
    }
    if (room >= 2 && thunk[0] == 0xFF && thunk[1] == 0x25) {
        return false;
    }
    if (module->function_count >= kMaxFunctions) {
        return false;
    }
    known.insert(offset);
    std::memcpy(&module_functions(module)[module->function_count], &candidate, sizeof(FunctionRecord));
    ++module->function_count;
    return true;
}

const std::uint8_t* find_prologue(ImageView image, const std::uint8_t* p) {
    for (std::uint32_t i = 0; i < kPrologueWindow; ++i) {
        const std::uint8_t* q = p + i;
        if (q < image.view || q >= image.view + image.size ||
            static_cast<std::size_t>(image.view + image.size - q) < 3) {
            break;
        }
        if (q[0] == 0x55 && q[1] == 0x8B && q[2] == 0xEC) {
            return q;
        }
    }
    return p;
}

bool discover_functions(const MappedFile& file, ModuleRecord* module, DiscoveryScratch& scratch,
                        ModuleFacts& facts) {
    const ImageView image = image_of(file);
    const pe::Headers headers = headers_of(image);
    const std::uint32_t code_start = pe::first_section_raw_offset(headers);
    if (code_start == 0) {
        return false;
    }
    const std::uint32_t archi = headers.kind == pe::ImageKind::kPe32Plus ? kArchi64 : kArchi32;
    const pe::SectionIndex map(headers);
    KnownOffsets known(scratch.known);
    add_exports(image, headers, map, module, known, archi, facts);
    ScanStream& stream = scratch.stream;
    stream.begin(code_start);
    add_call_targets(image, headers, map, code_start, module, known, stream, archi);
    // An AddressOfEntryPoint of 0 means the module has none (a DLL linked without one).
    if (std::uint32_t offset = 0; headers.entry_point != 0 && pe::entry_point_offset(headers, map, offset)) {
        add_function(module, candidate_at(image, offset, map.to_rva(offset)), known, archi);
    }
    pe::exception_function_starts(headers, map, [&](std::uint32_t rva) {
        const std::uint32_t offset = map.to_offset(rva);
        if (offset < image.size && add_function(module, candidate_at(image, offset, rva), known, archi)) {
            ++facts.exception_count;
        }
    });
    sort_by_code_ptr(module);
    FunctionRecord* table = module_functions(module);
    WalkTrace& trace = scratch.trace;
    trace.archi = archi;
    trace.stream = &stream;
    trace.cursor = stream_start(stream);
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        measure_function(image, &table[i], &table[i + 1], trace);
        // A record without its opcode sequence could never be matched: better no result than a
        // wrong one.
        if (!fingerprint_function(&table[i], trace)) {
            throw std::bad_alloc();
        }
    }
    // The gap searches start over from the beginning, again in ascending order.
    trace.cursor = stream_start(stream);
    search_gaps(image, map, module, known, trace);
    sort_by_code_ptr(module);
    return true;
}

bool discover_functions(const MappedFile& file, ModuleRecord* module) {
    DiscoveryScratch scratch;
    ModuleFacts facts;
    return discover_functions(file, module, scratch, facts);
}

}  // namespace varbek

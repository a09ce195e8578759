#include "discovery.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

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

// The RVA ranges of the sections that hold code, as far as their raw data goes.
class CodeRanges {
public:
    explicit CodeRanges(const pe::Headers& headers) {
        for (std::uint32_t i = 0; i < headers.usable_sections; ++i) {
            if (pe::section_holds_code(headers, i)) {
                const pe::Section section = headers.section(i);
                ranges_.push_back({section.virtual_address, section.raw_size});
            }
        }
    }
    bool holds(std::uint32_t rva) const {
        return std::any_of(ranges_.begin(), ranges_.end(),
                           [rva](const auto& r) { return rva >= r.first && rva - r.first < r.second; });
    }

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // first RVA, length
};

// `code` is given for the extended pairing only: an export outside every code section (a vtable, a
// typeinfo, a variable) then offers no function.
void add_exports(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map, ModuleRecord* module,
                 KnownOffsets& known, std::uint32_t archi, ModuleFacts& facts, const CodeRanges* code) {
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
        if (code != nullptr && !code->holds(rva)) {
            ++facts.data_export_count;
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
                std::uint32_t archi, bool keep_thunks)
        : image_(image), map_(map), module_(module), known_(known), archi_(archi), keep_thunks_(keep_thunks) {}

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
                add_function(module_, candidate_at(image_, target, map_.to_rva(target)), known_, archi_, keep_thunks_)) {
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
    bool keep_thunks_;
    std::uint32_t pending_[kQueued] = {};
    std::size_t count_ = 0;
};

// The table address of `jmp [table + index*4]` (FF 24 with a SIB byte of scale 4, an index and no
// base) at `p`, or 0.
std::uint32_t jump_table_address(ImageView image, std::uint64_t offset) {
    if (offset >= image.size || image.size - offset < 7) {
        return 0;
    }
    const std::uint8_t* p = image.view + offset;
    if (p[0] == 0x3E && image.size - offset >= 8) {
        ++p;
    }
    const std::uint8_t sib = p[2];
    if (p[0] != 0xFF || p[1] != 0x24 || (sib & 7) != 5 || ((sib >> 3) & 7) == 4 || (sib >> 6) != 2) {
        return 0;
    }
    return read_u32(p + 3);
}

// The sweep's lists of calls and jumps hold about one call per 60 bytes of code and one jump per
// 100-150 (MSVC and mingw builds, both widths). Room for a little more than that is taken before
// the sweep: the lists are then not copied as they grow, and what is never written costs no
// resident memory. The room is a hint, capped and given up when the address space has none.
void reserve_edge_lists(DiscoveryScratch& scratch, std::uint32_t swept) {
    constexpr std::uint32_t kCodeBytesPerCall = 48;
    constexpr std::uint32_t kCodeBytesPerJump = 96;
    constexpr std::size_t kMostReserved = std::size_t{1} << 21;
    try {
        scratch.graph.calls.reserve(std::min<std::size_t>(swept / kCodeBytesPerCall, kMostReserved));
        scratch.jumps.reserve(std::min<std::size_t>(swept / kCodeBytesPerJump, kMostReserved));
    } catch (const std::bad_alloc&) {
        // They grow as they are filled instead.
    }
}

// `scratch` is given for the extended pairing only: the sweep then also keeps the direct calls, the
// direct jumps and the jumps through tables.
void add_call_targets(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map,
                      std::uint32_t code_start, ModuleRecord* module, KnownOffsets& known, ScanStream& stream,
                      std::uint32_t archi, DiscoveryScratch* scratch) {
    const DisasmFn decode = bound_disassembler();
    const std::uint8_t* header = headers.section_header(0);
    if (decode == nullptr || header == nullptr) {
        return;
    }
    const std::uint32_t length = read_u32(header + pe::kSectionSizeOfRawData);
    CallTargets targets{image, map, module, known, archi, scratch != nullptr};
    const std::uint32_t swept = code_start < image.size ? std::min(length, image.size - code_start) : 0;
    if (scratch != nullptr) {
        reserve_edge_lists(*scratch, swept);
    }
    stream.expect(swept);
    bool keep_stream = true;
    const auto take = [&](std::uint64_t at, int result, const DisasmInstruction& instruction) {
        if (keep_stream) {
            stream.add_reserved(result, instruction.Opcode, instruction.BranchType,
                                static_cast<std::uint32_t>(instruction.AddrValue));
        }
        if (result > 0 && instruction.Opcode == 0xE8) {
            const auto target = static_cast<std::uint32_t>(instruction.AddrValue);
            if (target < image.size) {
                targets.push(target);
                if (scratch != nullptr) {
                    scratch->graph.calls.push_back({static_cast<std::uint32_t>(at), target});
                }
            }
        }
        if (scratch != nullptr && result > 0 && instruction.BranchType == kJmp) {
            const auto site = static_cast<std::uint32_t>(at);
            if (instruction.Opcode == 0xE9 || instruction.Opcode == 0xEB) {
                const auto target = static_cast<std::uint32_t>(instruction.AddrValue);
                if (target < image.size) {
                    scratch->jumps.push_back({site, target});
                }
            } else if (archi != kArchi64 && instruction.Opcode == 0xFF) {
                if (const std::uint32_t table = jump_table_address(image, at); table != 0) {
                    scratch->table_jumps.push_back({site, table});
                }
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
            std::uint64_t at = offset;
            const std::size_t count =
                sweep_instructions(archi, image.view, image.size, &offset, end, batch, std::size(batch), &stopped);
            if (count == 0) {
                break;
            }
            keep_stream = keep_stream && stream.reserve_more(static_cast<std::uint32_t>(count));
            for (std::size_t i = 0; i < count; ++i) {
                take(at, batch[i].result, batch[i].instruction);
                at += batch[i].result > 0 ? static_cast<std::uint32_t>(batch[i].result) : 1u;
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
            take(offset, result, disasm.Instruction);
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

// Extended pairing: every absolute pointer of the base relocation table that points into a code
// section offers a function there, unless it is an entry of a jump table: a run of pointers, four
// bytes apart, from the table address of a `jmp [table + index*4]`, to targets near that jump.
void add_relocation_targets(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map,
                            const CodeRanges& code, ModuleRecord* module, KnownOffsets& known,
                            const DiscoveryScratch& scratch, ModuleFacts& facts, std::uint32_t archi) {
    const std::uint64_t base = scratch.graph.image_base;
    std::vector<std::uint32_t> sites;
    pe::base_relocation_sites(headers, map, [&](std::uint32_t site, unsigned) { sites.push_back(site); });
    std::sort(sites.begin(), sites.end());
    const auto target_of = [&](std::uint32_t site, std::uint32_t& rva) {
        const std::uint32_t offset = map.to_offset(site);
        const std::uint32_t width = archi == kArchi64 ? 8 : 4;
        if (!pe::range_in(image.size, offset, width)) {
            return false;
        }
        std::uint64_t value = read_u32(image.view + offset);
        if (width == 8) {
            value |= std::uint64_t{read_u32(image.view + offset + 4)} << 32;
        }
        if (value < base || value - base > 0xFFFFFFFFu) {
            return false;
        }
        rva = static_cast<std::uint32_t>(value - base);
        return code.holds(rva);
    };
    std::vector<bool> in_table(sites.size(), false);
    constexpr std::uint32_t kJumpTableReach = 0x10000;
    for (const CallEdge& jump : scratch.table_jumps) {
        if (jump.target < base || jump.target - base > 0xFFFFFFFFu) {
            continue;
        }
        const auto table = static_cast<std::uint32_t>(jump.target - base);
        const std::uint32_t jump_rva = map.to_rva(jump.site);
        auto it = std::lower_bound(sites.begin(), sites.end(), table);
        for (std::uint32_t expected = table; it != sites.end() && *it == expected; ++it, expected += 4) {
            std::uint32_t rva = 0;
            if (!target_of(*it, rva) || (rva > jump_rva ? rva - jump_rva : jump_rva - rva) > kJumpTableReach) {
                break;
            }
            in_table[static_cast<std::size_t>(it - sites.begin())] = true;
        }
    }
    for (std::size_t k = 0; k < sites.size(); ++k) {
        std::uint32_t rva = 0;
        if (in_table[k] || !target_of(sites[k], rva)) {
            continue;
        }
        const std::uint32_t offset = map.to_offset(rva);
        if (offset < image.size && add_function(module, candidate_at(image, offset, rva), known, archi, true)) {
            ++facts.relocation_count;
        }
    }
    // The pointers in data sections were read once: the pages that hold them leave the resident
    // memory (they are read from the file again if matching looks at data there).
    constexpr std::uint32_t kRunGap = 0x1000;
    std::uint32_t run_begin = 0;
    std::uint32_t run_end = 0;
    for (const std::uint32_t site : sites) {
        const std::uint32_t offset = map.to_offset(site);
        if (code.holds(site) || offset >= image.size) {
            continue;
        }
        if (run_end == 0 || offset < run_begin || offset > run_end + kRunGap) {
            release_view_pages(*module->file, run_begin, run_end - run_begin);
            run_begin = offset;
            run_end = offset;
        }
        run_end = std::max(run_end, std::min(offset + 8, image.size));
    }
    release_view_pages(*module->file, run_begin, run_end - run_begin);
}

// Functions start on a multiple of this, cold parts too; a block that continues a function
// mostly does not.
constexpr std::uint32_t kStartAlignment = 4;

// Whether `function` ends in a direct jump to neither itself nor a known start: back into the
// function it was split off from, as a cold part does. Cold parts lie side by side, with no filler.
bool jumps_back(ImageView image, const FunctionRecord& function, const KnownOffsets& known, std::uint32_t archi) {
    const DisasmFn decode = bound_disassembler();
    const auto at = static_cast<std::uint64_t>(function.end_ptr - image.view);
    if (decode == nullptr || at >= image.size) {
        return false;
    }
    DISASM disasm{};
    disasm.Options = kNoText;
    disasm.Archi = archi;
    disasm.EIP = reinterpret_cast<std::uintptr_t>(function.end_ptr);
    disasm.VirtualAddr = at;
    disasm.SecurityBlock = static_cast<std::uint32_t>(image.size - at);
    if (decode(&disasm) <= 0 || disasm.Instruction.BranchType != kJmp || disasm.Instruction.AddrValue == 0) {
        return false;
    }
    const std::uint64_t target = disasm.Instruction.AddrValue;
    if (target >= function.file_offset && target - function.file_offset < function.size) {
        return false;
    }
    return target >= image.size || !known.contains(static_cast<std::uint32_t>(target));
}

// A block that follows a function's last return or jump with no filler between, off the start
// alignment, is more of that function: code only a jump table or the function's cold part
// reaches. The function's extent and opcode sequence take in `block`, just measured (its walk is in
// `trace`). False when the two would be too long together.
bool append_continuation(FunctionRecord& function, const FunctionRecord& block, const WalkTrace& trace) {
    if (function.size == 0 || block.size == 0 || function.opcodes == nullptr) {
        return false;
    }
    const std::uint64_t size = std::uint64_t{block.file_offset} + block.size - function.file_offset;
    if (size > kMaxFunctionSize) {
        return false;
    }
    if (!append_fingerprint(&function, block.size, trace)) {
        throw std::bad_alloc();
    }
    function.size = static_cast<std::uint32_t>(size);
    function.end_ptr = block.end_ptr;
    return true;
}

// Extended pairing: the gaps are searched from their first byte past alignment filler, again after
// each function found in them; the target of a direct jump from outside a gap starts a function in
// it too, and a block right at a function's end continues it (see append_continuation). `jumps` are
// in ascending target order.
void search_gaps_extended(ImageView image, const pe::SectionIndex& map, ModuleRecord* module, KnownOffsets& known,
                          WalkTrace& trace, const std::vector<CallEdge>& jumps,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& described, ModuleFacts& facts) {
    FunctionRecord* table = module_functions(module);
    const std::uint32_t present = module->function_count;
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t k = 0; k + 1 < present; ++k) {
        if (table[k].size == 0) {
            continue;
        }
        const std::uint32_t gap_start = table[k].file_offset + table[k].size;
        const auto gap_end = static_cast<std::uint32_t>(table[k + 1].code_ptr - image.view);
        if (gap_start >= gap_end) {
            continue;
        }
        seeds.clear();
        auto it = std::lower_bound(jumps.begin(), jumps.end(), gap_start,
                                   [](const CallEdge& e, std::uint32_t x) { return e.target < x; });
        for (; it != jumps.end() && it->target < gap_end; ++it) {
            if ((it->site < gap_start || it->site >= gap_end) && (seeds.empty() || seeds.back() != it->target)) {
                seeds.push_back(it->target);
            }
        }
        auto seed = seeds.begin();
        std::uint32_t at = gap_start;
        // The function the code at `at` would continue, while nothing has been skipped since its end.
        FunctionRecord* before = &table[k];
        // The rest of a function the exception directory describes is no function of its own.
        const std::uint32_t start = table[k].file_offset;
        if (const auto whole = std::upper_bound(described.begin(), described.end(), std::pair{start, 0xFFFFFFFFu});
            whole != described.begin() && (whole - 1)->first == start) {
            at = std::max(at, std::min((whole - 1)->second, gap_end));
        }
        if (at != gap_start) {
            before = nullptr;
        }
        while (at < gap_end) {
            while (at < gap_end) {
                const std::uint32_t filler = padding_length(image.view + at, gap_end - at, trace.archi);
                if (filler == 0) {
                    break;
                }
                at += filler;
                before = nullptr;
            }
            while (seed != seeds.end() && *seed < at) {
                ++seed;
            }
            if (at >= gap_end) {
                break;
            }
            // A seed at `at` starts this candidate; the next one bounds it.
            const bool from_jump = seed != seeds.end() && *seed == at;
            const auto bound_seed = from_jump ? seed + 1 : seed;
            const std::uint32_t bound_at = bound_seed != seeds.end() ? *bound_seed : gap_end;
            FunctionRecord bound{};
            bound.code_ptr = image.view + bound_at;
            FunctionRecord candidate{};
            candidate.code_ptr = image.view + at;
            measure_function(image, &candidate, &bound, trace);
            if (candidate.size == 0) {
                if (bound_at >= gap_end) {
                    break;
                }
                at = bound_at;
                continue;
            }
            candidate.file_offset = at;
            candidate.rva = map.to_rva(candidate.file_offset);
            if (before != nullptr && !from_jump && candidate.rva % kStartAlignment != 0 &&
                !jumps_back(image, *before, known, trace.archi) && append_continuation(*before, candidate, trace)) {
                at += candidate.size;
                continue;
            }
            if (!fingerprint_function(&candidate, trace)) {
                throw std::bad_alloc();
            }
            before = nullptr;
            if (!add_function(module, candidate, known, trace.archi, true)) {
                release_opcodes(candidate);
            } else {
                before = &table[module->function_count - 1];
                if (from_jump) {
                    ++facts.jump_target_count;
                }
            }
            ++module->gap_count;
            at += candidate.size;
        }
    }
}

}  // namespace

bool add_function(ModuleRecord* module, const FunctionRecord& candidate, KnownOffsets& known,
                  std::uint32_t archi, bool keep_thunks) {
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
    if (!keep_thunks && is_import_thunk(candidate.code_ptr, file->file_size - offset, archi)) {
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

std::uint32_t padding_length(const std::uint8_t* p, std::uint32_t room, std::uint32_t archi) {
    if (room == 0) {
        return 0;
    }
    if (p[0] == 0x90 || p[0] == 0xCC) {
        return 1;
    }
    // Operand-size and segment prefixes of the long nop forms (66 90, 66 2E 0F 1F 84 00 ...).
    std::uint32_t n = 0;
    while (n < room && n < 8 && (p[n] == 0x66 || p[n] == 0x2E)) {
        ++n;
    }
    if (n > 0 && n < room && p[n] == 0x90) {
        return n + 1;
    }
    // The ModRM operand that follows at p[at], with a zero displacement: its length, else 0.
    const auto zero_operand = [&](std::uint32_t at, bool same_register) -> std::uint32_t {
        if (at >= room) {
            return 0;
        }
        const std::uint8_t modrm = p[at];
        const unsigned mod = modrm >> 6;
        const unsigned reg = (modrm >> 3) & 7;
        const unsigned rm = modrm & 7;
        std::uint32_t length = 1;
        unsigned base = rm;
        if (mod == 3) {
            return 0;
        }
        if (rm == 4) {
            if (at + 1 >= room) {
                return 0;
            }
            // Any index for a nop; a lea filler adds none.
            const std::uint8_t sib = p[at + 1];
            if (same_register && ((sib >> 3) & 7) != 4) {
                return 0;
            }
            base = sib & 7;
            ++length;
        } else if (mod == 0 && rm == 5) {
            return 0;
        }
        if (same_register && base != reg) {
            return 0;
        }
        const std::uint32_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
        if (at + length + displacement > room) {
            return 0;
        }
        for (std::uint32_t i = 0; i < displacement; ++i) {
            if (p[at + length + i] != 0) {
                return 0;
            }
        }
        return length + displacement;
    };
    if (n + 2 < room && p[n] == 0x0F && p[n + 1] == 0x1F && ((p[n + 2] >> 3) & 7) == 0) {
        const std::uint32_t operand = (p[n + 2] >> 6) == 3 ? 1 : zero_operand(n + 2, false);
        return operand == 0 ? 0 : n + 2 + operand;
    }
    if (archi == kArchi64 || n > 1 || (n == 1 && p[0] != 0x2E)) {
        return 0;
    }
    // 32-bit fillers: mov esi, esi / mov edi, edi (89 F6, 89 FF) and lea reg, [reg + 0].
    if (n == 0 && room >= 2 && p[0] == 0x89 && (p[1] == 0xF6 || p[1] == 0xFF)) {
        return 2;
    }
    if (n + 1 < room && p[n] == 0x8D) {
        const std::uint32_t operand = zero_operand(n + 1, true);
        return operand == 0 ? 0 : n + 1 + operand;
    }
    return 0;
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

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// `h` with the bytes of `text` mixed in (FNV-1a).
std::uint64_t mix_text(std::uint64_t h, std::string_view text) {
    for (const char c : text) {
        h = (h ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
    }
    return h;
}

// Extended pairing: what each import slot imports, as a digest of the DLL's and the function's
// names (or ordinal), so that code reaching an import is told by it in any build.
void collect_imports(const pe::Headers& headers, const pe::SectionIndex& map, ModuleGraph& graph) {
    pe::import_slots(headers, map, [&](std::uint32_t slot, std::string_view dll, std::string_view name, std::uint32_t ordinal) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        const auto mix = [&h](std::string_view text) { h = (mix_text(h, text) ^ 0x100) * kFnvPrime; };
        mix(dll);
        mix(name);
        h = (h ^ ordinal) * kFnvPrime;
        graph.imports.push_back({slot, h == 0 ? 1 : h});
    });
    std::sort(graph.imports.begin(), graph.imports.end(),
              [](const ImportSlot& a, const ImportSlot& b) { return a.rva < b.rva; });
}

// Extended pairing: the names under which the module exports code (not data, not forwarders), as
// digests.
void collect_export_names(ImageView image, const pe::Headers& headers, const pe::SectionIndex& map,
                          const CodeRanges& code, ModuleGraph& graph) {
    const pe::Headers::Directory directory = headers.directory(pe::kExportDirectoryEntry);
    pe::export_names(headers, map, [&](std::uint32_t rva, std::string_view name) {
        const std::uint32_t offset = map.to_offset(rva);
        if (name.empty() || directory.holds(rva) || !code.holds(rva) || offset >= image.size) {
            return;
        }
        const std::uint64_t h = mix_text(0xcbf29ce484222325ull, name);
        graph.exports.push_back({offset, h == 0 ? 1 : h});
    });
}

// The direct jumps to the start of a function (`module`'s table in code_ptr order), as the graph's
// tail calls in ascending site order. Those that stay within one function are dropped when matching
// builds its graph. `scratch.jumps` ascend by target, as the table does by offset, so one walk along
// the table finds them.
void add_tail_calls(const ModuleRecord* module, DiscoveryScratch& scratch) {
    const FunctionRecord* table = module_functions(module);
    const std::uint32_t n = module->function_count;
    std::vector<CallEdge>& tails = scratch.graph.tail_calls;
    std::uint32_t at = 0;
    for (const CallEdge& jump : scratch.jumps) {
        while (at < n && table[at].file_offset < jump.target) {
            ++at;
        }
        if (at < n && table[at].file_offset == jump.target) {
            tails.push_back(jump);
        }
    }
    std::sort(tails.begin(), tails.end(), [](const CallEdge& a, const CallEdge& b) { return a.site < b.site; });
}

}  // namespace

bool discover_functions(const MappedFile& file, ModuleRecord* module, DiscoveryScratch& scratch,
                        ModuleFacts& facts, Pairing pairing) {
    const ImageView image = image_of(file);
    const pe::Headers headers = headers_of(image);
    const std::uint32_t code_start = pe::first_section_raw_offset(headers);
    if (code_start == 0) {
        return false;
    }
    const std::uint32_t archi = headers.kind == pe::ImageKind::kPe32Plus ? kArchi64 : kArchi32;
    const pe::SectionIndex map(headers);
    const bool extended = pairing == Pairing::kExtended;
    scratch.jumps.clear();
    scratch.table_jumps.clear();
    scratch.graph = ModuleGraph{};
    scratch.graph.archi = archi;
    if (extended) {
        scratch.graph.image_base = pe::image_base(headers);
        scratch.graph.image_size = pe::addressed_extent(headers);
        for (std::uint32_t i = 0; i < headers.usable_sections; ++i) {
            if (!pe::section_holds_code(headers, i)) {
                const pe::Section section = headers.section(i);
                scratch.graph.data.push_back({section.virtual_address, section.raw_size, section.raw_pointer});
            }
        }
        collect_imports(headers, map, scratch.graph);
    }
    const CodeRanges code(headers);
    if (extended) {
        collect_export_names(image, headers, map, code, scratch.graph);
    }
    KnownOffsets known(scratch.known);
    add_exports(image, headers, map, module, known, archi, facts, extended ? &code : nullptr);
    ScanStream& stream = scratch.stream;
    stream.begin(code_start);
    add_call_targets(image, headers, map, code_start, module, known, stream, archi, extended ? &scratch : nullptr);
    // An AddressOfEntryPoint of 0 means the module has none (a DLL linked without one).
    if (std::uint32_t offset = 0; headers.entry_point != 0 && pe::entry_point_offset(headers, map, offset)) {
        add_function(module, candidate_at(image, offset, map.to_rva(offset)), known, archi);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> described;  // file offsets of whole functions' extents
    pe::exception_function_starts(headers, map, [&](std::uint32_t rva, std::uint32_t end) {
        const std::uint32_t offset = map.to_offset(rva);
        if (extended && end > rva && offset < image.size) {
            described.emplace_back(offset, offset + std::min(end - rva, image.size - offset));
        }
        if (offset < image.size && add_function(module, candidate_at(image, offset, rva), known, archi)) {
            ++facts.exception_count;
        }
    });
    if (extended) {
        add_relocation_targets(image, headers, map, code, module, known, scratch, facts, archi);
    }
    sort_by_code_ptr(module);
    FunctionRecord* table = module_functions(module);
    WalkTrace& trace = scratch.trace;
    trace.archi = archi;
    trace.bounded_jumps = extended;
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
    if (extended) {
        std::sort(scratch.jumps.begin(), scratch.jumps.end(),
                  [](const CallEdge& a, const CallEdge& b) { return a.target < b.target; });
        std::sort(described.begin(), described.end());
        search_gaps_extended(image, map, module, known, trace, scratch.jumps, described, facts);
    } else {
        search_gaps(image, map, module, known, trace);
    }
    sort_by_code_ptr(module);
    if (extended) {
        add_tail_calls(module, scratch);
    }
    return true;
}

bool discover_functions(const MappedFile& file, ModuleRecord* module, Pairing pairing) {
    DiscoveryScratch scratch;
    ModuleFacts facts;
    return discover_functions(file, module, scratch, facts, pairing);
}

}  // namespace varbek

/*
 * Finds the functions in a PE image, gives each a size and a hash of its opcodes, and pairs the
 * functions of two images by equal hash or by edit distance. discover_functions fills a module's
 * table: it collects starts through add_function, sorts them by address, measures and fingerprints
 * them, then looks for more code in the gaps. match_functions takes two filled tables and runs the
 * exact pass before the approximate one. The steps share the function table, whose end is marked
 * by a null code_ptr, so it must start out zeroed. Decoding works in file offsets, so branch
 * targets come out as file offsets too.
 */
#include "reference.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disasm.h"
#include "md5.h"
#include "pe_image.h"

namespace varbek::reference {

namespace {

// The analysis walks take the file offset as the instruction's address and never read past the view.
// Every walk's record starts zero-filled, so Options is 0 and the decoder writes each instruction's
// text, as a walk with a zero-filled record does.
// A PE32+ image's code is 64-bit code: its optional header's magic is 0x20B and its NT headers
// reach its export directory entry.
bool is_wide(const MappedFile& file) {
    if (file.file_size < 0x40 || file.view[0] != 'M' || file.view[1] != 'Z') {
        return false;
    }
    const std::uint64_t nt = read_u32(file.view + 0x3C);
    // The sum is 64-bit, so a huge e_lfanew cannot wrap past the size check, and the check must
    // come first because the two reads after it rely on it.
    return nt + 24 + 112 + 4 <= file.file_size && read_u16(file.view + nt) == 0x4550 &&
           read_u16(file.view + nt + 24) == 0x20B;
}

// Returns the instruction's length, 0 for a position outside the view, or the decoder's own 0 or
// -1; callers must handle both before adding the result to a position.
int decode(DISASM& d, const MappedFile& file, const std::uint8_t* at) {
    const auto offset = static_cast<std::uint32_t>(at - file.view);
    if (at < file.view || offset >= file.file_size) {
        return 0;
    }
    d.Archi = is_wide(file) ? kArchi64 : kArchi32;
    d.EIP = reinterpret_cast<std::uintptr_t>(at);
    // With the offset as the address, AddrValue of a relative branch is a file offset as well. A
    // 5-byte call at 0x410 with displacement 0x20 gives 0x435.
    d.VirtualAddr = offset;
    d.SecurityBlock = file.file_size - offset;
    return bound_disassembler()(&d);
}

FunctionRecord* table_of(ModuleRecord* module) { return module_functions(module); }

void swap_records(FunctionRecord* a, FunctionRecord* b) {
    std::uint8_t temp[sizeof(FunctionRecord)];
    std::memcpy(temp, a, sizeof temp);
    std::memcpy(a, b, sizeof temp);
    std::memcpy(b, temp, sizeof temp);
}

// Sorts in place by signed 32-bit key, with a stack of pending ranges instead of recursion. It is
// not stable: records with equal keys end up in an order set by the exact sequence of swaps, and
// match_pass depends on that order for ties. Sizes 3, 1, 2 have pivot 1: the first swap gives 1,
// 3, 2, range 1-2 is stacked, and its own swap gives 1, 2, 3.
void quicksort(ModuleRecord* module, bool by_size) {
    FunctionRecord* t = table_of(module);
    auto key = [&](std::ptrdiff_t index) {
        return by_size ? static_cast<std::int32_t>(t[index].size) : static_cast<std::int32_t>(t[index].file_offset);
    };
    if (module->function_count < 2) {
        return;
    }
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(module->function_count) - 1;
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> stack;
partition:
    {
        // The pivot is kept as a value, because the swaps below may move the record it came from.
        const std::int32_t pivot = key((lo + hi) / 2);
        std::ptrdiff_t i = lo;
        std::ptrdiff_t j = hi;
        do {
            while (key(i) < pivot) {
                ++i;
            }
            while (key(j) > pivot) {
                --j;
            }
            if (i > j) {
                break;
            }
            swap_records(&t[i], &t[j]);
            ++i;
            --j;
        } while (i <= j);
        if (i <= hi) {
            stack.emplace_back(i, hi);
        }
        // The right part waits on the stack while the left part is sorted first; changing this
        // changes the order among equal keys.
        hi = j;
        if (j > lo) {
            goto partition;
        }
        if (stack.empty()) {
            return;
        }
        lo = stack.back().first;
        hi = stack.back().second;
        stack.pop_back();
        goto partition;
    }
}

void pair(ModuleRecord* m1, FunctionRecord& l, ModuleRecord* m2, FunctionRecord& r, std::uint8_t kind,
          std::uint32_t distance) {
    // Partners are linked by code_ptr and not by record address, so the links survive later
    // sorting, which moves whole records.
    l.partner = r.code_ptr;
    r.partner = l.code_ptr;
    l.kind = kind;
    r.kind = kind;
    // A pair adds to exactly one of the two counters on both sides, so paired_count stays the sum
    // of matched_count and levenshtein_count.
    if (kind == kLevenshtein) {
        l.distance = distance;
        r.distance = distance;
        ++m1->levenshtein_count;
        ++m2->levenshtein_count;
    } else {
        ++m1->matched_count;
        ++m2->matched_count;
    }
    ++m1->paired_count;
    ++m2->paired_count;
}

}  // namespace

// Decodes from the record's start until a return that no earlier branch jumps beyond, the limit,
// or a decoding failure. It sets end_ptr and size, and returns the last return instruction, or
// null if none was met; size may be set even then. The limit is the next function's start, so next
// must lie above record, or 1024 bytes where there is no next.
const std::uint8_t* measure_function(const MappedFile& file, FunctionRecord* record, const FunctionRecord* next) {
    const std::uint32_t limit = (next == nullptr || next->code_ptr == nullptr)
                                    ? 1024u
                                    : static_cast<std::uint32_t>(next->code_ptr - record->code_ptr);
    DISASM d{};
    std::uint32_t furthest = 0, last_return = 0, return_length = 0, last_instruction = 0, last_length = 0;
    bool any = false;
    std::uint32_t t = 0;
    while (t < limit) {
        const int result = decode(d, file, record->code_ptr + t);
        if (result == 0 || result == -1) {
            break;
        }
        any = true;
        last_length = static_cast<std::uint32_t>(result);
        last_instruction = static_cast<std::uint32_t>(d.VirtualAddr);
        t += static_cast<std::uint32_t>(result);
        const std::int32_t branch = d.Instruction.BranchType;
        // Remembers the highest branch target so far. With a jump to 0x430, a return at 0x420 does
        // not end the function, but one at 0x430 does.
        if (branch != 0 && branch != 12 && branch != 13 &&
            static_cast<std::uint32_t>(d.Instruction.AddrValue) > furthest) {
            furthest = static_cast<std::uint32_t>(d.Instruction.AddrValue);
        }
        if (branch == 13) {
            return_length = static_cast<std::uint32_t>(result);
            last_return = static_cast<std::uint32_t>(d.VirtualAddr);
            if (!(furthest > last_return)) {
                break;
            }
        }
    }
    if (!any) {
        record->end_ptr = nullptr;
        record->size = 0;
        return nullptr;
    }
    const bool returned = return_length != 0;
    // If a return was met, whatever was decoded after the last one is left out of the function.
    const std::uint32_t end = returned ? last_return : last_instruction;
    record->end_ptr = file.view + end;
    // The size includes the final instruction: start 0x400 and a 3-byte return at 0x410 give 0x13.
    // A size above 65536 is stored as 0, which leaves the function without a fingerprint.
    const std::uint64_t size = std::uint64_t{end} - static_cast<std::uint32_t>(record->code_ptr - file.view) +
                               (returned ? return_length : last_length);
    record->size = size > 65536 ? 0 : static_cast<std::uint32_t>(size);
    return returned ? file.view + last_return : nullptr;
}

// Needs the size from measure_function. It stores the low byte of each instruction's opcode and
// hashes that sequence, so functions that differ only in operands such as addresses get the same
// hash.
void fingerprint_function(const MappedFile& file, FunctionRecord* record) {
    DISASM d{};
    if (record->opcodes == nullptr && record->size != 0) {
        // One byte per byte of code is enough, since an instruction is at least one byte long;
        // this holds only if opcode_count starts at 0.
        record->opcodes = static_cast<std::uint8_t*>(std::calloc(record->size, 1));
    }
    std::uint32_t t = 0;
    while (t < record->size) {
        const int result = decode(d, file, record->code_ptr + t);
        if (result == 0 || result == -1) {
            break;
        }
        t += static_cast<std::uint32_t>(result);
        if (record->opcodes != nullptr) {
            record->opcodes[record->opcode_count] = static_cast<std::uint8_t>(d.Instruction.Opcode);
            record->opcode_count += 1;
        }
    }
    if (record->opcodes != nullptr) {
        md5_words(record->opcodes, record->opcode_count, record->hash);
    }
}

// Appends a copy of the candidate, or returns false if it lies outside the file, is an import
// thunk (FF 25, a jump through a pointer), is already listed, or the table is full. The copy
// includes the opcodes pointer: on true the table holds that buffer, on false it stays with the
// caller.
bool add_function(ModuleRecord* module, const FunctionRecord& candidate) {
    const MappedFile& file = *module->file;
    if (candidate.code_ptr < file.view || candidate.code_ptr >= file.view + file.file_size) {
        return false;
    }
    if (candidate.code_ptr + 1 < file.view + file.file_size && candidate.code_ptr[0] == 0xFF &&
        candidate.code_ptr[1] == 0x25) {
        return false;
    }
    // 64-bit code: the thunk may carry REX.W.
    if (is_wide(file) && candidate.code_ptr + 2 < file.view + file.file_size && candidate.code_ptr[0] == 0x48 &&
        candidate.code_ptr[1] == 0xFF && candidate.code_ptr[2] == 0x25) {
        return false;
    }
    FunctionRecord* t = table_of(module);
    std::uint32_t i = 0;
    // This scan both rejects duplicates and finds the free slot, so the first source to report a
    // start decides its record.
    while (t[i].code_ptr != nullptr) {
        if (t[i].code_ptr == candidate.code_ptr) {
            return false;
        }
        ++i;
    }
    if (i >= kMaxFunctions) {
        return false;
    }
    std::memcpy(&t[i], &candidate, sizeof(FunctionRecord));
    module->function_count += 1;
    return true;
}

// Adds the function starts listed in the exception directory of a PE32+ image and returns how many
// were new. The caller must have checked is_wide, because the offsets used here fit only that
// header layout.
std::uint32_t add_exception_starts(const MappedFile& file, ModuleRecord* module) {
    const ImageView image = image_of(file);
    const std::uint8_t* view = file.view;
    const std::uint32_t nt = read_u32(view + 0x3C);
    const std::uint32_t optional_size = read_u16(view + nt + 20);
    // NumberOfRvaAndSizes must count entry 3, and SizeOfOptionalHeader cover it.
    if (std::uint64_t{nt} + 24 + 112 + 32 > file.file_size || read_u32(view + nt + 24 + 108) <= 3 ||
        optional_size < 112 + 32) {
        return 0;
    }
    const std::uint32_t dir_rva = read_u32(view + nt + 24 + 112 + 24);
    const std::uint32_t dir_size = read_u32(view + nt + 24 + 112 + 28);
    if (dir_rva == 0) {
        return 0;
    }
    const std::uint32_t first = rva_to_file_offset(image, dir_rva);
    std::uint32_t added = 0;
    for (std::uint32_t k = 0; k < dir_size / 12; ++k) {
        // Computed in 64 bits, so that a large directory size cannot wrap the offset back into the
        // file.
        const std::uint64_t entry = std::uint64_t{first} + 12ull * k;
        if (entry + 12 > file.file_size) {
            break;
        }
        const std::uint32_t begin = read_u32(view + entry);
        const std::uint32_t unwind = read_u32(view + entry + 8);
        if (begin == 0 || unwind == 0 || (unwind & 1) != 0) {
            continue;  // padding, or an entry pointing at another entry
        }
        const std::uint32_t info = rva_to_file_offset(image, unwind);
        // The flags sit above the low three bits of the first byte: 0x21 >> 3 is 4, a chained
        // fragment, while 0x01 >> 3 is 0 and the entry is kept.
        if (info >= file.file_size || ((view[info] >> 3) & 4) != 0) {
            continue;  // no UNWIND_INFO, or a chained fragment of another function
        }
        FunctionRecord candidate{};
        candidate.rva = begin;
        candidate.file_offset = rva_to_file_offset(image, begin);
        candidate.code_ptr = view + candidate.file_offset;
        if (candidate.file_offset < file.file_size && add_function(module, candidate)) {
            ++added;
        }
    }
    return added;
}

// Collects starts from the exports, the call targets in the first section, the entry point and,
// for 64-bit code, the exception directory. Returns false with the module untouched if the first
// section has no raw offset. module->file must describe the same file, since add_function checks
// candidates against it.
bool discover_functions(const MappedFile& file, ModuleRecord* module) {
    const ImageView image = image_of(file);
    const std::uint8_t* view = file.view;
    const std::uint32_t base = first_section_raw_offset(image);
    if (base == 0) {
        return false;
    }
    FunctionRecord candidate{};
    const std::uint8_t* dir = export_directory_ptr(image);
    if (dir != nullptr && read_u32(dir + 20) != 0) {
        const std::uint32_t n = read_u32(dir + 20);
        // This is the count the directory declares, not the number of exports that get into the
        // table.
        module->export_count = n;
        const std::uint32_t eat = rva_to_file_offset(image, read_u32(dir + 28));
        for (std::uint32_t k = 0; k < n; ++k) {
            if (std::uint64_t{eat} + 4ull * k + 4 > file.file_size) {
                break;
            }
            candidate = FunctionRecord{};
            candidate.rva = read_u32(view + eat + 4 * k);
            // Unused slots and forwarders (inside the export directory) are no functions. The
            // directory's size follows its RVA, which may be the last field in the file.
            const std::uint64_t dir_entry = std::uint64_t{read_u32(view + 0x3C)} + 24 + (is_wide(file) ? 112 : 96);
            const std::uint32_t dir_rva = read_u32(view + dir_entry);
            const std::uint32_t dir_size = dir_entry + 8 <= file.file_size ? read_u32(view + dir_entry + 4) : 0;
            if (candidate.rva == 0 || (candidate.rva >= dir_rva && candidate.rva - dir_rva < dir_size)) {
                continue;
            }
            candidate.file_offset = rva_to_file_offset(image, candidate.rva);
            candidate.code_ptr = view + candidate.file_offset;
            add_function(module, candidate);
        }
    }
    candidate = FunctionRecord{};
    // The sweep covers the first section's raw size; if that runs past the file, decode returns 0
    // there and ends it.
    const std::uint32_t len = read_u32(section_header_at(image, 0) + 16);
    DISASM d{};
    std::uint32_t t = 0;
    while (t < len) {
        const int result = decode(d, file, view + base + t);
        if (result == 0) {
            break;
        }
        // An undecodable byte is skipped, so the sweep can pick up again at the next one.
        const std::uint32_t length = result == -1 ? 1u : static_cast<std::uint32_t>(result);
        if (result != -1 && d.Instruction.Opcode == 0xE8) {
            const auto off = static_cast<std::uint32_t>(d.Instruction.AddrValue);
            if (off < file.file_size) {
                candidate.code_ptr = view + off;
                candidate.file_offset = off;
                candidate.rva = file_offset_to_rva(image, off);
                // Exports were added before, so call_target_count covers only call targets that
                // were not exported.
                if (add_function(module, candidate)) {
                    module->call_target_count += 1;
                }
            }
        }
        if (std::uint64_t{t} + length > 0xFFFFFFFFull) {
            break;
        }
        t += length;
    }
    const std::uint8_t* p = entry_point_ptr(image);
    // AddressOfEntryPoint 0: no entry point.
    if (p != nullptr && read_u32(view + read_u32(view + 0x3C) + 24 + 16) != 0) {
        const auto off = static_cast<std::uint32_t>(p - view);
        if (off < file.file_size) {
            candidate = FunctionRecord{};
            candidate.code_ptr = p;
            candidate.file_offset = off;
            candidate.rva = file_offset_to_rva(image, off);
            add_function(module, candidate);
        }
    }
    if (is_wide(file)) {
        add_exception_starts(file, module);
    }
    // measure_function takes the following record as its limit, so the table must be in address
    // order first.
    sort_by_code_ptr(module);
    FunctionRecord* table = table_of(module);
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        // For the last record the neighbour is the empty entry that ends the table, which selects
        // the 1024-byte limit.
        measure_function(file, &table[i], &table[i + 1]);
        fingerprint_function(file, &table[i]);
    }
    candidate = FunctionRecord{};
    // Fixed before the loop because gap functions are appended behind these records; entries k and
    // k + 1 therefore remain neighbours by address.
    const std::uint32_t present = module->function_count;
    for (std::uint32_t k = 0; k + 1 < present; ++k) {
        // find_prologue, reading only inside the file; 64-bit code has none.
        const std::uint8_t* start = table[k].code_ptr + table[k].size;
        // Without a 55 8B EC prologue in the first 15 positions, the candidate begins right behind
        // the previous function. Five padding bytes before a prologue move it to start + 5.
        const std::uint8_t* found = start;
        for (int i = 0; i < (is_wide(file) ? 0 : 15); ++i) {
            const std::uint8_t* q = start + i;
            if (q + 3 > view + file.file_size) {
                break;
            }
            if (q[0] == 0x55 && q[1] == 0x8B && q[2] == 0xEC) {
                found = q;
                break;
            }
        }
        candidate.code_ptr = found;
        // A candidate at or past the next function has no gap to fill, and the limit in
        // measure_function would wrap.
        if (candidate.code_ptr >= table[k + 1].code_ptr) {
            continue;
        }
        const std::uint8_t* r = measure_function(file, &candidate, &table[k + 1]);
        // Bytes that never reach a return are not taken as a function. No buffer has been
        // allocated yet, so there is nothing to free.
        if (r == nullptr) {
            continue;
        }
        candidate.file_offset = static_cast<std::uint32_t>(candidate.code_ptr - view);
        candidate.rva = file_offset_to_rva(image, candidate.file_offset);
        fingerprint_function(file, &candidate);
        if (!add_function(module, candidate)) {
            std::free(candidate.opcodes);
        }
        module->gap_count += 1;
        // The opcodes pointer and count must be cleared, or the next fingerprint would write into
        // a buffer that was freed or now belongs to the table.
        candidate = FunctionRecord{};
    }
    // The gap functions were appended at the end, so address order has to be restored.
    sort_by_code_ptr(module);
    return true;
}

void sort_by_code_ptr(ModuleRecord* module) { quicksort(module, false); }
void sort_by_size(ModuleRecord* module) { quicksort(module, true); }

// Edit distance between the first 255 opcodes of each sequence, which keeps every cell within a
// byte. m must hold (p + 1) * (q + 1) bytes, at most 65536; cell x + y * w is the distance between
// the first x opcodes of s and the first y of t. For 55 8B C3 and 55 C3 the result is 1, one
// deletion.
std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b,
                              std::uint8_t* m) {
    const std::uint32_t p = a < 255 ? a : 255;
    const std::uint32_t q = b < 255 ? b : 255;
    const std::uint32_t w = p + 1;
    for (std::uint32_t x = 0; x <= p; ++x) {
        m[x] = static_cast<std::uint8_t>(x);
    }
    for (std::uint32_t y = 0; y <= q; ++y) {
        m[y * w] = static_cast<std::uint8_t>(y);
    }
    for (std::uint32_t y = 1; y <= q; ++y) {
        for (std::uint32_t x = 1; x <= p; ++x) {
            if (s[x - 1] == t[y - 1]) {
                m[x + y * w] = m[(x - 1) + (y - 1) * w];
            } else {
                std::uint8_t least = m[(x - 1) + y * w];
                if (m[x + (y - 1) * w] < least) {
                    least = m[x + (y - 1) * w];
                }
                if (m[(x - 1) + (y - 1) * w] < least) {
                    least = m[(x - 1) + (y - 1) * w];
                }
                m[x + y * w] = static_cast<std::uint8_t>(1 + least);
            }
        }
    }
    return m[p + q * w];
}

// Pairs each free function of module1 with one of module2. Pass 0 accepts equal hashes only; pass
// 1 also accepts the nearest opcode sequence. Returns how many functions of module1 were handled,
// which is less than its count if the deadline stopped the pass.
std::uint32_t match_pass(ModuleRecord* module1, ModuleRecord* module2, int pass, DeadlineCheck deadline_check,
                         void* deadline_context) {
    // Shared by all calls, so two passes must not run at the same time.
    static std::uint8_t scratch[510 * 510];
    if (pass == 1) {
        sort_by_size(module1);
        sort_by_size(module2);
    }
    const std::uint32_t n1 = module1->function_count;
    const std::uint32_t n2 = module2->function_count;
    FunctionRecord* t1 = table_of(module1);
    FunctionRecord* t2 = table_of(module2);
    for (std::uint32_t i = 0; i < n1; ++i) {
        if (deadline_check != nullptr && deadline_check(deadline_context)) {
            return i;
        }
        FunctionRecord& l = t1[i];
        FunctionRecord* best = nullptr;
        std::uint32_t best_distance = 0xFFFFFFFFu;
        for (std::uint32_t j = 0; j < n2; ++j) {
            FunctionRecord& r = t2[j];
            if (l.partner != nullptr) {
                break;
            }
            if (r.partner != nullptr) {
                continue;
            }
            // The opcode count check keeps functions without a fingerprint from matching one
            // another through equal, unset hashes.
            if (l.hash[0] == r.hash[0] && l.hash[1] == r.hash[1] && r.opcode_count != 0) {
                pair(module1, l, module2, r, kMatched, 0);
                break;
            }
            if (pass == 1 && l.opcodes != nullptr && r.opcodes != nullptr) {
                const std::uint32_t a = l.opcode_count;
                const std::uint32_t b = r.opcode_count;
                const std::uint32_t diff = a > b ? a - b : b - a;
                const std::uint32_t smaller = a < b ? a : b;
                const std::uint32_t larger = a < b ? b : a;
                // Skips the costly comparison where lengths differ too much: 100 and 60 opcodes
                // are compared, 100 and 40 are not, as 2 * 40 is below 100.
                if (diff < 127 && 2 * smaller >= larger) {
                    const std::uint32_t d = opcode_distance(l.opcodes, r.opcodes, a, b, scratch);
                    const std::uint32_t ha = (a < 255 ? a : 255) / 2;
                    const std::uint32_t hb = (b < 255 ? b : 255) / 2;
                    // The distance must be below half of both capped lengths: with 40 and 30
                    // opcodes, at most 14. On equal distances the first candidate in table order
                    // stays.
                    if (d < best_distance && d < ha && d < hb) {
                        best = &r;
                        best_distance = d;
                    }
                }
            }
        }
        // Paired only after the whole scan, since a later function may be nearer or have the same
        // hash.
        if (pass == 1 && l.partner == nullptr && best != nullptr) {
            pair(module1, l, module2, *best, kLevenshtein, best_distance);
        }
        module1->progress = static_cast<std::uint32_t>(std::uint64_t{i} * 100 / n1);
    }
    module1->progress = 100;
    return n1;
}

// Call after the last pass: it undoes the size order of pass 1 and derives the unmatched counts
// from the final pair counters.
void finish_matching(ModuleRecord* module1, ModuleRecord* module2) {
    sort_by_code_ptr(module1);
    sort_by_code_ptr(module2);
    module1->unmatched_count = module1->function_count - module1->matched_count - module1->levenshtein_count;
    module2->unmatched_count = module2->function_count - module2->matched_count - module2->levenshtein_count;
}

void match_functions(ModuleRecord* module1, ModuleRecord* module2) {
    // Pass 0 goes first so that identical functions are taken before pass 1 can pair one of them
    // with a merely similar function.
    match_pass(module1, module2, 0);
    match_pass(module1, module2, 1);
    finish_matching(module1, module2);
}

}  // namespace varbek::reference

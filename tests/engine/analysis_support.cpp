/*
 * Holds the inputs and results of the analysis tests and turns results into text that can be
 * compared. A module block points at a file and owns the opcode buffers in its table, which it
 * releases with the allocator that matches its reference flag. Dumps replace pointers with offsets
 * and rvas, so two runs with different addresses can be compared line by line. The opcode helpers
 * build repeatable sequences with a known number of changes.
 */
#include "analysis_support.h"

#include <cstddef>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "heap.h"
#include "pe_image.h"

namespace varbek::test {

// Only the pointer is stored, so the file must stay alive for as long as the module uses it.
ModuleBlock::ModuleBlock(const MappedFile* file, bool reference)
    : module_(static_cast<ModuleRecord*>(module_block_alloc(kModuleBlockSize))), reference_(reference) {
    module_->file = const_cast<MappedFile*>(file);
}

ModuleBlock::~ModuleBlock() {
    // Must come before the block is freed, since cut reaches the table through module_.
    cut(0);
    module_block_free(module_);
}

void ModuleBlock::cut(std::uint32_t count) {
    FunctionRecord* t = table();
    // The walk ends at the first record without a code_ptr rather than at function_count, so
    // buffers of records beyond the count are released too.
    for (std::uint32_t i = count; i < kMaxFunctions && t[i].code_ptr != nullptr; ++i) {
        if (reference_) {
            std::free(t[i].opcodes);
        } else {
            heap_free(t[i].opcodes);
        }
        // Clearing the record keeps a later cut, including the one in the destructor, from freeing
        // the same buffer twice.
        t[i] = FunctionRecord{};
    }
    if (module_->function_count > count) {
        module_->function_count = count;
    }
}

MappedInput::MappedInput(const std::string& path) {
    if (open_mapped_file(path.c_str(), &file_) == nullptr) {
        // Releases whatever a failed open left behind; the reset then makes ok() return false.
        close_mapped_file(&file_);
        file_ = MappedFile{};
    }
}

MappedInput::~MappedInput() { close_mapped_file(&file_); }

// The view points into the vector without copying, so bytes must outlive the result and must not
// be resized meanwhile.
MappedFile memory_file(const std::vector<std::uint8_t>& bytes) {
    MappedFile file{};
    file.view = bytes.data();
    file.file_size = static_cast<std::uint32_t>(bytes.size());
    return file;
}

namespace {

// Both tables are in code_ptr order when they are dumped with a partner module; otherwise the
// search falls back to a walk.
const FunctionRecord* find_record(const ModuleRecord* module, varbek_ptr code_ptr) {
    const FunctionRecord* t = module_functions(module);
    std::uint32_t lo = 0;
    std::uint32_t hi = module->function_count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (t[mid].code_ptr == code_ptr) {
            return &t[mid];
        }
        if (t[mid].code_ptr < code_ptr) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // In an unsorted table the binary search can miss a record that is present, so only this walk
    // proves it absent.
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        if (t[i].code_ptr == code_ptr) {
            return &t[i];
        }
    }
    return nullptr;
}

}  // namespace

std::string dump_module(const ModuleRecord* module, const ModuleRecord* other) {
    std::ostringstream out;
    const FunctionRecord* t = module_functions(module);
    char line[256];
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        const FunctionRecord& r = t[i];
        // A record without an end prints -1, which keeps it distinct from an end equal to the
        // start (0).
        const std::ptrdiff_t end = r.end_ptr == nullptr ? -1 : static_cast<std::ptrdiff_t>(r.end_ptr - r.code_ptr);
        std::string partner = "-";
        if (r.partner != nullptr) {
            const FunctionRecord* p = other == nullptr ? nullptr : find_record(other, r.partner);
            char text[16];
            // FFFFFFFF marks a partner that is set but cannot be found, either because no other
            // module was given or because its table lacks the record.
            std::snprintf(text, sizeof text, "%08X", p == nullptr ? 0xFFFFFFFFu : p->rva);
            partner = text;
        }
        std::snprintf(line, sizeof line, "%08X %08X %u %lld %08X%08X%08X%08X %u %u %s %u\n", r.rva, r.file_offset,
                      r.size, static_cast<long long>(end), r.hash[0], r.hash[1], r.hash[2], r.hash[3], r.opcode_count, r.kind,
                      partner.c_str(), r.distance);
        out << line;
    }
    std::snprintf(line, sizeof line, "count %u exports %u calls %u gaps %u matched %u levenshtein %u unmatched %u paired %u\n",
                  module->function_count, module->export_count, module->call_target_count, module->gap_count,
                  module->matched_count, module->levenshtein_count, module->unmatched_count, module->paired_count);
    out << line;
    return out.str();
}

std::string first_difference(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected);
    std::istringstream b(actual);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, x));
        const bool more_b = static_cast<bool>(std::getline(b, y));
        if (!more_a && !more_b) {
            return "";
        }
        if (!more_a || !more_b || x != y) {
            return "line " + std::to_string(line) + ":\n  expected: " + (more_a ? x : "<end>") +
                   "\n  actual:   " + (more_b ? y : "<end>");
        }
    }
}

std::vector<std::uint8_t> counting_opcodes(std::size_t length, std::uint8_t start) {
    std::vector<std::uint8_t> s(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The cast wraps at 256: from start 0 the values run 0, 7, 14, and index 37 gives 259,
        // stored as 3.
        s[i] = static_cast<std::uint8_t>(start + i * 7);
    }
    return s;
}

std::vector<std::uint8_t> edited_opcodes(std::vector<std::uint8_t> s, std::size_t edits) {
    for (std::size_t k = 0; k < edits; ++k) {
        // Spreads the edits evenly: 100 opcodes with 2 edits change indexes 20 and 60. The
        // positions are distinct while edits does not exceed the length; beyond that, two edits
        // can hit one opcode and cancel out. With any edits at all, s must not be empty.
        const std::size_t at = (k * 2 + 1) * s.size() / (edits * 2 + 1);
        s[at] = static_cast<std::uint8_t>(s[at] ^ 0x80);
    }
    return s;
}

}  // namespace varbek::test

// Drives the six exports over arbitrary file pairs, under the standard and the extended pairing:
// init, start, every kind of both tables enumerated, every partner looked up, every record listed. The input's first four bytes say where
// the first file ends; the rest is the two files' contents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "varbek.h"

namespace {

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The directory and both paths are made on the first call and kept for the process, so each input
// overwrites the same two files.
const std::string& TempPath(int which) {
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("varbek-engine-fuzz-" + std::to_string(static_cast<unsigned long>(std::rand())) + "-" +
                           std::to_string(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&Require))));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    static const std::string paths[2] = {dir + "/one.dll", dir + "/two.dll"};
    return paths[which];
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Truncation drops the tail of a longer earlier input, and the stream closes on return, so the
    // bytes are written before init opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void CheckModule(CompareContext* context, std::uint32_t selector, std::vector<char>& listing) {
    const ModuleRecord* module = selector == 0 ? context->module1 : context->module2;
    const FunctionRecord* table = module_functions(module);
    std::uint32_t visited = 0;
    // Indexed by kind: 0 unmatched, 1 matched, 2 Levenshtein. Kind 3 has no entry and must
    // enumerate nothing.
    const std::uint32_t expected[3] = {module->unmatched_count, module->matched_count, module->levenshtein_count};
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        std::uint32_t index = 0;
        while (FunctionRecord* record = varbek_get_function(context, selector, kind, index)) {
            Require(record->kind == kind);
            if (kind != 0) {
                // The link must lead back: the partner found by address names this record's own
                // code_ptr and has the same kind.
                FunctionRecord* partner = varbek_get_matched_function(context, record->partner);
                Require(partner != nullptr && partner->partner == record->code_ptr && partner->kind == kind);
            }
            const std::uint32_t result = varbek_disasm(record->rva, record->code_ptr, record->size, listing.data());
            Require(result == 0 || result == record->size);
            Require(std::memchr(listing.data(), 0, listing.size()) != nullptr || record->size == 0);
            ++index;
        }
        Require(kind == 3 ? index == 0 : index == expected[kind]);
        visited += index;
    }
    // With each kind's count already checked, this sum shows that no record carries a kind outside
    // the three.
    Require(visited == module->function_count);
    // Strictly ascending addresses also rule out duplicates.
    for (std::uint32_t i = 1; i < module->function_count; ++i) {
        Require(table[i - 1].code_ptr < table[i].code_ptr);
    }
    // The table holds one entry past function_count, a terminator with a null code_ptr.
    Require(table[module->function_count].code_ptr == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<char> listing(kListingCapacity);
    if (size < 4) {
        return 0;
    }
    std::uint32_t split = 0;
    std::memcpy(&split, data, 4);
    const std::size_t body = size - 4;
    // Taking the remainder by body + 1 lets either file be empty. For a 10-byte input, body is 6;
    // a split of 9 gives 9 % 7 = 2, so the files get 2 and 4 bytes.
    const std::size_t first = body == 0 ? 0 : split % (body + 1);
    WriteFile(TempPath(0), data + 4, first);
    WriteFile(TempPath(1), data + 4 + first, body - first);

    // Both pairings, each in a context of its own.
    for (const bool extended : {false, true}) {
        CompareContext* context = varbek_compare_init(TempPath(0).c_str(), TempPath(1).c_str());
        if (context == nullptr) {
            return 0;
        }
        // The flag is set between init and start, and or-ing it in keeps the field's other bits.
        if (extended) {
            context->reserved1 |= kExtendedPairing;
        }
        varbek_compare_start(context);
        Require(context->module1->progress == 100 || context->module1->function_count == 0);
        CheckModule(context, 0, listing);
        CheckModule(context, 1, listing);
        // Pairs join one function from each side, so these counts agree, while the unmatched
        // counts may differ.
        Require(context->module1->matched_count == context->module2->matched_count);
        Require(context->module1->levenshtein_count == context->module2->levenshtein_count);
        varbek_compare_close(context);
    }
    return 0;
}

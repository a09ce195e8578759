// Function discovery: exports, direct call targets, the entry point and the gaps after known
// functions, collected into a module's table; and the table sort.
#pragma once

#include <cstdint>
#include <vector>

#include "extent.h"
#include "pe_image.h"
#include "scan_stream.h"
#include "varbek.h"

namespace varbek {

// The file offsets already in a table, one bit each, so that the duplicate test costs O(1).
struct KnownOffsets {
    std::vector<std::uint64_t>& bits;
    // Uses `storage`, cleared, as the bit set of a file of `file_size` bytes.
    KnownOffsets(std::vector<std::uint64_t>& storage, std::uint32_t file_size) : bits(storage) {
        bits.assign((std::size_t{file_size} + 63) / 64, 0);
    }
    bool contains(std::uint32_t offset) const { return (bits[offset / 64] >> (offset % 64)) & 1u; }
    void insert(std::uint32_t offset) { bits[offset / 64] |= std::uint64_t{1} << (offset % 64); }
    void prefetch(std::uint32_t offset) const { __builtin_prefetch(&bits[offset / 64]); }
};

// Copies the candidate into the end-mark slot unless its code_ptr lies outside the file, it is an
// import thunk (FF 25), the table already holds it, or the table is full.
bool add_function(ModuleRecord* module, const FunctionRecord& candidate, KnownOffsets& known);

// The first of p, p + 1, ..., p + 14 that starts with 55 8B EC (push ebp; mov ebp, esp), else p.
// Only bytes inside the image are looked at.
const std::uint8_t* find_prologue(ImageView image, const std::uint8_t* p);

// Buffers that discovery reuses from one module to the next, so that the second module finds
// their memory already in place.
struct DiscoveryScratch {
    ScanStream stream;
    std::vector<std::uint64_t> known;
    WalkTrace trace;
};

// Fills `module` from the mapped file. False when the image has no usable first section.
bool discover_functions(const MappedFile& file, ModuleRecord* module, DiscoveryScratch& scratch);
bool discover_functions(const MappedFile& file, ModuleRecord* module);

// The table sort, a fixed quicksort: equal keys end where this exact procedure puts them.
void sort_by_code_ptr(ModuleRecord* module);
void sort_by_size(ModuleRecord* module);

}  // namespace varbek

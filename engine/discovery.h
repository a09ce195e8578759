// Function discovery: exports, direct call targets, the entry point and the gaps after known
// functions, collected into a module's table.
#pragma once

#include <cstdint>
#include <vector>

#include "call_graph.h"
#include "disasm.h"
#include "extent.h"
#include "module_facts.h"
#include "pairing.h"
#include "pe_image.h"
#include "scan_stream.h"
#include "varbek.h"

namespace varbek {

// The file offsets already in a table, so that the duplicate test costs O(1): an open-addressing
// hash set whose size follows the number of functions, not the size of the file.
class KnownOffsets {
public:
    // Uses `storage`, emptied, for the slots, so that its memory serves the next module too.
    explicit KnownOffsets(std::vector<std::uint32_t>& storage) : slots_(storage) { slots_.assign(kInitialSlots, 0); }

    bool contains(std::uint32_t offset) const {
        for (std::size_t i = home(offset);; i = (i + 1) & mask()) {
            if (slots_[i] == 0) {
                return false;
            }
            if (slots_[i] == offset + 1) {
                return true;
            }
        }
    }
    // May throw std::bad_alloc when the set grows.
    void insert(std::uint32_t offset) {
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        place(offset);
        ++count_;
    }
    void prefetch(std::uint32_t offset) const { __builtin_prefetch(&slots_[home(offset)]); }

private:
    static constexpr std::size_t kInitialSlots = 4096;

    // Slots hold offset + 1, so 0 marks a free one; offsets are below the file size, under 4 GiB.
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::uint32_t offset) const {
        return static_cast<std::size_t>((std::uint64_t{offset} * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void place(std::uint32_t offset) {
        std::size_t i = home(offset);
        while (slots_[i] != 0) {
            i = (i + 1) & mask();
        }
        slots_[i] = offset + 1;
    }
    void grow() {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (const std::uint32_t value : old) {
            if (value != 0) {
                place(value - 1);
            }
        }
    }

    std::vector<std::uint32_t>& slots_;
    std::size_t count_ = 0;
};

// Copies the candidate into the end-mark slot unless its code_ptr lies outside the file, it is an
// import thunk (`archi` kArchi64 for 64-bit code) and `keep_thunks` is false, the table already
// holds it, or the table is full. The extended pairing keeps thunks: they are told apart by what
// they import.
bool add_function(ModuleRecord* module, const FunctionRecord& candidate, KnownOffsets& known,
                  std::uint32_t archi = kArchi32, bool keep_thunks = false);

// The first of p, p + 1, ..., p + 14 that starts with 55 8B EC (push ebp; mov ebp, esp), else p.
// Only bytes inside the image are looked at.
const std::uint8_t* find_prologue(ImageView image, const std::uint8_t* p);

// Buffers that discovery may reuse from one module to the next, so that the second module finds
// their memory already in place; discoveries that run at the same time need one each.
struct DiscoveryScratch {
    ScanStream stream;
    std::vector<std::uint32_t> known;
    WalkTrace trace;
    // Extended pairing: what the sweep met beyond call targets, and what matching reads.
    std::vector<CallEdge> jumps;            // direct jumps
    std::vector<CallEdge> table_jumps;      // jmp [table + index*4]: site and the table's address
    ModuleGraph graph;
};

// The length of the alignment filler at `p` (nop forms, int3, and the lea/mov fillers of 32-bit
// code that do nothing), 0 when `p` starts no filler. Reads at most `room` bytes.
std::uint32_t padding_length(const std::uint8_t* p, std::uint32_t room, std::uint32_t archi);

// Fills `module` from the mapped file: a PE32 image in 32-bit mode, a PE32+ image in 64-bit mode
// (its exception directory a source after the entry point, and no prologue search in the gaps),
// and adds what it counts beyond the record's counters to `facts`. False when the image has no
// usable first section. Throws std::bad_alloc when memory runs out; the table is then half-built
// and must be emptied.
// One module's discovery reads its file and writes `module`, `scratch` and `facts` only; what it
// shares with another is the bound decoder (read only) and the engine heap, whose blocks (the
// opcode sequences) are taken without serialisation.
bool discover_functions(const MappedFile& file, ModuleRecord* module, DiscoveryScratch& scratch,
                        ModuleFacts& facts, Pairing pairing = Pairing::kStandard);
bool discover_functions(const MappedFile& file, ModuleRecord* module, Pairing pairing = Pairing::kStandard);

}  // namespace varbek

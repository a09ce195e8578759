// What the extended pairing keeps of one module's discovery for matching: its direct calls and tail
// calls, the address range that tells relocated addresses from other operand values, what each
// import slot imports, and the names its functions are exported under.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varbek {

// A direct call (or jump): the file offsets of the instruction and of its target.
struct CallEdge {
    std::uint32_t site;
    std::uint32_t target;
};

// A section that holds no code, as far as its raw data goes.
struct DataSection {
    std::uint32_t rva;
    std::uint32_t length;
    std::uint32_t offset;  // of its raw data in the file
};

// A slot of an import address table and a digest of the DLL and function it imports.
struct ImportSlot {
    std::uint32_t rva;
    std::uint64_t digest;
};

// A name the module exports a function under: the function's file offset and a digest of the name.
struct ExportName {
    std::uint32_t offset;
    std::uint64_t digest;
};

struct ModuleGraph {
    std::vector<CallEdge> calls;       // in ascending site order
    std::vector<CallEdge> tail_calls;  // direct jumps to a function's start, in ascending site order
    std::vector<DataSection> data;
    std::uint64_t image_base = 0;
    std::uint32_t image_size = 0;  // the end of the sections a running module keeps
    std::uint32_t archi = 0;
    std::vector<ImportSlot> imports;  // in ascending rva order
    std::vector<ExportName> exports;  // of functions in code sections, in the order of the name table

    // The digest of what the import slot at `rva` imports, or 0 when `rva` is no slot.
    std::uint64_t import_at(std::uint32_t rva) const {
        const auto it = std::lower_bound(imports.begin(), imports.end(), rva,
                                         [](const ImportSlot& slot, std::uint32_t x) { return slot.rva < x; });
        return it != imports.end() && it->rva == rva ? it->digest : 0;
    }

    // The file offset of `rva` inside a data section, or 0xFFFFFFFF.
    std::uint32_t data_offset(std::uint32_t rva) const {
        for (const DataSection& section : data) {
            if (rva >= section.rva && rva - section.rva < section.length) {
                return section.offset + (rva - section.rva);
            }
        }
        return 0xFFFFFFFFu;
    }
};

}  // namespace varbek

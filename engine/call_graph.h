// What the extended pairing keeps of one module's discovery for matching: its direct calls and the
// address range that tells relocated addresses from other operand values.
#pragma once

#include <cstdint>
#include <vector>

namespace varbek {

// A direct call: the file offsets of the call instruction and of its target.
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

struct ModuleGraph {
    std::vector<CallEdge> calls;  // in ascending site order
    std::vector<DataSection> data;
    std::uint64_t image_base = 0;
    std::uint32_t image_size = 0;  // the end of the sections a running module keeps
    std::uint32_t archi = 0;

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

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

struct ModuleGraph {
    std::vector<CallEdge> calls;  // in ascending site order
    std::uint64_t image_base = 0;
    std::uint32_t image_size = 0;  // SizeOfImage
    std::uint32_t archi = 0;
};

}  // namespace varbek

/*
 * Measures opcode edit distance by loading one sequence as a bit-parallel pattern and running the
 * other through it.
 */
#include "edit_distance.h"

#include <algorithm>

namespace varbek {

std::uint32_t bounded_opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a,
                                      std::uint32_t b, std::uint32_t bound) {
    const std::uint32_t p = std::min(a, kCompareOpcodes);
    const std::uint32_t q = std::min(b, kCompareOpcodes);
    if (p == 0 || q == 0) {
        return std::min(std::max(p, q), bound);
    }
    static thread_local OpcodePattern pattern;
    pattern.load(s, p);
    std::uint64_t work = 0;
    const std::uint32_t d = pattern.distance(t, q, bound, work);
    // load only ORs bits in, so masks left behind would corrupt the next pattern's distance.
    pattern.unload(s);
    return d;
}

std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b) {
    // Distances here never exceed 255, so this bound cuts none short.
    return bounded_opcode_distance(s, t, a, b, 0xFFFFFFFFu);
}

}  // namespace varbek

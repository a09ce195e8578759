// Module pairs built to make the engine work hard, generated at run time from a seed so that no
// large binary is kept in the tree.
#pragma once

#include <cstdint>
#include <vector>

namespace varbek::test {

struct ImagePair {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
};

// Two PE32 images of `functions` exported functions each. Every function is a different order of the
// same 29 one-byte opcodes (no branch among them) followed by a return: 30 opcodes, one opcode
// histogram for all. No exact pair exists, no opcode-count bound separates any two of them, and
// random orders lie far beyond the levenshtein threshold (a distance below 15) of each other, so the
// similarity pass meets nearly every pair of the two modules and pairs almost none. The same
// arguments give the same bytes.
ImagePair permuted_opcodes_pair(std::uint32_t functions, std::uint32_t seed = 1);

}  // namespace varbek::test

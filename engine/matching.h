// Pairing the functions of two modules: equal fingerprints first (matched), then the closest free
// opcode sequence (levenshtein).
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

// Opcode sequences are compared over at most this many opcodes.
inline constexpr std::uint32_t kCompareOpcodes = 255;

// Both passes, the return to code_ptr order and the unmatched counts.
void match_functions(ModuleRecord* module1, ModuleRecord* module2);

// The steps of match_functions, for callers that time them one by one.
void match_exact(ModuleRecord* module1, ModuleRecord* module2);
void match_similar(ModuleRecord* module1, ModuleRecord* module2);
void finish_matching(ModuleRecord* module1, ModuleRecord* module2);

// Levenshtein distance between the first min(a, 255) opcodes of s and the first min(b, 255) of t.
std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b);

// The same, but any distance of `bound` or more may be reported as `bound`, which lets the
// computation stop as soon as it cannot end below it.
std::uint32_t bounded_opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a,
                                      std::uint32_t b, std::uint32_t bound);

// module1's progress word, written with one aligned 32-bit store for the reading window thread.
void store_progress(ModuleRecord* module, std::uint32_t percent);

}  // namespace varbek

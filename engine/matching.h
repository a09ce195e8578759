// Pairing the functions of two modules: equal fingerprints first (matched), then the closest free
// opcode sequence (levenshtein).
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

// Opcode sequences are compared over at most this many opcodes.
inline constexpr std::uint32_t kCompareOpcodes = 255;

// The similarity pass counts its work in units of one column of one 64-bit pattern word of the
// bit-parallel distance computation, one unit for each candidate it examines (its binned-opcode
// bound costs less than a column), and one for every eight distinct opcodes that the finer bound,
// tried on long patterns, steps through. Counting work, not time, makes where a pass stops the same
// on every machine.
//
// It stops after kSimilarityBudget units, about a second of work. The largest real pair measured
// (two releases of a 33 MB MSVC-built module, 62,000 functions each) needs 0.9 % of it, the mingw
// libstdc++ pair 0.24 %; a pair built so that no bound prunes anything (thousands of functions of
// one length and one opcode mix, every pair far apart) would otherwise need minutes or hours.
inline constexpr std::uint64_t kSimilarityBudget = 250'000'000;

struct SimilarityOutcome {
    std::uint64_t work = 0;           // units spent
    std::uint32_t not_searched = 0;   // 0, or when the budget stopped the pass: the free functions
                                      // of module 1 with an opcode sequence it did not search
};

// Both passes, the return to code_ptr order and the unmatched counts. Returns the similarity
// pass's count of functions not searched.
std::uint32_t match_functions(ModuleRecord* module1, ModuleRecord* module2,
                              std::uint64_t similarity_budget = kSimilarityBudget);

// The steps of match_functions, for callers that time them one by one.
void match_exact(ModuleRecord* module1, ModuleRecord* module2);
SimilarityOutcome match_similar(ModuleRecord* module1, ModuleRecord* module2,
                                std::uint64_t budget = kSimilarityBudget);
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

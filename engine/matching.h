// Pairing the functions of two modules: equal fingerprints first (matched), then the closest free
// opcode sequence (levenshtein).
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

// Opcode sequences are compared over at most this many opcodes.
inline constexpr std::uint32_t kCompareOpcodes = 255;

// The similarity pass counts its work, not its time, so that where a pass stops is the same on
// every machine. A unit is about two nanoseconds of work on a current machine: one 64-bit word of
// one column of the distance of a pattern longer than 64 opcodes, whose words overlap. A column of
// a shorter pattern, one dependent chain, costs twice that; so does each candidate examined (its
// place in the candidate lists and its binned-opcode bound); the finer bound of long patterns
// costs one unit per kMixStepsPerWork opcode values it steps through.
inline constexpr std::uint64_t kColumnWordWork = 1;
inline constexpr std::uint64_t kShortColumnWork = 2;
inline constexpr std::uint64_t kCandidateWork = 2;
inline constexpr std::uint64_t kMixStepsPerWork = 4;
// The most one candidate can cost: 255 columns of four words and 255 steps of the finer bound.
inline constexpr std::uint64_t kMostWorkPerCandidate =
    kCandidateWork + kCompareOpcodes / kMixStepsPerWork + kColumnWordWork * kCompareOpcodes * 4;

// The pass stops after kSimilarityBudget units, about half a second of work. The largest real pair
// measured (two releases of a 33 MB MSVC-built module, 62,000 functions each) needs 0.9 % of it, the
// mingw libstdc++ pair 0.3 %; a pair built so that no bound prunes anything (thousands of functions
// of one length and one opcode mix, every pair far apart) would otherwise need minutes or hours.
inline constexpr std::uint64_t kSimilarityBudget = 280'000'000;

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

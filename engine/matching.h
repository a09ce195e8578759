// Pairing the functions of two modules: equal fingerprints first (matched), then the closest free
// opcode sequence (levenshtein).
#pragma once

#include <cstdint>

#include "call_graph.h"
#include "edit_distance.h"
#include "pairing.h"
#include "varbek.h"

namespace varbek {

// A table index that stands for no function (both passes keep partners and candidates as indices).
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The similarity pass counts its work, not its time, so that where a pass stops is the same on
// every machine. A unit is about two nanoseconds of work on a current machine: one 64-bit word of
// one column of the distance of a pattern longer than 64 opcodes (kColumnWordWork, beside the
// distance in edit_distance.h, with kShortColumnWork). Each candidate examined (its place in the
// candidate lists and its binned-opcode bound) costs two units; the finer bound of long patterns
// costs one unit per kMixStepsPerWork opcode values it steps through.
inline constexpr std::uint64_t kCandidateWork = 2;
inline constexpr std::uint64_t kMixStepsPerWork = 4;
// The most one candidate can cost: 255 columns of four words and 255 steps of the finer bound.
inline constexpr std::uint64_t kMostWorkPerCandidate =
    kCandidateWork + kCompareOpcodes / kMixStepsPerWork + kColumnWordWork * kCompareOpcodes * OpcodePattern::kWords;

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
// The same under `pairing`: the extended pairing adds its own passes, which read the modules' call
// graphs, and records each pair's basis.
std::uint32_t match_functions(ModuleRecord* module1, ModuleRecord* module2, Pairing pairing,
                              const ModuleGraph (&graphs)[2], std::uint64_t similarity_budget = kSimilarityBudget);

// The steps of match_functions, for callers that time them one by one.
void match_exact(ModuleRecord* module1, ModuleRecord* module2);
SimilarityOutcome match_similar(ModuleRecord* module1, ModuleRecord* module2,
                                std::uint64_t budget = kSimilarityBudget);
void finish_matching(ModuleRecord* module1, ModuleRecord* module2);

// Pairs `left` of module1 with `right` of module2 as `kind` and counts the pair in both headers.
void pair_records(ModuleRecord* module1, FunctionRecord& left, ModuleRecord* module2, FunctionRecord& right,
                  MatchKind kind, std::uint32_t distance);

// The extended pairing (matching_extended.cpp): resolves groups of equal fingerprints by operands
// and by paired callers and callees, runs the similarity pass and then pairs along the call graph.
std::uint32_t match_extended(ModuleRecord* module1, ModuleRecord* module2, const ModuleGraph (&graphs)[2],
                             std::uint64_t similarity_budget);

// module1's progress word, written with one aligned 32-bit store for the reading window thread.
void store_progress(ModuleRecord* module, std::uint32_t percent);

}  // namespace varbek

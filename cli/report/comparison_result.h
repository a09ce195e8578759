// A finished comparison as the machine-readable reports describe it: both modules' files and
// counters, the similarity pass's budget stop, and the four lists with their comments. Built once
// from the engine's records, which must stay open while a report is written from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "list_rows.h"
#include "module_counters.h"
#include "pe_format.h"
#include "varbek.h"

struct ReportedModule {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    varbek::pe::ImageKind kind = varbek::pe::ImageKind::kNone;
    std::vector<ModuleCounter> counters;  // as ReadModuleCounters gives them: function_count first
};

// How the reports spell a module's kind: "PE32" or "PE32+"; "" for a file that is neither.
const char* ImageKindName(varbek::pe::ImageKind kind);

struct ResultRow {
    const FunctionRecord* function1 = nullptr;  // module 1's function; null in "unmatched 2"
    const FunctionRecord* function2 = nullptr;  // module 2's: the partner, or the row's own in "unmatched 2"
    std::string comment;
};

using ResultLists = std::array<std::vector<ResultRow>, kResultListCount>;

struct ComparisonResult {
    ReportedModule modules[2];
    bool extended_pairing = false;  // the engine ran the extended pairing; rows then have a basis
    std::uint32_t not_searched = 0;  // functions of module 1 the similarity pass did not search
    ResultLists lists;
};

// The four lists in the engine's order: varbek_get_function from index 0 until none, the paired
// lists' partners through varbek_get_matched_function. The one walk of the engine's lists.
void CollectResultLists(CompareContext* context, ResultLists& lists);

// The lists as the program's list views keep them: "matched" in the engine's order, the other three
// in ascending RVA order.
void SortAsListViews(ResultLists& lists);

// Both modules of the comparison: the files as the engine mapped them, their kinds as given, their
// counters, and the similarity pass's stop.
void DescribeModules(const CompareContext& context, const std::string& path1, const std::string& path2,
                     varbek::pe::ImageKind kind1, varbek::pe::ImageKind kind2, ComparisonResult& result);

// A row's pairing basis (PairingBasis) under the extended pairing; false for an unmatched row.
bool RowBasis(int list, const ResultRow& row, std::uint32_t& basis);

// A row's edit distance: 0 for a matched pair, the engine's for a levenshtein pair; false for an
// unmatched row.
bool RowDistance(int list, const ResultRow& row, std::uint32_t& distance);

// Similarities are kept in ten-thousandths, so every build rounds them alike.
inline constexpr std::uint32_t kSimilarityOne = 10000;

// A row's similarity: 1 for a matched pair; for a levenshtein pair 1 - distance / max(min(count1,
// 255), min(count2, 255)) (the distance covers at most the first 255 opcodes of each), rounded and
// never above 0.9999, so that only identical fingerprints score 1. False for an unmatched row.
bool RowSimilarity(int list, const ResultRow& row, std::uint32_t& units);

// The pair's overall similarity: the matched and levenshtein share of module 1's functions. False
// when module 1 has no function.
bool OverallSimilarity(const ComparisonResult& result, std::uint32_t& units);

// Ten-thousandths as a decimal number with at most 4 places: "1", "0.95", "0.0001", "0".
std::string FormatSimilarity(std::uint32_t units);

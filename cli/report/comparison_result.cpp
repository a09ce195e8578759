/*
 * Gathers what the engine found into a ComparisonResult and derives the figures for the reports.
 * CollectResultLists fills the lists, SortAsListViews reorders them, DescribeModules adds the
 * facts of both files, and the Row functions and OverallSimilarity compute values from these on
 * demand. Rows keep pointers to the engine's records, so the context must stay open as long as
 * they are used. Similarity is counted in units of 1/10000, which keeps the arithmetic in
 * integers.
 */
#include "comparison_result.h"

#include <algorithm>

#include "matching.h"
#include "sha256.h"

namespace {

// The engine compares at most this many opcodes of each function.
std::uint32_t ComparedLength(std::uint32_t opcode_count) {
    return std::min(opcode_count, varbek::kCompareOpcodes);
}

}  // namespace

const char* ImageKindName(varbek::pe::ImageKind kind) {
    switch (kind) {
    case varbek::pe::ImageKind::kPe32: return "PE32";
    case varbek::pe::ImageKind::kPe32Plus: return "PE32+";
    default: return "";
    }
}

void CollectResultLists(CompareContext* context, ResultLists& lists) {
    for (int list = 0; list < kResultListCount; ++list) {
        const ResultListLayout& layout = *GetResultListLayout(list);
        std::vector<ResultRow>& rows = lists[static_cast<std::size_t>(list)];
        rows.clear();
        for (std::uint32_t index = 0;; ++index) {
            const FunctionRecord* record = varbek_get_function(context, layout.module, layout.kind, index);
            if (record == nullptr) {
                break;
            }
            ResultRow row;
            if (layout.module == 0) {
                row.function1 = record;
                if (layout.partner_rva_column >= 0) {
                    row.function2 = varbek_get_matched_function(context, record->partner);
                }
            } else {
                row.function2 = record;
            }
            rows.push_back(std::move(row));
        }
    }
}

void SortAsListViews(ResultLists& lists) {
    for (int list = 0; list < kResultListCount; ++list) {
        // The matched list keeps the engine's order. The others go by RVA, and rows with equal
        // RVAs keep their order because the sort is stable.
        if (list == kListMatched) {
            continue;
        }
        std::vector<ResultRow>& rows = lists[static_cast<std::size_t>(list)];
        std::stable_sort(rows.begin(), rows.end(), [](const ResultRow& a, const ResultRow& b) {
            // Rows of the second module's list have no function1, so function2 gives their RVA.
            const FunctionRecord* first = a.function1 != nullptr ? a.function1 : a.function2;
            const FunctionRecord* second = b.function1 != nullptr ? b.function1 : b.function2;
            return first->rva < second->rva;
        });
    }
}

void DescribeModules(const CompareContext& context, const std::string& path1, const std::string& path2,
                     varbek::pe::ImageKind kind1, varbek::pe::ImageKind kind2, ComparisonResult& result) {
    const MappedFile* files[2] = {context.file1, context.file2};
    const std::string* paths[2] = {&path1, &path2};
    const varbek::pe::ImageKind kinds[2] = {kind1, kind2};
    for (int i = 0; i < 2; ++i) {
        ReportedModule& facts = result.modules[i];
        // Reset first, so that a file without a mapping does not keep the size and hash of an
        // earlier call.
        facts = ReportedModule{};
        facts.path = *paths[i];
        facts.kind = kinds[i];
        if (files[i] != nullptr) {
            facts.size = files[i]->file_size;
            // The bytes the engine compared, read from its own view of the file.
            facts.sha256 = Sha256Hex(files[i]->view, files[i]->view != nullptr ? files[i]->file_size : 0);
        }
        facts.counters = ReadModuleCounters(context, i, facts.kind);
    }
    result.not_searched = context.reserved0;
    result.extended_pairing = ExtendedPairingRan(context);
}

// Returns false and leaves basis untouched for the unmatched lists, whose rows are no pairs.
bool RowBasis(int list, const ResultRow& row, std::uint32_t& basis) {
    if ((list != kListMatched && list != kListLevenshtein) || row.function1 == nullptr) {
        return false;
    }
    basis = row.function1->reserved2;
    return true;
}

bool RowDistance(int list, const ResultRow& row, std::uint32_t& distance) {
    if (list == kListMatched) {
        distance = 0;
        return true;
    }
    if (list != kListLevenshtein || row.function1 == nullptr) {
        return false;
    }
    distance = row.function1->distance;
    return true;
}

// Gives the part of the longer compared length that the distance does not take up. With lengths 3
// and 2 and distance 1 that is (2 * 10000 * 2 + 3) / 6 = 6667, shown as 0.6667.
bool RowSimilarity(int list, const ResultRow& row, std::uint32_t& units) {
    if (list == kListMatched) {
        units = kSimilarityOne;
        return true;
    }
    if (list != kListLevenshtein || row.function1 == nullptr || row.function2 == nullptr) {
        return false;
    }
    const std::uint64_t longest =
        std::max(ComparedLength(row.function1->opcode_count), ComparedLength(row.function2->opcode_count));
    // Capped, or longest - distance could wrap round in unsigned arithmetic.
    const std::uint64_t distance = std::min<std::uint64_t>(row.function1->distance, longest);
    // Two functions without opcodes would divide by zero below; they get 0 instead.
    if (longest == 0) {
        units = 0;
        return true;
    }
    // Rounded half up in integers: (2 * 10000 * (longest - distance) + longest) / (2 * longest).
    const std::uint64_t rounded = (2 * kSimilarityOne * (longest - distance) + longest) / (2 * longest);
    // Distance 0 gives 10000 in the formula and the cap makes it 9999, so 1 stays reserved for the
    // matched list.
    units = static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, kSimilarityOne - 1));
    return true;
}

// Relates the paired rows to the first counter of module 1, so both the lists and the counters
// must be filled before. Returns false and leaves units untouched when that counter is missing or
// 0.
bool OverallSimilarity(const ComparisonResult& result, std::uint32_t& units) {
    const std::vector<ModuleCounter>& counters = result.modules[0].counters;
    const std::uint64_t functions = counters.empty() ? 0 : counters.front().value;
    if (functions == 0) {
        return false;
    }
    const std::uint64_t paired = result.lists[kListMatched].size() + result.lists[kListLevenshtein].size();
    // With 29999 of 30000 functions paired this rounds to 10000, which the cap below turns into
    // 9999.
    const std::uint64_t rounded = (2 * kSimilarityOne * paired + functions) / (2 * functions);
    // As with a pair, 1 means every function found its partner.
    units = static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, paired >= functions ? kSimilarityOne
                                                                                           : kSimilarityOne - 1));
    return true;
}

// Writes up to four decimals: 6667 gives 0.6667, 2500 gives 0.25, 5 gives 0.0005 and 0 gives 0.
std::string FormatSimilarity(std::uint32_t units) {
    if (units >= kSimilarityOne) {
        return "1";
    }
    std::string text = "0.";
    text += static_cast<char>('0' + units / 1000);
    text += static_cast<char>('0' + units / 100 % 10);
    text += static_cast<char>('0' + units / 10 % 10);
    text += static_cast<char>('0' + units % 10);
    // The point stops this loop, so the 0 in front of it is never removed.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

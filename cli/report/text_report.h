// The text varbek-diff prints for a finished comparison: both modules' counters, then the four
// lists in the order and with the columns of the program's result lists. Golden tests compare it,
// so any change to it is a change to tests/cli/golden.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_format.h"
#include "varbek.h"

// The counter every summary of a module starts with.
inline constexpr char kFunctionCountName[] = "function_count";

// One of a module's counters, under the name every report gives it.
struct ModuleCounter {
    const char* name;
    std::uint32_t value;
};

// The counters every report shows for module `module` (0 or 1) of a finished comparison, in this
// order: function_count first, then export_count, call_target_count, for a 64-bit module (`kind`
// kPe32Plus) exception_count, then gap_count, matched_count, levenshtein_count, unmatched_count. A
// module the engine did not read counts zeros.
std::vector<ModuleCounter> ReadModuleCounters(const CompareContext& context, int module, varbek::pe::ImageKind kind);

// The counters of both modules, and after them, when the similarity pass stopped at its work
// budget, the line saying how many functions of module 1 it did not search. For 64-bit modules a
// row "exception_count" follows "call_target_count": the functions their exception directories
// added. 32-bit modules have no such source, and their report stays as it was.
void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          varbek::pe::ImageKind kind, std::string& out);

// Walks each list with varbek_get_function (index 0, 1, ... until none) and the paired lists'
// partners with varbek_get_matched_function, as the program fills its lists.
void AppendResultLists(CompareContext* context, std::string& out);

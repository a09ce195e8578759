// The text varbek-diff prints for a finished comparison: both modules' counters, then the four
// lists in the order and with the columns of the program's result lists. Golden tests compare it,
// so any change to it is a change to tests/cli/golden.
#pragma once

#include <cstdint>
#include <string>

#include "varbek.h"

// The module counters every report shows, in this order and under these names.
inline constexpr int kModuleCounterCount = 7;
extern const char* const kModuleCounterNames[kModuleCounterCount];
void ReadModuleCounters(const ModuleRecord& module, std::uint32_t (&values)[kModuleCounterCount]);

// The counters of both modules, and after them, when the similarity pass stopped at its work
// budget, the line saying how many functions of module 1 it did not search.
void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          std::string& out);

// Walks each list with varbek_get_function (index 0, 1, ... until none) and the paired lists'
// partners with varbek_get_matched_function, as the program fills its lists.
void AppendResultLists(CompareContext* context, std::string& out);

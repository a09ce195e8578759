// The text varbek-diff prints for a finished comparison: both modules' counters, then the four
// lists in the order and with the columns of the program's result lists. Golden tests compare it,
// so any change to it is a change to tests/cli/golden.
#pragma once

#include <string>

#include "varbek.h"

// The counters of both modules, and after them, when the similarity pass stopped at its work
// budget, the line saying how many functions of module 1 it did not search. For 64-bit modules
// (`wide`) a row "exception_count" follows "call_target_count": the functions their exception
// directories added. 32-bit modules have no such source, and their report stays as it was.
void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          bool wide, std::string& out);

// Walks each list with varbek_get_function (index 0, 1, ... until none) and the paired lists'
// partners with varbek_get_matched_function, as the program fills its lists.
void AppendResultLists(CompareContext* context, std::string& out);

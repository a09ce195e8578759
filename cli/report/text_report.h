// The text varbek-diff prints for a finished comparison: both modules' counters, then the four
// lists in the order and with the columns of the program's result lists. Golden tests compare it.
#pragma once

#include <string>
#include <vector>

#include "comparison_result.h"
#include "pe_format.h"
#include "varbek.h"

// The counters of both modules, and after them, when the similarity pass stopped at its work
// budget, the line saying how many functions of module 1 it did not search. For 64-bit modules a
// row "exception_count" follows "call_target_count": the functions their exception directories
// added. 32-bit modules have no such source, and their report stays as it was.
void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          varbek::pe::ImageKind kind, std::string& out);

// The texts of a row of list `list` in the list's own columns, as the program's list view shows
// them, the comment column holding the row's comment.
std::vector<std::string> ListRowTexts(int list, const ResultRow& row);

// Each list as a blank line, its caption ("matched (29)"), the column titles and a line per row:
// every column but the last padded to 12 characters, trailing blanks dropped. Without `comments`
// the comment column is left out, as the plain report has it when no map was imported.
void AppendTextLists(const ResultLists& lists, bool comments, std::string& out);

// The lists in the engine's order (varbek_get_function from index 0 until none, the paired lists'
// partners through varbek_get_matched_function), without comments.
void AppendResultLists(CompareContext* context, std::string& out);

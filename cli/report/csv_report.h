// --format csv: one row per function of the four lists, as RFC 4180 has it: a header row, fields
// separated by commas, quoted when they hold a comma, a quote or a line break (quotes doubled
// inside), and every record ending with CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comparison_result.h"

// One field, quoted when it must be.
void AppendCsvField(std::string& out, std::string_view field);

// One record: the fields, commas between them, CR LF after them.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

// The header row and one row per function: the list's name, the RVAs and sizes as the lists show
// them ("0x%08X", "0x%X"), the distance, the similarity, the opcode counts and the comment; the
// cells a list does not have are empty.
void AppendCsvReport(const ComparisonResult& result, std::string& out);

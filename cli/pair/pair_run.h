// varbek-diff FILE1 FILE2: both files checked, compared through the engine's exports under the read
// guard with the progress shown, and what the options ask for written: the listing of one pair, or
// the report in its format, with the map options and the HTML report.
#pragma once

#include <string>

#include <vector>

#include "options/arguments.h"
#include "report/output_files.h"

// The files a comparison of two modules writes and reads, for the checks before it starts.
std::vector<CheckedOutput> PairOutputs(const DiffOptions& options);
std::vector<CheckedInput> PairInputs(const DiffOptions& options);

// Returns the exit code; normal output goes to `out` (or to --output), error lines to `err`.
int RunPairComparison(const DiffOptions& options, std::string& out, std::string& err, bool show_progress);

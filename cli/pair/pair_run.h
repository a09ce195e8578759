// varbek-diff FILE1 FILE2: both files checked, compared through the engine's exports under the read
// guard with the progress shown, and what the options ask for written: the listing of one pair, or
// the report in its format, with the map options and the HTML report.
#pragma once

#include <string>

#include "options/arguments.h"

// Returns the exit code; normal output goes to `out` (or to --output), error lines to `err`.
int RunPairComparison(const DiffOptions& options, std::string& out, std::string& err, bool show_progress);

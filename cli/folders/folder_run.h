// varbek-diff DIR1 DIR2: every pair of modules of two folder trees compared, each in a child
// process of its own (--jobs at once), and summed up in one table, as JSON lines (one report per
// pair) or as CSV; --html DIR writes one report per pair and an index page linking them.
#pragma once

#include <cstdio>
#include <string>

#include "options/arguments.h"

// `program` is varbek-diff itself, run once per pair. The summary goes to --output, else to `stream`
// piece by piece when it is given, else to `out`. Each child's report waits in a scratch folder, so
// the run holds only the counts of a pair, however large its modules. Returns 1 when a pair failed
// or a file or folder could not be read, 0 when every pair was compared, 130 or 143 when SIGINT or
// SIGTERM ended the run (the children ended, the pairs done so far summed up).
int RunFolderComparison(const DiffOptions& options, const std::string& program, std::string& out,
                        std::FILE* stream, std::string& err, bool show_progress);

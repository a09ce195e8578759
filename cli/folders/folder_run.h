// varbek-diff DIR1 DIR2: every pair of modules of two folder trees compared, each in a child
// process of its own (--jobs at once), and summed up in one table, as JSON lines (one report per
// pair) or as CSV; --html DIR writes one report per pair and an index page linking them.
#pragma once

#include <string>

#include "options/arguments.h"

// `program` is varbek-diff itself, run once per pair. Returns 1 when a pair failed, 0 when every
// pair was compared.
int RunFolderComparison(const DiffOptions& options, const std::string& program, std::string& out, std::string& err,
                        bool show_progress);

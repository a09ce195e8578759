// The .map options of varbek-diff run on a finished comparison: the first module's map file imported
// as comments, the commented pairs exported as a map file of the second module, with the .map code
// the program uses too.
#pragma once

#include <string>

#include "options/map_options.h"
#include "report/comparison_result.h"
#include "report/output_files.h"

// The --export-map target for the checks before a comparison, refused in the map's own words.
CheckedOutput ExportMapOutput(const std::string& path);

// After a comparison (and the checks of its outputs): imports into the comments of `lists`, prints the four
// lists with their comment columns, exports. Returns the exit code; errors go to `err` as
// "varbek-diff: ..." lines.
int RunMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                  const MapOptions& options, std::string& out, std::string& err);

// The same for the machine-readable formats: imports into the comments of `lists`, then exports.
// The import and export summaries go to `notes` as "\nimport FILE: ..." lines; false, with error
// lines in `err`, when a step fails.
bool ApplyMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                     const MapOptions& options, std::string& notes, std::string& err);

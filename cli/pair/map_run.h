// The .map options of varbek-diff: import the first module's map file as comments, export the
// commented pairs as a map file of the second module. They share the program's .map code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/comparison_result.h"
#include "varbek.h"

struct MapOptions {
    std::string import_map;        // --import-map FILE.map
    bool replace_comments = false; // --replace-comments: an imported name replaces a comment
    std::string export_map;        // --export-map OUT.map
    bool remap_given = false;      // --remap LISTS
    bool remap_matched = true;     // without --remap both lists are written
    bool remap_levenshtein = true;

    bool Any() const { return !import_map.empty() || !export_map.empty(); }
};

enum class MapOptionParse {
    kNotMine,  // args[i] is no map option
    kTaken,    // args[i] (and its value) were taken; i points at the last one taken
    kError,    // `error` says what is wrong
};

MapOptionParse ParseMapOption(const std::vector<std::string>& args, std::size_t& i, MapOptions& options,
                              std::string& error);

// Checks the map options once all arguments are read; `listing` is whether --listing was given.
bool CheckMapOptions(const MapOptions& options, bool listing, std::string& error);

// Before a comparison: false, with an error line, when --export-map names one of the two modules
// (by identity, whatever the spelling).
bool CheckMapTargets(const std::string& file1, const std::string& file2, const MapOptions& options,
                     std::string& err);

// After a comparison (and CheckMapTargets): imports into the comments of `lists`, prints the four
// lists with their comment columns, exports. Returns the exit code; errors go to `err` as
// "varbek-diff: ..." lines.
int RunMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                  const MapOptions& options, std::string& out, std::string& err);

// The same for the machine-readable formats: imports into the comments of `lists`, then exports.
// The import and export summaries go to `notes` as "\nimport FILE: ..." lines; false, with error
// lines in `err`, when a step fails.
bool ApplyMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                     const MapOptions& options, std::string& notes, std::string& err);

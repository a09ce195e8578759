// The .map options of varbek-diff as the command line gives them: import the first module's map file
// as comments, export the commented pairs as a map file of the second module. pair/map_run.h runs them.
#pragma once

#include <string>

struct MapOptions {
    std::string import_map;        // --import-map FILE.map
    bool replace_comments = false; // --replace-comments: an imported name replaces a comment
    std::string export_map;        // --export-map OUT.map
    bool remap_given = false;      // --remap LISTS
    bool remap_matched = true;     // without --remap both lists are written
    bool remap_levenshtein = true;

    bool Any() const { return !import_map.empty() || !export_map.empty(); }
};

// Checks the map options once all arguments are read; `listing` is whether --listing was given.
bool CheckMapOptions(const MapOptions& options, bool listing, std::string& error);

// Result rows held in memory, for code that has no list view (the command line) but drives the
// same .map import and export.
#pragma once

#include <string>
#include <vector>

#include "map_format.h"

struct MemoryRows {
    // rows[i][c] is the text of column c of row i; a missing column reads as empty.
    std::vector<std::vector<std::string>> rows;
};

// A view of `rows` for the .map code; it stays valid as long as `rows` does.
MapRowList MemoryRowList(MemoryRows& rows);

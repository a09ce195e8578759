// The table sort: a module's records in ascending order of one key. Equal keys end where a fixed
// quicksort procedure puts them, not in a stable order: later results depend on that arrangement.
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

// Ascending file offsets: the same order as code_ptr within one view.
void sort_by_code_ptr(ModuleRecord* module);
// The work of one table sort, counted for tests: a table crafted against the quicksort must not make
// it quadratic.
struct TableSortWork {
    std::uint64_t partition_steps = 0;     // items the quicksort's partitions scanned
    std::uint64_t stable_comparisons = 0;  // comparisons of the stable sort that replaces a runaway quicksort
};

// Ascending sizes, compared as signed numbers.
void sort_by_size(ModuleRecord* module, TableSortWork* work = nullptr);

}  // namespace varbek

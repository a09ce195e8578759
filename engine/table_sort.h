// The table sort: a module's records in ascending order of one key. Equal keys end where a fixed
// quicksort procedure puts them, not in a stable order: later results depend on that arrangement.
#pragma once

#include "varbek.h"

namespace varbek {

// Ascending file offsets: the same order as code_ptr within one view.
void sort_by_code_ptr(ModuleRecord* module);
// Ascending sizes, compared as signed numbers.
void sort_by_size(ModuleRecord* module);

}  // namespace varbek

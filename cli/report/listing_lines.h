// A function's listing as lines of text, for the --listing command and the HTML report.
#pragma once

#include <string>
#include <vector>

#include "listing_render.h"
#include "varbek.h"

// The listing of `record` in `mode` as lines, as the program's lower pane shows it, with a last line
// saying why it is incomplete or missing. `buffer` is scratch space of kListingCapacity bytes.
std::vector<std::string> ListingLines(const FunctionRecord& record, std::vector<char>& buffer, ListingMode mode);

// Where the lower pane keeps the reader when the listing mode changes: the first visible line's
// instruction stays the first visible line, and in Hex Bytes the dump line of its first byte.
#pragma once

#include <cstdint>

#include "listing_render.h"

// The first line to show in mode `to` for the place shown at line `firstLine` in mode `from`, for
// the function at `rva` whose engine listing (Normal mode: each line begins with the instruction's
// address) is `normalListing`. A line past the end stays at the last instruction; a listing without
// any address line gives 0; the same mode keeps the line.
int ListingLineInMode(const char* normalListing, std::uint32_t rva, ListingMode from, int firstLine, ListingMode to);

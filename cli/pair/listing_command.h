// --listing RVA: the listing of one module-1 function beside the listing of its partner.
#pragma once

#include <cstdint>
#include <string>

#include "listing_render.h"
#include "varbek.h"

// The module-1 record at `rva`, found by enumerating the three kinds as the lists do; null if none.
FunctionRecord* FindModule1Function(CompareContext* context, std::uint32_t rva);

// Appends the side-by-side listing of the module-1 function at `rva` and its partner to `out`.
// Returns false, with one line in `error`, when module 1 has no function at `rva`.
// Both listings are rendered in `mode`.
bool AppendPairListing(CompareContext* context, std::uint32_t rva, std::string& out, std::string& error,
                       ListingMode mode = ListingMode::Normal);

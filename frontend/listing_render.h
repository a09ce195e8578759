// Listing modes of the lower pane: the text the two listing boxes show, rendered in place in the
// program's one listing buffer. Portable; the command-line front end renders with the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varbek.h"

enum class ListingMode : int {
    Normal = 0,
    WithoutAddress = 1,
    HexBytes = 2,
    WithoutAddressMasked = 3,
};

// Width of the "%.8X: " address prefix of every engine listing line.
inline constexpr std::size_t kAddressPrefixLength = 10;

// HexBytes writes no further byte once the text holds this many characters, so that one more
// group, its line end and the NUL always fit in the buffer.
inline constexpr std::size_t kHexDumpStop = 1048570;

// The longest line the engine writes: address prefix, 63 characters of instruction text, "\r\n".
inline constexpr std::size_t kLongestListingLine = kAddressPrefixLength + 63 + 2;

// The last line of a listing that did not fit in the listing buffer.
inline constexpr char kListingCutNote[] = "[listing cut: the function does not fit in the 1 MiB listing buffer]\r\n";

// Rewrites the NUL-terminated listing in buffer (kListingCapacity bytes, the engine's listing cap)
// for the mode. Only HexBytes reads code and size: it replaces the text by a dump of the size bytes at code.
// A buffer without a NUL is treated as holding its first kListingCapacity - 1 characters.
void RenderListing(char* buffer, ListingMode mode, const std::uint8_t* code, std::uint32_t size);

// The single passes, on any NUL-terminated text (they only ever shorten or overwrite it).
void StripListingAddresses(char* text);
void MaskRegistersAndNumbers(char* text);
// Writes the dump of size bytes into buffer, which must hold kListingCapacity bytes.
void WriteHexDump(char* buffer, const std::uint8_t* code, std::uint32_t size);

// After a listing call that returned 0 into a buffer whose first byte was cleared beforehand:
// true when the engine stopped because the next line would not have fitted, that is the text
// reaches the last kLongestListingLine bytes of the buffer.
bool ListingWasCut(const char* buffer);

// Appends kListingCutNote as the last line, dropping trailing lines where it would not fit.
void AppendListingCutNote(char* buffer);

// Renders what the engine has just listed into buffer (its first byte cleared before the call;
// result is the call's result) as the lower pane shows it. False when there is nothing to show: a
// failed listing leaves buffer untouched. A cut listing is shown as far as it goes with
// kListingCutNote as its last line; in HexBytes the dump replaces it whole, so no note is added.
bool RenderEngineListing(char* buffer, std::uint32_t result, ListingMode mode, const std::uint8_t* code,
                         std::uint32_t size);

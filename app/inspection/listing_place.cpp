/*
 * Translates a scroll position between listing modes by way of instruction addresses. The engine
 * listing is parsed into one address per line, the old position is turned into a line index in it,
 * and that index is kept or turned into a line of the hex dump. Modes other than Hex Bytes are
 * treated as having one line per instruction.
 */
#include "listing_place.h"

#include <vector>

namespace {

constexpr std::uint32_t kHexBytesPerLine = 16;

// The address each line of the engine listing starts with; a line without one takes its
// predecessor's (0 before the first).
std::vector<std::uint32_t> LineAddresses(const char* text) {
    std::vector<std::uint32_t> addresses;
    std::uint32_t last = 0;
    for (const char* line = text; line != nullptr && *line != '\0';) {
        std::uint32_t value = 0;
        int digits = 0;
        for (; digits < 8; ++digits) {
            const char c = line[digits];
            // Only capital hex digits count; a lower-case one ends the address.
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                break;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        // A line sets a new address only with exactly eight digits and a colon directly after
        // them.
        if (digits == 8 && line[8] == ':') {
            last = value;
        }
        addresses.push_back(last);
        while (*line != '\0' && *line != '\n') {
            ++line;
        }
        if (*line == '\n') {
            ++line;
        }
    }
    return addresses;
}

}  // namespace

int ListingLineInMode(const char* normalListing, std::uint32_t rva, ListingMode from, int firstLine, ListingMode to) {
    const std::vector<std::uint32_t> addresses = LineAddresses(normalListing);
    if (addresses.empty()) {
        return 0;
    }
    if (from == to) {
        return firstLine < 0 ? 0 : firstLine;
    }
    const auto last = static_cast<int>(addresses.size()) - 1;
    int instruction = firstLine < 0 ? 0 : firstLine > last ? last : firstLine;
    if (from == ListingMode::HexBytes) {
        // The instruction that holds the line's first byte: the last one starting at or before it.
        const std::uint64_t offset = std::uint64_t{firstLine < 0 ? 0u : static_cast<std::uint32_t>(firstLine)} *
                                     kHexBytesPerLine;
        instruction = 0;
        for (int i = 0; i <= last; ++i) {
            if (addresses[static_cast<std::size_t>(i)] - rva <= offset) {
                instruction = i;
            } else {
                break;
            }
        }
    }
    if (to == ListingMode::HexBytes) {
        return static_cast<int>((addresses[static_cast<std::size_t>(instruction)] - rva) / kHexBytesPerLine);
    }
    return instruction;
}

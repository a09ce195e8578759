#include "inspection/listing_place.h"

#include <gtest/gtest.h>

namespace {

// A function at 0x1000 of five instructions, the third 17 bytes long, as the engine lists it.
constexpr char kListing[] =
    "00001000: push rbp\r\n"
    "00001001: mov rbp, rsp\r\n"
    "00001004: mov rax, 0x1122334455667788\r\n"
    "00001015: add rax, 1\r\n"
    "00001019: ret\r\n";

TEST(ListingPlace, TheFirstVisibleInstructionStaysInViewAcrossModes) {
    constexpr ListingMode kNormal = ListingMode::Normal;
    constexpr ListingMode kPlain = ListingMode::WithoutAddress;
    constexpr ListingMode kMasked = ListingMode::WithoutAddressMasked;
    constexpr ListingMode kHex = ListingMode::HexBytes;
    const struct {
        ListingMode from;
        int line;
        ListingMode to;
        int expected;
    } cases[] = {
        // One line an instruction in every text mode.
        {kNormal, 3, kPlain, 3},
        {kPlain, 2, kMasked, 2},
        {kMasked, 4, kNormal, 4},
        // To Hex Bytes: the dump line of the instruction's first byte (16 bytes a line).
        {kNormal, 0, kHex, 0},
        {kNormal, 3, kHex, 1},   // offset 0x15
        {kNormal, 4, kHex, 1},   // offset 0x19
        {kPlain, 2, kHex, 0},    // offset 0x04
        // From Hex Bytes: the instruction holding the line's first byte.
        {kHex, 0, kNormal, 0},
        {kHex, 1, kNormal, 2},   // offset 0x10 lies inside the 17-byte instruction at 0x04
        {kHex, 1, kMasked, 2},
        {kHex, 9, kNormal, 4},   // past the end: the last instruction
        {kHex, 1, kHex, 1},      // the same mode keeps its line, even inside an instruction
        // Past the end or before the start of a text mode.
        {kNormal, 40, kPlain, 4},
        {kNormal, -1, kHex, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListingLineInMode(kListing, 0x1000, c.from, c.line, c.to), c.expected)
            << static_cast<int>(c.from) << " line " << c.line << " to " << static_cast<int>(c.to);
    }
}

TEST(ListingPlace, AListingWithoutAddressesOrWithoutLinesGivesTheTop) {
    EXPECT_EQ(ListingLineInMode("", 0x1000, ListingMode::Normal, 5, ListingMode::HexBytes), 0);
    EXPECT_EQ(ListingLineInMode(nullptr, 0x1000, ListingMode::HexBytes, 5, ListingMode::Normal), 0);
    // A note line without an address belongs to the instruction before it.
    EXPECT_EQ(ListingLineInMode("00002000: nop\r\n[note]\r\n", 0x2000, ListingMode::Normal, 1, ListingMode::HexBytes), 0);
}

}  // namespace

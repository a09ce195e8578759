#include "ascii_case.h"

#include <gtest/gtest.h>

namespace {

// The bytes next to the letters, and bytes past 0x7F (a Latin-1 'Ä' is 0xC4, 'ä' 0xE4), keep
// their case: only "A" to "Z" fold.
TEST(AsciiCase, OnlyTheAsciiCapitalsFold) {
    EXPECT_EQ(FoldAsciiCase("AZaz@[`{09_"), "azaz@[`{09_");
    EXPECT_EQ(FoldAsciiCase("\xC4\xE4"), "\xC4\xE4");
    EXPECT_TRUE(EqualNoCase("Publics By VALUE", "publics by value"));
    EXPECT_FALSE(EqualNoCase("\xC4", "\xE4"));
    EXPECT_FALSE(EqualNoCase("@", "`")) << "0x40 and 0x60 are no letters";
    EXPECT_FALSE(EqualNoCase("abc", "abcd"));
    EXPECT_TRUE(EqualNoCase("", ""));
}

// The order map lookups binary-search by: folded bytes as unsigned values, a prefix first.
TEST(AsciiCase, CompareOrdersFoldedBytesAsUnsigned) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"0x0000ABCD", "0x0000abcd", 0},
        {"ab", "ABC", -1},
        {"B", "a", 1},
        {"Z", "_", 1},  // 'z' (0x7A) sorts after '_' (0x5F) once folded, though 'Z' (0x5A) does not
        {"\xE9", "z", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const int order = CompareNoCase(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " / " << c.b;
        const int reverse = CompareNoCase(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " / " << c.a;
    }
}

}  // namespace

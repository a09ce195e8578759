// The one encoding rule for names and paths, the comment limit's cut, and control characters shown
// as \xHH.
#include "text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextEncoding, ValidUtf8StaysAndOtherBytesAreWindows1252) {
    // A byte that belongs to no valid sequence is converted alone. In the cut sequence E2 becomes
    // U+00E2 and 82 becomes U+201A, while x stays. The five bytes Windows-1252 leaves undefined
    // become the code points of the same number, so no input byte is dropped.
    const struct {
        const char* what;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"ASCII", "a.dll", "a.dll"},
        {"valid UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1 range", "caf\xE9\xFF", "caf\xC3\xA9\xC3\xBF"},
        {"the euro sign and friends", "\x80\x85\x99\x9F", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x84\xA2\xC5\xB8"},
        {"the five undefined bytes", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"a cut sequence, then ASCII", "\xE2\x82x", "\xC3\xA2\xE2\x80\x9Ax"},
        {"an overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsUtf8(c.bytes), c.utf8) << c.what;
        EXPECT_EQ(AsUtf8(c.utf8), c.utf8) << c.what << ": the rule leaves its own output as it is";
    }
}

TEST(TextEncoding, CutsFallBetweenCharactersOnly) {
    const std::string euro = "\xE2\x82\xAC";
    // The limit counts bytes, and a cut inside a character moves back to its start. The euro sign
    // after "ab" takes bytes 2 to 4, so limit 4 keeps 2 bytes and limit 5 keeps all of it.
    const struct {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string kept;
    } cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"ASCII", "abcdef", 4, "abcd"},
        {"inside a three-byte character", "ab" + euro, 4, "ab"},
        {"right after it", "ab" + euro + "c", 5, "ab" + euro},
        {"a lone byte counts as one character", "ab\xE9\xE9", 3, "ab\xE9"},
        {"inside an emoji", "\xF0\x9F\x98\x80", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(CutAtCharacter(c.text, c.limit)), c.kept) << c.what;
    }
}

TEST(TextEncoding, ControlCharactersAreShownAsHexEscapes) {
    // The length 16 is given because the text holds a zero byte, where a plain literal would end.
    EXPECT_EQ(ShowControlCharacters(std::string("a\x1B[31mb\nc\rd\te\x7F\x00z", 16)),
              "a\\x1B[31mb\\x0Ac\\x0Dd\\x09e\\x7F\\x00z");
    EXPECT_EQ(ShowControlCharacters("caf\xC3\xA9 \xE9"), "caf\xC3\xA9 \xE9") << "other bytes stay";
}

}  // namespace

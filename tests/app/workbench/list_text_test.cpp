/*
 * Checks text search and the building of copied lines over rows held in memory. TableOf wraps the
 * rows in a TextTable whose callback, ReadCell, writes one cell at a time into a buffer supplied
 * by the code under test. The cases fix where a search starts, whether it wraps, how letters are
 * folded, and where long cells and long lines are cut.
 */
#include "workbench/list_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The buffer size sets how much of a cell is seen: snprintf keeps at most size - 1 characters and
// ends them with a zero.
void ReadCell(const void* source, int row, int column, char* buffer, std::size_t size) {
    const auto& rows = *static_cast<const Rows*>(source);
    std::snprintf(buffer, size, "%s", rows[row][column].c_str());
}

// The table keeps a pointer to the rows, so they must outlive it. The column count comes from the
// first row, so later rows need at least as many cells; an empty list has 0 columns.
TextTable TableOf(const Rows& rows) {
    return TextTable{static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()), ReadCell,
                     &rows};
}

struct NoCaseCase {
    const char* text;
    const char* findText;
    bool expected;
};

// An empty search text is not found anywhere, not even in an empty text. For "aab" in "aaab" the
// comparison fails on the third character at position 0 and has to begin again at position 1, not
// after the characters already matched.
TEST(ContainsNoCase, FoldsOnlyAsciiLetters) {
    const NoCaseCase cases[] = {
        {"xabcx", "ABC", true},
        {"XABCX", "abc", true},
        {"abc", "abc", true},
        {"ab", "abc", false},
        {"xxab", "abc", false},
        {"abc", "c", true},       // a single letter at the very end
        {"Call", "L", true},
        {"abc", "", false},
        {"", "a", false},
        {"", "", false},
        {"a[b", "A{B", false},    // '[' and '{' differ by 0x20 but are no letters
        {"\xC4rger", "\xE4rger", false},  // no folding of non-ASCII letters
        {"\xC4rger", "\xC4RGER", true},
        {"aaab", "aab", true},    // a partial match followed by the real one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainsNoCase(c.text, c.findText), c.expected) << c.text << " / " << c.findText;
    }
}

// A "matched" list as the program shows it.
const Rows kMatched = {
    {"0x00001000", "0x2C", "", "0x00001000", "0x2C"},
    {"0x00001030", "0x10", "Parse Header", "0x00001040", "0x10"},
    {"0x00001040", "0x8", "", "0x00001050", "0x8"},
    {"0x00001050", "0x40", "abc", "0x00001060", "0x40"},
};

// The start has two meanings: for FindInResultList it is the first row searched, for
// FindNextInResultList the focused row, which is searched last. In both, -1 means from the top.
struct FindCase {
    const char* name;
    int start;
    bool caseSensitive;
    const char* findText;
    int expected;
};

// Each cell is searched by itself, in all columns. That is why "0x00001050" is found in row 2,
// where it is the second address, before row 3, where it is the first.
TEST(FindInResultList, FindsTheFirstRowAtOrAfterTheStart) {
    const TextTable table = TableOf(kMatched);
    const FindCase cases[] = {
        {"from start", -1, false, "0x00001050", 2},
        {"start row itself is searched first", 1, false, "Header", 1},
        {"repeated search stays on the hit", 1, false, "Header", 1},
        {"a hit above the start is not found", 2, false, "Header", -1},
        {"last row only", 3, false, "Header", -1},
        {"last row itself", 3, false, "ABC", 3},
        {"case-insensitive", -1, false, "parse header", 1},
        {"case-sensitive miss", -1, true, "parse header", -1},
        {"case-sensitive hit", -1, true, "Parse", 1},
        {"single letter both modes", -1, true, "P", 1},
        {"single letter folded", -1, false, "p", 1},
        {"never across columns", -1, false, "0x2C\t", -1},
        {"never across columns without tab", -1, false, "0x2C0x00001000", -1},
        {"start beyond the rows", 4, false, "0x", -1},
        {"empty text", -1, false, "", -1},
        {"digits of a size", -1, false, "0x8", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindInResultList(table, c.start, c.caseSensitive, c.findText), c.expected) << c.name;
    }
}

// With row 1 focused the order is 2, 3, 0, 1, so a text that only the focused row holds is still
// found, after one full round. A focus beyond the last row, such as 7, searches from the top.
TEST(FindInResultList, FindNextStartsAfterTheFocusedRowAndWrapsOnce) {
    const TextTable table = TableOf(kMatched);
    const FindCase cases[] = {
        {"the next row with it", 0, false, "0x1", 1},
        {"rows below, in order", 1, false, "0x00001050", 2},
        {"wraps to the top", 3, false, "0x2C", 0},
        {"wraps past rows without it", 2, false, "Header", 1},
        {"the focused row itself, last", 1, false, "Parse", 1},
        {"the focused last row itself", 3, false, "abc", 3},
        {"nowhere", 1, false, "absent", -1},
        {"nowhere, case-sensitive", 0, true, "ABC", -1},
        {"case-insensitive, wrapped", 3, false, "PARSE", 1},
        {"no focused row: from the top", -1, false, "0x8", 2},
        {"no focused row, nowhere", -1, false, "absent", -1},
        {"focus beyond the rows", 7, false, "0x2C", 0},
        {"empty text", 1, false, "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNextInResultList(table, c.start, c.caseSensitive, c.findText), c.expected) << c.name;
    }
    const Rows none;
    EXPECT_EQ(FindNextInResultList(TableOf(none), -1, false, "0x"), -1);
    EXPECT_EQ(FindNextInResultList(TableOf(none), 0, false, "0x"), -1);
}

// Row 0 does not exist here, so a start of 0 has to give -1 without reading a cell.
TEST(FindInResultList, EmptyListFindsNothing) {
    const Rows none;
    EXPECT_EQ(FindInResultList(TableOf(none), -1, false, "0x"), -1);
    EXPECT_EQ(FindInResultList(TableOf(none), 0, true, "0x"), -1);
}

// Counting from 0, the last character that takes part is number 254. After 250 x's, "needl" fills
// 250 to 254 and is found, while the final e of "needle" falls on 255 and is cut off.
TEST(FindInResultList, OnlyTheFirst255CharactersOfACellTakePart) {
    const std::string before(250, 'x');
    Rows rows = {
        {"0x00001000", "0x10", before + "needle"},  // the needle spans characters 250 to 255
        {"0x00001010", "0x10", before + "need"},    // ends at character 254
    };
    const TextTable table = TableOf(rows);
    EXPECT_EQ(FindInResultList(table, -1, true, "needle"), -1);
    EXPECT_EQ(FindInResultList(table, -1, false, "needle"), -1);
    EXPECT_EQ(FindInResultList(table, -1, true, "need"), 0) << "first 255 characters: xxx...needl";
    EXPECT_EQ(FindInResultList(table, -1, true, "needl"), 0);
}

// Tabs stand between columns only, with none after the last, and the returned length leaves out
// the terminating zero.
TEST(BuildCopyLine, MatchedRowWithoutCommentHasTheEmptyCommentBetweenTwoTabs) {
    char line[kCopyLineSize];
    const std::size_t length = BuildCopyLine(TableOf(kMatched), 0, line);
    EXPECT_EQ(std::string(line), "0x00001000\t0x2C\t\t0x00001000\t0x2C");
    EXPECT_EQ(length, std::strlen(line));
}

// Worked through for the long comment: "0x00001000", a tab, "0x10" and a tab take 10 + 1 + 4 + 1 =
// 16 characters, which leaves 510 - 16 = 494 for the comment; its tab is the 511th character and
// ends the line. Only a tab can be that 511th character, so a last column stops at 510.
TEST(BuildCopyLine, LongCellsStopAt510CharactersAndATabMakes511) {
    struct LongCase {
        const char* name;
        std::vector<std::string> cells;
        std::string expected;
    };
    const std::string c600(600, 'c');
    const std::string c500(500, 'c');
    const std::string c510(510, 'c');
    const LongCase cases[] = {
        // The first cell alone fills 510 characters; its tab makes 511 and no column follows.
        {"first cell too long", {c600, "0x10", "x"}, std::string(510, 'c') + "\t"},
        // Cut inside a later column, then its tab, then nothing more.
        {"cut in the comment", {"0x00001000", "0x10", c600, "0x00001000", "0x10"},
         "0x00001000\t0x10\t" + std::string(510 - 16, 'c') + "\t"},
        // A last column cut at 510 gets no tab.
        {"cut in the last column", {"0x1", c600}, "0x1\t" + std::string(506, 'c')},
        // 510 characters and a tab: the following column adds nothing.
        {"exactly 510 before a tab", {c510, "0x10"}, c510 + "\t"},
        // 509 and a tab leave room for no character of the next column, whose tab ends it.
        {"509 before a tab", {std::string(509, 'c'), "0x10", "y"}, std::string(509, 'c') + "\t\t"},
        {"fits", {c500, "0x10"}, c500 + "\t0x10"},
    };
    for (const auto& c : cases) {
        const Rows rows = {c.cells};
        char line[kCopyLineSize];
        // Filled with a letter so that a missing terminator shows as extra text instead of being
        // hidden by a zero already there.
        std::memset(line, 'Z', sizeof(line));
        const std::size_t length = BuildCopyLine(TableOf(rows), 0, line);
        EXPECT_EQ(std::string(line), c.expected) << c.name;
        EXPECT_EQ(length, c.expected.size()) << c.name;
        EXPECT_LE(length, 511u) << c.name;
    }
}

}  // namespace

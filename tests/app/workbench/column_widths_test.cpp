/*
 * Pins down how result list columns get their widths. The cases go from what each column holds and
 * its widest text, through fitting documented widths to a measured font, to sharing out the space
 * left for the comment. They call plain functions on numbers, so no window or real font is
 * involved.
 */
#include "workbench/column_widths.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ColumnWidths, EachColumnKnowsWhatItHolds) {
    const struct {
        int list;
        std::vector<ColumnContent> contents;
    } lists[] = {
        {kListMatched, {ColumnContent::Address, ColumnContent::Size, ColumnContent::Comment, ColumnContent::Address,
                        ColumnContent::Size}},
        {kListLevenshtein, {ColumnContent::Address, ColumnContent::Size, ColumnContent::Distance,
                            ColumnContent::Comment, ColumnContent::Address, ColumnContent::Size}},
        {kListUnmatched1, {ColumnContent::Address, ColumnContent::Size, ColumnContent::Comment}},
        {kListUnmatched2, {ColumnContent::Address, ColumnContent::Size, ColumnContent::Comment}},
    };
    for (const auto& l : lists) {
        // Dereferenced unchecked, so each list id in the table must have a layout.
        const ResultListLayout& layout = *GetResultListLayout(l.list);
        std::vector<ColumnContent> contents;
        for (int c = 0; c < layout.column_count; ++c) {
            contents.push_back(ColumnContentOf(layout, c));
        }
        EXPECT_EQ(contents, l.contents) << layout.name;
    }
    // The two characters stand for the widest hex digit and the widest decimal digit of a font.
    // Addresses take eight hex digits, sizes five, distances three decimals; a comment has no
    // widest text and gives an empty string.
    EXPECT_EQ(WidestCellText(ColumnContent::Address, 'D', '8'), "0xDDDDDDDD");
    EXPECT_EQ(WidestCellText(ColumnContent::Size, 'D', '8'), "0xDDDDD");
    EXPECT_EQ(WidestCellText(ColumnContent::Distance, 'D', '8'), "888");
    EXPECT_EQ(WidestCellText(ColumnContent::Comment, 'D', '8'), "");
}

TEST(ColumnWidths, DocumentedWidthsScaleWithTheFontAndYieldToTheWidestText) {
    const ResultListLayout& levenshtein = *GetResultListLayout(kListLevenshtein);
    // Each expected width is the larger of the scaled documented width and the measured text. With
    // font measure 9 against the reference 6, 75 becomes 112.5 and rounds to 113; a text of 120
    // then wins over it.
    const struct {
        const char* name;
        ColumnMeasures measures;
        std::vector<int> widths;
    } cases[] = {
        // The reference font with texts that fit: the documented widths as they stand.
        {"reference font", {6, {60, 40, 20, 0, 60, 40}}, {75, 50, 30, 260, 75, 50}},
        // Wider digits than the documented widths hold: the addresses and sizes get what they need.
        {"wide digits", {6, {83, 57, 31, 0, 83, 57}}, {83, 57, 31, 260, 83, 57}},
        // A font half as wide again (150 % scaling): every width with it, the comment too.
        {"larger font", {9, {90, 60, 30, 0, 90, 60}}, {113, 75, 45, 390, 113, 75}},
        {"larger font, wider texts", {9, {120, 80, 50, 0, 120, 80}}, {120, 80, 50, 390, 120, 80}},
        // A font that measured nothing keeps the documented widths.
        {"no font", {0, {}}, {75, 50, 30, 260, 75, 50}},
    };
    for (const auto& c : cases) {
        int widths[kMaxListColumns];
        FitColumnWidths(levenshtein, c.measures, widths);
        EXPECT_EQ(std::vector<int>(widths, widths + levenshtein.column_count), c.widths) << c.name;
    }
    int widths[kMaxListColumns];
    FitColumnWidths(*GetResultListLayout(kListUnmatched2), ColumnMeasures{6, {83, 57}}, widths);
    // Compares the whole array, not just the list's three columns: the entries past them must be
    // set to 0. The comment has no measured text here and keeps 415.
    EXPECT_EQ(std::vector<int>(widths, widths + kMaxListColumns), (std::vector<int>{83, 57, 415, 0, 0, 0}));
}

TEST(ColumnWidths, TheCommentTakesWhatIsLeftButNeverLessThanItsLeast) {
    // 600 - 250 leaves 350. 540 - 250 is exactly the least width, 290, and 200 - 250 would be
    // negative, so 290 holds there too.
    EXPECT_EQ(CommentColumnWidth(600, 250, 290), 350);
    EXPECT_EQ(CommentColumnWidth(540, 250, 290), 290);
    EXPECT_EQ(CommentColumnWidth(200, 250, 290), 290);
    EXPECT_EQ(ScaleColumnWidth(75, 7), 88);  // 87.5 rounds up
    EXPECT_EQ(ScaleColumnWidth(50, 5), 42);  // 41.67
}

}  // namespace

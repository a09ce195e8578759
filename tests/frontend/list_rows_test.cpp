/*
 * Checks how a result-list row, a list caption and the similarity-stop message are turned into
 * text. Records built by Record go through FormatListRow, and Cells flattens the outcome into a
 * map so that a whole row compares in one step. The layout returned by GetResultListLayout is
 * tested against literal tables and also serves to check the row cells, so column numbers and
 * titles must change together. The caption and message tests pass buffers of several sizes to pin
 * down where the text is cut.
 */
#include "list_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Fields not set here stay zero through the empty braces, so a case depends only on the three
// values it names.
FunctionRecord Record(std::uint32_t rva, std::uint32_t size, std::uint32_t distance = 0) {
    FunctionRecord record{};
    record.rva = rva;
    record.size = size;
    record.distance = distance;
    return record;
}

// The row as column -> text, with the first column at 0; columns never set are absent.
std::map<int, std::string> Cells(const ListRowCells& row) {
    std::map<int, std::string> cells;
    cells[0] = row.first;
    for (int i = 0; i < row.cell_count; ++i) {
        // The map would silently keep the later text for a repeated column, so the repeat is
        // reported before the assignment. Column 0 is already filled from row.first, hence a cell
        // aimed at column 0 fails here too.
        EXPECT_EQ(cells.count(row.cells[i].column), 0u) << "column " << row.cells[i].column << " set twice";
        cells[row.cells[i].column] = row.cells[i].text;
    }
    return cells;
}

// The partner is held by value even when unused; with_partner decides whether its address or a
// null pointer reaches FormatListRow.
struct RowCase {
    const char* name;
    int list;
    FunctionRecord record;
    bool with_partner;
    FunctionRecord partner;
    std::map<int, std::string> cells;
};

TEST(ListRows, CellsOfEachListFollowTheFillTable) {
    // Addresses are padded to eight hex digits, sizes are unpadded hex and the distance is
    // decimal. The gaps in the column numbers are the comment columns: 2 in the matched list, 3 in
    // the levenshtein list, where LD takes column 2 and moves the partner to 4 and 5.
    const std::vector<RowCase> cases = {
        {"matched with partner", kListMatched, Record(0x1000, 0x2A), true, Record(0x1230, 0x2A),
         {{0, "0x00001000"}, {1, "0x2A"}, {3, "0x00001230"}, {4, "0x2A"}}},
        {"matched without partner", kListMatched, Record(0x1000, 0x2A), false, {}, {{0, "0x00001000"}, {1, "0x2A"}}},
        {"levenshtein", kListLevenshtein, Record(0xABCDEF, 0x10000, 17), true, Record(0x2000, 0xFFFF, 17),
         {{0, "0x00ABCDEF"}, {1, "0x10000"}, {2, "17"}, {4, "0x00002000"}, {5, "0xFFFF"}}},
        {"levenshtein without partner keeps LD", kListLevenshtein, Record(0x10, 1, 0), false, {},
         {{0, "0x00000010"}, {1, "0x1"}, {2, "0"}}},
        {"unmatched 1 ignores a partner", kListUnmatched1, Record(0x3000, 0), true, Record(0x4000, 8),
         {{0, "0x00003000"}, {1, "0x0"}}},
        {"unmatched 2 extremes", kListUnmatched2, Record(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), false, {},
         {{0, "0xFFFFFFFF"}, {1, "0xFFFFFFFF"}}},
        {"levenshtein widest distance", kListLevenshtein, Record(0, 0, 4294967295u), false, {},
         {{0, "0x00000000"}, {1, "0x0"}, {2, "4294967295"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ListRowCells row = FormatListRow(c.list, c.record, c.with_partner ? &c.partner : nullptr);
        EXPECT_EQ(Cells(row), c.cells);
        // No cell may land in the comment column, which belongs to the user.
        const ResultListLayout* layout = GetResultListLayout(c.list);
        // An assertion that ends the test, because the loop below dereferences the layout.
        ASSERT_NE(layout, nullptr);
        for (int i = 0; i < row.cell_count; ++i) {
            EXPECT_NE(row.cells[i].column, layout->comment_column);
            EXPECT_LT(row.cells[i].column, layout->column_count);
        }
    }
}

TEST(ListRows, LayoutsGiveSourcesColumnsAndTheIndicesOtherCommandsUse) {
    struct Expected {
        int list;
        const char* name;
        std::uint32_t module;
        std::uint8_t kind;
        std::vector<std::string> titles;
        int comment_column;
        // Index of the partner's address among the titles, or -1 for the unmatched lists, which
        // have no partner.
        int partner_rva_column;
    };
    const std::vector<Expected> expected = {
        {kListMatched, "matched", 0, kMatched, {"RVA 1", "size", "comment", "RVA 2", "size"}, 2, 3},
        {kListLevenshtein, "levenshtein", 0, kLevenshtein, {"RVA 1", "size", "LD", "comment", "RVA 2", "size"}, 3, 4},
        {kListUnmatched1, "unmatched 1", 0, kUnmatched, {"RVA", "size", "comment"}, 2, -1},
        {kListUnmatched2, "unmatched 2", 1, kUnmatched, {"RVA", "size", "comment"}, 2, -1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const ResultListLayout* layout = GetResultListLayout(e.list);
        ASSERT_NE(layout, nullptr);
        EXPECT_STREQ(layout->name, e.name);
        EXPECT_EQ(layout->module, e.module);
        EXPECT_EQ(layout->kind, e.kind);
        // Collecting the titles up to column_count checks the count as well: one column too few or
        // too many makes the vectors differ in length.
        std::vector<std::string> titles;
        for (int i = 0; i < layout->column_count; ++i) {
            titles.emplace_back(layout->columns[i].title);
        }
        EXPECT_EQ(titles, e.titles);
        EXPECT_EQ(layout->comment_column, e.comment_column);
        EXPECT_EQ(layout->partner_rva_column, e.partner_rva_column);
    }
    // One index below the first list and one past the last: both give null, so callers must test
    // the pointer before using it.
    EXPECT_EQ(GetResultListLayout(-1), nullptr);
    EXPECT_EQ(GetResultListLayout(kResultListCount), nullptr);
    EXPECT_EQ(FormatListRow(4, Record(0x1000, 1), nullptr).cell_count, 0);
}

// A basis outside the known values, 99 here, falls back to "standard".
TEST(ListRows, EachBasisHasTheNameTheReportsAndTheProgramShow) {
    const struct {
        std::uint32_t basis;
        const char* name;
    } cases[] = {
        {kBasisStandard, "standard"}, {kBasisFingerprint, "fingerprint"}, {kBasisOperands, "operands"},
        {kBasisCalls, "calls"},       {kBasisDistance, "distance"},       {kBasisName, "name"},       {99, "standard"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(BasisName(c.basis), c.name) << c.basis;
    }
}

TEST(ListRows, CaptionsCarryTheCountAndAreCutToTheBuffer) {
    char caption[32];
    FormatListCaption(kListMatched, 0, caption, sizeof caption);
    EXPECT_STREQ(caption, "matched (0)");
    FormatListCaption(kListLevenshtein, 4294967295u, caption, sizeof caption);
    EXPECT_STREQ(caption, "levenshtein (4294967295)");
    FormatListCaption(kListUnmatched2, 12, caption, sizeof caption);
    EXPECT_STREQ(caption, "unmatched 2 (12)");

    // Eight bytes hold seven characters and the NUL, so "unmatched 1 (12)" is cut to "unmatch".
    char small[8] = "xxxxxxx";
    FormatListCaption(kListUnmatched1, 12, small, sizeof small);
    EXPECT_STREQ(small, "unmatch");
    // For an unknown list the caption becomes empty, replacing the text left by the previous call.
    FormatListCaption(9, 1, caption, sizeof caption);
    EXPECT_STREQ(caption, "");
}

TEST(ListRows, ASimilarityStopNamesTheFunctionsNotSearchedAndTheirList) {
    // Zero gives no message, and only the count 1 takes the singular wording. The largest count
    // gives the longest text, which shows that kSimilarityStopTextSize holds it uncut.
    const struct {
        std::uint32_t not_searched;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "The similarity pass stopped at its work budget: 1 function of module 1 was not searched; it is "
            "listed in \"unmatched 1\"."},
        {15988, "The similarity pass stopped at its work budget: 15988 functions of module 1 were not searched; "
                "they are listed in \"unmatched 1\"."},
        {4294967295u, "The similarity pass stopped at its work budget: 4294967295 functions of module 1 were not "
                      "searched; they are listed in \"unmatched 1\"."},
    };
    for (const auto& c : cases) {
        char text[kSimilarityStopTextSize];
        // With the buffer full of 'x', the zero case passes only if the function writes the NUL
        // itself.
        std::memset(text, 'x', sizeof text);
        FormatSimilarityStop(c.not_searched, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    char small[12];
    FormatSimilarityStop(7, small, sizeof small);
    // Eleven characters and the NUL fill the twelve bytes.
    EXPECT_STREQ(small, "The similar");
}

}  // namespace

/*
 * Checks the rows behind a result list. A builder collects records for each list, puts them in
 * model order and hands them over; ResultRows keeps that order fixed, and sorting only changes the
 * view order laid over it. CellAt, SetCellAt, RecordAt and TipAt take model indexes, ViewCell
 * takes a view index, and ModelIndex and ViewIndex translate between the two. Rows point at the
 * caller's records, so the records must stay alive and in place while the rows are used.
 */
#include "workbench/row_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The empty braces zero the fields that are not set here.
FunctionRecord Record(std::uint32_t rva, std::uint32_t size, std::uint32_t distance = 0) {
    FunctionRecord record{};
    record.rva = rva;
    record.size = size;
    record.distance = distance;
    return record;
}

// The texts of one column as the view shows them, top to bottom.
std::vector<std::string> ViewColumn(const ResultRows& rows, int column) {
    std::vector<std::string> texts;
    for (int r = 0; r < rows.Count(); ++r) {
        texts.emplace_back(rows.ViewCell(r, column));
    }
    return texts;
}

// A levenshtein list of five pairs: sizes and distances chosen so that text order and number order
// differ (0x10 before 0x9 as texts, "12" before "9").
struct LevenshteinFixture : ::testing::Test {
    // Entries at the same index form a pair. In address order, model rows 0 to 4 have the sizes
    // 0x9, 0x100, 0x10, 0x9, 0xA and the distances 9, 9, 12, 3, 100; the expected orders below
    // follow from these.
    std::vector<FunctionRecord> left{Record(0x3000, 0x10, 12), Record(0x1000, 0x9, 9), Record(0x2000, 0x100, 9),
                                     Record(0x5000, 0xA, 100), Record(0x4000, 0x9, 3)};
    std::vector<FunctionRecord> right{Record(0x13000, 0x11), Record(0x11000, 0x9), Record(0x12000, 0x200),
                                      Record(0x15000, 0xA), Record(0x14000, 0x8)};
    ResultRows rows;

    void SetUp() override {
        ResultRowsBuilder builder;
        for (std::size_t i = 0; i < left.size(); ++i) {
            builder.Add(kListLevenshtein, &left[i], &right[i]);
        }
        // The columns of this list are 0 address, 1 size, 2 distance, 3 comment, 4 partner's
        // address and 5 partner's size. A matched list has no distance, so its comment and partner
        // columns lie one lower.
        rows.Assign(kListLevenshtein, builder.Take(kListLevenshtein));
    }
};

TEST_F(LevenshteinFixture, TheModelOrderIsAscendingByAddressAndTheViewStartsInIt) {
    EXPECT_EQ(ViewColumn(rows, 0),
              (std::vector<std::string>{"0x00001000", "0x00002000", "0x00003000", "0x00004000", "0x00005000"}));
    // A column of -1 means that no sort is in force, so view and model indexes are equal.
    EXPECT_EQ(rows.Order().column, -1);
    for (int r = 0; r < rows.Count(); ++r) {
        EXPECT_EQ(rows.ModelIndex(r), r);
        const std::uint32_t rva = rows.RecordAt(r)->rva;  // a packed field, read by value
        EXPECT_EQ(rva, 0x1000u * static_cast<std::uint32_t>(r + 1));
    }
    // The partner moves with its record: 0x1000 was added second, and 0x11000 still stands beside
    // it in row 0.
    EXPECT_STREQ(rows.CellAt(0, 4), "0x00011000");
    EXPECT_STREQ(rows.CellAt(0, 5), "0x9");
}

TEST_F(LevenshteinFixture, NumbersSortAsNumbersAndASecondClickReverses) {
    const struct {
        int column;
        std::vector<std::string> ascending;
    } cases[] = {
        {1, {"0x9", "0x9", "0xA", "0x10", "0x100"}},
        {2, {"3", "9", "9", "12", "100"}},
        {5, {"0x8", "0x9", "0xA", "0x11", "0x200"}},
    };
    for (const auto& c : cases) {
        // A fresh list for each column makes its first sort ascending, whatever the case before
        // did.
        ResultRows sorted;
        ResultRowsBuilder builder;
        for (std::size_t i = 0; i < left.size(); ++i) {
            builder.Add(kListLevenshtein, &left[i], &right[i]);
        }
        sorted.Assign(kListLevenshtein, builder.Take(kListLevenshtein));
        ASSERT_TRUE(sorted.SortByColumn(c.column));
        EXPECT_EQ(ViewColumn(sorted, c.column), c.ascending) << "column " << c.column;
        EXPECT_FALSE(sorted.Order().descending);
        ASSERT_TRUE(sorted.SortByColumn(c.column));
        // Reversed texts cannot show how rows with equal values are ordered; the next test checks
        // that by address.
        EXPECT_EQ(ViewColumn(sorted, c.column), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()))
            << "column " << c.column;
        EXPECT_TRUE(sorted.Order().descending);
    }
}

// Descending order is not the ascending one read backwards. Ascending distances are 3, 9, 9, 12,
// 100, with the equal pair in view rows 1 and 2; descending they are 100, 12, 9, 9, 3, with the
// pair in rows 2 and 3. Both times 0x1000 comes before 0x2000.
TEST_F(LevenshteinFixture, RowsEqualInTheColumnKeepTheModelOrderBothWays) {
    rows.SortByColumn(2);  // distances 9 and 9 at 0x1000 and 0x2000
    EXPECT_EQ(ViewColumn(rows, 0)[1], "0x00001000");
    EXPECT_EQ(ViewColumn(rows, 0)[2], "0x00002000");
    rows.SortByColumn(2);
    EXPECT_EQ(ViewColumn(rows, 0)[2], "0x00001000");
    EXPECT_EQ(ViewColumn(rows, 0)[3], "0x00002000");
}

// Two sorts by size leave it descending, so view rows 0 to 4 show model rows 1, 2, 4, 0, 3. The
// inverse of this order is a different one, so exchanging the two mappings would fail here.
TEST_F(LevenshteinFixture, TheViewAndTheModelMapOntoEachOtherAfterASort) {
    rows.SortByColumn(1);
    rows.SortByColumn(1);
    for (int v = 0; v < rows.Count(); ++v) {
        const int m = rows.ModelIndex(v);
        EXPECT_EQ(rows.ViewIndex(m), v);
        EXPECT_STREQ(rows.ViewCell(v, 0), rows.CellAt(m, 0));
    }
    EXPECT_EQ(rows.ModelIndex(-1), -1);
    EXPECT_EQ(rows.ModelIndex(rows.Count()), -1);
    EXPECT_EQ(rows.ViewIndex(rows.Count()), -1);
}

// Comments are written by model index. Model rows 2 and 3 have none and sort first, then comes
// "Alpha" of model row 1, which puts address 0x2000 in view row 2.
TEST_F(LevenshteinFixture, CommentsBelongToTheirRowsWhateverTheOrderAndSortWithLettersFolded) {
    ASSERT_TRUE(rows.SetCellAt(0, 3, "beta"));
    ASSERT_TRUE(rows.SetCellAt(1, 3, "Alpha"));
    ASSERT_TRUE(rows.SetCellAt(4, 3, "gamma"));
    rows.SortByColumn(3);
    EXPECT_EQ(ViewColumn(rows, 3), (std::vector<std::string>{"", "", "Alpha", "beta", "gamma"}));
    EXPECT_EQ(ViewColumn(rows, 0)[2], "0x00002000");
    // Written through the model, seen in the view where its row now stands.
    ASSERT_TRUE(rows.SetCellAt(2, 3, "delta"));
    // The view index is asked for after the write, so the check holds whether or not the new
    // comment moves the row.
    EXPECT_STREQ(rows.ViewCell(rows.ViewIndex(2), 3), "delta");
    EXPECT_STREQ(rows.CellAt(1, 3), "Alpha");
}

// A refused read gives an empty text, or null for a record. A refused sort leaves the order as it
// was, so the column is still -1 at the end. Column 6 is the first one past the last.
TEST_F(LevenshteinFixture, OnlyTheCommentColumnTakesATextAndOutOfRangeIsRefused) {
    EXPECT_FALSE(rows.SetCellAt(0, 0, "x"));
    EXPECT_FALSE(rows.SetCellAt(0, 2, "x"));
    EXPECT_FALSE(rows.SetCellAt(-1, 3, "x"));
    EXPECT_FALSE(rows.SetCellAt(rows.Count(), 3, "x"));
    EXPECT_STREQ(rows.CellAt(0, 6), "");
    EXPECT_STREQ(rows.CellAt(rows.Count(), 0), "");
    EXPECT_EQ(rows.RecordAt(rows.Count()), nullptr);
    EXPECT_FALSE(rows.SortByColumn(6));
    EXPECT_FALSE(rows.SortByColumn(-1));
    EXPECT_EQ(rows.Order().column, -1);
}

TEST_F(LevenshteinFixture, ANewColumnSortsAscendingAndResetAndAssignGoBackToTheModelOrder) {
    rows.SortByColumn(1);
    rows.SortByColumn(1);
    // Column 1 is descending by now, and that direction must not carry over to column 2.
    rows.SortByColumn(2);
    EXPECT_FALSE(rows.Order().descending);
    EXPECT_EQ(ViewColumn(rows, 2).front(), "3");
    rows.ResetOrder();
    EXPECT_EQ(ViewColumn(rows, 0).front(), "0x00001000");
    // Sorted again so that Assign has an order to drop.
    rows.SortByColumn(1);
    ResultRowsBuilder builder;
    builder.Add(kListLevenshtein, &left[0], &right[0]);
    rows.Assign(kListLevenshtein, builder.Take(kListLevenshtein));
    EXPECT_EQ(rows.Order().column, -1);
    EXPECT_EQ(rows.Count(), 1);
    EXPECT_STREQ(rows.CellAt(0, 3), "");
}

// The start row itself is tried first, then the rows below, then those from the top: from row 3,
// "0x00003" is found in row 2 after rows 3, 4, 0 and 1. A start outside the list, -1 or 9, counts
// as the top. The case of letters does not matter, and a prefix longer than the cell does not
// match.
TEST_F(LevenshteinFixture, TypingFindsTheNextRowWhoseAddressBeginsWithTheTextRoundToTheTop) {
    const struct {
        int start;
        const char* prefix;
        int found;
    } cases[] = {
        {0, "0x00003", 2}, {3, "0x00003", 2}, {2, "0X0000", 2}, {4, "0x0000", 4},
        {0, "0x00009", -1}, {0, "", -1}, {-1, "0x00001", 0}, {9, "0x00005", 4}, {0, "0x000010000", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows.FindFirstColumnPrefix(c.start, c.prefix), c.found) << c.start << " " << c.prefix;
    }
    // In the view's order: sorted by size descending, 0x2000 (size 0x100) is the top row.
    rows.SortByColumn(1);
    rows.SortByColumn(1);
    // The start and the result are view indexes: 0x2000 is model row 1 but is found at 0.
    EXPECT_EQ(rows.FindFirstColumnPrefix(0, "0x00002"), 0);
    EXPECT_EQ(rows.FindFirstColumnPrefix(0, "0x00003"), 1);
}

// An empty cell sorts before any number, so b, second in the model, moves above a, whose partner
// is at 0x9000.
TEST(ResultRows, RowsWithoutAPartnerSortBeforeAllOthers) {
    FunctionRecord a = Record(0x1000, 4);
    FunctionRecord b = Record(0x2000, 4);
    FunctionRecord partner = Record(0x9000, 2);
    ResultRowsBuilder builder;
    builder.Add(kListMatched, &a, &partner);
    builder.Add(kListMatched, &b, nullptr);
    ResultRows rows;
    rows.Assign(kListMatched, builder.Take(kListMatched));
    rows.SortByColumn(3);
    EXPECT_EQ(ViewColumn(rows, 3), (std::vector<std::string>{"", "0x00009000"}));
}

// The two records at 0x1000 stay in the order they were added. A null record and a list number
// that does not exist are passed over, so the count stays at 4, and Take leaves the builder's list
// empty.
TEST(ResultRows, TheBuilderOrdersEachListByAddressKeepingTheWalkOrderOfEqualAddresses) {
    std::vector<FunctionRecord> records{Record(0x3000, 1), Record(0x1000, 2), Record(0x1000, 3), Record(0x2000, 4)};
    ResultRowsBuilder builder;
    for (auto& r : records) {
        builder.Add(kListUnmatched2, &r, nullptr);
    }
    builder.Add(kListUnmatched2, nullptr, nullptr);
    builder.Add(7, &records[0], nullptr);
    EXPECT_EQ(builder.Count(kListUnmatched2), 4u);
    const std::vector<ModelRow> rows = builder.Take(kListUnmatched2);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].record, &records[1]);
    EXPECT_EQ(rows[1].record, &records[2]);
    EXPECT_EQ(rows[2].record, &records[3]);
    EXPECT_EQ(rows[3].record, &records[0]);
    EXPECT_EQ(builder.Count(kListUnmatched2), 0u);
}

TEST(ResultRows, ALargeListSortsBothWaysAndStaysAPermutation) {
    constexpr std::uint32_t kCount = 175000;
    // Sized in advance, because the builder is given pointers into this vector while the loop
    // fills it.
    std::vector<FunctionRecord> records(kCount);
    ResultRowsBuilder builder;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // Addresses ascend, so the model order is the index order. Sizes run from 0 to 5002, so
        // about 35 rows share each size and the sort meets many equal values.
        records[i] = Record(0x1000 + 16 * i, (i * 7919u) % 5003u);
        builder.Add(kListUnmatched1, &records[i], nullptr);
    }
    ResultRows rows;
    rows.Assign(kListUnmatched1, builder.Take(kListUnmatched1));
    for (int pass = 0; pass < 2; ++pass) {
        rows.SortByColumn(1);
        std::vector<bool> seen(kCount);
        for (int v = 0; v < rows.Count(); ++v) {
            const int m = rows.ModelIndex(v);
            // A model index seen twice would mean that another row is missing from the view.
            ASSERT_FALSE(seen[static_cast<std::size_t>(m)]);
            seen[static_cast<std::size_t>(m)] = true;
            if (v > 0) {
                const std::uint32_t before = rows.RecordAt(rows.ModelIndex(v - 1))->size;
                const std::uint32_t now = rows.RecordAt(m)->size;
                // The first pass sorts ascending; the second sorts the same column again and so
                // reverses it.
                ASSERT_TRUE(pass == 0 ? before <= now : before >= now) << v;
            }
        }
    }
}

// The matched list is not put in address order: 0x3000 was added first and stays ahead of 0x1000.
TEST(ResultRows, MatchedKeepsTheEngineOrderAsItsModelOrder) {
    std::vector<FunctionRecord> records{Record(0x3000, 1), Record(0x1000, 2)};
    ResultRowsBuilder builder;
    for (auto& r : records) {
        builder.Add(kListMatched, &r, nullptr);
    }
    const std::vector<ModelRow> rows = builder.Take(kListMatched);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].record, &records[0]);
}

// A pair's tip names the basis the extended pairing recorded for it; rows of the standard pairing
// and unmatched rows (whose reserved word is not a basis) have none, and the tip follows its row
// through a sort.
TEST(ResultRows, TipsNameTheExtendedPairingsBasisOfPairedRowsOnly) {
    std::vector<FunctionRecord> records{Record(0x3000, 1), Record(0x1000, 2), Record(0x2000, 3)};
    records[0].reserved2 = kBasisCalls;
    records[1].reserved2 = kBasisStandard;
    records[2].reserved2 = kBasisOperands;
    // The model orders differ, since the matched list starts with 0x3000 and the others with
    // 0x1000. Sorting by size brings all four to the same order, so one expected list serves each
    // kind.
    for (const int list : {kListMatched, kListLevenshtein, kListUnmatched1, kListUnmatched2}) {
        ResultRowsBuilder builder;
        for (auto& r : records) {
            // No partner is given even in the paired lists: the tip depends on the kind of list
            // and the record's reserved word.
            builder.Add(list, &r, nullptr);
        }
        ResultRows rows;
        rows.Assign(list, builder.Take(list));
        ASSERT_TRUE(rows.SortByColumn(1));  // by size: the records' own order
        std::vector<std::string> tips;
        for (int v = 0; v < rows.Count(); ++v) {
            tips.push_back(rows.TipAt(rows.ModelIndex(v)));
        }
        const bool paired = list == kListMatched || list == kListLevenshtein;
        const std::vector<std::string> expected =
            paired ? std::vector<std::string>{"basis: calls", "", "basis: operands"} : std::vector<std::string>(3);
        EXPECT_EQ(tips, expected) << "list " << list;
        EXPECT_EQ(rows.TipAt(-1), "");
        EXPECT_EQ(rows.TipAt(rows.Count()), "");
    }
    EXPECT_EQ(BasisTip(kBasisFingerprint), "basis: fingerprint");
    EXPECT_EQ(BasisTip(kBasisDistance), "basis: distance");
}

// Numbers end at 32 bits: 4294967295 is still a number, while 4294967296 and 0x100000000 are text.
// A bare "0x" or a single character that is no digit makes the whole cell text.
TEST(CellKey, HexAndDecimalTextsAreNumbersAndAnythingElseIsText) {
    const struct {
        const char* text;
        bool empty;
        bool numeric;
        std::uint64_t value;
    } cases[] = {
        {"", true, false, 0},           {"0x0", false, true, 0},        {"0x00401000", false, true, 0x401000},
        {"0xffffffff", false, true, 0xFFFFFFFF}, {"4294967295", false, true, 4294967295u},
        {"4294967296", false, false, 0}, {"0x100000000", false, false, 0}, {"0x", false, false, 0},
        {"12a", false, false, 0},        {"main", false, false, 0},       {"0xG1", false, false, 0},
    };
    for (const auto& c : cases) {
        const CellKey key = CellKeyOf(c.text);
        EXPECT_EQ(key.empty, c.empty) << c.text;
        EXPECT_EQ(key.numeric, c.numeric) << c.text;
        if (c.numeric) {
            EXPECT_EQ(key.value, c.value) << c.text;
        }
    }
    // A null pointer counts as an empty cell, like "".
    EXPECT_TRUE(CellKeyOf(nullptr).empty);
}

}  // namespace

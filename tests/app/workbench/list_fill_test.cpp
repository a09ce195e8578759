#include "workbench/list_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

FunctionRecord Record(std::uint32_t rva, std::uint32_t size) {
    FunctionRecord record{};
    record.rva = rva;
    record.size = size;
    return record;
}

TEST(ListFill, PercentIsRowsAddedOfAllRowsRoundedDown) {
    const struct {
        std::size_t added;
        std::size_t total;
        unsigned percent;
    } cases[] = {
        {0, 10, 0},       {1, 3, 33},          {2, 3, 66},         {99, 100, 99},
        {100, 100, 100},  {61242, 61243, 99},  {0, 0, 100},        {5, 4, 100},
        // Far more rows than any module has: the product still does not overflow.
        {4000000000u, 4000000001u, 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FillPercent(c.added, c.total), c.percent) << c.added << " of " << c.total;
    }
}

// A list view that keeps its rows sorted the way Wine's does: a new row goes before the first row,
// from the top, whose text is not less than its own. Counts the comparisons it makes.
struct SortedListModel {
    std::vector<std::pair<std::string, std::string>> rows;  // first column, size column
    std::size_t comparisons = 0;

    void Insert(const PendingRow& row) {
        std::size_t at = 0;
        while (at < rows.size()) {
            ++comparisons;
            if (rows[at].first >= row.cells.first) {
                break;
            }
            ++at;
        }
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), {row.cells.first, row.cells.cells[0].text});
    }
};

TEST(ListFill, SortedListsGetTheirRowsInTheOrderThatPutsEachAtTheTopAndStillEndAscending) {
    // The engine's table order: mostly ascending, one section out of place, as a module whose
    // sections lie in the file out of RVA order gives it.
    const std::uint32_t rvas[] = {0x1000, 0x1010, 0x5000, 0x5020, 0x2000, 0x2400, 0x3000, 0xA0000000};
    std::vector<FunctionRecord> records;
    for (std::uint32_t rva : rvas) {
        records.push_back(Record(rva, rva >> 4 & 0xFFF));
    }
    for (bool ordered : {false, true}) {
        ListFill fill;
        for (FunctionRecord& record : records) {
            fill.Add(kListUnmatched1, &record, nullptr);
        }
        if (ordered) {
            fill.OrderForSortedList(kListUnmatched1);
        }
        SortedListModel list;
        for (const PendingRow& row : fill.Rows(kListUnmatched1)) {
            list.Insert(row);
        }
        ASSERT_EQ(list.rows.size(), records.size());
        for (std::size_t i = 0; i < list.rows.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(list.rows[i - 1].first, list.rows[i].first) << ordered;
            }
            // Each row keeps its own size beside its address.
            const std::uint32_t rva = static_cast<std::uint32_t>(std::stoul(list.rows[i].first, nullptr, 16));
            char size[kCellTextSize];
            FormatSizeText(rva >> 4 & 0xFFF, size);
            EXPECT_EQ(list.rows[i].second, size);
        }
        if (ordered) {
            // One comparison for each row but the first: every row found its place at the top.
            EXPECT_EQ(list.comparisons, records.size() - 1);
        } else {
            EXPECT_GT(list.comparisons, records.size() * 2);
        }
    }
}

TEST(ListFill, RowsComeListByListAndEmptyListsArePassedOver) {
    FunctionRecord a = Record(0x1000, 0x10);
    FunctionRecord b = Record(0x2000, 0x20);
    FunctionRecord c = Record(0x3000, 0x30);
    FunctionRecord partner = Record(0x9000, 0x90);
    ListFill fill;
    EXPECT_EQ(fill.CurrentList(), -1);
    EXPECT_EQ(fill.Total(), 0u);
    fill.Add(kListMatched, &a, &partner);
    fill.Add(kListMatched, &b, nullptr);
    fill.Add(kListUnmatched1, &c, nullptr);
    fill.Add(7, &c, nullptr);  // no such list
    EXPECT_EQ(fill.Total(), 3u);

    std::vector<std::pair<int, const FunctionRecord*>> seen;
    while (fill.CurrentList() >= 0) {
        seen.emplace_back(fill.CurrentList(), fill.CurrentRow().record);
        fill.Advance();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, const FunctionRecord*>>{
                        {kListMatched, &a}, {kListMatched, &b}, {kListUnmatched1, &c}}));
    EXPECT_EQ(fill.Added(), 3u);
    fill.Advance();
    EXPECT_EQ(fill.Added(), 3u);
    // The rows carry the cells the lists show.
    EXPECT_STREQ(fill.Rows(kListMatched)[0].cells.first, "0x00001000");
    EXPECT_EQ(fill.Rows(kListMatched)[0].cells.cell_count, 3);
    EXPECT_EQ(fill.Rows(kListMatched)[1].cells.cell_count, 1);
}

}  // namespace

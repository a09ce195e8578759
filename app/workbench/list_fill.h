// The rows of one compare run on their way into the four result lists: the worker walks the
// engine's records into a ListFill, and the window thread adds its rows to the lists a slice at a
// time, in the order that costs the list views least, while the Compare button shows how far it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "list_rows.h"

// One row waiting for its list: its record (the item data) and its cells.
struct PendingRow {
    FunctionRecord* record;
    ListRowCells cells;
};

class ListFill {
public:
    // Formats and keeps the row of `record` (and its partner, or nullptr) for list `list` (0..3).
    void Add(int list, FunctionRecord* record, const FunctionRecord* partner);

    // Orders the rows of a list that its control keeps sorted by the first column so that each row
    // added belongs above all rows already there: a list view that looks for a new row's place from
    // its top then finds it at once, and the list still ends in ascending order.
    void OrderForSortedList(int list);

    // The rows of `list` (0..3) in the order they will be added.
    const std::vector<PendingRow>& Rows(int list) const;
    std::size_t Total() const;
    std::size_t Added() const { return added_; }

    // The list the next row goes to, or -1 once every row is added; the lists before it are complete.
    int CurrentList() const;
    const PendingRow& CurrentRow() const;
    // The current row has been added (or refused by its list); moves to the next one.
    void Advance();

private:
    std::vector<PendingRow> rows_[kResultListCount];
    int list_ = 0;
    std::size_t row_ = 0;
    std::size_t added_ = 0;
};

// The Compare button's percentage while the lists fill: rows added of all rows, rounded down, so
// that 100 means every row is there; 100 when there are no rows at all.
unsigned FillPercent(std::size_t added, std::size_t total);

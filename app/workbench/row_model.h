// The rows of one result list as the program keeps them: the list views only show them (an
// owner-data list view asks for each cell it draws), so a list of any length is filled, emptied and
// freed at once. Rows are kept in the model's order, which the map import's binary search and the
// map export rely on: "matched" in the engine's table order (ascending by address), the other
// three ascending by their first column; the view's order is a permutation of it that a click on a
// column header sorts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "list_rows.h"

struct ModelRow {
    FunctionRecord* record = nullptr;
    ListRowCells cells{};
    // The pair's PairingBasis (the record's reserved2) in the two paired lists; 0 in the unmatched
    // ones and whenever the standard pairing ran.
    std::uint32_t basis = 0;
};

// The tip a paired row shows when the extended pairing paired it: "basis: " and the reports' name
// of its basis ("basis: calls"); empty for basis 0, the standard pairing.
std::string BasisTip(std::uint32_t basis);

// The rows of `list` (0..3) of the engine's records, each paired with its partner or nullptr;
// formatting is the worker's, so the window thread only swaps the finished rows in.
class ResultRowsBuilder {
public:
    void Add(int list, FunctionRecord* record, const FunctionRecord* partner);
    // The rows of `list` in the model's order: "matched" as added, the others ascending by their
    // first column (rows of one text as added). The builder's rows of that list are handed over.
    std::vector<ModelRow> Take(int list);
    std::size_t Count(int list) const;

private:
    std::vector<ModelRow> rows_[kResultListCount];
};

// How the view is ordered: `column` -1 is the model's order.
struct ViewOrder {
    int column = -1;
    bool descending = false;
};

class ResultRows {
public:
    // Takes the rows of list `list` (0..3), already in the model's order; comments are empty and the
    // view shows the model's order.
    void Assign(int list, std::vector<ModelRow> rows);
    void Clear();

    int Count() const { return static_cast<int>(rows_.size()); }
    int ColumnCount() const;

    // By the model's index.
    FunctionRecord* RecordAt(int row) const;
    // BasisTip of the row; empty out of range.
    std::string TipAt(int row) const;
    // The cell's text: "" for an empty cell and for a row or column out of range.
    const char* CellAt(int row, int column) const;
    // Only the comment column takes a text; false for any other cell and out of range.
    bool SetCellAt(int row, int column, const char* text);

    // By the view's index.
    int ModelIndex(int viewRow) const;
    // The view index of model row `row`, or -1.
    int ViewIndex(int row) const;
    const char* ViewCell(int viewRow, int column) const { return CellAt(ModelIndex(viewRow), column); }

    // The list's typing search: the first view row from `start` on, round to the top once, whose
    // first column begins with `prefix` (letters folded), or -1; an empty prefix finds nothing.
    int FindFirstColumnPrefix(int start, const char* prefix) const;

    // A click on column `column`: a new column sorts ascending, the same column again reverses.
    // Numbers sort as numbers ("0x" hexadecimal and decimal texts), other texts with their letter
    // case folded; an empty cell sorts before any text. Rows equal in the column keep the model's
    // order. False for a column the list does not have.
    bool SortByColumn(int column);
    // Back to the model's order.
    void ResetOrder();
    ViewOrder Order() const { return order_; }

private:
    void ApplyOrder();

    int list_ = -1;
    std::vector<ModelRow> rows_;
    std::vector<std::string> comments_;
    std::vector<int> view_;  // model index of each view row; empty while the view is the model's order
    ViewOrder order_;
};

// The sort key of a cell's text: a number for "0x" followed by hexadecimal digits and for decimal
// digits alone; `numeric` false for any other text.
struct CellKey {
    bool empty = true;
    bool numeric = false;
    std::uint64_t value = 0;
};
CellKey CellKeyOf(const char* text);

/*
 * Builds the result lists' rows and holds them for display, sorting an index table instead of the
 * rows themselves. ResultRowsBuilder formats a row for each record added, and Take hands over a
 * finished list for ResultRows::Assign. From then on a row keeps its model index; view_ maps shown
 * positions to model indices and is empty while both orders agree. Comments lie in comments_,
 * which runs parallel to rows_ and must keep the same length.
 */
#include "row_model.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "ascii_case.h"

// A bad list number or a null record is dropped silently. The basis comes from the record's
// reserved2 for the two paired lists only; unmatched rows get 0.
void ResultRowsBuilder::Add(int list, FunctionRecord* record, const FunctionRecord* partner) {
    if (list < 0 || list >= kResultListCount || record == nullptr) {
        return;
    }
    const bool paired = list == kListMatched || list == kListLevenshtein;
    rows_[list].push_back(ModelRow{record, FormatListRow(list, *record, partner), paired ? record->reserved2 : 0});
}

// Matched rows keep the order in which they were added; the other lists are sorted by their first
// cell.
std::vector<ModelRow> ResultRowsBuilder::Take(int list) {
    if (list < 0 || list >= kResultListCount) {
        return {};
    }
    std::vector<ModelRow> rows = std::move(rows_[list]);
    // A moved-from vector has unspecified contents, so it is cleared to let the builder start this
    // list afresh.
    rows_[list].clear();
    if (list == kListMatched) {
        return rows;
    }
    // "0x%08X" texts of one width sort as their numbers do.
    std::stable_sort(rows.begin(), rows.end(), [](const ModelRow& a, const ModelRow& b) {
        return std::strcmp(a.cells.first, b.cells.first) < 0;
    });
    return rows;
}

std::size_t ResultRowsBuilder::Count(int list) const {
    return list >= 0 && list < kResultListCount ? rows_[list].size() : 0;
}

// Classifies a cell for sorting: "0x1F" becomes the number 31 and "12" the number 12, while "12a"
// and a bare "0x" stay texts. Null and empty texts return the default key.
CellKey CellKeyOf(const char* text) {
    CellKey key;
    if (text == nullptr || text[0] == '\0') {
        return key;
    }
    key.empty = false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
    const char* digits = hex ? text + 2 : text;
    std::uint64_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (hex && FoldAscii(*p) >= 'a' && FoldAscii(*p) <= 'f') {
            digit = FoldAscii(*p) - 'a' + 10;
        } else {
            return key;
        }
        // Cells hold 32-bit values; a longer run of digits is a text, not a number.
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checking after each digit also keeps the 64-bit value from overflowing, since it is at
        // most 0xFFFFFFFF before the next multiplication.
        if (value > 0xFFFFFFFFu) {
            return key;
        }
    }
    key.numeric = true;
    key.value = value;
    return key;
}

// An unknown list number leaves the model without rows or columns. Comments start out blank for
// the new rows, and any earlier sort is dropped.
void ResultRows::Assign(int list, std::vector<ModelRow> rows) {
    list_ = GetResultListLayout(list) != nullptr ? list : -1;
    rows_ = list_ >= 0 ? std::move(rows) : std::vector<ModelRow>{};
    comments_.assign(rows_.size(), std::string());
    view_.clear();
    order_ = ViewOrder{};
}

void ResultRows::Clear() {
    // Swapped out rather than cleared, so the memory goes back at once.
    std::vector<ModelRow>().swap(rows_);
    std::vector<std::string>().swap(comments_);
    std::vector<int>().swap(view_);
    order_ = ViewOrder{};
}

int ResultRows::ColumnCount() const {
    const ResultListLayout* layout = GetResultListLayout(list_);
    return layout != nullptr ? layout->column_count : 0;
}

FunctionRecord* ResultRows::RecordAt(int row) const {
    return row >= 0 && row < Count() ? rows_[static_cast<std::size_t>(row)].record : nullptr;
}

std::string ResultRows::TipAt(int row) const {
    return row >= 0 && row < Count() ? BasisTip(rows_[static_cast<std::size_t>(row)].basis) : std::string();
}

std::string BasisTip(std::uint32_t basis) {
    return basis == kBasisStandard ? std::string() : std::string("basis: ") + BasisName(basis);
}

// Never returns null. The comment and first columns have storage of their own; the others are
// looked up by column number, and one the row has no cell for reads as empty. A returned comment
// pointer lasts only until that comment is set again or the rows are replaced.
const char* ResultRows::CellAt(int row, int column) const {
    const ResultListLayout* layout = GetResultListLayout(list_);
    if (layout == nullptr || row < 0 || row >= Count() || column < 0 || column >= layout->column_count) {
        return "";
    }
    const auto index = static_cast<std::size_t>(row);
    if (column == layout->comment_column) {
        return comments_[index].c_str();
    }
    const ListRowCells& cells = rows_[index].cells;
    if (column == 0) {
        return cells.first;
    }
    for (int c = 0; c < cells.cell_count; ++c) {
        if (cells.cells[c].column == column) {
            return cells.cells[c].text;
        }
    }
    return "";
}

bool ResultRows::SetCellAt(int row, int column, const char* text) {
    const ResultListLayout* layout = GetResultListLayout(list_);
    if (layout == nullptr || row < 0 || row >= Count() || column != layout->comment_column) {
        return false;
    }
    comments_[static_cast<std::size_t>(row)] = text != nullptr ? text : "";
    return true;
}

int ResultRows::ModelIndex(int viewRow) const {
    if (viewRow < 0 || viewRow >= Count()) {
        return -1;
    }
    return view_.empty() ? viewRow : view_[static_cast<std::size_t>(viewRow)];
}

// The inverse of ModelIndex, by linear search. view_ holds each model row exactly once, so a row
// in range is found.
int ResultRows::ViewIndex(int row) const {
    if (row < 0 || row >= Count()) {
        return -1;
    }
    if (view_.empty()) {
        return row;
    }
    const auto at = std::find(view_.begin(), view_.end(), row);
    return static_cast<int>(at - view_.begin());
}

int ResultRows::FindFirstColumnPrefix(int start, const char* prefix) const {
    const int count = Count();
    if (prefix == nullptr || prefix[0] == '\0' || count == 0) {
        return -1;
    }
    const std::size_t length = std::strlen(prefix);
    const int from = start < 0 || start >= count ? 0 : start;
    for (int i = 0; i < count; ++i) {
        // Wraps around: with 10 rows and a start of 8, positions 8, 9, then 0 to 7 are tried.
        const int row = (from + i) % count;
        const char* text = ViewCell(row, 0);
        if (std::strlen(text) >= length && EqualNoCase(std::string_view(text, length), prefix)) {
            return row;
        }
    }
    return -1;
}

bool ResultRows::SortByColumn(int column) {
    if (column < 0 || column >= ColumnCount()) {
        return false;
    }
    // The same column again flips the direction; a different one starts ascending.
    if (order_.column == column) {
        order_.descending = !order_.descending;
    } else {
        order_ = ViewOrder{column, false};
    }
    ApplyOrder();
    return true;
}

void ResultRows::ResetOrder() {
    order_ = ViewOrder{};
    std::vector<int>().swap(view_);
}

void ResultRows::ApplyOrder() {
    const std::size_t count = rows_.size();
    // Each cell is parsed once here, not in every comparison.
    std::vector<CellKey> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = CellKeyOf(CellAt(static_cast<int>(i), order_.column));
    }
    // Empty cells first, then numbers by value, then other texts folded; ties by model index.
    const auto less = [&](int a, int b) {
        const CellKey& ka = keys[static_cast<std::size_t>(a)];
        const CellKey& kb = keys[static_cast<std::size_t>(b)];
        if (ka.empty != kb.empty) {
            return ka.empty;
        }
        if (ka.empty) {
            return false;
        }
        if (ka.numeric != kb.numeric) {
            return ka.numeric;
        }
        if (ka.numeric) {
            return ka.value < kb.value;
        }
        return CompareNoCase(CellAt(a, order_.column), CellAt(b, order_.column)) < 0;
    };
    // The sort restarts from the model's order each time, so ties do not depend on an earlier
    // sort. Cells "abc", "0x10", "" and "9" come out ascending as "", "9", "0x10", "abc".
    view_.resize(count);
    std::iota(view_.begin(), view_.end(), 0);
    if (order_.descending) {
        // Reversed by the column, but rows equal in it stay in the model's order.
        std::stable_sort(view_.begin(), view_.end(), [&](int a, int b) { return less(b, a); });
    } else {
        std::stable_sort(view_.begin(), view_.end(), less);
    }
}

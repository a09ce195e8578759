/*
 * Collects the formatted rows in one vector per list and gives them out again through a single
 * cursor that runs through the lists in index order. Rows are added and ordered before the first
 * Advance, because the cursor is a plain index into the vectors.
 */
#include "list_fill.h"

#include <algorithm>
#include <cstring>

void ListFill::Add(int list, FunctionRecord* record, const FunctionRecord* partner) {
    if (list < 0 || list >= kResultListCount || record == nullptr) {
        return;
    }
    rows_[list].push_back(PendingRow{record, FormatListRow(list, *record, partner)});
}

void ListFill::OrderForSortedList(int list) {
    if (list < 0 || list >= kResultListCount) {
        return;
    }
    // Descending by byte value; being stable, it keeps rows with equal first cells in the order
    // they were added.
    std::stable_sort(rows_[list].begin(), rows_[list].end(), [](const PendingRow& a, const PendingRow& b) {
        return std::strcmp(a.cells.first, b.cells.first) > 0;
    });
}

const std::vector<PendingRow>& ListFill::Rows(int list) const {
    static const std::vector<PendingRow> kNone;
    return list >= 0 && list < kResultListCount ? rows_[list] : kNone;
}

std::size_t ListFill::Total() const {
    std::size_t total = 0;
    for (const auto& rows : rows_) {
        total += rows.size();
    }
    return total;
}

int ListFill::CurrentList() const {
    int list = list_;
    std::size_t row = row_;
    while (list < kResultListCount && row >= rows_[list].size()) {
        ++list;
        row = 0;
    }
    return list < kResultListCount ? list : -1;
}

const PendingRow& ListFill::CurrentRow() const {
    const int list = CurrentList();
    // The cursor may still stand at the end of a finished list, in which case the current row is
    // row 0 of the list found. Not to be called once CurrentList gives -1, as the value is used as
    // an index.
    return rows_[list].at(list == list_ ? row_ : 0);
}

void ListFill::Advance() {
    const int list = CurrentList();
    if (list < 0) {
        return;
    }
    if (list != list_) {
        list_ = list;
        row_ = 0;
    }
    ++row_;
    ++added_;
}

unsigned FillPercent(std::size_t added, std::size_t total) {
    // 199 of 200 rows give 99.
    if (total == 0 || added >= total) {
        return 100;
    }
    // Rows number far below 2^32, so the product cannot overflow 64 bits.
    return static_cast<unsigned>(static_cast<std::uint64_t>(added) * 100 / total);
}

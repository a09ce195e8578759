/*
 * Turns function records into the cell texts, captions and stop notice of the result lists. One
 * layout table drives it: a list id picks an entry, and its column numbers decide which cells
 * FormatListRow adds after the rva and size, which stay in columns 0 and 1. The formatters write
 * into fixed or caller-supplied buffers and keep no state between calls.
 */
#include "list_rows.h"

#include <cstdio>

namespace {

// Indexed by ResultListId, so the entries must stay in the enum's order. The last three numbers
// are the comment, distance and partner rva columns, counted from 0: 3, 2 and 4 for levenshtein.
// Slots beyond column_count have a null title.
const ResultListLayout kLayouts[kResultListCount] = {
    {"matched", 0, kMatched, 5,
     {{"RVA 1", 75}, {"size", 50}, {"comment", 290}, {"RVA 2", 75}, {"size", 50}, {nullptr, 0}}, 2, -1, 3},
    {"levenshtein", 0, kLevenshtein, 6,
     {{"RVA 1", 75}, {"size", 50}, {"LD", 30}, {"comment", 260}, {"RVA 2", 75}, {"size", 50}}, 3, 2, 4},
    {"unmatched 1", 0, kUnmatched, 3,
     {{"RVA", 75}, {"size", 50}, {"comment", 415}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}, 2, -1, -1},
    {"unmatched 2", 1, kUnmatched, 3,
     {{"RVA", 75}, {"size", 50}, {"comment", 415}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}}, 2, -1, -1},
};

void AddCell(ListRowCells& row, int column, void (*format)(std::uint32_t, char (&)[kCellTextSize]),
             std::uint32_t value) {
    // Cells fill the slots in call order, whatever their column. The fullest row, levenshtein with
    // a partner, takes four of the five slots.
    ListCell& cell = row.cells[row.cell_count++];
    cell.column = column;
    format(value, cell.text);
}

// "0x" and the upper-case hex digits of `value`, at least `digits` of them.
void WriteHex(std::uint32_t value, int digits, char (&out)[kCellTextSize]) {
    static_assert(kCellTextSize >= 11, "0x and 8 digits and the terminator");
    int count = 1;
    // Counts the significant digits, at least one, so 0 becomes "0x0" and 0x1A0 counts 3. Stopping
    // at 8 also keeps the shift below 32, where it would be undefined.
    while (count < 8 && (value >> (4 * count)) != 0) {
        ++count;
    }
    count = count < digits ? digits : count;
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < count; ++i) {
        // Highest digit first: with a count of 3, 0x1A0 is shifted by 8, 4 and 0 and gives 1, A,
        // 0.
        out[2 + i] = "0123456789ABCDEF"[(value >> (4 * (count - 1 - i))) & 0xF];
    }
    out[2 + count] = '\0';
}

}  // namespace

const ResultListLayout* GetResultListLayout(int list) {
    return list >= 0 && list < kResultListCount ? &kLayouts[list] : nullptr;
}

// "0x%08X" and "0x%X" written by hand: a list of a hundred thousand rows formats two or three of
// them per row, and snprintf's format parsing would be most of the cost.
void FormatRvaText(std::uint32_t rva, char (&out)[kCellTextSize]) {
    WriteHex(rva, 8, out);
}

void FormatSizeText(std::uint32_t size, char (&out)[kCellTextSize]) {
    WriteHex(size, 1, out);
}

void FormatDistanceText(std::uint32_t distance, char (&out)[kCellTextSize]) {
    std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(distance));
}

ListRowCells FormatListRow(int list, const FunctionRecord& record, const FunctionRecord* partner) {
    // Zeroed, so a bad id returns empty texts and AddCell starts counting from slot 0.
    ListRowCells row{};
    const ResultListLayout* layout = GetResultListLayout(list);
    if (layout == nullptr) {
        return row;
    }
    FormatRvaText(record.rva, row.first);
    AddCell(row, 1, FormatSizeText, record.size);
    if (layout->distance_column >= 0) {
        AddCell(row, layout->distance_column, FormatDistanceText, record.distance);
    }
    if (layout->partner_rva_column >= 0 && partner != nullptr) {
        AddCell(row, layout->partner_rva_column, FormatRvaText, partner->rva);
        AddCell(row, layout->partner_rva_column + 1, FormatSizeText, partner->size);
    }
    return row;
}

const char* BasisName(std::uint32_t basis) {
    switch (basis) {
    case kBasisFingerprint:
        return "fingerprint";
    case kBasisOperands:
        return "operands";
    case kBasisCalls:
        return "calls";
    case kBasisDistance:
        return "distance";
    case kBasisName:
        return "name";
    default:
        return "standard";
    }
}

void FormatListCaption(int list, std::uint32_t count, char* out, std::size_t size) {
    const ResultListLayout* layout = GetResultListLayout(list);
    // Checked before the id, because even the empty text for a bad id needs one byte.
    if (out == nullptr || size == 0) {
        return;
    }
    if (layout == nullptr) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, size, "%s (%u)", layout->name, static_cast<unsigned>(count));
}

void FormatSimilarityStop(std::uint32_t not_searched, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    out[0] = '\0';
    if (not_searched == 0) {
        return;
    }
    // Taken from the layout table, so the notice names the list just as its caption does.
    const char* list = kLayouts[kListUnmatched1].name;
    if (not_searched == 1) {
        std::snprintf(out, size,
                      "The similarity pass stopped at its work budget: 1 function of module 1 was not searched; "
                      "it is listed in \"%s\".",
                      list);
    } else {
        std::snprintf(out, size,
                      "The similarity pass stopped at its work budget: %u functions of module 1 were not "
                      "searched; they are listed in \"%s\".",
                      static_cast<unsigned>(not_searched), list);
    }
}

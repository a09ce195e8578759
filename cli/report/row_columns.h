// The columns of a row of the machine-readable reports, in order: JSON names a row's members after
// them and CSV its header, and both take every cell's value from here. The plain report prints the
// lists' own columns instead, the program's (list_rows.h).
#pragma once

#include <cstdint>
#include <span>

#include "comparison_result.h"

// How a column's values are written where they become text.
enum class RowValueForm {
    kRva,         // CSV as the lists show it, "0x%08X"; JSON a number
    kSize,        // CSV "0x%X"; JSON a number
    kNumber,      // decimal
    kSimilarity,  // FormatSimilarity's decimal
    kBasis,       // BasisName's word
    kComment,     // the row's comment
};

struct RowColumn {
    const char* name;
    RowValueForm form;
    // The cell of row `row` of list `list`; false where the row has none (JSON null, an empty CSV
    // field). Null for the comment, which every row has.
    bool (*read)(int list, const ResultRow& row, std::uint32_t& value);
};

// rva1, size1, rva2, size2, distance, similarity, opcode_count1, opcode_count2, comment; under the
// extended pairing (`extended`) basis before the comment.
std::span<const RowColumn> RowColumns(bool extended);

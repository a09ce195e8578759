/*
 * Decides list column widths from a layout and measured font sizes, without calling the window
 * system. A column's content kind selects the sample text to measure; the measured widths then act
 * as lower bounds on the scaled ones, and the comment column is sized last from the space left
 * over.
 */
#include "column_widths.h"

#include <algorithm>

// A column that matches no role in the layout counts as a size.
ColumnContent ColumnContentOf(const ResultListLayout& layout, int column) {
    if (column == layout.comment_column) {
        return ColumnContent::Comment;
    }
    if (column == layout.distance_column) {
        return ColumnContent::Distance;
    }
    if (column == 0 || column == layout.partner_rva_column) {
        return ColumnContent::Address;
    }
    return ColumnContent::Size;
}

std::string WidestCellText(ColumnContent content, char widestHexDigit, char widestDecimalDigit) {
    switch (content) {
    case ColumnContent::Address: return "0x" + std::string(8, widestHexDigit);
    case ColumnContent::Size: return "0x" + std::string(5, widestHexDigit);
    case ColumnContent::Distance: return std::string(3, widestDecimalDigit);
    case ColumnContent::Comment: break;
    }
    return std::string();
}

// Adding half the divisor rounds to the nearest pixel: 100 at character width 7 gives (700 + 3) /
// 6 = 117.
int ScaleColumnWidth(int documentedWidth, int charWidth) {
    if (charWidth <= 0) {
        return documentedWidth;
    }
    return (documentedWidth * charWidth + kReferenceCharWidth / 2) / kReferenceCharWidth;
}

void FitColumnWidths(const ResultListLayout& layout, const ColumnMeasures& measures,
                     int (&widths)[kMaxListColumns]) {
    for (int column = 0; column < kMaxListColumns; ++column) {
        if (column >= layout.column_count) {
            widths[column] = 0;
            continue;
        }
        const int scaled = ScaleColumnWidth(layout.columns[column].width, measures.charWidth);
        widths[column] = column == layout.comment_column ? scaled : std::max(scaled, measures.neededWidth[column]);
    }
}

// With 500 available, 450 taken and a least of 80, the result is 80, not 50.
int CommentColumnWidth(int available, int othersWidth, int least) {
    return std::max(available - othersWidth, least);
}

// The result lists' column widths: the documented pixel widths scaled to the list's font, never
// narrower than the widest text a column can hold, and the comment column taking what is left of
// the list's width. The window code measures the font and the texts; this decides the widths.
#pragma once

#include <string>

#include "list_rows.h"

// The documented widths were drawn for a font whose average character is 6 pixels wide: the
// 8-point shell dialog font at 96 dots per inch, whose horizontal dialog base unit that is.
inline constexpr int kReferenceCharWidth = 6;

enum class ColumnContent { Address, Size, Distance, Comment };

ColumnContent ColumnContentOf(const ResultListLayout& layout, int column);

// The widest text a cell of the column can hold, written with the font's widest digits: "0x%08X"
// for an address, "0x" and five digits for a size (sizes go up to 0x10000), three digits for a
// distance (the matching accepts distances below 127). Empty for the comment, which has no widest text.
std::string WidestCellText(ColumnContent content, char widestHexDigit, char widestDecimalDigit);

// A documented width in pixels, scaled from kReferenceCharWidth to the font's average character width.
int ScaleColumnWidth(int documentedWidth, int charWidth);

// What the window measured of a list: its font's average character width and, for each column, the
// width its widest text needs with the list's cell padding (0 for the comment).
struct ColumnMeasures {
    int charWidth = kReferenceCharWidth;
    int neededWidth[kMaxListColumns] = {};
};

// The widths of the list's columns before the comment takes what is left: each column its scaled
// documented width or its needed width, whichever is larger; the comment its scaled documented
// width, which is also the least it ever gets.
void FitColumnWidths(const ResultListLayout& layout, const ColumnMeasures& measures, int (&widths)[kMaxListColumns]);

// The comment column's width in a list `available` pixels wide whose other columns take
// `othersWidth`: what is left, but never less than `least` (the list then scrolls sideways).
int CommentColumnWidth(int available, int othersWidth, int least);

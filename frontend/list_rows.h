// What the four result lists show: their engine source, columns and cell texts. The program's list
// views and the command line both format rows here, so their cells are identical.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varbek.h"

enum ResultListId : int {
    kListMatched = 0,
    kListLevenshtein = 1,
    kListUnmatched1 = 2,
    kListUnmatched2 = 3,
};
inline constexpr int kResultListCount = 4;

struct ListColumn {
    const char* title;
    int width;  // pixels
};

inline constexpr int kMaxListColumns = 6;

struct ResultListLayout {
    const char* name;            // "matched", "levenshtein", "unmatched 1", "unmatched 2"
    std::uint32_t module;        // engine module selector: 0 first file, 1 second file
    std::uint8_t kind;           // MatchKind of the records the list shows
    int column_count;
    ListColumn columns[kMaxListColumns];
    int comment_column;
    int distance_column;         // -1 when the list has no "LD" column
    int partner_rva_column;      // -1 when the list shows no partner; its size is the next column
};

// The layout of one list, in the order matched, levenshtein, unmatched 1, unmatched 2; null for an
// id outside 0..3.
const ResultListLayout* GetResultListLayout(int list);

// "0x" and 8 digits, or the 10 digits of a 32-bit "%u", and the NUL.
inline constexpr std::size_t kCellTextSize = 12;

struct ListCell {
    int column;
    char text[kCellTextSize];
};

// One row: the first column's text, then the other cells in the order they are set. Columns not
// listed (the comment, and the partner's when there is none) stay empty.
struct ListRowCells {
    char first[kCellTextSize];
    int cell_count;
    ListCell cells[kMaxListColumns - 1];
};

// The cells of `record` in list `list`: its rva as "0x%08X", its size as "0x%X", for levenshtein its
// distance as "%u", and, for the two paired lists when `partner` is not null, the partner's rva and
// size. An id outside 0..3 gives an empty row.
ListRowCells FormatListRow(int list, const FunctionRecord& record, const FunctionRecord* partner);

void FormatRvaText(std::uint32_t rva, char (&out)[kCellTextSize]);
void FormatSizeText(std::uint32_t size, char (&out)[kCellTextSize]);
void FormatDistanceText(std::uint32_t distance, char (&out)[kCellTextSize]);

// How a pair's basis (FunctionRecord::reserved2, a PairingBasis) is named in the reports and the
// program: "fingerprint", "operands", "calls", "distance", "name"; "standard" for 0 and unknown values.
const char* BasisName(std::uint32_t basis);

// The list button's caption after a run, "matched (%u)" and so on; cut to fit `size` bytes.
void FormatListCaption(int list, std::uint32_t count, char* out, std::size_t size);

// What the program and the command line say after a run whose similarity pass stopped at its work
// budget (`not_searched`, the count the engine leaves in the context's first reserved word, is not
// 0): how many functions of module 1 were not searched and where they are listed. Cut to fit `size`
// bytes; an empty text for a count of 0.
inline constexpr std::size_t kSimilarityStopTextSize = 160;
void FormatSimilarityStop(std::uint32_t not_searched, char* out, std::size_t size);

/*
 * Searches and joins the cells of any table that offers a readCell callback, copying each cell
 * into a local buffer first. FindNextInResultList builds its wrap-around from two FindInResultList
 * passes, and BuildCopyLine fills one fixed-size line.
 */
#include "list_text.h"

#include <cstring>

#include "ascii_case.h"

bool ContainsNoCase(const char* text, const char* findText) {
    if (text == nullptr || findText == nullptr || *text == '\0' || *findText == '\0') {
        return false;
    }
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* f = findText;
        while (*f != '\0' && *t != '\0' && FoldAscii(*t) == FoldAscii(*f)) {
            ++t;
            ++f;
        }
        if (*f == '\0') {
            return true;
        }
        // The text ran out before findText did, so every later start, being shorter still, must
        // fail too.
        if (*t == '\0') {
            return false;
        }
    }
    return false;
}

int FindInResultList(const TextTable& table, int start, bool caseSensitive, const char* findText) {
    if (findText == nullptr || *findText == '\0') {
        return -1;
    }
    if (start < 0) {
        start = 0;
    }
    for (int row = start; row < table.rowCount; ++row) {
        for (int column = 0; column < table.columnCount; ++column) {
            char cell[kFindCellSize] = {};
            table.readCell(table.source, row, column, cell, sizeof(cell));
            cell[sizeof(cell) - 1] = '\0';
            const bool hit = caseSensitive ? std::strstr(cell, findText) != nullptr : ContainsNoCase(cell, findText);
            if (hit) {
                return row;
            }
        }
    }
    return -1;
}

int FindNextInResultList(const TextTable& table, int focused, bool caseSensitive, const char* findText) {
    const int start = focused < 0 ? 0 : focused + 1;
    const int below = FindInResultList(table, start, caseSensitive, findText);
    if (below >= 0 || start == 0) {
        return below;
    }
    // Once round from the top; the rows from `start` on were searched already.
    const int above = FindInResultList(table, 0, caseSensitive, findText);
    // The second pass runs to the table's end, so a hit at or below `start` is dropped. With row 4
    // focused, start is 5 and only rows 0 to 4 count.
    return above < start ? above : -1;
}

std::size_t BuildCopyLine(const TextTable& table, int row, char* line) {
    constexpr std::size_t kMaxText = kCopyLineSize - 2;
    std::size_t length = 0;
    line[0] = '\0';
    for (int column = 0; column < table.columnCount && length < kCopyLineSize - 1; ++column) {
        char cell[kCopyLineSize] = {};
        table.readCell(table.source, row, column, cell, sizeof(cell));
        cell[sizeof(cell) - 1] = '\0';
        // The loop runs only while length is at most 510, so the subtraction cannot wrap. A first
        // cell of 600 characters is read as 511, copied as 510, and its tab makes 511, which ends
        // the loop with one byte left for the NUL.
        const std::size_t count = strnlen(cell, kMaxText - length);
        std::memcpy(line + length, cell, count);
        length += count;
        if (column + 1 < table.columnCount) {
            line[length++] = '\t';
        }
        line[length] = '\0';
    }
    return length;
}

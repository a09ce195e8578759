// Searching and copying the rows of a result list, on any table of texts: the program adapts a
// list view to it, the tests a plain array.
#pragma once

#include <cstddef>

struct TextTable {
    int rowCount;
    int columnCount;
    // Copies the text of one cell into buffer (size bytes), cut to size - 1 characters and
    // NUL-terminated.
    void (*readCell)(const void* source, int row, int column, char* buffer, std::size_t size);
    const void* source;
};

// The search text and a comment hold at most 511 characters (512-byte buffers).
inline constexpr std::size_t kFindTextSize = 512;
inline constexpr std::size_t kCommentSize = 512;

// Only the first 255 characters of a cell take part in a search.
inline constexpr std::size_t kFindCellSize = 256;

// A copied line is built in 512 bytes: column texts stop at 510 characters, a tab may make 511.
inline constexpr std::size_t kCopyLineSize = 512;

// Whether findText occurs in text with "A" to "Z" folded to "a" to "z"; every other byte compares
// unchanged. An empty text or an empty findText never matches.
bool ContainsNoCase(const char* text, const char* findText);

// The first row at or after start (-1 for the first row) with a cell containing findText, or -1.
// Each cell is searched by itself, the search never wraps, and an empty findText finds nothing.
int FindInResultList(const TextTable& table, int start, bool caseSensitive, const char* findText);

// Find next: the first row after `focused` (-1: none, the search starts at the first row) with a
// cell containing findText, searching on to the last row and then once from the first row up to
// and including `focused`; -1 when no row has it.
int FindNextInResultList(const TextTable& table, int focused, bool caseSensitive, const char* findText);

// The row's cells joined by tabs, for the clipboard, into line (kCopyLineSize bytes); returns its
// length.
std::size_t BuildCopyLine(const TextTable& table, int row, char* line);

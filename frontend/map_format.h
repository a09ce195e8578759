// Linker .map files: reading the "Publics by Value" lines into the result lists' comment cells,
// and writing the commented pairs back out for the second module.
//
// The code works on an abstract list of rows, so the program's list views and the command line's
// in-memory rows share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "section_spans.h"
#include "user_files.h"

// A map text is read whole into memory; a file of exactly this size is still accepted.
inline constexpr std::size_t kMapFileSizeLimit = 10485760;

// A comment cell holds at most 511 characters; a longer name is cut.
inline constexpr std::size_t kMaxCommentLength = 511;

// The written form starts with this 42-byte header.
inline constexpr char kMapHeader[] = "\r\n\r\n  Address         Publics by Value\r\n\r\n";
inline constexpr std::string_view kMapMarker = "Publics by Value";

// The value ParseMapHex gives for an empty or unreadable field (also the value of "FFFFFFFF").
inline constexpr std::uint32_t kMapHexInvalid = 0xFFFFFFFFu;

// Column layout of the result lists as the map code uses it.
inline constexpr int kMapAddressColumn = 0;
inline constexpr int kMapMatchedCommentColumn = 2;
inline constexpr int kMapMatchedRva2Column = 3;
inline constexpr int kMapLevenshteinCommentColumn = 3;
inline constexpr int kMapLevenshteinRva2Column = 4;
inline constexpr int kMapUnmatched1CommentColumn = 2;

inline constexpr const char* kMessageFirstModuleNotSpecified = "First module is not specified";
inline constexpr const char* kMessageSecondModuleNotSpecified = "Second module is not specified";
inline constexpr const char* kMessageCantOpenMap = "Can't open file specified";
inline constexpr const char* kMessageMapTooLarge = "File is too large";
inline constexpr const char* kMessageImportError = "Error importing the file.";
inline constexpr const char* kMessageNothingToExport =
    "Nothing to export. Tick \"matched\" or \"levenshtein\" under \".Map exporting\" in File > Settings.";
inline constexpr const char* kMessageNoRowsToExport = "Nothing to export: the lists are empty. Compare two modules first.";
inline constexpr const char* kMessageCantCreateMap = "Can't create file specified";
inline constexpr const char* kMessageCantWriteMap = "Can't write file specified";

// One result list seen through its cells. Rows stand in ascending order of their column 0 text.
struct MapRowList {
    void* context;
    int (*RowCount)(void* context);
    // Copies the cell's text cut to size - 1 characters and returns its length (0 for an empty cell).
    std::size_t (*ReadCell)(void* context, int row, int column, char* buffer, std::size_t size);
    bool (*WriteCell)(void* context, int row, int column, const char* text);
};

// The three lists of the first module's functions, in the order the import tries them.
struct MapLists {
    MapRowList matched;
    MapRowList levenshtein;
    MapRowList unmatched1;
};

struct MapImportCounts {
    unsigned matched = 0;
    unsigned levenshtein = 0;
    unsigned unmatched1 = 0;
};

struct MapExportCounts {
    unsigned matched = 0;
    unsigned levenshtein = 0;
};

// The value of a field of hexadecimal digits (0-9, A-F, a-f), or kMapHexInvalid when the field is
// empty or holds any other character.
std::uint32_t ParseMapHex(std::string_view field);

// The row whose column 0 text equals `key` (ASCII case ignored, the cell read cut to 63
// characters), found by binary search; -1 for none, an empty key or an empty list.
int FindRowByAddress(const MapRowList& list, const char* key);

// Puts `name` into the comment cell of the row at `key` in the matched, levenshtein or unmatched 1
// list, the first that has the row and, unless `replace`, an empty comment there. Returns the list
// taking it (1, 2 or 3) or 0.
int ApplyImportedName(const MapLists& lists, const char* key, std::string_view name, bool replace);

// Reads every symbol line after the first "Publics by Value" (any letter case) and applies its name
// at the RVA it gives. False when the text holds no marker. Lines end with CR LF only.
bool ParseMapSymbols(std::string_view text, const SectionSpanTable& spans, const MapLists& lists, bool replace,
                     MapImportCounts& counts);

// True when the text has a marker and line feeds after it, but not one CR LF: a map whose line
// ends were converted, which the reader takes as having no lines at all.
bool MapTextHasOnlyLfLineEnds(std::string_view text);

// Why such a map imports nothing, in the words both the program's summary and the command line use.
inline constexpr char kMapLfOnlyReason[] = "the file has LF-only line ends, but map lines must end with CR LF";

// The hexadecimal number at the start of a cell ("0x" accepted, reading stops at the first other
// character). False when no digit follows.
bool ParseLeadingHex(const char* text, std::uint32_t& value);

// The export's whole text: the header, then one line per commented row with a partner inside the
// second module's sections, the matched list first when `matched` is on, then the levenshtein list
// when `levenshtein` is on.
std::string WriteRemappedMap(const SectionSpanTable& spans, const MapLists& lists, bool matched, bool levenshtein,
                             MapExportCounts& counts);

// The import's summary; for a map with LF-only line ends (`lfOnlyLineEnds`) a last line says why it
// imported nothing.
std::string FormatImportSummary(const MapImportCounts& counts, bool lfOnlyLineEnds = false);
std::string FormatExportSummary(const MapExportCounts& counts);

// The module's path with everything from its last '.' replaced by ".map"; empty when the path has
// no '.' or the name would not fit in `size` characters including the terminator.
void ProposeMapFileName(const char* modulePath, char* out, std::size_t size);

enum class MapFileReadResult { Loaded, CantOpen, NotRegular, TooLarge, NoMemory };

// Reads a whole map file, refusing one larger than kMapFileSizeLimit before it is read in full, and
// anything but a regular file (a FIFO, device, socket or folder) before it is opened for reading.
MapFileReadResult ReadMapFile(const char* path, std::string& text);

// The program's message for a failed read, or nullptr for Loaded. A path that names no regular file
// can't be opened as a map file, and is told so.
const char* MapFileReadMessage(MapFileReadResult result);

// The program's message for a failed export write ("Can't create file specified" or "Can't write
// file specified"), or nullptr for kWritten.
const char* MapFileWriteMessage(SafeWriteResult result);

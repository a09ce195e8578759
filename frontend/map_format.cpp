/*
 * Carries names between map text and the comment cells of the result lists, in both directions. On
 * import, ParseMapSymbols takes the lines behind the marker, turns segment and offset into an rva,
 * and ApplyImportedName looks that address up and writes the name as the row's comment. On export,
 * WriteRemappedMap takes the commented rows of the two paired lists and writes each comment at the
 * segment and offset of its "RVA 2". Rows are reached only through the callbacks of MapRowList,
 * and the lookup needs them in ascending order of address text. The remaining functions read the
 * file, propose its name and word the outcome.
 */
#include "map_format.h"

#include "text_encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "ascii_case.h"

namespace {

// The first-column cells are read cut to this many characters.
constexpr std::size_t kAddressCellSize = 64;
// Whether a comment cell already holds text is judged from its first 15 characters.
constexpr std::size_t kCommentProbeSize = 16;
// The export writes comments cut to 256 characters and reads "RVA 2" cut to 31.
constexpr std::size_t kExportCommentSize = 257;
constexpr std::size_t kExportAddressSize = 32;

// Position of a symbol line's fields after its leading spaces.
constexpr std::size_t kSegmentDigits = 4;
// In "0001:00000010       _main" the colon is at 4, the offset at 5 to 12, blanks at 13 to 19 and
// the name from 20.
constexpr std::size_t kColonAt = 4;
constexpr std::size_t kOffsetAt = 5;
constexpr std::size_t kOffsetDigits = 8;
constexpr std::size_t kGapAt = 13;
constexpr std::size_t kNameAt = 20;
// One character more than the name's position, so a line that passes has a name of at least one
// character and every fixed index below is in range.
constexpr std::size_t kShortestLine = 21;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::size_t FindMarker(std::string_view text) {
    // The marker is matched without regard to letter case, which string_view::find cannot do.
    const auto found = std::search(text.begin(), text.end(), kMapMarker.begin(), kMapMarker.end(), [](char a, char b) {
        return FoldAscii(a) == FoldAscii(b);
    });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// Must give the same text as the lists' first column, since rows are found by comparing texts:
// 0x1010 becomes "0x00001010". The fixed eight digits also make text order equal numeric order,
// which the binary search relies on.
void FormatAddressKey(std::uint32_t rva, char (&key)[16]) {
    std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(rva));
}

// One symbol line after its leading spaces; false for any line that does not fit the layout.
bool ParseSymbolLine(std::string_view line, const SectionSpanTable& spans, std::uint32_t& rva, std::string_view& name) {
    const std::size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos) {
        return false;
    }
    line.remove_prefix(spaces);
    if (line.size() < kShortestLine || line[kColonAt] != ':') {
        return false;
    }
    const std::uint32_t segment = ParseMapHex(line.substr(0, kSegmentDigits));
    // Segments count from 1, so segment 1 is entry 0. An entry whose VirtualAddress is 0 is
    // treated as absent. The range has to be tested before the entry is read.
    if (segment < 1 || segment > static_cast<std::uint32_t>(kSectionSpanCount) ||
        spans.entries[segment - 1].VirtualAddress == 0) {
        return false;
    }
    if (line[kGapAt] != ' ') {
        return false;
    }
    const std::uint32_t offset = ParseMapHex(line.substr(kOffsetAt, kOffsetDigits));
    if (offset == kMapHexInvalid) {
        return false;
    }
    for (std::size_t i = kGapAt + 1; i < kNameAt; ++i) {
        if (line[i] != ' ') {
            return false;
        }
    }
    // With segment 1 at 0x1000, an offset of 0x10 gives rva 0x1010.
    rva = spans.entries[segment - 1].VirtualAddress + offset;
    // The name is all the rest of the line, including anything that follows the symbol, and it
    // points into the parsed text rather than owning a copy.
    name = line.substr(kNameAt);
    return true;
}

// Appends a line for each row that has a comment, a readable "RVA 2" and a section holding that
// address. Other rows are left out silently, and count rises only for lines written.
void AppendRemappedList(std::string& out, const SectionSpanTable& spans, const MapRowList& list, int commentColumn,
                        int rva2Column, unsigned& count) {
    const int rows = list.RowCount(list.context);
    for (int row = 0; row < rows; ++row) {
        char comment[kExportCommentSize];
        if (list.ReadCell(list.context, row, commentColumn, comment, sizeof comment) == 0) {
            continue;
        }
        char address[kExportAddressSize];
        std::uint32_t rva = 0;
        if (list.ReadCell(list.context, row, rva2Column, address, sizeof address) == 0 ||
            !ParseLeadingHex(address, rva)) {
            continue;
        }
        unsigned segment = 0;
        std::uint32_t offset = 0;
        if (!FindSegmentForRva(spans, rva, segment, offset)) {
            continue;
        }
        char prefix[32];
        // The leading space and the seven blanks put the fields where ParseSymbolLine expects
        // them, so an exported line also parses on import. The prefix is 21 characters for a
        // four-digit segment; the comment is appended separately because it can be far longer than
        // this buffer.
        std::snprintf(prefix, sizeof prefix, " %04X:%08X       ", segment, static_cast<unsigned>(offset));
        out += prefix;
        out += comment;
        out += "\r\n";
        ++count;
    }
}

}  // namespace

std::uint32_t ParseMapHex(std::string_view field) {
    if (field.empty()) {
        return kMapHexInvalid;
    }
    std::uint32_t value = 0;
    for (const char c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return kMapHexInvalid;
        }
        // Each digit moves the earlier ones up by four bits, so "0010" gives 16. A field of more
        // than eight digits would lose its highest ones; the calls here pass four and eight.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Binary search over the address column, ignoring letter case. It gives -1 for a null or empty
// key, an empty list or an address that is not there; among rows with equal addresses it returns
// whichever it meets first.
int FindRowByAddress(const MapRowList& list, const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return -1;
    }
    const int rows = list.RowCount(list.context);
    if (rows <= 0) {
        return -1;
    }
    char cell[kAddressCellSize];
    list.ReadCell(list.context, rows - 1, kMapAddressColumn, cell, sizeof cell);
    // Testing both ends first settles a key outside the list's range with one or two cell reads,
    // which matters when a map names many functions the list lacks.
    if (CompareNoCase(key, cell) > 0) {
        return -1;
    }
    list.ReadCell(list.context, 0, kMapAddressColumn, cell, sizeof cell);
    if (CompareNoCase(key, cell) < 0) {
        return -1;
    }
    int low = 0;
    int high = rows - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        list.ReadCell(list.context, middle, kMapAddressColumn, cell, sizeof cell);
        const int order = CompareNoCase(key, cell);
        if (order == 0) {
            return middle;
        }
        if (order < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return -1;
}

// Offers the name to matched, levenshtein and unmatched 1 in that order and stops at the first
// successful write. The result is that list's number, 1 to 3, from which ParseMapSymbols picks its
// counter, or 0 when no list took the name.
int ApplyImportedName(const MapLists& lists, const char* key, std::string_view name, bool replace) {
    const struct {
        const MapRowList* list;
        int commentColumn;
    } order[] = {{&lists.matched, kMapMatchedCommentColumn},
                 {&lists.levenshtein, kMapLevenshteinCommentColumn},
                 {&lists.unmatched1, kMapUnmatched1CommentColumn}};
    // A long name is cut between two characters, never inside a UTF-8 one.
    const std::string comment(CutAtCharacter(name, kMaxCommentLength));
    for (int number = 1; number <= 3; ++number) {
        const MapRowList& list = *order[number - 1].list;
        const int column = order[number - 1].commentColumn;
        const int row = FindRowByAddress(list, key);
        if (row < 0) {
            continue;
        }
        if (!replace) {
            char present[kCommentProbeSize];
            // A comment already present is kept, and the search goes on, since a later list may
            // hold the same address with an empty comment.
            if (list.ReadCell(list.context, row, column, present, sizeof present) != 0) {
                continue;
            }
        }
        if (list.WriteCell(list.context, row, column, comment.c_str())) {
            return number;
        }
    }
    return 0;
}

bool ParseMapSymbols(std::string_view text, const SectionSpanTable& spans, const MapLists& lists, bool replace,
                     MapImportCounts& counts) {
    // Cleared before the marker is looked for, so a false result leaves zero counts.
    counts = {};
    const std::size_t marker = FindMarker(text);
    if (marker == std::string_view::npos) {
        return false;
    }
    // Scanning starts directly behind the marker, so the first piece is the rest of the marker's
    // own line; it goes through the same layout test as the others.
    std::size_t pos = marker + kMapMarker.size();
    for (;;) {
        const std::size_t end = text.find("\r\n", pos);
        // Only CR LF ends a line here. A text with bare LF ends yields no symbols at all, the case
        // MapTextHasOnlyLfLineEnds detects.
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 2;
        std::uint32_t rva = 0;
        std::string_view name;
        // Headings, blank lines and unknown segments are passed over, not treated as errors.
        if (!ParseSymbolLine(line, spans, rva, name)) {
            continue;
        }
        char key[16];
        FormatAddressKey(rva, key);
        switch (ApplyImportedName(lists, key, name, replace)) {
            case 1: ++counts.matched; break;
            case 2: ++counts.levenshtein; break;
            case 3: ++counts.unmatched1; break;
            default: break;
        }
    }
    return true;
}

// Looks only behind the marker, as the import does. A single CR LF there is enough for false, and
// so is a text without a marker or without any LF.
bool MapTextHasOnlyLfLineEnds(std::string_view text) {
    const std::size_t marker = FindMarker(text);
    if (marker == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = text.substr(marker + kMapMarker.size());
    return rest.find('\n') != std::string_view::npos && rest.find("\r\n") == std::string_view::npos;
}

// Reads digits up to the first other character, so text after the number is ignored, unlike in
// ParseMapHex. Without any digit, as in "0x" alone, it returns false and leaves value untouched.
bool ParseLeadingHex(const char* text, std::uint32_t& value) {
    if (text == nullptr) {
        return false;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    if (HexDigit(*text) < 0) {
        return false;
    }
    // 64 bits wide, so that shifting a value already at the 32-bit limit by four cannot overflow
    // before min brings it back.
    std::uint64_t number = 0;
    for (; HexDigit(*text) >= 0; ++text) {
        // A number too large for 32 bits stays at the largest value, which lies in no section.
        number = std::min<std::uint64_t>((number << 4) | static_cast<std::uint64_t>(HexDigit(*text)), 0xFFFFFFFFu);
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

std::string WriteRemappedMap(const SectionSpanTable& spans, const MapLists& lists, bool matched, bool levenshtein,
                             MapExportCounts& counts) {
    counts = {};
    // The header is written even when neither list is chosen; the length leaves out the array's
    // NUL.
    std::string out(kMapHeader, sizeof kMapHeader - 1);
    if (matched) {
        AppendRemappedList(out, spans, lists.matched, kMapMatchedCommentColumn, kMapMatchedRva2Column, counts.matched);
    }
    if (levenshtein) {
        AppendRemappedList(out, spans, lists.levenshtein, kMapLevenshteinCommentColumn, kMapLevenshteinRva2Column,
                           counts.levenshtein);
    }
    return out;
}

std::string FormatImportSummary(const MapImportCounts& counts, bool lfOnlyLineEnds) {
    char text[160];
    // The fixed words take 68 characters and four ten-digit numbers 40 more, so 108 at most, well
    // within the buffer.
    std::snprintf(text, sizeof text, "Done:\r\n\r\nImported comments: %u\r\nMatched: %u\r\nLevenshtein: %u\r\nUnmatched1: %u",
                  counts.matched + counts.levenshtein + counts.unmatched1, counts.matched, counts.levenshtein,
                  counts.unmatched1);
    std::string summary = text;
    if (lfOnlyLineEnds) {
        summary += std::string("\r\n\r\nNote: ") + kMapLfOnlyReason + ".";
    }
    return summary;
}

std::string FormatExportSummary(const MapExportCounts& counts) {
    char text[128];
    std::snprintf(text, sizeof text, "Done:\r\n\r\nExported functions: %u\r\nMatched: %u\r\nLevenshtein: %u",
                  counts.matched + counts.levenshtein, counts.matched, counts.levenshtein);
    return text;
}

void ProposeMapFileName(const char* modulePath, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    out[0] = '\0';
    if (modulePath == nullptr) {
        return;
    }
    // The last dot counts, so "app.v2.exe" becomes "app.v2.map".
    const char* dot = std::strrchr(modulePath, '.');
    if (dot == nullptr) {
        return;
    }
    const std::size_t keep = static_cast<std::size_t>(dot - modulePath);
    // Needs room for the kept part, ".map" and the NUL: "C:\a.exe" keeps 4 characters and needs 9
    // bytes. A name that does not fit is left empty, since a cut one would point to another file.
    if (keep + 4 + 1 > size) {
        return;
    }
    std::memcpy(out, modulePath, keep);
    // Five bytes, so the NUL is copied along.
    std::memcpy(out + keep, ".map", 5);
}

MapFileReadResult ReadMapFile(const char* path, std::string& text) {
    if (path == nullptr || path[0] == '\0') {
        return MapFileReadResult::CantOpen;
    }
    switch (ReadRegularFile(path, kMapFileSizeLimit, text)) {
    case FileReadResult::kRead:
        return MapFileReadResult::Loaded;
    case FileReadResult::kNotRegular:
        return MapFileReadResult::NotRegular;
    case FileReadResult::kTooLarge:
        return MapFileReadResult::TooLarge;
    case FileReadResult::kNoMemory:
        return MapFileReadResult::NoMemory;
    // A missing and an unreadable file leave the switch and share the CantOpen below.
    case FileReadResult::kMissing:
    case FileReadResult::kUnreadable:
        break;
    }
    return MapFileReadResult::CantOpen;
}

// Null means the text was loaded and there is nothing to report.
const char* MapFileReadMessage(MapFileReadResult result) {
    switch (result) {
        case MapFileReadResult::CantOpen:
        case MapFileReadResult::NotRegular:
            return kMessageCantOpenMap;
        // A text that memory cannot hold is, for this machine, too large a file.
        case MapFileReadResult::TooLarge:
        case MapFileReadResult::NoMemory:
            return kMessageMapTooLarge;
        case MapFileReadResult::Loaded:
            break;
    }
    return nullptr;
}

// Null means the file was written; any failure gives one of two texts, depending on whether the
// target could not be put in place or its content could not be written.
const char* MapFileWriteMessage(SafeWriteResult result) {
    switch (result) {
        case SafeWriteResult::kWritten:
            break;
        // The target could not be made into the new file: it is no file, it is read-only, its folder
        // takes no new file, or it is held by another program.
        case SafeWriteResult::kNotRegular:
        case SafeWriteResult::kCantCreate:
        case SafeWriteResult::kCantReplace:
            return kMessageCantCreateMap;
        case SafeWriteResult::kCantWrite:
            return kMessageCantWriteMap;
    }
    return nullptr;
}

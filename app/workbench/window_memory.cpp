/*
 * Turns the remembered window state into keys of one section of the settings file and back.
 * Loading starts from the defaults and takes over the values that read well, so a missing or
 * damaged key costs only what depends on it. Saving gathers the entries in one array and writes
 * them at once. Both directions share the tables of column keys and mode names; the other keys are
 * spelled out in each, and the two spellings have to agree.
 */
#include "window_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A whole decimal number and nothing else, within an int.
bool ReadNumber(const char* key, int& value) {
    char text[16];
    if (ReadSetting(kWindowMemorySection, key, text, sizeof text) == 0) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it, so an old error would spoil a good
    // number. "12px" fails because `end` stops at the 'p'. `value` is set only on success, so the
    // caller's default survives a failure.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || number < -1000000 || number > 1000000) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// In the order of the list index, which also picks the layout and the row of `columnWidths`.
constexpr const char* kColumnKeys[kResultListCount] = {"columns_matched", "columns_levenshtein",
                                                       "columns_unmatched1", "columns_unmatched2"};

struct ModeName {
    ListingMode mode;
    const char* name;
};
// The first entry also serves as the name for a mode not in the table.
constexpr ModeName kModeNames[] = {
    {ListingMode::Normal, "normal"},
    {ListingMode::WithoutAddress, "without_address"},
    {ListingMode::HexBytes, "hex_bytes"},
    {ListingMode::WithoutAddressMasked, "masked"},
};

}  // namespace

std::string FormatColumnWidths(const int* widths, int count) {
    std::string text;
    for (int c = 0; c < count; ++c) {
        if (c > 0) {
            text += ',';
        }
        text += std::to_string(widths[c]);
    }
    return text;
}

// All or nothing: exactly `count` numbers from 1 to 10000 with single commas between them, or all
// widths stay 0. For three columns, "120,80" fails at the missing comma and "120,80,60,5" at the
// text left over.
void ParseColumnWidths(const char* text, int* widths, int count) {
    for (int c = 0; c < count; ++c) {
        widths[c] = 0;
    }
    // Read into a spare array first, so a fault in a later number leaves no half-set widths.
    int read[kMaxListColumns] = {};
    const char* p = text;
    for (int c = 0; c < count && c < kMaxListColumns; ++c) {
        char* end = nullptr;
        errno = 0;
        // The digit test comes first because strtol would also take leading blanks and a sign.
        // When it fails, `end` stays null and the check below gives up; this covers a null text
        // too.
        const long value = p != nullptr && *p >= '0' && *p <= '9' ? std::strtol(p, &end, 10) : 0;
        if (end == nullptr || errno != 0 || value < 1 || value > 10000) {
            return;
        }
        read[c] = static_cast<int>(value);
        p = end;
        if (c + 1 < count) {
            if (*p != ',') {
                return;
            }
            ++p;
        }
    }
    if (p == nullptr || *p != '\0') {
        return;
    }
    for (int c = 0; c < count && c < kMaxListColumns; ++c) {
        widths[c] = read[c];
    }
}

const char* ListingModeName(ListingMode mode) {
    for (const ModeName& entry : kModeNames) {
        if (entry.mode == mode) {
            return entry.name;
        }
    }
    return kModeNames[0].name;
}

// The name has to match exactly, case included; null or an unknown name gives Normal.
ListingMode ListingModeOfName(const char* name) {
    for (const ModeName& entry : kModeNames) {
        if (name != nullptr && std::string(name) == entry.name) {
            return entry.mode;
        }
    }
    return ListingMode::Normal;
}

void LoadWindowMemory(WindowMemory& memory) {
    memory = WindowMemory{};
    ReadSetting(kWindowMemorySection, "file1", memory.file1, sizeof memory.file1);
    ReadSetting(kWindowMemorySection, "file2", memory.file2, sizeof memory.file2);
    LayoutRect normal;
    // The placement counts only as a whole: all four numbers must read and both sizes be positive.
    // They go into a local first, so a partly read placement does not reach `memory`.
    memory.hasPlacement = ReadNumber("left", normal.x) && ReadNumber("top", normal.y) &&
                          ReadNumber("width", normal.width) && ReadNumber("height", normal.height) &&
                          normal.width > 0 && normal.height > 0;
    if (memory.hasPlacement) {
        memory.normal = normal;
        memory.maximized = ReadSettingSwitch(kWindowMemorySection, "maximized");
    }
    int splitter = -1;
    if (ReadNumber("splitter", splitter) && splitter >= 0) {
        memory.splitterTop = splitter;
    }
    for (int i = 0; i < kResultListCount; ++i) {
        char text[96];
        if (ReadSetting(kWindowMemorySection, kColumnKeys[i], text, sizeof text) != 0) {
            ParseColumnWidths(text, memory.columnWidths[i], GetResultListLayout(i)->column_count);
        }
    }
    char mode[32];
    if (ReadSetting(kWindowMemorySection, "listing_mode", mode, sizeof mode) != 0) {
        memory.listingMode = ListingModeOfName(mode);
    }
}

bool SaveWindowMemory(const WindowMemory& memory) {
    const auto number = [](int value) {
        char text[16];
        // The longest int, "-2147483648", takes 12 characters with its terminator.
        std::snprintf(text, sizeof text, "%d", value);
        return std::string(text);
    };
    // The entries only point to their texts, so these strings, `splitter` and `widths` are
    // declared outside the inner blocks and live until the write is done.
    const std::string left = number(memory.normal.x);
    const std::string top = number(memory.normal.y);
    const std::string width = number(memory.normal.width);
    const std::string height = number(memory.normal.height);
    // Two files and five placement keys, then the splitter and the listing mode, then one entry
    // for each list. A new key needs the array to grow with it.
    IniValue entries[7 + 2 + kResultListCount] = {
        {kWindowMemorySection, "file1", memory.file1},
        {kWindowMemorySection, "file2", memory.file2},
    };
    std::size_t count = 2;
    // A key left out here is not erased: the file keeps the value it had, as it does for the
    // splitter and the column widths below.
    if (memory.hasPlacement) {
        entries[count++] = {kWindowMemorySection, "left", left.c_str()};
        entries[count++] = {kWindowMemorySection, "top", top.c_str()};
        entries[count++] = {kWindowMemorySection, "width", width.c_str()};
        entries[count++] = {kWindowMemorySection, "height", height.c_str()};
        entries[count++] = {kWindowMemorySection, "maximized", memory.maximized ? "1" : "0"};
    }
    const std::string splitter = number(memory.splitterTop);
    if (memory.splitterTop >= 0) {
        entries[count++] = {kWindowMemorySection, "splitter", splitter.c_str()};
    }
    std::string widths[kResultListCount];
    for (int i = 0; i < kResultListCount; ++i) {
        const int columns = GetResultListLayout(i)->column_count;
        // A first width of 0 marks a list without widths. ParseColumnWidths sets either all of
        // them or none, so the first can speak for the rest.
        if (memory.columnWidths[i][0] > 0) {
            widths[i] = FormatColumnWidths(memory.columnWidths[i], columns);
            entries[count++] = {kWindowMemorySection, kColumnKeys[i], widths[i].c_str()};
        }
    }
    entries[count++] = {kWindowMemorySection, "listing_mode", ListingModeName(memory.listingMode)};
    return WriteSettings(std::span<const IniValue>(entries, count));
}

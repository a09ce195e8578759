// What the program remembers of its main window from one run to the next: the two file paths and
// the window's place, kept in a section of their own in the settings file, apart from the keys of
// the Settings dialog.
#pragma once

#include <string>

#include "layout.h"
#include "list_rows.h"
#include "listing_render.h"
#include "settings.h"

inline constexpr char kWindowMemorySection[] = "Window";

struct WindowMemory {
    char file1[kSettingsPathSize] = {};  // at most 259 characters
    char file2[kSettingsPathSize] = {};
    // The window's normal (not maximized) rectangle in screen pixels, and whether it was
    // maximized; there is no placement when none was saved or what was saved can't be read.
    bool hasPlacement = false;
    LayoutRect normal;
    bool maximized = false;
    // The splitter's top in client pixels, or -1 when none was saved.
    int splitterTop = -1;
    // Each list's column widths in pixels, 0 for a column without a saved width.
    int columnWidths[kResultListCount][kMaxListColumns] = {};
    ListingMode listingMode = ListingMode::Normal;
};

// A list's column widths as the settings file keeps them: decimal numbers separated by commas. A
// text that is not `count` numbers of 1 to 10000 pixels gives all zeros.
std::string FormatColumnWidths(const int* widths, int count);
void ParseColumnWidths(const char* text, int* widths, int count);

// The listing mode's name in the settings file: "normal", "without_address", "hex_bytes", "masked".
const char* ListingModeName(ListingMode mode);
// The mode of a name, Normal for any other text.
ListingMode ListingModeOfName(const char* name);

// Reads the memory from the settings file; missing keys read as empty paths and no placement.
void LoadWindowMemory(WindowMemory& memory);

// Saves the memory in one write of the settings file; false when that failed, the file being as it was.
bool SaveWindowMemory(const WindowMemory& memory);

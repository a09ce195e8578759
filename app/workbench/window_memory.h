// What the program remembers of its main window from one run to the next: the two file paths and
// the window's place, kept in a section of their own in the settings file, apart from the keys of
// the Settings dialog.
#pragma once

#include "layout.h"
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
};

// Reads the memory from the settings file; missing keys read as empty paths and no placement.
void LoadWindowMemory(WindowMemory& memory);

// Saves the memory in one write of the settings file; false when that failed, the file being as it was.
bool SaveWindowMemory(const WindowMemory& memory);

// The function inspection's Win32 side beyond the main window's handlers (commands.h): what the
// lower pane, the clipboard and the text compare offer to each other and to tests.
#pragma once

#include <windows.h>

#include <cstddef>

#include "workbench/list_text.h"
#include "workbench/pane_scroll.h"

struct ResultList;

// The last search, kept for the window's run and shared by the four lists.
struct FindState {
    char text[kFindTextSize] = {};
    bool caseSensitive = false;  // as the last "Find" had it; Find next searches the same way
};

// The lower pane's listing boxes: their fixed-pitch font, the window procedures they had before the
// one that scrolls them together, and where each was last seen scrolled to.
struct LowerPaneState {
    HFONT font = nullptr;
    bool ownsFont = false;  // a font of its own, not a stock one
    WNDPROC previousProc[2] = {};
    BoxScroll seen[2];
    bool following = false;  // one box is being brought to the other's place
};

struct MainWindowState;

// Gives both listing boxes the fixed-pitch font and makes them scroll together; when the window opens.
void InitLowerPane(MainWindowState& state);
// Lets the font go; once the boxes are gone.
void ReleaseLowerPane(MainWindowState& state);

// A result list seen as a table of texts.
TextTable TextTableOfList(const ResultList& list);

// Puts text on the clipboard as plain ANSI text; false when it is empty or the clipboard refuses.
bool PutTextOnClipboard(const char* text, HWND owner);

// Fills buffer with the "Temp\" folder beside the program and creates it if needed. Returns the
// path's length, or 0 when the path does not fit in size - 1 characters (and never more than
// 255) or the folder can't be made.
std::size_t GetTempDirectory(char* buffer, std::size_t size);

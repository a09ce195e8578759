// Applies the layout of the main window and installs the splitter and file-drop handlers.
#pragma once

#include <windows.h>

#include "layout.h"

// The splitter's drag and the window procedures the splitter and the file boxes had before theirs.
struct LayoutWindowState {
    bool dragging = false;
    int screenYAtPress = 0;
    int topAtPress = 0;
    WNDPROC previousSplitterProc = nullptr;
    WNDPROC previousFile1Proc = nullptr;
    WNDPROC previousFile2Proc = nullptr;
    // The top row as the template placed it, noted when the window opens.
    bool hasTopRow = false;
    TopRowInput topRow;
};

struct MainWindowState;

// Lays the main window out for a client area of width by height (0 for either: the current one).
void LayoutMainWindow(MainWindowState& state, int width, int height);
void InstallSplitterHandler(MainWindowState& state);
// Notes the top row's places as the template has them, before the first layout.
void NoteTopRow(MainWindowState& state);
void InstallFileDropHandlers(MainWindowState& state);

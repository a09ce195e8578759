// Applies the layout of the main window and installs the splitter and file-drop handlers.
#pragma once

#include <windows.h>

// Lays the main window out for a client area of width by height (0 for either: the current one).
void LayoutMainWindow(HWND hMain, int width, int height);
void InstallSplitterHandler(HWND hMain);
void InstallFileDropHandlers(HWND hMain);

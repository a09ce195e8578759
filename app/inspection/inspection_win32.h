// The function inspection's Win32 side beyond the main window's handlers (commands.h): what the
// lower pane, the clipboard and the text compare offer to each other and to tests.
#pragma once

#include <windows.h>

#include <cstddef>

#include "workbench/list_text.h"

struct ResultList;

// A result list seen as a table of texts.
TextTable TextTableOfList(const ResultList& list);

// Puts text on the clipboard as plain ANSI text; false when it is empty or the clipboard refuses.
bool PutTextOnClipboard(const char* text, HWND owner);

// Fills buffer with the "Temp\" folder beside the program and creates it if needed. Returns the
// path's length, or 0 when the path does not fit in size - 1 characters (and never more than
// 255) or the folder can't be made.
std::size_t GetTempDirectory(char* buffer, std::size_t size);

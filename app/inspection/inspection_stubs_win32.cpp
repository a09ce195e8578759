// Entry points of the function inspection, doing nothing until their real units replace this file.
#include "workbench/commands.h"

void ShowSelectedPair(int, int) {}
void StartTextCompare(HWND) {}
void CopyLine(HWND) {}
void ShowFindDialog(HWND) {}
void ShowEditCommentDialog(HWND) {}
void ShowAboutDialog(HWND) {}
void CleanTempDirectory() {}

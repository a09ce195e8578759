// The main window (dialog 101): its state, its dialog procedure, and the operations of its own.
#pragma once

#include <windows.h>

#include <atomic>

// The main window, from the moment it opens; read by the compare worker and the engine client.
extern std::atomic<HWND> g_hMainWindow;

// The lower pane's state, changed by LowerPaneCommand. g_nListingMode holds 0 Normal,
// 1 WithoutAddress, 2 HexBytes or 3 WithoutAddressMasked.
extern bool g_bLowerPaneShown;
extern int g_nListingMode;
// The list button last shown by ShowResultList (1010 to 1013), or 0 before the first switch.
extern int g_nCurrentListButton;

INT_PTR CALLBACK MainDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

void ShowResultList(int buttonId, bool forced);
bool LowerPaneCommand(int commandId);
// Lets the user pick a module file; true when the control `controlId` of `owner` now holds its path.
bool ChooseModuleFile(HWND owner, int controlId);

enum class FileDialogKind { Open, Save };
// The open (file must exist) or save (asks before overwriting) dialog owned by `owner`, starting
// from the name in `path` and leaving the chosen one there; false when it is cancelled.
bool AskFileName(HWND owner, FileDialogKind kind, const char* filter, char (&path)[MAX_PATH]);

// Runs the program's window: common controls, the modal main window, then the temporary files.
int RunProgram(HINSTANCE instance);

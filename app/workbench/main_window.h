// The main window (dialog 101): its state, its dialog procedure, and the operations of its own.
#pragma once

#include <windows.h>

#include "compare_run.h"
#include "layout_win32.h"
#include "list_rows.h"
#include "list_text.h"
#include "listing_render.h"
#include "pane_scroll.h"
#include "result_lists.h"

// The caption of the program's own message boxes.
inline constexpr char kProgramCaption[] = "VarBekEr";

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

// Everything the main window keeps while it is open, in one place: whoever runs the window owns it,
// hands it over as the dialog's parameter, and keeps it until the compare worker has ended. The
// window reaches it through MainState; the worker is given it when it starts.
struct MainWindowState {
    HWND window = nullptr;  // set when the window opens
    bool lowerPaneShown = true;
    ListingMode listingMode = ListingMode::Normal;
    // The list button last shown by ShowResultList (1010 to 1013), or 0 before the first switch.
    int currentListButton = 0;
    HMENU listMenu = nullptr;  // menu 106, the lists' context menu
    // Indexed by ResultListId: "matched", "levenshtein", "unmatched 1", "unmatched 2".
    ResultList lists[kResultListCount];
    CompareRunState compare;
    LayoutWindowState layout;
    FindState find;
    LowerPaneState lowerPane;
    // The window's last rectangle while neither maximized nor minimized, in screen pixels; what
    // the settings file remembers of its place.
    bool hasNormalRect = false;
    RECT normalRect{};
};

// The state of the main window `hMain`, or nullptr before the window has opened.
MainWindowState* MainState(HWND hMain);

// The dialog procedure of template 101; the dialog's parameter is its MainWindowState.
INT_PTR CALLBACK MainDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

void ShowResultList(MainWindowState& state, int buttonId, bool forced);
bool LowerPaneCommand(MainWindowState& state, int commandId);
// The open and save dialogs' filters: each a description and its patterns, double-NUL terminated.
inline constexpr char kModuleFilter[] =
    "Modules (*.exe;*.dll;*.sys;*.ocx;*.cpl;*.drv;*.node;*.pyd)\0*.exe;*.dll;*.sys;*.ocx;*.cpl;*.drv;*.node;*.pyd\0"
    "All files (*.*)\0*.*\0";
inline constexpr char kProgramFilter[] = "Programs (*.exe)\0*.exe\0All files (*.*)\0*.*\0";
inline constexpr char kMapFilter[] = "Map files (*.map)\0*.map\0All files (*.*)\0*.*\0";

// Lets the user pick a file with `filter` (a module file by default); true when the control
// `controlId` of `owner` now holds its path.
bool ChooseModuleFile(HWND owner, int controlId, const char* filter = kModuleFilter);

enum class FileDialogKind { Open, Save };
// The open (file must exist) or save (asks before overwriting) dialog owned by `owner`, starting
// from the name in `path` and leaving the chosen one there; false when it is cancelled.
bool AskFileName(HWND owner, FileDialogKind kind, const char* filter, char (&path)[MAX_PATH]);

// Runs the program's window: common controls, the modal main window, then the temporary files.
int RunProgram(HINSTANCE instance);

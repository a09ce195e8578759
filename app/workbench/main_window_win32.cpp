/*
 * Runs the main window as a modal dialog. RunProgram keeps the MainWindowState on its stack and
 * passes it as the dialog's parameter; WM_INITDIALOG stores that pointer in DWLP_USER, where
 * MainState finds it for later messages. MainDialogProc sends commands to OnCommand and the lists'
 * notifications to OnNotify, and both work on this one state. Paths, placement, splitter, column
 * widths and listing mode are restored as the last step of OnInitDialog and saved by
 * CloseMainWindow while the controls still exist.
 */
#include "main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include "commands.h"
#include "compare_run.h"
#include "engine_client.h"
#include "layout_win32.h"
#include "resource.h"
#include "result_lists.h"
#include "window_memory.h"

namespace {

// The list control each list button shows.
int ListOfButton(int buttonId) {
    // An id that is no list button gives 0, which ShowResultList takes as a reason to change
    // nothing.
    switch (buttonId) {
    case IDC_BUTTON_MATCHED: return IDC_LIST_MATCHED;
    case IDC_BUTTON_LEVENSHTEIN: return IDC_LIST_LEVENSHTEIN;
    case IDC_BUTTON_UNMATCHED1: return IDC_LIST_UNMATCHED1;
    case IDC_BUTTON_UNMATCHED2: return IDC_LIST_UNMATCHED2;
    default: return 0;
    }
}

bool IsResultListId(UINT_PTR id) {
    return id == IDC_LIST_MATCHED || id == IDC_LIST_LEVENSHTEIN || id == IDC_LIST_UNMATCHED1 ||
           id == IDC_LIST_UNMATCHED2;
}

int CheckedListButton(HWND hMain) {
    // Counts through the ids, so the four list buttons must keep consecutive ids from "matched" to
    // "unmatched 2"; ShowResultList relies on the same.
    for (int id = IDC_BUTTON_MATCHED; id <= IDC_BUTTON_UNMATCHED2; ++id) {
        if (IsDlgButtonChecked(hMain, id) == BST_CHECKED) {
            return id;
        }
    }
    return 0;
}

// The "Lower &Pane" menu's listing modes, in the order of their radio group.
struct ModeCommand {
    int command;
    ListingMode mode;
};
// A new mode needs its entry here and a command id between IDM_MODE_NORMAL and
// IDM_MODE_WITHOUT_ADDRESS_MASKED, because CheckMenuRadioItem clears the old mark only within that
// range.
constexpr ModeCommand kModeCommands[] = {
    {IDM_MODE_NORMAL, ListingMode::Normal},
    {IDM_MODE_WITHOUT_ADDRESS, ListingMode::WithoutAddress},
    {IDM_MODE_HEX_BYTES, ListingMode::HexBytes},
    {IDM_MODE_WITHOUT_ADDRESS_MASKED, ListingMode::WithoutAddressMasked},
};

void SetListingMode(MainWindowState& state, ListingMode mode) {
    state.listingMode = mode;
    // Submenus count from 0, so 1 is the second one on the menu bar; moving the menus in the
    // template breaks this lookup. The mode itself is kept even when there is no such menu.
    if (HMENU pane = GetSubMenu(GetMenu(state.window), 1)) {
        for (const ModeCommand& entry : kModeCommands) {
            if (entry.mode == mode) {
                CheckMenuRadioItem(pane, IDM_MODE_NORMAL, IDM_MODE_WITHOUT_ADDRESS_MASKED,
                                   static_cast<UINT>(entry.command), MF_BYCOMMAND);
            }
        }
    }
}

void ClearListingBoxes(HWND hMain) {
    SetDlgItemTextA(hMain, IDC_LISTING_LEFT, "");
    SetDlgItemTextA(hMain, IDC_LISTING_RIGHT, "");
}

// Turns edges into a place and a size: left 10 and right 110 become x 10 and width 100.
LayoutRect RectOf(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// A child's rectangle in its parent's client coordinates.
LayoutRect RectOf(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // The RECT is passed as two points, its top left and its bottom right corner, and both are
    // moved from screen to client coordinates.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return RectOf(r);
}

// Notes the window's rectangle while it is neither maximized nor minimized.
void NoteNormalRect(MainWindowState& state) {
    if (!IsZoomed(state.window) && !IsIconic(state.window)) {
        GetWindowRect(state.window, &state.normalRect);
        state.hasNormalRect = true;
    }
}

// The splitter's place and the lists' column widths (the comment column takes what the others
// leave, as always); the next layout moves a splitter that no longer fits.
void RestoreListsAndSplitter(MainWindowState& state, const WindowMemory& memory) {
    // A negative top leaves the splitter where the template has it. The value is in client
    // coordinates, as SaveWindowMemoryOf took it, which is what SetWindowPos expects for a child
    // window.
    if (memory.splitterTop >= 0) {
        SetWindowPos(GetDlgItem(state.window, IDC_SPLITTER), nullptr, kLayoutMargin, memory.splitterTop, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (int i = 0; i < kResultListCount; ++i) {
        ResultList& list = state.lists[i];
        // The first column's width stands for the whole list: zero or less there means the list
        // keeps the widths it has.
        if (memory.columnWidths[i][0] <= 0) {
            continue;
        }
        for (int c = 0; c < list.columnCount; ++c) {
            if (c != GetResultListLayout(i)->comment_column) {
                SendMessageA(list.hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c),
                             MAKELPARAM(memory.columnWidths[i][c], 0));
            }
        }
    }
    LayoutMainWindow(state, 0, 0);
    // Comes last because the comment column depends on the other columns' widths, set above, and
    // on the window having been laid out.
    for (ResultList& list : state.lists) {
        FitCommentColumn(list);
    }
}

void RestorePlacement(MainWindowState& state, const WindowMemory& memory);

// The file paths and the window's place as the last run left them, its place brought into the work
// area of the monitor nearest to it.
void RestoreWindowMemory(MainWindowState& state) {
    WindowMemory memory;
    LoadWindowMemory(memory);
    // An empty path leaves the box as it is.
    if (memory.file1[0] != '\0') {
        SetDlgItemTextA(state.window, IDC_FILE1, memory.file1);
    }
    if (memory.file2[0] != '\0') {
        SetDlgItemTextA(state.window, IDC_FILE2, memory.file2);
    }
    SetListingMode(state, memory.listingMode);
    RestorePlacement(state, memory);
    // After the placement: a splitter saved low in a tall window would not fit the template's.
    RestoreListsAndSplitter(state, memory);
}

void RestorePlacement(MainWindowState& state, const WindowMemory& memory) {
    if (!memory.hasPlacement) {
        return;
    }
    // The memory holds a place and a size while RECT wants edges: x 100 with width 800 gives right
    // 900.
    const RECT saved{memory.normal.x, memory.normal.y, memory.normal.x + memory.normal.width,
                     memory.normal.y + memory.normal.height};
    MONITORINFO monitor{};
    // GetMonitorInfoA fails unless cbSize is filled in beforehand.
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoA(MonitorFromRect(&saved, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return;
    }
    const LayoutRect place = ClampToWorkArea(memory.normal, RectOf(monitor.rcWork));
    SetWindowPos(state.window, nullptr, place.x, place.y, place.width, place.height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Noted before maximizing, since NoteNormalRect skips a maximized window. Closing it while
    // still maximized then saves this place again.
    state.normalRect = RECT{place.x, place.y, place.x + place.width, place.y + place.height};
    state.hasNormalRect = true;
    // Maximized only after it has been placed, so that restoring the window brings it back to that
    // place.
    if (memory.maximized) {
        ShowWindow(state.window, SW_SHOWMAXIMIZED);
    }
}

// Remembers the file paths and the window's place for the next run. A failure is not said: the
// window is closing, and there is nothing to ask the user then.
void SaveWindowMemoryOf(MainWindowState& state) {
    WindowMemory memory;
    GetDlgItemTextA(state.window, IDC_FILE1, memory.file1, sizeof memory.file1);
    GetDlgItemTextA(state.window, IDC_FILE2, memory.file2, sizeof memory.file2);
    // Takes the latest rectangle if the window is in its normal state; otherwise the one noted
    // earlier stays and is saved.
    NoteNormalRect(state);
    memory.hasPlacement = state.hasNormalRect;
    memory.normal = RectOf(state.normalRect);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    memory.splitterTop = RectOf(state.window, GetDlgItem(state.window, IDC_SPLITTER)).y;
    for (int i = 0; i < kResultListCount; ++i) {
        for (int c = 0; c < state.lists[i].columnCount; ++c) {
            memory.columnWidths[i][c] = static_cast<int>(
                SendMessageA(state.lists[i].hwnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        }
    }
    memory.listingMode = state.listingMode;
    // A minimized window is not zoomed even if it was maximized before, so the placement's flag
    // has to tell. Both cases are saved as maximized.
    memory.maximized = IsZoomed(state.window) ||
                       (IsIconic(state.window) && GetWindowPlacement(state.window, &placement) &&
                        (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
    SaveWindowMemory(memory);
}

void CloseMainWindow(MainWindowState& state) {
    // Must come before EndDialog, as it reads the paths, the splitter and the columns from the
    // live controls.
    SaveWindowMemoryOf(state);
    EndDialog(state.window, 0);
}

void OnInitDialog(MainWindowState& state, HWND hDlg) {
    // Set first, because the steps below reach the window through state.window. The lists are set
    // up before RestoreWindowMemory, which sends column widths to their handles.
    state.window = hDlg;
    state.lowerPaneShown = true;
    state.listingMode = ListingMode::Normal;
    state.currentListButton = 0;
    InstallFileDropHandlers(state);
    CheckDlgButton(hDlg, IDC_BUTTON_MATCHED, BST_CHECKED);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_VARBEKER))) {
        SendMessageA(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SetClassLongPtrA(hDlg, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    }
    InstallSplitterHandler(state);
    NoteTopRow(state);
    InitLowerPane(state);
    InitResultLists(state);
    LayoutMainWindow(state, 0, 0);
    if (HMENU pane = GetSubMenu(GetMenu(hDlg), 1)) {
        CheckMenuRadioItem(pane, IDM_MODE_NORMAL, IDM_MODE_WITHOUT_ADDRESS_MASKED, IDM_MODE_NORMAL, MF_BYCOMMAND);
    }
    // Loaded once and attached to no window, so Windows does not free it with the dialog;
    // WM_DESTROY destroys it and sets it back to nullptr.
    if (state.listMenu == nullptr) {
        state.listMenu = LoadMenuA(instance, MAKEINTRESOURCEA(IDR_LISTMENU));
    }
    NoteNormalRect(state);
    RestoreWindowMemory(state);
}

void OnCommand(MainWindowState& state, HWND hDlg, int id) {
    switch (id) {
    case IDC_CHOOSE_FILE1: ChooseModuleFile(hDlg, IDC_FILE1); break;
    case IDC_CHOOSE_FILE2: ChooseModuleFile(hDlg, IDC_FILE2); break;
    case IDC_COMPARE: StartCompare(state); break;
    case IDC_BUTTON_MATCHED:
    case IDC_BUTTON_LEVENSHTEIN:
    case IDC_BUTTON_UNMATCHED1:
    case IDC_BUTTON_UNMATCHED2:
        // Unforced, so pressing the button of the list already shown neither switches lists nor
        // reloads the listings.
        ShowResultList(state, id, false);
        LayoutMainWindow(state, 0, 0);
        break;
    case IDC_TEXT_COMPARE: StartTextCompare(hDlg); break;
    case IDC_CLOSE:
    case IDM_EXIT: CloseMainWindow(state); break;
    case IDC_ABOUT: ShowAboutDialog(hDlg); break;
    case IDM_SHOW_LOWER_PANE:
    case IDM_MODE_NORMAL:
    case IDM_MODE_WITHOUT_ADDRESS:
    case IDM_MODE_HEX_BYTES:
    case IDM_MODE_WITHOUT_ADDRESS_MASKED:
        if (LowerPaneCommand(state, id)) {
            LayoutMainWindow(state, 0, 0);
        }
        break;
    case IDM_IMPORT_MAP: ImportMapFile(hDlg); break;
    case IDM_EXPORT_MAP: ExportMapFile(hDlg); break;
    case IDM_SETTINGS: SettingsDialog(hDlg); break;
    case IDM_COPY_LINE: CopyLine(hDlg); break;
    case IDM_FIND: ShowFindDialog(hDlg); break;
    case IDM_FIND_NEXT: FindNext(hDlg); break;
    case IDM_EDIT_COMMENT: ShowEditCommentDialog(hDlg); break;
    default:
        // Escape's cancel command and Enter's OK command end up here: neither closes the window.
        break;
    }
}

void OnNotify(MainWindowState& state, HWND hDlg, NMHDR* header) {
    if (!IsResultListId(header->idFrom)) {
        return;
    }
    const int listId = static_cast<int>(header->idFrom);
    switch (header->code) {
    case LVN_GETDISPINFOA:
    case LVN_GETDISPINFOW:
        if (const ResultList* list = FindResultList(state, listId)) {
            AnswerDisplayInfo(*list, header);
        }
        break;
    case LVN_GETINFOTIPA:
    case LVN_GETINFOTIPW:
        if (const ResultList* list = FindResultList(state, listId)) {
            AnswerInfoTip(*list, header);
        }
        break;
    case LVN_ODFINDITEMA:
    case LVN_ODFINDITEMW:
        if (const ResultList* list = FindResultList(state, listId)) {
            // A dialog procedure's own return value only says whether it handled the message; the
            // list view gets its answer through DWLP_MSGRESULT.
            SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, AnswerFindItem(*list, header));
        }
        break;
    case LVN_COLUMNCLICK:
        if (ResultList* list = FindResultList(state, listId)) {
            list->SortByColumn(reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
        }
        break;
    case LVN_KEYDOWN: {
        const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
        // GetKeyState is negative while a key is held down. With Ctrl down F3 is ignored, and with
        // Shift down it does not search either.
        if (GetKeyState(VK_CONTROL) < 0) {
            if (key->wVKey == 0x43) {
                CopyLine(hDlg);
            } else if (key->wVKey == 0x46) {
                ShowFindDialog(hDlg);
            }
        } else if (key->wVKey == VK_F3 && GetKeyState(VK_SHIFT) >= 0) {
            FindNext(hDlg);
        }
        break;
    }
    case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        // Moving the selection also notifies for the row that loses it; only a new state with the
        // selected bit loads a pair into the lower pane.
        if ((change->uNewState & LVIS_SELECTED) != 0) {
            ShowSelectedPair(hDlg, listId, change->iItem);
        }
        break;
    }
    case NM_RCLICK:
        if (state.listMenu != nullptr) {
            // TrackPopupMenu wants screen coordinates, which GetCursorPos gives. The chosen item
            // comes back to the dialog as WM_COMMAND and so runs through OnCommand.
            POINT at{};
            GetCursorPos(&at);
            TrackPopupMenu(GetSubMenu(state.listMenu, 0), TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, hDlg, nullptr);
        }
        break;
    case NM_DBLCLK: ShowEditCommentDialog(hDlg); break;
    default: break;
    }
}

}  // namespace

MainWindowState* MainState(HWND hMain) {
    return reinterpret_cast<MainWindowState*>(GetWindowLongPtrA(hMain, DWLP_USER));
}

INT_PTR CALLBACK MainDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* state = reinterpret_cast<MainWindowState*>(lParam);
        // Stored before OnInitDialog, because moving and sizing the window there sends messages
        // back into this procedure, and they need the state.
        SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        if (state != nullptr) {
            OnInitDialog(*state, hDlg);
        }
        return TRUE;
    }
    MainWindowState* state = MainState(hDlg);
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
    // get the default handling.
    if (state == nullptr) {
        return FALSE;
    }
    switch (message) {
    case WM_COMMAND:
        OnCommand(*state, hDlg, LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY:
        // Only some notifications answer; the others must not pass on an earlier answer.
        SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, 0);
        OnNotify(*state, hDlg, reinterpret_cast<NMHDR*>(lParam));
        return TRUE;
    case WM_SIZE:
        // Minimizing reports a size of 0 by 0, which LayoutMainWindow takes as a request for the
        // current client area.
        LayoutMainWindow(*state, LOWORD(lParam), HIWORD(lParam));
        NoteNormalRect(*state);
        return TRUE;
    case WM_TIMER:
        if (wParam == kProgressTimerId) {
            ProgressTimerTick(*state);
        }
        return TRUE;
    case WM_CLOSE:
        CloseMainWindow(*state);
        return TRUE;
    case WM_MOVE:
        NoteNormalRect(*state);
        // FALSE leaves the message to the default handling as well; here it is only observed.
        return FALSE;
    case WM_DESTROY:
        if (state->listMenu != nullptr) {
            DestroyMenu(state->listMenu);
            state->listMenu = nullptr;
        }
        return FALSE;
    case WM_NCDESTROY:
        // The boxes are gone by now, and their font with them may go.
        ReleaseLowerPane(*state);
        return FALSE;
    case kClearListsMessage:
    case kFillBeginMessage:
        // A dialog procedure's answer to a sent message goes through DWLP_MSGRESULT.
        SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, OnFillMessage(*state, message, lParam));
        return TRUE;
    default:
        return FALSE;
    }
}

void ShowResultList(MainWindowState& state, int buttonId, bool forced) {
    // LowerPaneCommand passes forced to reload the listings of the list already shown, for which
    // this test would otherwise return early.
    if (!forced && buttonId == state.currentListButton) {
        return;
    }
    const int shownList = ListOfButton(buttonId);
    if (shownList == 0) {
        return;
    }
    state.currentListButton = buttonId;
    const HWND hMain = state.window;
    for (int button = IDC_BUTTON_MATCHED; button <= IDC_BUTTON_UNMATCHED2; ++button) {
        const int list = ListOfButton(button);
        ShowWindow(GetDlgItem(hMain, list), list == shownList ? SW_SHOW : SW_HIDE);
    }
    const bool pairs = buttonId == IDC_BUTTON_MATCHED || buttonId == IDC_BUTTON_LEVENSHTEIN;
    // Text compare is offered only for the two lists that hold pairs, and only while the lower
    // pane is shown.
    ShowWindow(GetDlgItem(hMain, IDC_TEXT_COMPARE), pairs && state.lowerPaneShown ? SW_SHOW : SW_HIDE);
    const ResultList* list = FindResultList(state, shownList);
    // Each list keeps its own focused row while hidden, so switching back shows that row's
    // listings again. Without a focused row the boxes are emptied rather than left with the other
    // list's text.
    const int focused = list != nullptr ? list->FocusedItem() : -1;
    if (focused >= 0) {
        ShowSelectedPair(hMain, shownList, focused);
    } else {
        ClearListingBoxes(hMain);
    }
}

bool LowerPaneCommand(MainWindowState& state, int commandId) {
    const HWND hMain = state.window;
    const HMENU pane = GetSubMenu(GetMenu(hMain), 1);
    if (pane == nullptr) {
        return false;
    }
    if (commandId == IDM_SHOW_LOWER_PANE) {
        // The menu's check mark is the switch: its old state is read, turned over, and copied to
        // lowerPaneShown.
        const bool checked = (GetMenuState(pane, IDM_SHOW_LOWER_PANE, MF_BYCOMMAND) & MF_CHECKED) != 0;
        CheckMenuItem(pane, IDM_SHOW_LOWER_PANE, MF_BYCOMMAND | (checked ? MF_UNCHECKED : MF_CHECKED));
        state.lowerPaneShown = !checked;
        ShowWindow(GetDlgItem(hMain, IDC_TEXT_COMPARE), state.lowerPaneShown ? SW_SHOW : SW_HIDE);
    }
    // Mode and first visible line are read before SetListingMode overwrites the one and
    // ShowResultList reloads the boxes; KeepListingPlace needs both as they were.
    const ListingMode before = state.listingMode;
    const auto firstLine =
        static_cast<int>(SendDlgItemMessageA(hMain, IDC_LISTING_LEFT, EM_GETFIRSTVISIBLELINE, 0, 0));
    // The show command matches no entry, so it leaves the mode unchanged.
    for (const ModeCommand& entry : kModeCommands) {
        if (entry.command == commandId) {
            SetListingMode(state, entry.mode);
        }
    }
    // With the pane hidden, the new mode is only remembered; showing the pane again reloads the
    // listings in it. For an unmatched list this call also hides the Text compare button shown
    // above.
    if (state.lowerPaneShown) {
        if (const int button = CheckedListButton(hMain)) {
            ShowResultList(state, button, true);
            KeepListingPlace(state, before, firstLine);
        }
    }
    return true;
}

bool AskFileName(HWND owner, FileDialogKind kind, const char* filter, char (&path)[MAX_PATH]) {
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    // Serves both ways: the dialog starts from the name in it and writes the choice back, so it
    // must hold a terminated string on entry.
    dialog.lpstrFile = path;
    dialog.nMaxFile = MAX_PATH;
    if (kind == FileDialogKind::Save) {
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
        return GetSaveFileNameA(&dialog) != FALSE;
    }
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&dialog) != FALSE;
}

bool ChooseModuleFile(HWND owner, int controlId, const char* filter) {
    char path[MAX_PATH] = {};
    // Cancelling leaves the control's old path untouched.
    if (!AskFileName(owner, FileDialogKind::Open, filter, path)) {
        return false;
    }
    SetDlgItemTextA(owner, controlId, path);
    return true;
}

int RunProgram(HINSTANCE instance) {
    InitCommonControls();
    MainWindowState state;
    // Returns only after EndDialog. The state lives in this stack frame, so the function must not
    // return while the worker may still use it.
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, reinterpret_cast<LPARAM>(&state));
    // The window may close during a run; the engine is released only once the worker has left it.
    WaitForCompareWorker(state);
    CleanTempDirectory();
    g_VarBek.Release();
    return 0;
}

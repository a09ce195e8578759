#include "main_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include "commands.h"
#include "compare_run.h"
#include "engine_client.h"
#include "layout_win32.h"
#include "resource.h"
#include "result_lists.h"

std::atomic<HWND> g_hMainWindow{nullptr};
bool g_bLowerPaneShown = true;
int g_nListingMode = 0;
int g_nCurrentListButton = 0;

namespace {

HMENU g_hListMenu = nullptr;

// The list control each list button shows.
int ListOfButton(int buttonId) {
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
    for (int id = IDC_BUTTON_MATCHED; id <= IDC_BUTTON_UNMATCHED2; ++id) {
        if (IsDlgButtonChecked(hMain, id) == BST_CHECKED) {
            return id;
        }
    }
    return 0;
}

void ClearListingBoxes(HWND hMain) {
    SetDlgItemTextA(hMain, IDC_LISTING_LEFT, "");
    SetDlgItemTextA(hMain, IDC_LISTING_RIGHT, "");
}

void OnInitDialog(HWND hDlg) {
    g_hMainWindow = hDlg;
    g_bLowerPaneShown = true;
    g_nListingMode = 0;
    g_nCurrentListButton = 0;
    InstallFileDropHandlers(hDlg);
    CheckDlgButton(hDlg, IDC_BUTTON_MATCHED, BST_CHECKED);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_VARBEKER))) {
        SendMessageA(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SetClassLongPtrA(hDlg, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    }
    InstallSplitterHandler(hDlg);
    InitResultLists(hDlg);
    LayoutMainWindow(hDlg, 0, 0);
    if (HMENU pane = GetSubMenu(GetMenu(hDlg), 1)) {
        CheckMenuRadioItem(pane, IDM_MODE_NORMAL, IDM_MODE_WITHOUT_ADDRESS_MASKED, IDM_MODE_NORMAL, MF_BYCOMMAND);
    }
    if (g_hListMenu == nullptr) {
        g_hListMenu = LoadMenuA(instance, MAKEINTRESOURCEA(IDR_LISTMENU));
    }
}

void OnCommand(HWND hDlg, int id) {
    switch (id) {
    case IDC_CHOOSE_FILE1: ChooseModuleFile(hDlg, IDC_FILE1); break;
    case IDC_CHOOSE_FILE2: ChooseModuleFile(hDlg, IDC_FILE2); break;
    case IDC_COMPARE: StartCompare(hDlg); break;
    case IDC_BUTTON_MATCHED:
    case IDC_BUTTON_LEVENSHTEIN:
    case IDC_BUTTON_UNMATCHED1:
    case IDC_BUTTON_UNMATCHED2:
        ShowResultList(id, false);
        LayoutMainWindow(hDlg, 0, 0);
        break;
    case IDC_TEXT_COMPARE: StartTextCompare(hDlg); break;
    case IDC_CLOSE:
    case IDM_EXIT: EndDialog(hDlg, 0); break;
    case IDC_ABOUT: ShowAboutDialog(hDlg); break;
    case IDM_SHOW_LOWER_PANE:
    case IDM_MODE_NORMAL:
    case IDM_MODE_WITHOUT_ADDRESS:
    case IDM_MODE_HEX_BYTES:
    case IDM_MODE_WITHOUT_ADDRESS_MASKED:
        if (LowerPaneCommand(id)) {
            LayoutMainWindow(hDlg, 0, 0);
        }
        break;
    case IDM_IMPORT_MAP: ImportMapFile(hDlg); break;
    case IDM_EXPORT_MAP: ExportMapFile(hDlg); break;
    case IDM_SETTINGS: SettingsDialog(hDlg); break;
    case IDM_COPY_LINE: CopyLine(hDlg); break;
    case IDM_FIND: ShowFindDialog(hDlg); break;
    case IDM_EDIT_COMMENT: ShowEditCommentDialog(hDlg); break;
    default:
        // Escape's cancel command and Enter's OK command end up here: neither closes the window.
        break;
    }
}

void OnNotify(HWND hDlg, const NMHDR* header) {
    if (!IsResultListId(header->idFrom)) {
        return;
    }
    const int listId = static_cast<int>(header->idFrom);
    switch (header->code) {
    case LVN_KEYDOWN: {
        const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(header);
        if (GetKeyState(VK_CONTROL) < 0) {
            if (key->wVKey == 0x43) {
                CopyLine(hDlg);
            } else if (key->wVKey == 0x46) {
                ShowFindDialog(hDlg);
            }
        }
        break;
    }
    case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        if ((change->uNewState & LVIS_SELECTED) != 0) {
            ShowSelectedPair(listId, change->iItem);
        }
        break;
    }
    case NM_RCLICK:
        if (g_hListMenu != nullptr) {
            POINT at{};
            GetCursorPos(&at);
            TrackPopupMenu(GetSubMenu(g_hListMenu, 0), TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x, at.y, 0, hDlg, nullptr);
        }
        break;
    case NM_DBLCLK: ShowEditCommentDialog(hDlg); break;
    default: break;
    }
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(hDlg);
        return TRUE;
    case WM_COMMAND:
        OnCommand(hDlg, LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY:
        OnNotify(hDlg, reinterpret_cast<const NMHDR*>(lParam));
        return TRUE;
    case WM_SIZE:
        LayoutMainWindow(hDlg, LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == kProgressTimerId) {
            ProgressTimerTick(hDlg);
        }
        return TRUE;
    case WM_CLOSE:
        EndDialog(hDlg, 0);
        return TRUE;
    case kAddRowsMessage:
        AddResultRows(lParam);
        return TRUE;
    default:
        return FALSE;
    }
}

void ShowResultList(int buttonId, bool forced) {
    if (!forced && buttonId == g_nCurrentListButton) {
        return;
    }
    const int shownList = ListOfButton(buttonId);
    if (shownList == 0) {
        return;
    }
    g_nCurrentListButton = buttonId;
    const HWND hMain = g_hMainWindow.load();
    for (int button = IDC_BUTTON_MATCHED; button <= IDC_BUTTON_UNMATCHED2; ++button) {
        const int list = ListOfButton(button);
        ShowWindow(GetDlgItem(hMain, list), list == shownList ? SW_SHOW : SW_HIDE);
    }
    const bool pairs = buttonId == IDC_BUTTON_MATCHED || buttonId == IDC_BUTTON_LEVENSHTEIN;
    ShowWindow(GetDlgItem(hMain, IDC_TEXT_COMPARE), pairs && g_bLowerPaneShown ? SW_SHOW : SW_HIDE);
    const ResultList* list = FindResultList(shownList);
    const int focused = list != nullptr ? list->FocusedItem() : -1;
    if (focused >= 0) {
        ShowSelectedPair(shownList, focused);
    } else {
        ClearListingBoxes(hMain);
    }
}

bool LowerPaneCommand(int commandId) {
    const HWND hMain = g_hMainWindow.load();
    const HMENU pane = GetSubMenu(GetMenu(hMain), 1);
    if (pane == nullptr) {
        return false;
    }
    if (commandId == IDM_SHOW_LOWER_PANE) {
        const bool checked = (GetMenuState(pane, IDM_SHOW_LOWER_PANE, MF_BYCOMMAND) & MF_CHECKED) != 0;
        CheckMenuItem(pane, IDM_SHOW_LOWER_PANE, MF_BYCOMMAND | (checked ? MF_UNCHECKED : MF_CHECKED));
        g_bLowerPaneShown = !checked;
        ShowWindow(GetDlgItem(hMain, IDC_TEXT_COMPARE), g_bLowerPaneShown ? SW_SHOW : SW_HIDE);
    } else {
        int mode = -1;
        switch (commandId) {
        case IDM_MODE_NORMAL: mode = 0; break;
        case IDM_MODE_WITHOUT_ADDRESS: mode = 1; break;
        case IDM_MODE_HEX_BYTES: mode = 2; break;
        case IDM_MODE_WITHOUT_ADDRESS_MASKED: mode = 3; break;
        default: break;
        }
        if (mode >= 0) {
            g_nListingMode = mode;
            CheckMenuRadioItem(pane, IDM_MODE_NORMAL, IDM_MODE_WITHOUT_ADDRESS_MASKED, static_cast<UINT>(commandId),
                               MF_BYCOMMAND);
        }
    }
    if (g_bLowerPaneShown) {
        if (const int button = CheckedListButton(hMain)) {
            ShowResultList(button, true);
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
    dialog.lpstrFile = path;
    dialog.nMaxFile = MAX_PATH;
    if (kind == FileDialogKind::Save) {
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
        return GetSaveFileNameA(&dialog) != FALSE;
    }
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&dialog) != FALSE;
}

bool ChooseModuleFile(HWND owner, int controlId) {
    char path[MAX_PATH] = {};
    if (!AskFileName(owner, FileDialogKind::Open, "Modules (*.exe,*.dll)\0*.exe;*.dll\0All files(*.*)\0*.*\0", path)) {
        return false;
    }
    SetDlgItemTextA(owner, controlId, path);
    return true;
}

int RunProgram(HINSTANCE instance) {
    InitCommonControls();
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
    // The window may close during a run; the engine is released only once the worker has left it.
    WaitForCompareWorker();
    CleanTempDirectory();
    g_VarBek.Release();
    return 0;
}

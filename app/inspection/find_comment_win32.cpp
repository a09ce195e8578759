/*
 * Works on the current row of the visible result list: finds text in it, edits its comment and
 * copies it to the clipboard. Each command takes the window's state, asks for the current list and
 * item, and gives up when there is none. The two dialogs receive a CurrentItem from their caller's
 * stack and keep its pointer in DWLP_USER. The search text and case switch live in the main
 * window's state, which is how a repeated search can run without the dialog.
 */
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "inspection/inspection_win32.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

constexpr char kTextNotFound[] = "Text not found";

// Matches the cell reader that TextTable expects, with the list passed as an untyped pointer. A
// cell that can't be read becomes an empty text, so the table's users do not see what the buffer
// held before.
void ReadListCell(const void* source, int row, int column, char* buffer, std::size_t size) {
    if (!static_cast<const ResultList*>(source)->GetCellText(row, column, buffer, size) && size > 0) {
        buffer[0] = '\0';
    }
}

// The comment sits in a different column in the Levenshtein list, so reading and writing must both
// ask here for the column.
int CommentColumn(int listId) {
    return listId == IDC_LIST_LEVENSHTEIN ? kLevenshteinCommentColumn : kMatchedCommentColumn;
}

// The visible list and its current item, as the Find and Edit Comment dialogs remember them.
struct CurrentItem {
    MainWindowState* state = nullptr;
    ResultList* list = nullptr;
    int listId = 0;
    int item = -1;
};

// Needs current.state set beforehand. A missing list or a negative item gives false, and list and
// item must then not be used.
bool TakeCurrentItem(CurrentItem& current) {
    current.item = GetCurrentItem(*current.state, &current.listId);
    current.list = FindResultList(*current.state, current.listId);
    return current.list != nullptr && current.item >= 0;
}

// Makes the found row the list's only selected and the focused one, in view; its selection shows
// its function in the lower pane.
void SelectFoundItem(HWND listView, int found) {
    // Index -1 addresses all rows. The clearing has to come first, or it would take the selection
    // from the found row again.
    ListView_SetItemState(listView, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(listView, found, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    ListView_EnsureVisible(listView, found, FALSE);
}

INT_PTR CALLBACK FindDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    // This is null until WM_INITDIALOG stores the pointer, and Windows sends some messages before
    // that, so only the later command cases may use it.
    auto* current = reinterpret_cast<CurrentItem*>(GetWindowLongPtrA(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        current = reinterpret_cast<CurrentItem*>(lParam);
        SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        if (!TakeCurrentItem(*current)) {
            // Ending the dialog during WM_INITDIALOG destroys it before it is ever shown, so
            // without a current row the user sees nothing.
            EndDialog(hDlg, 0);
            return TRUE;
        }
        // Clears every button whose id lies from the first to the second and checks the third, so
        // the resource ids of this group must stay in one run.
        CheckRadioButton(hDlg, IDC_FIND_FROM_SELECTION, IDC_FIND_FROM_START, IDC_FIND_FROM_SELECTION);
        const HWND edit = GetDlgItem(hDlg, IDC_FIND_TEXT);
        // The limit excludes the terminator, so typed text fits the search buffer uncut.
        SendMessageA(edit, EM_LIMITTEXT, kFindTextSize - 1, 0);
        SetWindowTextA(edit, current->state->find.text);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
        // FALSE tells the dialog manager to leave the focus where SetFocus put it; TRUE would move
        // it to the default control.
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            // The text and the case switch are stored before the search runs, so FindNext repeats
            // them even when this search finds nothing or the dialog is later cancelled.
            FindState& find = current->state->find;
            GetDlgItemTextA(hDlg, IDC_FIND_TEXT, find.text, sizeof(find.text));
            if (find.text[0] == '\0') {
                return TRUE;
            }
            find.caseSensitive = IsDlgButtonChecked(hDlg, IDC_FIND_CASE_SENSITIVE) == BST_CHECKED;
            // The row index was taken when the dialog opened. Without the "from selection" button
            // the start is -1, which lies before the first row.
            const int start = IsDlgButtonChecked(hDlg, IDC_FIND_FROM_SELECTION) == BST_CHECKED ? current->item : -1;
            const int found = FindInResultList(TextTableOfList(*current->list), start, find.caseSensitive, find.text);
            if (found < 0) {
                MessageBoxA(hDlg, kTextNotFound, kProgramCaption, MB_OK);
                return TRUE;
            }
            SelectFoundItem(current->list->hwnd, found);
            EndDialog(hDlg, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK CommentDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* current = reinterpret_cast<CurrentItem*>(GetWindowLongPtrA(hDlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        current = reinterpret_cast<CurrentItem*>(lParam);
        SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        if (!TakeCurrentItem(*current)) {
            EndDialog(hDlg, 0);
            return TRUE;
        }
        char comment[kCommentSize] = {};
        // The present comment is offered fully selected, so typing replaces it and an unchanged OK
        // writes the same text back.
        ReadListCell(current->list, current->item, CommentColumn(current->listId), comment, sizeof(comment));
        const HWND edit = GetDlgItem(hDlg, IDC_COMMENT_TEXT);
        SetWindowTextA(edit, comment);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            char comment[kCommentSize] = {};
            GetDlgItemTextA(hDlg, IDC_COMMENT_TEXT, comment, sizeof(comment));
            current->list->SetSubItemText(current->item, CommentColumn(current->listId), comment);
            EndDialog(hDlg, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

}  // namespace

TextTable TextTableOfList(const ResultList& list) {
    // The table holds a pointer to the list, not a copy, so it must not be used after the list is
    // gone.
    return TextTable{list.Count(), list.columnCount, ReadListCell, &list};
}

bool PutTextOnClipboard(const char* text, HWND owner) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    if (!OpenClipboard(owner)) {
        return false;
    }
    EmptyClipboard();
    // The terminator is counted in because CF_TEXT data must end with a null character.
    const std::size_t size = std::strlen(text) + 1;
    // The clipboard takes only movable global memory, which has to be locked to get an address for
    // the copy and unlocked before it is handed over.
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
    if (bytes == nullptr) {
        if (block != nullptr) {
            GlobalFree(block);
        }
        CloseClipboard();
        return false;
    }
    std::memcpy(bytes, text, size);
    GlobalUnlock(block);
    // On success the system owns the block and it must not be freed here; on failure it still
    // belongs to this function.
    const bool taken = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!taken) {
        GlobalFree(block);
    }
    CloseClipboard();
    return taken;
}

void CopyLine(HWND hMain) {
    CurrentItem current;
    current.state = MainState(hMain);
    if (!TakeCurrentItem(current)) {
        return;
    }
    char line[kCopyLineSize];
    BuildCopyLine(TextTableOfList(*current.list), current.item, line);
    PutTextOnClipboard(line, current.list->hwnd);
}

void ShowFindDialog(HWND hMain) {
    CurrentItem current;
    current.state = MainState(hMain);
    // DialogBoxParamA returns only after the dialog has ended, so the pointer to the local
    // CurrentItem stays valid for the dialog's whole life.
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_FIND), hMain, FindDialogProc,
                    reinterpret_cast<LPARAM>(&current));
}

void FindNext(HWND hMain) {
    MainWindowState& state = *MainState(hMain);
    if (state.find.text[0] == '\0') {
        // Nothing was searched yet: the search starts with its dialog.
        ShowFindDialog(hMain);
        return;
    }
    int listId = 0;
    const int focused = GetCurrentItem(state, &listId);
    ResultList* list = FindResultList(state, listId);
    if (list == nullptr) {
        return;
    }
    // The search starts from the row that is current now, not from the last hit, so moving the
    // selection by hand also moves the starting point.
    const int found = FindNextInResultList(TextTableOfList(*list), focused, state.find.caseSensitive, state.find.text);
    if (found < 0) {
        MessageBoxA(hMain, kTextNotFound, kProgramCaption, MB_OK);
        return;
    }
    SelectFoundItem(list->hwnd, found);
}

void ShowEditCommentDialog(HWND hMain) {
    CurrentItem current;
    current.state = MainState(hMain);
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_COMMENT), hMain, CommentDialogProc,
                    reinterpret_cast<LPARAM>(&current));
}

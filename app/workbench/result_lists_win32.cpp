#include "result_lists.h"

#include <commctrl.h>

#include <cstring>

#include "list_rows.h"
#include "main_window.h"
#include "resource.h"

namespace {

// Controls and buttons of the lists, in the order of their layouts (ResultListId).
struct ListControls {
    int id;
    int buttonId;
};

constexpr ListControls kLists[kResultListCount] = {
    {IDC_LIST_MATCHED, IDC_BUTTON_MATCHED},
    {IDC_LIST_LEVENSHTEIN, IDC_BUTTON_LEVENSHTEIN},
    {IDC_LIST_UNMATCHED1, IDC_BUTTON_UNMATCHED1},
    {IDC_LIST_UNMATCHED2, IDC_BUTTON_UNMATCHED2},
};

}  // namespace

ResultList* FindResultList(MainWindowState& state, int listId) {
    for (ResultList& list : state.lists) {
        if (list.id == listId && list.hwnd != nullptr) {
            return &list;
        }
    }
    return nullptr;
}

void InitResultLists(MainWindowState& state) {
    for (int i = 0; i < kResultListCount; ++i) {
        const ResultListLayout& layout = *GetResultListLayout(i);
        ResultList& list = state.lists[i];
        list.id = kLists[i].id;
        list.buttonId = kLists[i].buttonId;
        list.hwnd = GetDlgItem(state.window, list.id);
        list.columnCount = 0;
        SendMessageA(list.hwnd, LVM_DELETEALLITEMS, 0, 0);
        list.itemCount = 0;
        SendMessageA(list.hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        for (int c = 0; c < layout.column_count; ++c) {
            LVCOLUMNA column{};
            column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.fmt = LVCFMT_LEFT;
            column.cx = layout.columns[c].width;
            column.pszText = const_cast<char*>(layout.columns[c].title);
            column.iSubItem = c;
            if (SendMessageA(list.hwnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column)) >= 0) {
                ++list.columnCount;
            }
        }
    }
}

void ClearResultLists(MainWindowState& state) {
    for (ResultList& list : state.lists) {
        SendMessageA(list.hwnd, LVM_DELETEALLITEMS, 0, 0);
        list.itemCount = 0;
    }
    for (int i = 0; i < kResultListCount; ++i) {
        SetDlgItemTextA(state.window, kLists[i].buttonId, GetResultListLayout(i)->name);
    }
}

int ResultList::AddItem(const char* text, FunctionRecord* record) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = itemCount.load();
    item.pszText = const_cast<char*>(text);
    item.lParam = reinterpret_cast<LPARAM>(record);
    const auto index = static_cast<int>(SendMessageA(hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (index >= 0) {
        itemCount.fetch_add(1);
    }
    return index < 0 ? -1 : index;
}

bool ResultList::SetSubItemText(int index, int column, const char* text) {
    if (index < 0 || index >= itemCount.load()) {
        return false;
    }
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text);
    SendMessageA(hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return true;
}

bool ResultList::GetCellText(int index, int column, char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    if (index < 0 || index >= itemCount.load() || column < 0 || column >= columnCount) {
        return false;
    }
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = static_cast<int>(size);
    SendMessageA(hwnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    buffer[size - 1] = '\0';
    return true;
}

FunctionRecord* ResultList::GetRecord(int index) const {
    if (index < 0 || index >= itemCount.load()) {
        return nullptr;
    }
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!SendMessageA(hwnd, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) {
        return nullptr;
    }
    return reinterpret_cast<FunctionRecord*>(item.lParam);
}

int ResultList::FocusedItem() const {
    return static_cast<int>(SendMessageA(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
}

int GetCurrentItem(MainWindowState& state, int* listId) {
    if (listId != nullptr) {
        *listId = 0;
    }
    for (const ResultList& list : state.lists) {
        if (list.hwnd != nullptr && IsDlgButtonChecked(state.window, list.buttonId) == BST_CHECKED) {
            if (listId != nullptr) {
                *listId = list.id;
            }
            return list.FocusedItem();
        }
    }
    return -1;
}

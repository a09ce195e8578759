#include "result_lists.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "column_widths.h"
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

// The list's font as its cells are drawn: its average character width (as dialog base units are
// measured) and its widest hexadecimal and decimal digits.
struct ListFont {
    int charWidth = 0;
    char widestHex = '0';
    char widestDecimal = '0';
};

ListFont MeasureListFont(HWND list) {
    ListFont measured;
    const HDC dc = GetDC(list);
    if (dc == nullptr) {
        return measured;
    }
    auto font = reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0));
    const HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    if (GetTextExtentPoint32A(dc, kAlphabet, 52, &size)) {
        measured.charWidth = static_cast<int>((size.cx / 26 + 1) / 2);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    LONG widestHex = -1;
    LONG widestDecimal = -1;
    for (int i = 0; i < 16; ++i) {
        SIZE digit{};
        GetTextExtentPoint32A(dc, &kDigits[i], 1, &digit);
        if (digit.cx > widestHex) {
            widestHex = digit.cx;
            measured.widestHex = kDigits[i];
        }
        if (i < 10 && digit.cx > widestDecimal) {
            widestDecimal = digit.cx;
            measured.widestDecimal = kDigits[i];
        }
    }
    SelectObject(dc, previous);
    ReleaseDC(list, dc);
    return measured;
}

int ColumnWidth(HWND list, int column) {
    return static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

void SetColumnWidth(HWND list, int column, int width) {
    SendMessageA(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0));
}

// The width each column's widest text needs, as the control sizes a column to its texts: it is
// given a temporary row of those texts, sizes the columns to it, and loses the row again.
void MeasureNeededWidths(const ResultList& list, const ResultListLayout& layout, const ListFont& font,
                         int (&needed)[kMaxListColumns]) {
    std::string texts[kMaxListColumns];
    for (int c = 0; c < layout.column_count; ++c) {
        texts[c] = WidestCellText(ColumnContentOf(layout, c), font.widestHex, font.widestDecimal);
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(list.hwnd, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = texts[0].data();
    const auto index = static_cast<int>(SendMessageA(list.hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) {
        return;
    }
    for (int c = 1; c < layout.column_count; ++c) {
        LVITEMA cell{};
        cell.iSubItem = c;
        cell.pszText = texts[c].data();
        SendMessageA(list.hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
    }
    for (int c = 0; c < layout.column_count; ++c) {
        if (!texts[c].empty()) {
            SetColumnWidth(list.hwnd, c, LVSCW_AUTOSIZE);
            needed[c] = ColumnWidth(list.hwnd, c);
        }
    }
    SendMessageA(list.hwnd, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
}

const ResultListLayout* LayoutOf(const ResultList& list) {
    for (int i = 0; i < kResultListCount; ++i) {
        if (kLists[i].id == list.id) {
            return GetResultListLayout(i);
        }
    }
    return nullptr;
}

// A cell's text as the list view keeps it, in UTF-16, converted here without a heap block: the
// control's own conversion of an ANSI text allocates one per cell, a good part of the cost of
// filling a long list. A text longer than any cell of the program (a comment holds 511
// characters) is not converted and goes to the control as it is.
struct WideText {
    static constexpr int kSize = 512;
    wchar_t text[kSize];
    bool converted;
    explicit WideText(const char* ansi)
        : converted(ansi != nullptr && MultiByteToWideChar(CP_ACP, 0, ansi, -1, text, kSize) != 0) {}
};

}  // namespace

void FitResultListColumns(ResultList& list) {
    const ResultListLayout* layout = LayoutOf(list);
    if (layout == nullptr || list.hwnd == nullptr) {
        return;
    }
    const ListFont font = MeasureListFont(list.hwnd);
    ColumnMeasures measures;
    measures.charWidth = font.charWidth;
    MeasureNeededWidths(list, *layout, font, measures.neededWidth);
    int widths[kMaxListColumns];
    FitColumnWidths(*layout, measures, widths);
    for (int c = 0; c < list.columnCount; ++c) {
        SetColumnWidth(list.hwnd, c, widths[c]);
    }
    list.commentLeast = widths[layout->comment_column];
    FitCommentColumn(list);
}

void FitCommentColumn(ResultList& list) {
    const ResultListLayout* layout = LayoutOf(list);
    if (layout == nullptr || list.hwnd == nullptr || layout->comment_column >= list.columnCount) {
        return;
    }
    RECT client{};
    GetClientRect(list.hwnd, &client);
    int available = client.right;
    // A list without its vertical scroll bar yet keeps room for one, or the bar appearing as the
    // rows come would bring a horizontal one with it.
    if ((GetWindowLongPtrA(list.hwnd, GWL_STYLE) & WS_VSCROLL) == 0) {
        available -= GetSystemMetrics(SM_CXVSCROLL);
    }
    int others = 0;
    for (int c = 0; c < list.columnCount; ++c) {
        if (c != layout->comment_column) {
            others += ColumnWidth(list.hwnd, c);
        }
    }
    const int width = CommentColumnWidth(available, others, list.commentLeast);
    if (width != ColumnWidth(list.hwnd, layout->comment_column)) {
        SetColumnWidth(list.hwnd, layout->comment_column, width);
    }
}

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
        FitResultListColumns(list);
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
    const WideText wide(text);
    LRESULT inserted;
    if (wide.converted) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = itemCount.load();
        item.pszText = const_cast<wchar_t*>(wide.text);
        item.lParam = reinterpret_cast<LPARAM>(record);
        inserted = SendMessageW(hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    } else {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = itemCount.load();
        item.pszText = const_cast<char*>(text);
        item.lParam = reinterpret_cast<LPARAM>(record);
        inserted = SendMessageA(hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    const auto index = static_cast<int>(inserted);
    if (index >= 0) {
        itemCount.fetch_add(1);
    }
    return index < 0 ? -1 : index;
}

bool ResultList::SetSubItemText(int index, int column, const char* text) {
    if (index < 0 || index >= itemCount.load()) {
        return false;
    }
    const WideText wide(text);
    if (wide.converted) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = const_cast<wchar_t*>(wide.text);
        SendMessageW(hwnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    } else {
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = const_cast<char*>(text);
        SendMessageA(hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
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

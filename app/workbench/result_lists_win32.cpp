/*
 * Connects the four list views to their row models: it creates and sizes columns, shows, sorts and
 * clears rows, and answers the controls' requests for texts, tips and typed searches.
 * InitResultLists has to run first, as it fills in the control IDs and window handles the other
 * functions work with. Row numbers from a control are view positions, and ModelIndex turns them
 * into model rows before a record, comment or tip is touched. While columns are being measured,
 * measureTexts takes the model's place as the source of cell texts.
 */
#include "result_lists.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>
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

// The position in this table is the list's index: InitResultLists joins entry i to layout i and
// state.lists[i], and LayoutOf goes back from a control ID to that position. Reordering entries
// here alone would give lists the wrong columns.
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

// Measures with the list's own font selected into its device context. Without a context the
// defaults come back: width 0 and '0' as both widest digits.
ListFont MeasureListFont(HWND list) {
    ListFont measured;
    const HDC dc = GetDC(list);
    if (dc == nullptr) {
        return measured;
    }
    // WM_GETFONT gives null when the control was never given a font, hence the stock font as a
    // stand-by.
    auto font = reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0));
    const HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    if (GetTextExtentPoint32A(dc, kAlphabet, 52, &size)) {
        // This is the width of 52 letters divided by 52 and rounded to nearest. For 390 pixels:
        // 390 / 26 = 15, plus 1 is 16, halved is 8, where the exact average is 7.5.
        measured.charWidth = static_cast<int>((size.cx / 26 + 1) / 2);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Starting below zero lets '0' win the first comparison even at width 0, and the strict
    // comparisons then keep the first of several equally wide digits.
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
    // The earlier font goes back in before the context is released, so the list's font is not left
    // selected in it.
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

// The width each column's widest text needs, as the control sizes a column to its texts: for the
// moment of the measuring the list shows one row of those texts.
void MeasureNeededWidths(ResultList& list, const ResultListLayout& layout, const ListFont& font,
                         int (&needed)[kMaxListColumns]) {
    std::string texts[kMaxListColumns];
    for (int c = 0; c < layout.column_count; ++c) {
        texts[c] = WidestCellText(ColumnContentOf(layout, c), font.widestHex, font.widestDecimal);
    }
    // From here on AnswerDisplayInfo serves these texts for whichever row is asked. The pointer is
    // set before the new count, since the control may ask for texts as soon as it has a row.
    list.measureTexts = texts;
    SendMessageA(list.hwnd, LVM_SETITEMCOUNT, 1, 0);
    for (int c = 0; c < layout.column_count; ++c) {
        // A column without a sample text is not measured, and its entry in `needed` stays as the
        // caller set it.
        if (!texts[c].empty()) {
            SetColumnWidth(list.hwnd, c, LVSCW_AUTOSIZE);
            needed[c] = ColumnWidth(list.hwnd, c);
        }
    }
    // The pointer refers to a local array, so it must be cleared before returning. Clearing it
    // before the real count is restored also means that the real rows are answered from the model.
    list.measureTexts = nullptr;
    SendMessageA(list.hwnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(list.Count()), 0);
}

// Finds the layout through the control ID; nullptr when the ID is not in the table, which callers
// must check.
const ResultListLayout* LayoutOf(const ResultList& list) {
    for (int i = 0; i < kResultListCount; ++i) {
        if (kLists[i].id == list.id) {
            return GetResultListLayout(i);
        }
    }
    return nullptr;
}

// Marks the sorted column's header with an arrow pointing the way its values grow.
void MarkSortedHeader(const ResultList& list) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list.hwnd, LVM_GETHEADER, 0, 0));
    if (header == nullptr) {
        return;
    }
    const ViewOrder order = list.rows.Order();
    for (int c = 0; c < list.columnCount; ++c) {
        // Only the format is read and written back, so the header's text and width are left alone.
        HDITEMA item{};
        item.mask = HDI_FORMAT;
        if (!SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item))) {
            continue;
        }
        // Both arrow bits are cleared on every column, which removes the mark of an earlier sort,
        // while the alignment bits in the same field survive.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == order.column) {
            item.fmt |= order.descending ? HDF_SORTDOWN : HDF_SORTUP;
        }
        SendMessageA(header, HDM_SETITEMA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    }
}

}  // namespace

// Works in a fixed order: measure the font, let the control measure the widest texts, combine both
// with the layout in FitColumnWidths, apply the result, then stretch or shrink the comment column.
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
    // Setting every column also replaces the automatic widths that the measuring left behind.
    for (int c = 0; c < list.columnCount; ++c) {
        SetColumnWidth(list.hwnd, c, widths[c]);
    }
    // Must be stored before the next call, which passes it on as the comment column's lower limit.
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
        // With a client width of 600, a bar of 17 and no bar shown yet, 583 pixels are available;
        // if the other columns take 400, 183 remain for the comments.
        available -= GetSystemMetrics(SM_CXVSCROLL);
    }
    int others = 0;
    for (int c = 0; c < list.columnCount; ++c) {
        if (c != layout->comment_column) {
            others += ColumnWidth(list.hwnd, c);
        }
    }
    const int width = CommentColumnWidth(available, others, list.commentLeast);
    // An unchanged width is not sent again, which spares the control a pointless update.
    if (width != ColumnWidth(list.hwnd, layout->comment_column)) {
        SetColumnWidth(list.hwnd, layout->comment_column, width);
    }
}

// Lists without a window are passed over, so a list returned from here can be sent messages.
ResultList* FindResultList(MainWindowState& state, int listId) {
    for (ResultList& list : state.lists) {
        if (list.id == listId && list.hwnd != nullptr) {
            return &list;
        }
    }
    return nullptr;
}

// The steps depend on each other: Clear sends messages to the window handle, and
// FitResultListColumns finds the layout by the ID, so both must be set beforehand.
void InitResultLists(MainWindowState& state) {
    for (int i = 0; i < kResultListCount; ++i) {
        const ResultListLayout& layout = *GetResultListLayout(i);
        ResultList& list = state.lists[i];
        list.id = kLists[i].id;
        list.buttonId = kLists[i].buttonId;
        list.listIndex = i;
        list.hwnd = GetDlgItem(state.window, list.id);
        list.columnCount = 0;
        list.Clear();
        // The tips say on what basis the extended pairing paired a row.
        SendMessageA(list.hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP,
                     LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
        for (int c = 0; c < layout.column_count; ++c) {
            LVCOLUMNA column{};
            column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.fmt = LVCFMT_LEFT;
            column.cx = layout.columns[c].width;
            // LVCOLUMNA declares its text as writable because the same structure serves for
            // reading columns back; inserting only reads it.
            column.pszText = const_cast<char*>(layout.columns[c].title);
            column.iSubItem = c;
            // Only columns the control accepted are counted, and the loops over existing columns
            // rely on this count.
            if (SendMessageA(list.hwnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column)) >= 0) {
                ++list.columnCount;
            }
        }
        FitResultListColumns(list);
    }
}

// Besides emptying the lists, this sets each button's caption back to the plain name from its
// layout.
void ClearResultLists(MainWindowState& state) {
    for (ResultList& list : state.lists) {
        list.Clear();
    }
    for (int i = 0; i < kResultListCount; ++i) {
        SetDlgItemTextA(state.window, kLists[i].buttonId, GetResultListLayout(i)->name);
    }
}

// The control is emptied before the model is replaced, so it has no rows to ask about during the
// change, and it gets the new count only once the rows are in place. The header is marked again
// because Assign resets the sort order.
void ResultList::Show(std::vector<ModelRow> modelRows) {
    SendMessageA(hwnd, LVM_DELETEALLITEMS, 0, 0);
    rows.Assign(listIndex, std::move(modelRows));
    SendMessageA(hwnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows.Count()), 0);
    MarkSortedHeader(*this);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Follows the same order as Show. Columns and their widths stay.
void ResultList::Clear() {
    SendMessageA(hwnd, LVM_DELETEALLITEMS, 0, 0);
    rows.Clear();
    SendMessageA(hwnd, LVM_SETITEMCOUNT, 0, 0);
    MarkSortedHeader(*this);
}

// An index outside the list becomes -1 in ModelIndex, which SetCellAt refuses. A changed comment
// does not move its row, even when the view is sorted by comments.
bool ResultList::SetSubItemText(int index, int column, const char* text) {
    if (!rows.SetCellAt(rows.ModelIndex(index), column, text)) {
        return false;
    }
    SendMessageA(hwnd, LVM_REDRAWITEMS, static_cast<WPARAM>(index), static_cast<LPARAM>(index));
    return true;
}

// The buffer is emptied before the range checks, so a refused request still leaves a valid empty
// string. A text longer than the buffer is cut to size - 1 characters.
bool ResultList::GetCellText(int index, int column, char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    if (index < 0 || index >= Count() || column < 0 || column >= columnCount) {
        return false;
    }
    lstrcpynA(buffer, rows.ViewCell(index, column), static_cast<int>(size));
    return true;
}

FunctionRecord* ResultList::GetRecord(int index) const {
    return rows.RecordAt(rows.ModelIndex(index));
}

int ResultList::FocusedItem() const {
    // The search begins after the given index, so -1 makes it include row 0.
    return static_cast<int>(SendMessageA(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
}

void ResultList::SortByColumn(int column) {
    // Remembered as a model row, because sorting changes which row a view position means: model
    // row 7 may be at position 2 before and at 5 afterwards.
    const int focused = rows.ModelIndex(FocusedItem());
    if (!rows.SortByColumn(column)) {
        return;
    }
    MarkSortedHeader(*this);
    if (focused >= 0) {
        const int now = rows.ViewIndex(focused);
        LVITEMA state{};
        state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
        // Index -1 addresses every row. Focus and selection are first taken from all of them, as
        // the control keeps these by position and would otherwise leave them on whichever row
        // moved there. A selection of several rows thus shrinks to the focused one.
        SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        state.state = LVIS_FOCUSED | LVIS_SELECTED;
        SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(now), reinterpret_cast<LPARAM>(&state));
        SendMessageA(hwnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(now), FALSE);
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Serves both the ANSI and the wide form of the request from one lookup; the wide form converts
// from the system's ANSI code page.
void AnswerDisplayInfo(const ResultList& list, NMHDR* header) {
    const auto cell = [&list](int row, int column) {
        if (list.measureTexts != nullptr) {
            return column >= 0 && column < list.columnCount ? list.measureTexts[column].c_str() : "";
        }
        return list.rows.ViewCell(row, column);
    };
    if (header->code == LVN_GETDISPINFOA) {
        LVITEMA& item = reinterpret_cast<NMLVDISPINFOA*>(header)->item;
        if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
            lstrcpynA(item.pszText, cell(item.iItem, item.iSubItem), item.cchTextMax);
        }
    } else if (header->code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
        if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
            if (MultiByteToWideChar(CP_ACP, 0, cell(item.iItem, item.iSubItem), -1, item.pszText,
                                    item.cchTextMax) == 0) {
                // The conversion returns 0 when the text does not fit and then promises no
                // terminator, so the last position is closed by hand.
                item.pszText[item.cchTextMax - 1] = L'\0';
            }
        }
    }
}

void AnswerInfoTip(const ResultList& list, NMHDR* header) {
    // The measuring row stands for no row of the model, so it has no tip.
    if (list.measureTexts != nullptr) {
        return;
    }
    // Shares the buffer checks and the basis lookup between both character widths; `append` does
    // only the copying.
    const auto appendTip = [&list](auto& tip, auto append) {
        if (tip.pszText == nullptr || tip.cchTextMax <= 0) {
            return;
        }
        const std::string text = list.rows.TipAt(list.rows.ModelIndex(tip.iItem));
        if (!text.empty()) {
            append(tip.pszText, tip.cchTextMax, text);
        }
    };
    if (header->code == LVN_GETINFOTIPA) {
        appendTip(*reinterpret_cast<NMLVGETINFOTIPA*>(header), [](char* out, int size, const std::string& text) {
            const std::size_t used = strnlen(out, static_cast<std::size_t>(size));
            // Needs room for at least one character and the terminator: with size 80, 78 used
            // characters still allow one more, 79 do not.
            if (used + 1 >= static_cast<std::size_t>(size)) {
                return;
            }
            const std::string line = (used != 0 ? "\r\n" : "") + text;
            lstrcpynA(out + used, line.c_str(), size - static_cast<int>(used));
        });
    } else if (header->code == LVN_GETINFOTIPW) {
        appendTip(*reinterpret_cast<NMLVGETINFOTIPW*>(header), [](wchar_t* out, int size, const std::string& text) {
            const std::size_t used = wcsnlen(out, static_cast<std::size_t>(size));
            if (used + 1 >= static_cast<std::size_t>(size)) {
                return;
            }
            std::wstring line = used != 0 ? L"\r\n" : L"";
            line.append(text.begin(), text.end());  // the basis names are ASCII
            lstrcpynW(out + used, line.c_str(), size - static_cast<int>(used));
        });
    }
}

// Searches that are not by text return -1. The row found is a view position, as the control
// expects. A typed text too long for `prefix` is cut in the ANSI form, whereas in the wide form
// its conversion fails and nothing is found.
int AnswerFindItem(const ResultList& list, const NMHDR* header) {
    char prefix[kCellTextSize] = {};
    int start = 0;
    if (header->code == LVN_ODFINDITEMA) {
        const auto* find = reinterpret_cast<const NMLVFINDITEMA*>(header);
        if ((find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || find->lvfi.psz == nullptr) {
            return -1;
        }
        lstrcpynA(prefix, find->lvfi.psz, sizeof prefix);
        start = find->iStart;
    } else {
        const auto* find = reinterpret_cast<const NMLVFINDITEMW*>(header);
        if ((find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || find->lvfi.psz == nullptr ||
            WideCharToMultiByte(CP_ACP, 0, find->lvfi.psz, -1, prefix, sizeof prefix, nullptr, nullptr) == 0) {
            return -1;
        }
        start = find->iStart;
    }
    return list.rows.FindFirstColumnPrefix(start, prefix);
}

// Takes the first list whose button is checked. The result can be -1 with *listId set, when that
// list has no focused row, so callers need to look at both. `listId` may be null.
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

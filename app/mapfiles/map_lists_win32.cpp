#include "mapfiles/mapfiles_win32.h"

#include <cstring>

#include "list_rows.h"
#include "workbench/result_lists.h"

namespace {

// The .map code works on the model's order, ascending by address, whatever order the view shows.
int CountListRows(void* context) {
    return static_cast<ResultList*>(context)->Count();
}

std::size_t ReadListCell(void* context, int row, int column, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const ResultList& list = *static_cast<ResultList*>(context);
    buffer[0] = '\0';
    if (row < 0 || row >= list.Count()) {
        return 0;
    }
    lstrcpynA(buffer, list.rows.CellAt(row, column), static_cast<int>(size));
    return std::strlen(buffer);
}

bool WriteListCell(void* context, int row, int column, const char* text) {
    ResultList& list = *static_cast<ResultList*>(context);
    if (!list.rows.SetCellAt(row, column, text)) {
        return false;
    }
    // Where the row stands in the view is not looked up for each name: the list is drawn anew.
    InvalidateRect(list.hwnd, nullptr, FALSE);
    return true;
}

}  // namespace

bool LoadSectionSpans(const char* modulePath, HWND owner, SectionSpanTable& table) {
    const SectionSpansResult result = LoadSectionSpansFromFile(modulePath, table);
    if (result != SectionSpansResult::Loaded) {
        ShowMapMessage(owner, SectionSpansMessage(result));
        return false;
    }
    return true;
}

MapRowList ResultListRows(ResultList& list) {
    return MapRowList{&list, CountListRows, ReadListCell, WriteListCell};
}

MapLists ProgramMapLists(HWND hMain) {
    ResultList (&lists)[kResultListCount] = MainState(hMain)->lists;
    return MapLists{ResultListRows(lists[kListMatched]), ResultListRows(lists[kListLevenshtein]),
                    ResultListRows(lists[kListUnmatched1])};
}

void ShowMapMessage(HWND owner, const char* text) {
    MessageBoxA(owner, text, kProgramCaption, MB_OK);
}

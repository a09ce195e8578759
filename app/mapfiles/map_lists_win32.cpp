#include "mapfiles/mapfiles_win32.h"

#include <cstring>

#include "list_rows.h"
#include "workbench/result_lists.h"

namespace {

int CountListRows(void* context) {
    return static_cast<ResultList*>(context)->itemCount.load();
}

std::size_t ReadListCell(void* context, int row, int column, char* buffer, std::size_t size) {
    if (!static_cast<ResultList*>(context)->GetCellText(row, column, buffer, size)) {
        return 0;
    }
    return std::strlen(buffer);
}

bool WriteListCell(void* context, int row, int column, const char* text) {
    return static_cast<ResultList*>(context)->SetSubItemText(row, column, text);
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
    MessageBoxA(owner, text, "VarBekEr", MB_OK);
}

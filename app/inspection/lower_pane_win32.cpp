#include <windows.h>

#include "inspection/listing_render.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/engine_client.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

// Has the engine list the record into the listing buffer and renders it in the mode; false when
// there is nothing to show.
bool RenderRecordListing(const FunctionRecord* record, ListingMode mode) {
    g_ListingBuffer[0] = '\0';
    const int result = g_VarBek.Disam(record);
    return RenderEngineListing(g_ListingBuffer, static_cast<std::uint32_t>(result), mode, record->code_ptr,
                               record->size);
}

}  // namespace

void ShowSelectedPair(HWND hMain, int listId, int index) {
    MainWindowState& state = *MainState(hMain);
    if (!state.lowerPaneShown) {
        return;
    }
    bool pairs = false;
    switch (listId) {
    case IDC_LIST_MATCHED:
    case IDC_LIST_LEVENSHTEIN: pairs = true; break;
    case IDC_LIST_UNMATCHED1:
    case IDC_LIST_UNMATCHED2: pairs = false; break;
    default: return;
    }
    const ResultList* list = FindResultList(state, listId);
    if (list == nullptr || index < 0 || index >= list->itemCount.load()) {
        return;
    }
    const FunctionRecord* record = list->GetRecord(index);
    if (record == nullptr || !RenderRecordListing(record, state.listingMode)) {
        return;
    }
    SetDlgItemTextA(hMain, IDC_LISTING_LEFT, g_ListingBuffer);
    if (pairs) {
        const FunctionRecord* partner = g_VarBek.GetMatchedFunction(record);
        if (partner != nullptr && RenderRecordListing(partner, state.listingMode)) {
            SetDlgItemTextA(hMain, IDC_LISTING_RIGHT, g_ListingBuffer);
        }
    }
}

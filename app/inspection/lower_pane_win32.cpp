#include <windows.h>

#include "inspection/listing_render.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/engine_client.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

ListingMode CurrentListingMode() {
    switch (g_nListingMode) {
    case 1: return ListingMode::WithoutAddress;
    case 2: return ListingMode::HexBytes;
    case 3: return ListingMode::WithoutAddressMasked;
    default: return ListingMode::Normal;
    }
}

// Has the engine list the record into the listing buffer and renders it in the current mode;
// false when there is nothing to show.
bool RenderRecordListing(const FunctionRecord* record) {
    g_ListingBuffer[0] = '\0';
    const int result = g_VarBek.Disam(record);
    return RenderEngineListing(g_ListingBuffer, static_cast<std::uint32_t>(result), CurrentListingMode(),
                               record->code_ptr, record->size);
}

}  // namespace

void ShowSelectedPair(int listId, int index) {
    if (!g_bLowerPaneShown) {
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
    const ResultList* list = FindResultList(listId);
    if (list == nullptr || index < 0 || index >= list->itemCount.load()) {
        return;
    }
    const FunctionRecord* record = list->GetRecord(index);
    if (record == nullptr || !RenderRecordListing(record)) {
        return;
    }
    const HWND hMain = g_hMainWindow.load();
    SetDlgItemTextA(hMain, IDC_LISTING_LEFT, g_ListingBuffer);
    if (pairs) {
        const FunctionRecord* partner = g_VarBek.GetMatchedFunction(record);
        if (partner != nullptr && RenderRecordListing(partner)) {
            SetDlgItemTextA(hMain, IDC_LISTING_RIGHT, g_ListingBuffer);
        }
    }
}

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

// Has the engine list the record into the listing buffer and renders it in the current mode.
// False when there is nothing to show. A listing the engine stopped because the buffer was full
// is shown as far as it goes, with a last line saying so; a hex dump is never cut, so it gets no
// such line.
bool RenderRecordListing(const FunctionRecord* record) {
    g_ListingBuffer[0] = '\0';
    bool cut = false;
    if (g_VarBek.Disam(record) == 0) {
        if (!ListingWasCut(g_ListingBuffer)) {
            return false;
        }
        cut = true;
    }
    const ListingMode mode = CurrentListingMode();
    RenderListing(g_ListingBuffer, mode, record->code_ptr, record->size);
    if (cut && mode != ListingMode::HexBytes) {
        AppendListingCutNote(g_ListingBuffer);
    }
    return true;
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

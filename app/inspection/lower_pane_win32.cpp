/*
 * Fills two edit boxes with function listings and keeps their scrolling in step. Each listing is
 * made in the shared g_ListingBuffer, first by the engine and then by the renderer, and must be
 * copied to its box before the next one is made. Both boxes are subclassed with one procedure,
 * which compares a box's position with the last one seen after each message and moves the other
 * box to match. InitLowerPane sets up font and subclassing, and ReleaseLowerPane gives the font
 * back.
 */
#include <windows.h>

#include "inspection/listing_place.h"
#include "listing_render.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/engine_client.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

// Has the engine list the record into the listing buffer and renders it in the mode; false when
// there is nothing to show.
bool RenderRecordListing(const FunctionRecord* record, ListingMode mode) {
    // Emptied first, so that the record before this one can't show through if the engine writes
    // nothing.
    g_ListingBuffer[0] = '\0';
    const int result = g_VarBek.Disam(record);
    return RenderEngineListing(g_ListingBuffer, static_cast<std::uint32_t>(result), mode, record->code_ptr,
                               record->size);
}

constexpr int kListingBoxes[2] = {IDC_LISTING_LEFT, IDC_LISTING_RIGHT};

bool IsFixedPitch(HFONT font) {
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    const bool read = GetTextMetricsA(dc, &metrics) != FALSE;
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    // The flag's name is the wrong way round: it is set for a variable-pitch font.
    return read && (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0;
}

// A Courier-like face at the dialog font's size, or any fixed-pitch face the system maps to that
// request, or else the system's fixed font.
void CreateListingFont(LowerPaneState& pane, HWND hMain) {
    LOGFONTA face{};
    auto dialogFont = reinterpret_cast<HFONT>(SendMessageA(hMain, WM_GETFONT, 0, 0));
    if (dialogFont == nullptr || GetObjectA(dialogFont, sizeof face, &face) == 0) {
        GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    }
    // Width 0 lets the font mapper choose a width that suits the height; the dialog font's own
    // width would distort the new face.
    face.lfWidth = 0;
    face.lfWeight = FW_NORMAL;
    face.lfItalic = FALSE;
    face.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    for (const char* name : {"Courier New", ""}) {
        lstrcpynA(face.lfFaceName, name, LF_FACESIZE);
        const HFONT font = CreateFontIndirectA(&face);
        // CreateFontIndirectA succeeds even when the face is not installed and a substitute is
        // used, so the pitch is measured on the real font.
        if (font != nullptr && IsFixedPitch(font)) {
            pane.font = font;
            pane.ownsFont = true;
            return;
        }
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
    pane.font = static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
    // A stock font belongs to the system, and this flag keeps ReleaseLowerPane from deleting it.
    pane.ownsFont = false;
}

int BoxIndex(HWND box) {
    return GetDlgCtrlID(box) == IDC_LISTING_LEFT ? 0 : 1;
}

BoxScroll ScrollOf(HWND box) {
    BoxScroll scroll;
    scroll.firstLine = static_cast<int>(SendMessageA(box, EM_GETFIRSTVISIBLELINE, 0, 0));
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    // The call fails for a box without a horizontal scroll bar, and x then keeps its initial
    // value.
    if (GetScrollInfo(box, SB_HORZ, &info)) {
        scroll.x = info.nPos;
    }
    return scroll;
}

int CharWidth(HWND box) {
    const HDC dc = GetDC(box);
    // A fresh device context holds the system font, so the box's own font must be selected before
    // measuring. The old one goes back before the release.
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(box, dc);
    return static_cast<int>(metrics.tmAveCharWidth);
}

// After any message a box has handled: if that moved it, the other box follows.
void FollowIfMoved(LowerPaneState& pane, HWND box) {
    const int index = BoxIndex(box);
    const BoxScroll now = ScrollOf(box);
    // Most messages don't scroll, and this comparison ends the work for them.
    if (now == pane.seen[index]) {
        return;
    }
    pane.seen[index] = now;
    const HWND other = GetDlgItem(GetParent(box), kListingBoxes[1 - index]);
    // The horizontal position is read from the scroll bar, but EM_LINESCROLL counts characters, so
    // the width of the other box's characters is needed for the step.
    const ScrollStep step = FollowStep(now, ScrollOf(other), CharWidth(other));
    if (step.characters != 0 || step.lines != 0) {
        SendMessageA(other, EM_LINESCROLL, static_cast<WPARAM>(step.characters), step.lines);
    }
    // The position is read back instead of assumed, because a shorter listing may stop early.
    // Without this the other box's next message would look like a move of its own and pull the
    // first box back.
    pane.seen[1 - index] = ScrollOf(other);
}

LRESULT CALLBACK ListingBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindowState* state = MainState(GetParent(box));
    LowerPaneState& pane = state->lowerPane;
    // The original procedure runs first, so a scroll caused by this message is already visible in
    // the positions read afterwards.
    const LRESULT result = CallWindowProcA(pane.previousProc[BoxIndex(box)], box, message, wParam, lParam);
    // The positions are read by messages to the boxes themselves, which come back here.
    if (!pane.following && message != WM_NCDESTROY) {
        // Set around the work so that the messages sent by FollowIfMoved pass straight through
        // instead of starting another round.
        pane.following = true;
        FollowIfMoved(pane, box);
        pane.following = false;
    }
    return result;
}

}  // namespace

void InitLowerPane(MainWindowState& state) {
    LowerPaneState& pane = state.lowerPane;
    CreateListingFont(pane, state.window);
    for (int i = 0; i < 2; ++i) {
        const HWND box = GetDlgItem(state.window, kListingBoxes[i]);
        // Sent before the procedure is replaced, since ListingBoxProc forwards through
        // previousProc, which has no entry for this box yet.
        SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(pane.font), FALSE);
        pane.seen[i] = BoxScroll{};
        pane.previousProc[i] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListingBoxProc)));
    }
}

void ReleaseLowerPane(MainWindowState& state) {
    LowerPaneState& pane = state.lowerPane;
    // WM_SETFONT does not give the font to the boxes, so the pane has to delete the one it
    // created.
    if (pane.ownsFont && pane.font != nullptr) {
        DeleteObject(pane.font);
    }
    pane.font = nullptr;
    pane.ownsFont = false;
}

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
    // The index may come from a list without a selection or be out of date, so it is checked
    // against the present row count.
    if (list == nullptr || index < 0 || index >= list->Count()) {
        return;
    }
    const FunctionRecord* record = list->GetRecord(index);
    if (record == nullptr || !RenderRecordListing(record, state.listingMode)) {
        return;
    }
    // The box takes its own copy of the text here, before the partner's listing overwrites the
    // same buffer.
    SetDlgItemTextA(hMain, IDC_LISTING_LEFT, g_ListingBuffer);
    if (pairs) {
        const FunctionRecord* partner = g_VarBek.GetMatchedFunction(record);
        if (partner != nullptr && RenderRecordListing(partner, state.listingMode)) {
            SetDlgItemTextA(hMain, IDC_LISTING_RIGHT, g_ListingBuffer);
        }
    }
}

// Expects state.listingMode to hold the new mode already, while from and firstLine describe the
// view before the change.
void KeepListingPlace(MainWindowState& state, ListingMode from, int firstLine) {
    if (!state.lowerPaneShown || from == state.listingMode) {
        return;
    }
    int listId = 0;
    const int index = GetCurrentItem(state, &listId);
    const ResultList* list = FindResultList(state, listId);
    const FunctionRecord* record = list != nullptr ? list->GetRecord(index) : nullptr;
    if (record == nullptr) {
        return;
    }
    // The engine's own listing has each line's address; the boxes already show the new mode's text.
    g_ListingBuffer[0] = '\0';
    // Gives up only when the engine returns 0 and also leaves the buffer empty; either sign of a
    // result is enough to go on.
    if (g_VarBek.Disam(record) == 0 && g_ListingBuffer[0] == '\0') {
        return;
    }
    const int line = ListingLineInMode(g_ListingBuffer, record->rva, from, firstLine, state.listingMode);
    const HWND box = GetDlgItem(state.window, IDC_LISTING_LEFT);
    const auto now = static_cast<int>(SendMessageA(box, EM_GETFIRSTVISIBLELINE, 0, 0));
    // The right box follows the left one's scrolling.
    SendMessageA(box, EM_LINESCROLL, 0, line - now);
}

/*
 * Measures the main window's controls, hands the numbers to the layout arithmetic and moves the
 * controls to the places it returns. The splitter window itself holds the splitter's position: a
 * drag moves it, and LayoutMainWindow then reads it back and fits the lists and listing boxes
 * around it. The splitter and the file boxes get replacement window procedures, which find their
 * state through the parent window and pass messages on to the saved originals. NoteTopRow has to
 * run before the top row starts to follow the window's width.
 */
#include "layout_win32.h"

#include <shellapi.h>

#include "layout.h"
#include "main_window.h"
#include "resource.h"

namespace {

constexpr int kListIds[] = {IDC_LIST_MATCHED, IDC_LIST_LEVENSHTEIN, IDC_LIST_UNMATCHED1, IDC_LIST_UNMATCHED2};
constexpr int kFileBoxIds[2] = {IDC_FILE1, IDC_FILE2};
// The order matters: NoteTopRow stores the rectangles by index and LayoutMainWindow applies them
// by the same index.
constexpr int kTopRightIds[6] = {IDC_CHOOSE_FILE1, IDC_CHOOSE_FILE2, IDC_COMPARE, IDC_CLOSE, IDC_ABOUT, IDC_TEXT_COMPARE};

// A child's rectangle in its parent's client coordinates.
LayoutRect ChildRect(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // The count of 2 maps both corners, treating the RECT as two adjacent points.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Leaves a control alone when it is already in place, which spares it a needless repaint.
void Move(HWND window, const LayoutRect& r) {
    if (!(ChildRect(GetParent(window), window) == r)) {
        SetWindowPos(window, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Place(HWND window, const LayoutRect& r, bool shown) {
    SetWindowPos(window, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, shown ? SW_SHOW : SW_HIDE);
}

int ListsTop(HWND hMain) {
    return ChildRect(hMain, GetDlgItem(hMain, IDC_LIST_MATCHED)).y;
}

int ClientHeight(HWND hMain) {
    RECT client{};
    GetClientRect(hMain, &client);
    return client.bottom;
}

// The mouse position of a mouse message, in screen coordinates.
POINT ScreenPoint(HWND window, LPARAM lParam) {
    // The coordinates are signed 16-bit values. While the mouse is captured it can be above the
    // splitter, and without the cast a y of -5 would read as 65531.
    POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(window, &p);
    return p;
}

// Each move is measured from the press, not from the previous move, so refused moves add no drift.
// With the press at screen y 400 and the top at 300, a move to 420 asks for 320. Screen
// coordinates are used because the splitter shifts under the mouse, and its own client coordinates
// with it.
LRESULT CALLBACK SplitterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND hMain = GetParent(hwnd);
    MainWindowState& state = *MainState(hMain);
    LayoutWindowState& drag = state.layout;
    switch (message) {
    case WM_SETCURSOR:
        // The static control's own handling would put its class's arrow back.
        SetCursor(LoadCursor(nullptr, IDC_SIZENS));
        return TRUE;
    case WM_LBUTTONDOWN:
        drag.screenYAtPress = ScreenPoint(hwnd, lParam).y;
        drag.topAtPress = ChildRect(hMain, hwnd).y;
        // Capture keeps the moves coming when the pointer leaves the narrow bar.
        SetCapture(hwnd);
        drag.dragging = true;
        break;
    case WM_LBUTTONUP:
        ReleaseCapture();
        drag.dragging = false;
        break;
    case WM_MOUSEMOVE:
        if (drag.dragging) {
            const int top = SplitterDragTop(static_cast<unsigned>(wParam), drag.topAtPress, drag.screenYAtPress,
                                            ScreenPoint(hwnd, lParam).y, ClientHeight(hMain), ListsTop(hMain));
            // A refused move gives -1, and the splitter stays at the last accepted place.
            if (top >= 0) {
                // The move has to come before the layout call, which takes the splitter's position
                // from the window. The zero sizes are ignored under SWP_NOSIZE.
                SetWindowPos(hwnd, nullptr, kLayoutMargin, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                LayoutMainWindow(state, 0, 0);
            }
        }
        break;
    default:
        break;
    }
    return CallWindowProcA(drag.previousSplitterProc, hwnd, message, wParam, lParam);
}

// Serves both file boxes; the control's id selects which saved procedure receives the message.
LRESULT CALLBACK FileDropProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const LayoutWindowState& layout = MainState(GetParent(hwnd))->layout;
    const WNDPROC previous = GetDlgCtrlID(hwnd) == IDC_FILE1 ? layout.previousFile1Proc : layout.previousFile2Proc;
    if (message == WM_DROPFILES) {
        auto drop = reinterpret_cast<HDROP>(wParam);
        char path[MAX_PATH] = {};  // 259 characters and the terminator; longer paths are cut
        // Index 0 takes the first dropped file; further ones are ignored.
        const UINT length = DragQueryFileA(drop, 0, path, MAX_PATH);
        const DWORD attributes = length > 0 ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
        const bool isFile = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        // A folder, or a path whose attributes can't be read, empties the box instead of leaving
        // the old name in it.
        SetWindowTextA(hwnd, isFile ? path : "");
        // Called before DragFinish, while the drop handle in wParam is still valid.
        const LRESULT result = CallWindowProcA(previous, hwnd, message, wParam, lParam);
        // The edit control's own procedure leaves the drop to us.
        DragFinish(drop);
        return result;
    }
    return CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

}  // namespace

// If either size is 0, both are replaced by the client area's measured size; the splitter drag
// passes 0, 0 for this.
void LayoutMainWindow(MainWindowState& state, int width, int height) {
    const HWND hMain = state.window;
    if (IsIconic(hMain)) {
        return;
    }
    RECT client{};
    GetClientRect(hMain, &client);
    if (width == 0 || height == 0) {
        width = client.right;
        height = client.bottom;
    }
    RECT outer{};
    GetWindowRect(hMain, &outer);
    const HWND splitter = GetDlgItem(hMain, IDC_SPLITTER);
    const LayoutRect lists = ChildRect(hMain, GetDlgItem(hMain, IDC_LIST_MATCHED));

    LayoutInput in;
    in.clientWidth = width;
    in.clientHeight = height;
    in.outerWidth = outer.right - outer.left;
    in.outerHeight = outer.bottom - outer.top;
    in.listsLeft = lists.x;
    in.listsTop = lists.y;
    in.splitter = ChildRect(hMain, splitter);
    in.lowerPaneShown = state.lowerPaneShown;
    // The pair lists count as visible unless one of the two unmatched buttons is checked. This
    // decides between two listing boxes side by side and a single wide one.
    in.pairListVisible = IsDlgButtonChecked(hMain, IDC_BUTTON_UNMATCHED1) != BST_CHECKED &&
                         IsDlgButtonChecked(hMain, IDC_BUTTON_UNMATCHED2) != BST_CHECKED;
    const Layout out = ComputeLayout(in);
    if (out.skip) {
        return;
    }
    if (out.resizeWindow) {
        SetWindowPos(hMain, nullptr, 0, 0, out.outerWidth, out.outerHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    if (state.layout.hasTopRow) {
        // Computed from the noted places, not the current ones, so repeated resizing can't add up.
        // With a noted width of 600 and a client width of 700, the file boxes are 100 wider and
        // the right-hand controls sit 100 further right.
        const TopRow top = ComputeTopRow(state.layout.topRow, width);
        for (int i = 0; i < 2; ++i) {
            Move(GetDlgItem(hMain, kFileBoxIds[i]), top.fileBoxes[i]);
        }
        for (int i = 0; i < 6; ++i) {
            Move(GetDlgItem(hMain, kTopRightIds[i]), top.rightControls[i]);
        }
    }
    for (int id : kListIds) {
        const HWND list = GetDlgItem(hMain, id);
        const LayoutRect was = ChildRect(hMain, list);
        if (was.width == out.lists.width && was.height == out.lists.height) {
            continue;
        }
        SetWindowPos(list, nullptr, 0, 0, out.lists.width, out.lists.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A list scrolled to its end that grows scrolls back by rows the control does not repaint
        // itself; drawn anew, no row stands over another.
        RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    }
    for (ResultList& list : state.lists) {
        FitCommentColumn(list);
    }
    // This also stores a reset position, since the next layout reads the splitter's place from the
    // window.
    Place(splitter, out.splitter, out.splitterShown);
    const HWND left = GetDlgItem(hMain, IDC_LISTING_LEFT);
    const HWND right = GetDlgItem(hMain, IDC_LISTING_RIGHT);
    // With the lower pane hidden the computed box rectangles are empty, so the boxes are only
    // hidden and keep their last places.
    if (!state.lowerPaneShown) {
        ShowWindow(left, SW_HIDE);
        ShowWindow(right, SW_HIDE);
        return;
    }
    Place(left, out.leftBox, out.leftBoxShown);
    if (out.rightBoxShown) {
        Place(right, out.rightBox, true);
    } else {
        ShowWindow(right, SW_HIDE);
    }
}

// Width and places form one baseline and must be measured together, at the template's size.
// ComputeTopRow never goes below it: noted at 900, the controls would keep their 900-wide places
// in a 700-wide window.
void NoteTopRow(MainWindowState& state) {
    const HWND hMain = state.window;
    TopRowInput& top = state.layout.topRow;
    RECT client{};
    GetClientRect(hMain, &client);
    top.templateClientWidth = client.right;
    for (int i = 0; i < 2; ++i) {
        top.fileBoxes[i] = ChildRect(hMain, GetDlgItem(hMain, kFileBoxIds[i]));
    }
    for (int i = 0; i < 6; ++i) {
        top.rightControls[i] = ChildRect(hMain, GetDlgItem(hMain, kTopRightIds[i]));
    }
    state.layout.hasTopRow = true;
}

// Call it once per window: a second call would save SplitterProc as its own predecessor, and
// forwarding would then recurse without end. The main window's state must already be reachable
// through MainState, because SplitterProc uses it for every message.
void InstallSplitterHandler(MainWindowState& state) {
    LayoutWindowState& layout = state.layout;
    layout.dragging = false;
    const HWND splitter = GetDlgItem(state.window, IDC_SPLITTER);
    layout.previousSplitterProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(splitter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SplitterProc)));
}

// The same conditions hold as for the splitter: one call per window, with the state already
// reachable. Each box's original procedure is saved separately.
void InstallFileDropHandlers(MainWindowState& state) {
    LayoutWindowState& layout = state.layout;
    layout.previousFile1Proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        GetDlgItem(state.window, IDC_FILE1), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FileDropProc)));
    layout.previousFile2Proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        GetDlgItem(state.window, IDC_FILE2), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FileDropProc)));
}

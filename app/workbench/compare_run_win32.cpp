#include "compare_run.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "engine_client.h"
#include "list_fill.h"
#include "list_rows.h"
#include "main_window.h"
#include "module_file.h"
#include "resource.h"
#include "result_lists.h"

namespace {

constexpr char kProgramCaption[] = "VarBekEr";

void ShowWorkerMessage(HWND hMain, const char* text) {
    MessageBoxA(hMain, text, kProgramCaption, MB_OK);
}

// SetFocus works only for the calling thread's windows; the dialog moves the focus on its own thread.
void FocusBox(HWND hMain, int boxId) {
    SendMessageA(hMain, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hMain, boxId)), TRUE);
}

void ClearListsAndBoxes(HWND hMain) {
    SendMessageA(hMain, kClearListsMessage, 0, 0);
}

// A slice of filling holds the window thread this long before it attends to the user again.
constexpr DWORD kFillSliceMs = 80;
// The filling's percentage is shown this often: painting the button costs milliseconds under some
// systems, which a caption changing every few rows would add up.
constexpr DWORD kFillProgressMs = 100;

// Walks each list's records in table order, which the engine serves in constant time per index,
// in the order of the engine calls the lists are documented with.
void WalkResultLists(ListFill& fill) {
    for (int list = 0; list < kResultListCount; ++list) {
        const ResultListLayout& layout = *GetResultListLayout(list);
        const bool pairs = layout.partner_rva_column >= 0;
        for (int n = 0;; ++n) {
            FunctionRecord* record = g_VarBek.GetFunction(n, layout.kind, layout.module);
            if (record == nullptr) {
                break;
            }
            fill.Add(list, record, pairs ? g_VarBek.GetMatchedFunction(record) : nullptr);
        }
    }
}

// Hands the rows to the window thread and waits until they are all in the lists, or the window is gone.
void FillResultLists(HWND hMain, ListFill& fill) {
    if (SendMessageA(hMain, kFillBeginMessage, 0, reinterpret_cast<LPARAM>(&fill)) == 0) {
        return;
    }
    while (SendMessageA(hMain, kFillRowsMessage, 0, 0) == kFillMore) {
        // Between slices the window thread gets its turn at the user's input and its painting
        // before the next request can reach it.
        Sleep(1);
    }
    SendMessageA(hMain, kFillEndMessage, 0, 0);
}

int ShownListId(const MainWindowState& state) {
    for (const ResultList& list : state.lists) {
        if (IsDlgButtonChecked(state.window, list.buttonId) == BST_CHECKED) {
            return list.id;
        }
    }
    return 0;
}

// A list view repaints itself after every change, which under some systems costs more than the
// change; a list is drawn once, when all its rows are in. Turning drawing back on may also mark a
// hidden list view visible, so its visibility is set again as the list buttons have it.
void SetListsDrawing(MainWindowState& state, int from, int to, bool drawing) {
    const int shown = ShownListId(state);
    for (int i = from; i < to; ++i) {
        const HWND view = state.lists[i].hwnd;
        SendMessageA(view, WM_SETREDRAW, drawing ? TRUE : FALSE, 0);
        if (drawing) {
            ShowWindow(view, state.lists[i].id == shown ? SW_SHOW : SW_HIDE);
            InvalidateRect(view, nullptr, TRUE);
        }
    }
}

// Sets the caption and drawing of every list whose rows are now all added.
void CompleteLists(MainWindowState& state, int upTo) {
    CompareRunState& run = state.compare;
    for (; run.listsDone < upTo; ++run.listsDone) {
        char caption[64];
        FormatListCaption(run.listsDone, static_cast<std::uint32_t>(run.fill->Rows(run.listsDone).size()), caption,
                          sizeof caption);
        SetDlgItemTextA(state.window, state.lists[run.listsDone].buttonId, caption);
        SetListsDrawing(state, run.listsDone, run.listsDone + 1, true);
    }
}

void AddRow(ResultList& list, const PendingRow& row) {
    const int index = list.AddItem(row.cells.first, row.record);
    if (index < 0) {
        return;
    }
    for (int c = 0; c < row.cells.cell_count; ++c) {
        list.SetSubItemText(index, row.cells.cells[c].column, row.cells.cells[c].text);
    }
}

unsigned ProgressPercent(const MainWindowState& state) {
    const CompareRunState& run = state.compare;
    if (!run.filling) {
        return g_VarBek.GetProgress();
    }
    return run.fill != nullptr ? FillPercent(run.fill->Added(), run.fill->Total()) : 100;
}

// The button shows "N %" of the engine's analysis, then of the filling; it is painted at once,
// since the window thread may be busy filling until the next slice ends.
void ShowProgress(MainWindowState& state) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "%u %%", ProgressPercent(state));
    char shown[32] = {};
    const HWND button = GetDlgItem(state.window, IDC_COMPARE);
    GetWindowTextA(button, shown, sizeof shown);
    if (lstrcmpA(shown, caption) != 0) {
        SetWindowTextA(button, caption);
        UpdateWindow(button);
    }
}

// Dismisses the message boxes a worker thread shows.
BOOL CALLBACK DismissWorkerBox(HWND window, LPARAM) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpA(className, "#32770") == 0) {
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

}  // namespace

LRESULT OnFillMessage(MainWindowState& state, UINT message, LPARAM lParam) {
    CompareRunState& run = state.compare;
    switch (message) {
    case kClearListsMessage:
        ClearResultLists(state);
        SetDlgItemTextA(state.window, IDC_LISTING_LEFT, "");
        SetDlgItemTextA(state.window, IDC_LISTING_RIGHT, "");
        return 1;
    case kFillBeginMessage:
        run.fill = reinterpret_cast<ListFill*>(lParam);
        run.filling = true;
        run.listsDone = 0;
        for (int i = 0; i < kResultListCount; ++i) {
            if ((GetWindowLongPtrA(state.lists[i].hwnd, GWL_STYLE) & LVS_SORTASCENDING) != 0) {
                run.fill->OrderForSortedList(i);
            }
        }
        SetListsDrawing(state, 0, kResultListCount, false);
        ShowProgress(state);
        run.progressShownAt = GetTickCount();
        return 1;
    case kFillRowsMessage: {
        if (run.fill == nullptr) {
            return kFillDone;
        }
        const DWORD start = GetTickCount();
        for (;;) {
            const int list = run.fill->CurrentList();
            CompleteLists(state, list < 0 ? kResultListCount : list);
            if (list < 0) {
                break;
            }
            AddRow(state.lists[list], run.fill->CurrentRow());
            run.fill->Advance();
            // The clock is read every few rows only; a row takes microseconds.
            if ((run.fill->Added() & 63) == 0 && GetTickCount() - start >= kFillSliceMs) {
                break;
            }
        }
        const bool done = run.fill->CurrentList() < 0;
        if (done) {
            CompleteLists(state, kResultListCount);
        }
        if (done || GetTickCount() - run.progressShownAt >= kFillProgressMs) {
            ShowProgress(state);
            run.progressShownAt = GetTickCount();
        }
        return done ? kFillDone : kFillMore;
    }
    case kFillEndMessage:
        if (run.fill != nullptr) {
            CompleteLists(state, kResultListCount);
            run.fill = nullptr;
        }
        return 1;
    default:
        return 0;
    }
}

bool IsCompareRunning(const MainWindowState& state) {
    return state.compare.running;
}

void StartCompare(MainWindowState& state) {
    if (state.compare.running) {
        return;
    }
    DWORD id = 0;
    const HANDLE worker = CreateThread(nullptr, 0, CompareThread, &state, 0, &id);
    if (worker == nullptr) {
        return;
    }
    state.compare.running = true;
    state.compare.worker = worker;
    state.compare.workerId = id;
    SetTimer(state.window, kProgressTimerId, kProgressTimerPeriod, nullptr);
}

// Every change to a control is a message sent to the window thread, which carries it out there. The
// state outlives the worker: whoever runs the window waits for the worker before letting it go.
DWORD WINAPI CompareThread(LPVOID param) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    MainWindowState& state = *static_cast<MainWindowState*>(param);
    const HWND hMain = state.window;
    if (!g_VarBek.Init(hMain)) {
        ShowWorkerMessage(hMain, "Can not initialize varbek.dll");
        return 0;
    }
    char path1[MAX_PATH] = {};  // 259 characters and the terminator
    char path2[MAX_PATH] = {};
    if (GetDlgItemTextA(hMain, IDC_FILE1, path1, MAX_PATH) == 0) {
        ShowWorkerMessage(hMain, "Specify first file");
        FocusBox(hMain, IDC_FILE1);
        return 0;
    }
    if (GetDlgItemTextA(hMain, IDC_FILE2, path2, MAX_PATH) == 0) {
        ShowWorkerMessage(hMain, "Specify second file");
        FocusBox(hMain, IDC_FILE2);
        return 0;
    }
    if (!IsPeModuleFile(path1)) {
        ShowWorkerMessage(hMain, "First file is probably not valid PE module");
        return 0;
    }
    if (!IsPeModuleFile(path2)) {
        ShowWorkerMessage(hMain, "Second file is probably not valid PE module");
        return 0;
    }
    // A 32-bit and a 64-bit module have nothing to pair: say which is which before the engine runs.
    if (const std::string mismatch =
            ModuleKindMismatchText(path1, ExamineModuleFile(path1), path2, ExamineModuleFile(path2));
        !mismatch.empty()) {
        ShowWorkerMessage(hMain, mismatch.c_str());
        return 0;
    }
    // The comparison about to start releases the records the lists point to, so no row may
    // outlive this moment: a selection or a command would hand a released record to the engine.
    ClearListsAndBoxes(hMain);
    if (!g_VarBek.Compare(path1, path2)) {
        return 0;
    }
    ClearListsAndBoxes(hMain);
    ListFill fill;
    WalkResultLists(fill);
    FillResultLists(hMain, fill);
    // A similarity pass that stopped at its work budget is said once the lists are there to read.
    if (const unsigned unsearched = g_VarBek.GetUnsearchedCount(); unsearched != 0) {
        char text[kSimilarityStopTextSize];
        FormatSimilarityStop(unsearched, text, sizeof text);
        ShowWorkerMessage(hMain, text);
    }
    return 1;
}

void ProgressTimerTick(MainWindowState& state) {
    const HWND hMain = state.window;
    if (state.compare.worker != nullptr && WaitForSingleObject(state.compare.worker, 0) == WAIT_TIMEOUT) {
        // While the lists fill, their slices show the percentage.
        if (state.compare.fill == nullptr) {
            ShowProgress(state);
        }
        return;
    }
    KillTimer(hMain, kProgressTimerId);
    if (state.compare.worker != nullptr) {
        CloseHandle(state.compare.worker);
        state.compare.worker = nullptr;
    }
    state.compare.running = false;
    state.compare.filling = false;
    SetDlgItemTextA(hMain, IDC_COMPARE, "Compare");
}

void WaitForCompareWorker(MainWindowState& state) {
    CompareRunState& run = state.compare;
    if (run.worker == nullptr) {
        run.running = false;
        return;
    }
    // The worker may still send to the ended window or show a box; the wait pumps messages so
    // neither can block it.
    for (;;) {
        EnumThreadWindows(run.workerId, DismissWorkerBox, 0);
        const DWORD wait = MsgWaitForMultipleObjects(1, &run.worker, FALSE, 50, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED) {
            break;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    CloseHandle(run.worker);
    run.worker = nullptr;
    run.running = false;
}

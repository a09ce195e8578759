#include "compare_run.h"

#include <cstdio>
#include <memory>

#include "engine_client.h"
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

void ClearListsAndBoxes(MainWindowState& state) {
    ClearResultLists(state);
    SetDlgItemTextA(state.window, IDC_LISTING_LEFT, "");
    SetDlgItemTextA(state.window, IDC_LISTING_RIGHT, "");
}

// Rows travel to the window thread in batches: each request to another thread's window costs a
// round trip through the system, which would otherwise dominate the filling of a long list.
constexpr int kRowBatchSize = 256;

struct PendingRow {
    FunctionRecord* record;
    ListRowCells cells;
};

struct RowBatch {
    int list;
    int count;
    PendingRow rows[kRowBatchSize];
};

void FlushRows(HWND hMain, RowBatch& batch) {
    if (batch.count > 0) {
        SendMessageA(hMain, kAddRowsMessage, 0, reinterpret_cast<LPARAM>(&batch));
        batch.count = 0;
    }
}

// Walks one list's records in table order, which the engine serves in constant time per index.
void FillResultList(MainWindowState& state, RowBatch& batch, int listIndex) {
    const ResultListLayout& layout = *GetResultListLayout(listIndex);
    const bool pairs = layout.partner_rva_column >= 0;
    batch.list = listIndex;
    batch.count = 0;
    std::uint32_t n = 0;
    while (FunctionRecord* record = g_VarBek.GetFunction(static_cast<int>(n), layout.kind, layout.module)) {
        const FunctionRecord* partner = pairs ? g_VarBek.GetMatchedFunction(record) : nullptr;
        PendingRow& row = batch.rows[batch.count++];
        row.record = record;
        row.cells = FormatListRow(listIndex, *record, partner);
        if (batch.count == kRowBatchSize) {
            FlushRows(state.window, batch);
        }
        ++n;
    }
    FlushRows(state.window, batch);
    char caption[64];
    FormatListCaption(listIndex, n, caption, sizeof caption);
    SetDlgItemTextA(state.window, state.lists[listIndex].buttonId, caption);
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

void AddResultRows(MainWindowState& state, LPARAM batch) {
    const auto& rows = *reinterpret_cast<const RowBatch*>(batch);
    if (rows.list < 0 || rows.list >= kResultListCount) {
        return;
    }
    ResultList& list = state.lists[rows.list];
    // A shown list view repaints after every insertion, which makes a long list fill slowly; it is
    // drawn once per batch instead. A hidden one is left alone: turning its drawing back on would
    // mark it visible.
    const bool shown = IsWindowVisible(list.hwnd) != FALSE;
    if (shown) {
        SendMessageA(list.hwnd, WM_SETREDRAW, FALSE, 0);
    }
    for (int i = 0; i < rows.count; ++i) {
        const PendingRow& row = rows.rows[i];
        const int index = list.AddItem(row.cells.first, row.record);
        if (index < 0) {
            continue;
        }
        for (int c = 0; c < row.cells.cell_count; ++c) {
            list.SetSubItemText(index, row.cells.cells[c].column, row.cells.cells[c].text);
        }
    }
    if (shown) {
        SendMessageA(list.hwnd, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list.hwnd, nullptr, TRUE);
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
    // The comparison about to start releases the records the lists point to, so no row may
    // outlive this moment: a selection or a command would hand a released record to the engine.
    ClearListsAndBoxes(state);
    if (!g_VarBek.Compare(path1, path2)) {
        return 0;
    }
    ClearListsAndBoxes(state);
    const auto batch = std::make_unique<RowBatch>();
    for (int list = 0; list < kResultListCount; ++list) {
        FillResultList(state, *batch, list);
    }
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
        char caption[32];
        std::snprintf(caption, sizeof caption, "%u %%", g_VarBek.GetProgress());
        char shown[32] = {};
        GetDlgItemTextA(hMain, IDC_COMPARE, shown, sizeof shown);
        if (lstrcmpA(shown, caption) != 0) {
            SetDlgItemTextA(hMain, IDC_COMPARE, caption);
        }
        return;
    }
    KillTimer(hMain, kProgressTimerId);
    if (state.compare.worker != nullptr) {
        CloseHandle(state.compare.worker);
        state.compare.worker = nullptr;
    }
    state.compare.running = false;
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

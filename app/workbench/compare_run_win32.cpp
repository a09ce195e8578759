#include "compare_run.h"

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_client.h"
#include "list_rows.h"
#include "main_window.h"
#include "module_file.h"
#include "resource.h"
#include "result_lists.h"
#include "row_model.h"
#include "settings.h"

namespace {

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

// Walks each list's records in table order, which the engine serves in constant time per index,
// in the order of the engine calls the lists are documented with, and formats their rows.
void WalkResultLists(ResultRowsBuilder& rows, CompareRunState& run) {
    for (int list = 0; list < kResultListCount; ++list) {
        const ResultListLayout& layout = *GetResultListLayout(list);
        const bool pairs = layout.partner_rva_column >= 0;
        for (int n = 0;; ++n) {
            FunctionRecord* record = g_VarBek.GetFunction(n, layout.kind, layout.module);
            if (record == nullptr) {
                break;
            }
            rows.Add(list, record, pairs ? g_VarBek.GetMatchedFunction(record) : nullptr);
            run.rowsDone.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

std::uint64_t FileBytes(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

unsigned ProgressPercent(MainWindowState& state) {
    CompareRunState& run = state.compare;
    switch (run.stage.load()) {
    case RunStage::Checking:
        return run.progress.Percent();
    case RunStage::Engine:
        run.progress.ExpectDiscovery(run.expectedDiscoveryMs.load());
        return run.progress.SeeEngine(g_VarBek.GetProgress(), GetTickCount() - run.engineCalledAt.load());
    case RunStage::Rows:
        return run.progress.SeeFilling(run.rowsDone.load(), run.rowsTotal.load());
    }
    return run.progress.Percent();
}

// The button shows "N %" of the whole run.
void ShowProgress(MainWindowState& state) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "%u %%", ProgressPercent(state));
    char shown[32] = {};
    const HWND button = GetDlgItem(state.window, IDC_COMPARE);
    GetWindowTextA(button, shown, sizeof shown);
    if (lstrcmpA(shown, caption) != 0) {
        SetWindowTextA(button, caption);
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
    switch (message) {
    case kClearListsMessage:
        ClearResultLists(state);
        SetDlgItemTextA(state.window, IDC_LISTING_LEFT, "");
        SetDlgItemTextA(state.window, IDC_LISTING_RIGHT, "");
        return 1;
    case kFillBeginMessage: {
        auto* rows = reinterpret_cast<std::vector<ModelRow>*>(lParam);
        for (int i = 0; i < kResultListCount; ++i) {
            ResultList& list = state.lists[i];
            char caption[64];
            FormatListCaption(i, static_cast<std::uint32_t>(rows[i].size()), caption, sizeof caption);
            list.Show(std::move(rows[i]));
            SetDlgItemTextA(state.window, list.buttonId, caption);
            FitCommentColumn(list);
        }
        return 1;
    }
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
    CompareRunState& run = state.compare;
    run.stage = RunStage::Checking;
    run.rowsDone = 0;
    run.rowsTotal = 0;
    run.progress = RunProgress();
    DWORD id = 0;
    const HANDLE worker = CreateThread(nullptr, 0, CompareThread, &state, 0, &id);
    if (worker == nullptr) {
        return;
    }
    run.running = true;
    run.worker = worker;
    run.workerId = id;
    SetTimer(state.window, kProgressTimerId, kProgressTimerPeriod, nullptr);
}

// Every change to a control is a message sent to the window thread, which carries it out there. The
// state outlives the worker: whoever runs the window waits for the worker before letting it go.
DWORD WINAPI CompareThread(LPVOID param) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    MainWindowState& state = *static_cast<MainWindowState*>(param);
    CompareRunState& run = state.compare;
    const HWND hMain = state.window;
    if (!g_VarBek.Init(hMain)) {
        ShowWorkerMessage(hMain, "Can not initialize varbek.dll");
        return 0;
    }
    char path1[MAX_PATH] = {};  // 259 characters and the terminator
    char path2[MAX_PATH] = {};
    GetDlgItemTextA(hMain, IDC_FILE1, path1, MAX_PATH);
    GetDlgItemTextA(hMain, IDC_FILE2, path2, MAX_PATH);
    // Whatever follows, the lists no longer belong to the names in the boxes: a refused or failed
    // run leaves them empty. The comparison about to start also releases the records the rows
    // point to, so no row may outlive this moment.
    ClearListsAndBoxes(hMain);
    if (path1[0] == '\0') {
        ShowWorkerMessage(hMain, "Specify first file");
        FocusBox(hMain, IDC_FILE1);
        return 0;
    }
    if (path2[0] == '\0') {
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
    run.expectedDiscoveryMs = ExpectedDiscoveryMs(FileBytes(path1), FileBytes(path2));
    run.engineCalledAt = GetTickCount();
    run.stage = RunStage::Engine;
    if (!g_VarBek.Compare(path1, path2, ReadExtendedPairingSwitch())) {
        return 0;
    }
    run.rowsTotal = g_VarBek.GetResultRowCount();
    run.stage = RunStage::Rows;
    ResultRowsBuilder builder;
    WalkResultLists(builder, run);
    std::vector<ModelRow> rows[kResultListCount];
    for (int i = 0; i < kResultListCount; ++i) {
        rows[i] = builder.Take(i);
    }
    SendMessageA(hMain, kFillBeginMessage, 0, reinterpret_cast<LPARAM>(rows));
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
        ShowProgress(state);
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

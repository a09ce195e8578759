// Benchmark of a whole compare run through the program's window (not a test; bench/fill.sh runs it
// under wine64): the engine's analysis of the pair through its exports, then the same pair compared
// in the real main window from the Compare click to the "Compare" caption, with the moment the first
// rows reached the window, and the ratio of the two.
//
//   fill_bench FILE1 FILE2
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "gui_test_support.h"
#include "resource.h"
#include "workbench/compare_run.h"
#include "workbench/engine_client.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The engine's analysis of the pair alone: open, analyse, close, through the exports the program binds.
double AnalysisSeconds(const char* path1, const char* path2) {
    const HMODULE engine = LoadLibraryA("varbek.dll");
    if (engine == nullptr) {
        return -1;
    }
    const auto init = reinterpret_cast<varbek_compare_init_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_init")));
    const auto start = reinterpret_cast<varbek_compare_start_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_start")));
    const auto close = reinterpret_cast<varbek_compare_close_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_close")));
    double seconds = -1;
    if (init != nullptr && start != nullptr && close != nullptr) {
        const double begin = Now();
        if (CompareContext* context = init(path1, path2)) {
            start(context);
            seconds = Now() - begin;
            close(context);
        }
    }
    FreeLibrary(engine);
    return seconds;
}

struct Answerer {
    HWND mainWindow;
    volatile LONG stop;
};

// A message box at the end of a run (the similarity pass's budget) would wait for a user.
DWORD WINAPI AnswerBoxes(LPVOID param) {
    auto* answerer = static_cast<Answerer*>(param);
    while (InterlockedCompareExchange(&answerer->stop, 0, 0) == 0) {
        if (const HWND box = guitest::FindDialog(answerer->mainWindow)) {
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        Sleep(20);
    }
    return 0;
}

double g_firstRows = 0;
WNDPROC g_dialogProc = nullptr;

LRESULT CALLBACK SeeFirstRows(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kFillBeginMessage && g_firstRows == 0) {
        g_firstRows = Now();
    }
    return CallWindowProcA(g_dialogProc, window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fill_bench FILE1 FILE2\n");
        return 2;
    }
    InitCommonControls();
    const double analysisBefore = AnalysisSeconds(argv[1], argv[2]);
    if (analysisBefore < 0) {
        std::fprintf(stderr, "fill_bench: the engine could not compare the pair\n");
        return 1;
    }

    MainWindowState state;
    const HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                           MainDialogProc, reinterpret_cast<LPARAM>(&state));
    if (dialog == nullptr) {
        std::fprintf(stderr, "fill_bench: the main window did not open\n");
        return 1;
    }
    ShowWindow(dialog, SW_SHOW);
    guitest::DispatchPending();
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SeeFirstRows)));
    Answerer boxes{dialog, 0};
    const HANDLE answerer = CreateThread(nullptr, 0, AnswerBoxes, &boxes, 0, nullptr);

    SetDlgItemTextA(dialog, IDC_FILE1, argv[1]);
    SetDlgItemTextA(dialog, IDC_FILE2, argv[2]);
    const double begin = Now();
    SendMessageA(GetDlgItem(dialog, IDC_COMPARE), BM_CLICK, 0, 0);
    if (!guitest::WaitFor("the run's end", [&] { return guitest::ItemText(dialog, IDC_COMPARE) == "Compare"; },
                          600000)) {
        std::fprintf(stderr, "fill_bench: the run did not end\n");
    }
    const double whole = Now() - begin;
    const double firstRows = g_firstRows > 0 ? g_firstRows - begin : -1;
    int rows = 0;
    for (const ResultList& list : state.lists) {
        rows += list.itemCount.load();
    }
    char captions[4][64] = {};
    for (int i = 0; i < 4; ++i) {
        GetDlgItemTextA(dialog, IDC_BUTTON_MATCHED + i, captions[i], sizeof captions[i]);
    }

    InterlockedExchange(&boxes.stop, 1);
    WaitForSingleObject(answerer, 5000);
    CloseHandle(answerer);
    DestroyWindow(dialog);
    WaitForCompareWorker(state);
    g_VarBek.Release();
    const double analysisAfter = AnalysisSeconds(argv[1], argv[2]);
    const double analysis = analysisAfter > 0 && analysisAfter < analysisBefore ? analysisAfter : analysisBefore;

    std::printf("rows: %d (%s, %s, %s, %s)\n", rows, captions[0], captions[1], captions[2], captions[3]);
    std::printf("engine analysis: %.3f s (runs: %.3f s, %.3f s)\n", analysis, analysisBefore, analysisAfter);
    std::printf("whole run through the window: %.3f s (rows handed over after %.3f s, filling %.3f s)\n", whole,
                firstRows, firstRows >= 0 ? whole - firstRows : -1.0);
    std::printf("ratio whole/analysis: %.2f\n", whole / analysis);
    const double goal = 2 * analysis + 1.5;
    std::printf("goal, whole run below 2 x analysis + 1.5 s = %.3f s: %s\n", goal, whole < goal ? "met" : "not met");
    std::printf("result: analysis=%.3f whole=%.3f\n", analysis, whole);
    return 0;
}

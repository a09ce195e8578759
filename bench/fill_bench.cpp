// Benchmark of the program's compare runs under wine64 (not a test; bench/fill.sh runs it): the
// engine's analysis of the pair through its exports, with the time of each of its phases as its
// progress word shows them; then the program itself, driven from this process as a user's tool
// would: a first Compare of the pair, a second Compare of the same pair while the first result is
// shown, a third of a small pair (what dropping the large result costs), and the close with the
// result shown. Every 50 ms it asks the window for the Compare button's caption and notes the
// longest wait for an answer.
//
//   fill_bench PROGRAM FILE1 FILE2 SMALL1 SMALL2
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "resource.h"
#include "varbek.h"

namespace {

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Analysis {
    double seconds = -1;
    double discovery = -1;   // until the progress word first left 0
    double exact = -1;       // until it fell back (the similarity pass began)
};

struct Watch {
    CompareContext* context;
    double begin;
    volatile LONG stop;
    Analysis* result;
};

DWORD WINAPI WatchProgress(LPVOID param) {
    auto* watch = static_cast<Watch*>(param);
    unsigned last = 0;
    while (InterlockedCompareExchange(&watch->stop, 0, 0) == 0) {
        const unsigned word = __atomic_load_n(&watch->context->module1->progress, __ATOMIC_RELAXED);
        if (watch->result->discovery < 0 && word > 0) {
            watch->result->discovery = Now() - watch->begin;
        } else if (watch->result->discovery >= 0 && watch->result->exact < 0 && word < last) {
            watch->result->exact = Now() - watch->begin;
        }
        last = word;
        Sleep(2);
    }
    return 0;
}

// The engine's analysis of the pair alone: open, analyse, close, through the exports the program binds.
Analysis AnalysePair(const char* path1, const char* path2) {
    Analysis result;
    const HMODULE engine = LoadLibraryA("varbek.dll");
    if (engine == nullptr) {
        return result;
    }
    const auto init = reinterpret_cast<varbek_compare_init_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_init")));
    const auto start = reinterpret_cast<varbek_compare_start_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_start")));
    const auto close = reinterpret_cast<varbek_compare_close_fn>(
        reinterpret_cast<void*>(GetProcAddress(engine, "varbek_compare_close")));
    if (init != nullptr && start != nullptr && close != nullptr) {
        const double begin = Now();
        if (CompareContext* context = init(path1, path2)) {
            Watch watch{context, begin, 0, &result};
            const HANDLE watcher = CreateThread(nullptr, 0, WatchProgress, &watch, 0, nullptr);
            start(context);
            result.seconds = Now() - begin;
            InterlockedExchange(&watch.stop, 1);
            WaitForSingleObject(watcher, INFINITE);
            CloseHandle(watcher);
            close(context);
        }
    }
    FreeLibrary(engine);
    return result;
}

struct Program {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
    double longestAnswer = 0;  // seconds, the longest wait for the window's answer
    int unanswered = 0;        // asks not answered within 0.5 s
};

// A visible dialog-class top-level window of process `pid`.
bool IsDialogOf(HWND window, DWORD pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    return owner == pid && IsWindowVisible(window) && std::strcmp(className, "#32770") == 0;
}

struct FindContext {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMainDialog(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<FindContext*>(param);
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (IsDialogOf(window, find->processId) && std::strcmp(caption, "VarBekEr") == 0) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

// The program's main window, captioned "VarBekEr" (its message boxes share the caption but come later).
HWND FindMainWindow(DWORD pid) {
    FindContext find{pid, nullptr};
    EnumWindows(FindMainDialog, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Answers a message box of the program (a similarity pass stopped at its budget).
BOOL CALLBACK AnswerBox(HWND window, LPARAM param) {
    auto* program = reinterpret_cast<Program*>(param);
    if (window != program->window && IsDialogOf(window, program->process.dwProcessId)) {
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

// The Compare button's caption, asked as a user's tool would; the wait for the answer is noted.
std::string AskCaption(Program& program) {
    const HWND button = GetDlgItem(program.window, IDC_COMPARE);
    char text[64] = {};
    DWORD_PTR copied = 0;
    const double asked = Now();
    const LRESULT answered = SendMessageTimeoutA(button, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                                                 SMTO_NORMAL, 500, &copied);
    const double waited = Now() - asked;
    program.longestAnswer = std::max(program.longestAnswer, waited);
    if (answered == 0) {
        ++program.unanswered;
        return "?";
    }
    return text;
}

int ListButtonRows(const Program& program, int buttonId) {
    char text[64] = {};
    GetWindowTextA(GetDlgItem(program.window, buttonId), text, sizeof text);
    const char* open = std::strchr(text, '(');
    return open != nullptr ? std::atoi(open + 1) : 0;
}

// One Compare of the pair from the click to the "Compare" caption, asking every 50 ms; seconds.
double CompareThrough(Program& program, const char* file1, const char* file2) {
    SendMessageA(GetDlgItem(program.window, IDC_FILE1), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file1));
    SendMessageA(GetDlgItem(program.window, IDC_FILE2), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file2));
    const double begin = Now();
    PostMessageA(GetDlgItem(program.window, IDC_COMPARE), BM_CLICK, 0, 0);
    bool started = false;
    for (;;) {
        Sleep(50);
        EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&program));
        const std::string caption = AskCaption(program);
        if (caption != "Compare" && caption != "&Compare" && caption != "?") {
            started = true;
        }
        // A run too short to be seen started has ended when the list buttons count rows.
        if ((caption == "Compare" || caption == "&Compare") &&
            (started || ListButtonRows(program, IDC_BUTTON_MATCHED) + ListButtonRows(program, IDC_BUTTON_UNMATCHED1) > 0)) {
            return Now() - begin;
        }
        if (Now() - begin > 600) {
            return -1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: fill_bench PROGRAM FILE1 FILE2 SMALL1 SMALL2\n");
        return 2;
    }
    Analysis analysis = AnalysePair(argv[2], argv[3]);
    const Analysis again = AnalysePair(argv[2], argv[3]);
    if (again.seconds > 0 && again.seconds < analysis.seconds) {
        analysis = again;
    }
    if (analysis.seconds < 0) {
        std::fprintf(stderr, "fill_bench: the engine could not compare the pair\n");
        return 1;
    }
    const double small = AnalysePair(argv[4], argv[5]).seconds;

    Program program;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string command = std::string("\"") + argv[1] + "\"";
    if (!CreateProcessA(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &program.process)) {
        std::fprintf(stderr, "fill_bench: the program did not start\n");
        return 1;
    }
    WaitForInputIdle(program.process.hProcess, 10000);
    for (int i = 0; i < 200 && program.window == nullptr; ++i) {
        program.window = FindMainWindow(program.process.dwProcessId);
        Sleep(50);
    }
    if (program.window == nullptr) {
        std::fprintf(stderr, "fill_bench: the main window did not open\n");
        TerminateProcess(program.process.hProcess, 1);
        return 1;
    }

    const double first = CompareThrough(program, argv[2], argv[3]);
    const int rows = ListButtonRows(program, IDC_BUTTON_MATCHED) + ListButtonRows(program, IDC_BUTTON_LEVENSHTEIN) + ListButtonRows(program, IDC_BUTTON_UNMATCHED1) +
                     ListButtonRows(program, IDC_BUTTON_UNMATCHED2);
    const double firstLongest = program.longestAnswer;
    program.longestAnswer = 0;
    const double second = CompareThrough(program, argv[2], argv[3]);
    const double secondLongest = program.longestAnswer;
    program.longestAnswer = 0;
    // Back to the large result, then a small pair over it: its whole run is mostly the large
    // result's dropping.
    CompareThrough(program, argv[2], argv[3]);
    program.longestAnswer = 0;
    const double smallOver = CompareThrough(program, argv[4], argv[5]);
    const double smallLongest = program.longestAnswer;
    CompareThrough(program, argv[2], argv[3]);

    const double closeBegin = Now();
    PostMessageA(program.window, WM_CLOSE, 0, 0);
    const DWORD ended = WaitForSingleObject(program.process.hProcess, 60000);
    const double close = Now() - closeBegin;
    if (ended != WAIT_OBJECT_0) {
        TerminateProcess(program.process.hProcess, 1);
    }
    CloseHandle(program.process.hThread);
    CloseHandle(program.process.hProcess);

    const double goal = 2 * analysis.seconds + 1.5;
    std::printf("rows: %d\n", rows);
    std::printf("engine analysis: %.3f s (discovery %.3f s, exact pass %.3f s, similarity pass %.3f s); small pair %.3f s\n",
                analysis.seconds, analysis.discovery, analysis.exact - analysis.discovery,
                analysis.seconds - analysis.exact, small);
    std::printf("first Compare through the window: %.3f s (goal below %.3f s: %s); longest answer %.3f s\n", first,
                goal, first >= 0 && first < goal ? "met" : "not met", firstLongest);
    std::printf("second Compare over the shown result: %.3f s (goal below %.3f s: %s); longest answer %.3f s\n",
                second, goal, second >= 0 && second < goal ? "met" : "not met", secondLongest);
    std::printf("small pair over the shown result: %.3f s (dropping the old result: %.3f s, goal 0.5 s: %s); "
                "longest answer %.3f s\n",
                smallOver, smallOver - small, smallOver - small <= 0.5 ? "met" : "not met", smallLongest);
    std::printf("close with the result shown: %.3f s until the process ended (goal 1 s: %s)\n", close,
                ended == WAIT_OBJECT_0 && close <= 1.0 ? "met" : "not met");
    std::printf("unanswered asks (0.5 s): %d\n", program.unanswered);
    std::printf("result: analysis=%.3f whole=%.3f second=%.3f drop=%.3f close=%.3f answer=%.3f\n", analysis.seconds,
                first, second, smallOver - small, close,
                std::max(std::max(firstLongest, secondLongest), smallLongest));
    return 0;
}

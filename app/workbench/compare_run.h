// The compare run: a worker thread that checks the two files, has the engine compare them and fills
// the result lists, while a timer on the window thread shows the progress on the Compare button.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "run_progress.h"

inline constexpr UINT_PTR kProgressTimerId = 21027;
inline constexpr UINT kProgressTimerPeriod = 10;

// The worker's requests to the window thread, both sent, so the worker waits: kClearListsMessage
// empties the four lists and both listing boxes; kFillBeginMessage hands over the run's rows
// (lParam: an array of kResultListCount std::vector<ModelRow>, one per list in the model's order,
// which the lists take over).
inline constexpr UINT kClearListsMessage = WM_APP + 4;
inline constexpr UINT kFillBeginMessage = WM_APP + 1;

// Where the worker is, for the progress the timer shows.
enum class RunStage : int { Checking, Engine, Rows };

// The run as the window thread keeps it; the atomics are written by the worker.
struct CompareRunState {
    bool running = false;  // from the worker's start until the timer has seen it end
    HANDLE worker = nullptr;
    DWORD workerId = 0;
    std::atomic<RunStage> stage{RunStage::Checking};
    std::atomic<DWORD> engineCalledAt{0};        // tick count
    std::atomic<unsigned> expectedDiscoveryMs{1};
    std::atomic<std::size_t> rowsDone{0};
    std::atomic<std::size_t> rowsTotal{0};
    RunProgress progress;  // the window thread's
};

struct MainWindowState;

void StartCompare(MainWindowState& state);
// The worker's routine; its parameter is the main window's state.
DWORD WINAPI CompareThread(LPVOID state);
void ProgressTimerTick(MainWindowState& state);
// Carries out the worker's clear and fill messages on the window thread.
LRESULT OnFillMessage(MainWindowState& state, UINT message, LPARAM lParam);
bool IsCompareRunning(const MainWindowState& state);
// Waits until the worker, if one is left from a window that has ended, has left the engine; message
// boxes it still shows are dismissed. Called before the engine is released at program end.
void WaitForCompareWorker(MainWindowState& state);

// The compare run: a worker thread that checks the two files, has the engine compare them and fills
// the result lists, while a timer on the window thread shows the progress on the Compare button.
#pragma once

#include <windows.h>

inline constexpr UINT_PTR kProgressTimerId = 21027;
inline constexpr UINT kProgressTimerPeriod = 10;
// The worker's request to add a batch of result rows; lParam points to the batch. Sent, so the rows
// are added on the window thread while the worker waits.
inline constexpr UINT kAddRowsMessage = WM_APP + 1;

// The run as the window thread keeps it.
struct CompareRunState {
    bool running = false;  // from the worker's start until the timer has seen it end
    HANDLE worker = nullptr;
    DWORD workerId = 0;
};

struct MainWindowState;

void StartCompare(MainWindowState& state);
// The worker's routine; its parameter is the main window's state.
DWORD WINAPI CompareThread(LPVOID state);
void ProgressTimerTick(MainWindowState& state);
// Carries out a kAddRowsMessage on the window thread.
void AddResultRows(MainWindowState& state, LPARAM batch);
bool IsCompareRunning(const MainWindowState& state);
// Waits until the worker, if one is left from a window that has ended, has left the engine; message
// boxes it still shows are dismissed. Called before the engine is released at program end.
void WaitForCompareWorker(MainWindowState& state);

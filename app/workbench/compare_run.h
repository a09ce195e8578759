// The compare run: a worker thread that checks the two files, has the engine compare them and fills
// the result lists, while a timer on the window thread shows the progress on the Compare button.
#pragma once

#include <windows.h>

#include <cstddef>

class ListFill;

inline constexpr UINT_PTR kProgressTimerId = 21027;
inline constexpr UINT kProgressTimerPeriod = 10;

// The worker's requests that fill the lists on the window thread, all sent, so the worker waits:
// kFillBeginMessage hands over the run's rows (lParam: its ListFill, which the worker keeps until
// kFillEndMessage returns); each kFillRowsMessage adds rows for a slice of time and answers
// kFillMore while rows remain; kFillEndMessage ends the filling.
// kClearListsMessage empties the four lists and both listing boxes, in one request rather than one
// per control: each request to another thread's window waits for that thread to take it.
inline constexpr UINT kClearListsMessage = WM_APP + 4;
inline constexpr UINT kFillBeginMessage = WM_APP + 1;
inline constexpr UINT kFillRowsMessage = WM_APP + 2;
inline constexpr UINT kFillEndMessage = WM_APP + 3;
inline constexpr LRESULT kFillMore = 1;
inline constexpr LRESULT kFillDone = 2;

// The run as the window thread keeps it.
struct CompareRunState {
    bool running = false;  // from the worker's start until the timer has seen it end
    HANDLE worker = nullptr;
    DWORD workerId = 0;
    // From kFillBeginMessage on, the button shows how far the lists have filled, not the engine's
    // progress; the rows come from `fill` until kFillEndMessage.
    bool filling = false;
    ListFill* fill = nullptr;
    int listsDone = 0;  // lists all of whose rows are added, their captions set
    DWORD progressShownAt = 0;  // tick count when the filling's percentage was last shown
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

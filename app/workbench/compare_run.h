// The compare run: a worker thread that checks the two files, has the engine compare them and fills
// the result lists, while a timer on the window thread shows the progress on the Compare button.
#pragma once

#include <windows.h>

inline constexpr UINT_PTR kProgressTimerId = 21027;
inline constexpr UINT kProgressTimerPeriod = 10;
// The worker's request to add a batch of result rows; lParam points to the batch. Sent, so the rows
// are added on the window thread while the worker waits.
inline constexpr UINT kAddRowsMessage = WM_APP + 1;

void StartCompare(HWND hMain);
DWORD WINAPI CompareThread(LPVOID);
void ProgressTimerTick(HWND hMain);
// Carries out a kAddRowsMessage on the window thread.
void AddResultRows(LPARAM batch);
bool IsCompareRunning();
// Waits until the worker, if one is left from a window that has ended, has left the engine; message
// boxes it still shows are dismissed. Called before the engine is released at program end.
void WaitForCompareWorker();

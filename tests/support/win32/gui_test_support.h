// Driving the program's windows inside a test process: pumping messages, reading window texts,
// finding the dialogs and message boxes this process shows, and sending list key notifications.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace guitest {

// What a test waits for (a caption, a row count, a dialog, a finished layout) comes within a few
// seconds on a loaded machine; a wait that reaches this ceiling has hung.
inline constexpr int kHungMs = 60000;

// The edit of the file dialogs' name box (cmb13).
inline constexpr int kFileNameBox = 0x47C;
// The static control holding a message box's text.
inline constexpr int kMessageBoxText = 0xFFFF;

// Dispatches this thread's messages until `ready` returns true. Fails, saying that the wait for
// `what` hung, when `ready` is still false after `ceilingMs`.
::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready,
                                   int ceilingMs = kHungMs);

// Dispatches the messages already in this thread's queue (posted messages, paints) and returns
// once it is empty: what was posted before the call has been handled.
void DispatchPending();

// A window's whole text, however long.
std::string WindowText(HWND window);
std::string ItemText(HWND dialog, int id);

// Tells whether a dialog's caption is the one looked for; an empty function takes any caption.
using CaptionTest = std::function<bool(const std::string& caption)>;

// A visible dialog or message box ("#32770" window) of this process that takes input, other than
// `exclude` (the main window, which is a dialog too and shares the message boxes' caption), or
// nullptr. A dialog disabled by a modal window of its own is not the one to answer.
HWND FindDialog(HWND exclude, const CaptionTest& captionMatches = nullptr);

// Waits until a dialog that was answered has closed, or waits itself on a modal window it opened
// (a question it asks before it closes); a failure of the running test when that hangs.
void WaitUntilAnswered(HWND dialog);

// FindDialog retried until a dialog appears, `giveUp` returns true (nullptr, and no failure) or
// the wait hangs (nullptr, and a failure of the running test).
HWND WaitForDialog(HWND exclude, const CaptionTest& captionMatches, const std::function<bool()>& giveUp = nullptr);

// The LVN_KEYDOWN notification a list view sends its dialog when `key` is pressed in it.
void SendListKeyDown(HWND dialog, int listId, WORD key);

// The NMITEMACTIVATE notification (NM_DBLCLK, NM_RCLICK, ...) a list view sends its dialog for a
// mouse action on row `item` (-1: an empty area of the list).
void SendListItemNotice(HWND dialog, int listId, UINT code, int item);

// The texts of the dialog's one-line controls (statics, push buttons, check boxes and radio buttons)
// that their control cuts: the text, drawn in the control's font, is wider than the room the
// control gives it. Multi-line statics and group boxes are not judged.
std::vector<std::string> CutTexts(HWND dialog);

// A host path as the program sees it under Wine (drive Z: is the host's root).
std::string WinPath(const std::string& path);

}  // namespace guitest

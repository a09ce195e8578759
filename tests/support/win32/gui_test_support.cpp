/*
 * Lets a test act as the user of dialogs in its own process. WaitFor is the core: it alternates
 * between pumping this thread's messages and testing a condition, and WaitForDialog and
 * WaitUntilAnswered are conditions run through it. Dialogs are found by enumerating top-level
 * windows, so no handle has to be known beforehand. The remaining helpers work directly on a given
 * dialog: they read its texts, send it list notifications or measure whether its controls have
 * room for their captions.
 */
#include "gui_test_support.h"

#include <commctrl.h>

namespace guitest {

void DispatchPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& ready, int ceilingMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        DispatchPending();
        // The condition is tested before the clock, so it gets one try even with a ceiling of 0.
        if (ready()) {
            return ::testing::AssertionSuccess();
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start >= static_cast<DWORD>(ceilingMs)) {
            return ::testing::AssertionFailure() << "hung: waited " << ceilingMs / 1000 << " s for " << what;
        }
        // Sleeps until a message arrives, but at most 5 ms, because the condition may come true
        // without any message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    // One extra char holds the terminating null, which the resize below drops again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int read = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return text;
}

std::string ItemText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

namespace {

// EnumWindows hands its callback a single value, so this carries the criteria in and the result
// out.
struct Search {
    HWND exclude;
    const CaptionTest* captionMatches;
    HWND found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    // The caption test comes last, so it runs only for windows that passed all the other checks.
    if (pid == GetCurrentProcessId() && window != search->exclude && IsWindowVisible(window) &&
        IsWindowEnabled(window) && lstrcmpA(className, "#32770") == 0 &&
        (!*search->captionMatches || (*search->captionMatches)(WindowText(window)))) {
        search->found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindDialog(HWND exclude, const CaptionTest& captionMatches) {
    Search search{exclude, &captionMatches, nullptr};
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void WaitUntilAnswered(HWND dialog) {
    const ::testing::AssertionResult answered = WaitFor("an answered dialog to close", [dialog] {
        return !IsWindow(dialog) || !IsWindowVisible(dialog) || !IsWindowEnabled(dialog);
    });
    if (!answered) {
        ADD_FAILURE() << answered.message();
    }
}

HWND WaitForDialog(HWND exclude, const CaptionTest& captionMatches, const std::function<bool()>& giveUp) {
    HWND found = nullptr;
    bool gaveUp = false;
    const ::testing::AssertionResult appeared = WaitFor("a dialog", [&] {
        found = FindDialog(exclude, captionMatches);
        // A dialog that is already there wins: giveUp is asked only when none was found.
        gaveUp = found == nullptr && giveUp && giveUp();
        return found != nullptr || gaveUp;
    });
    if (!appeared) {
        ADD_FAILURE() << appeared.message();
    }
    return found;
}

void SendListKeyDown(HWND dialog, int listId, WORD key) {
    NMLVKEYDOWN notice{};
    notice.hdr.hwndFrom = GetDlgItem(dialog, listId);
    notice.hdr.idFrom = static_cast<UINT_PTR>(listId);
    notice.hdr.code = LVN_KEYDOWN;
    notice.wVKey = key;
    // SendMessage returns only after the dialog has handled the notice, so a local struct is
    // enough.
    SendMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(listId), reinterpret_cast<LPARAM>(&notice));
}

void SendListItemNotice(HWND dialog, int listId, UINT code, int item) {
    NMITEMACTIVATE notice{};
    notice.hdr.hwndFrom = GetDlgItem(dialog, listId);
    notice.hdr.idFrom = static_cast<UINT_PTR>(listId);
    notice.hdr.code = code;
    notice.iItem = item;
    SendMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(listId), reinterpret_cast<LPARAM>(&notice));
}

std::vector<std::string> CutTexts(HWND dialog) {
    std::vector<std::string> cut;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::string text = WindowText(child);
        char className[32] = {};
        GetClassNameA(child, className, sizeof className);
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE));
        const bool isStatic = lstrcmpiA(className, "Static") == 0;
        const bool isButton = lstrcmpiA(className, "Button") == 0;
        if (text.empty() || (!isStatic && !isButton) || text.find('\n') != std::string::npos) {
            continue;
        }
        // These bits mean a button type only for buttons, hence the isButton check beside each
        // use.
        const DWORD kind = style & BS_TYPEMASK;
        if (isButton && kind == BS_GROUPBOX) {
            continue;
        }
        const HDC dc = GetDC(child);
        // A fresh DC has the default font; without the control's own the measured width would be
        // wrong.
        const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
        RECT need{0, 0, 0, 0};
        // DT_CALCRECT draws nothing and only stores the size of the text in need.
        DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE | (isStatic ? 0u : DT_HIDEPREFIX));
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, previous);
        ReleaseDC(child, dc);
        RECT room{};
        GetClientRect(child, &room);
        // A static as tall as two lines wraps its text and is not judged by one line's width.
        if (isStatic && room.bottom >= 2 * metrics.tmHeight) {
            continue;
        }
        int width = need.right;
        if (isButton && (kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON || kind == BS_AUTOCHECKBOX ||
                         kind == BS_CHECKBOX)) {
            // The check mark or radio circle takes its place beside the text.
            width += GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE);
        } else if (isButton) {
            // Allows for the borders: with an edge of 2, a text 70 wide needs 78.
            width += 4 * GetSystemMetrics(SM_CXEDGE);
        }
        // An exact fit is not cut.
        if (width > room.right) {
            cut.push_back(text + " (" + std::to_string(width) + " > " + std::to_string(room.right) + ")");
        }
    }
    return cut;
}

std::string WinPath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    // "/tmp/a" becomes "Z:\tmp\a", while the relative "out/a" becomes "out\a" and gets no drive.
    if (!out.empty() && out[0] == '\\') {
        out = "Z:" + out;
    }
    return out;
}

}  // namespace guitest

// Small helpers of the inspection GUI tests: pumping the window thread's messages and reading
// window texts of any length.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Dispatches the calling thread's messages until a condition holds or the time is up, and reads a
// window's text into a buffer sized to its current length.
inline bool Pump(int ms, const std::function<bool()>& done = nullptr) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done && done()) {
            return true;
        }
        // The signed difference survives the tick count's wrap to zero: end 0x10 and now
        // 0xFFFFFFF0 give -32, so waiting goes on.
        if (static_cast<LONG>(GetTickCount() - end) >= 0) {
            return done ? done() : true;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

inline std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int read = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return text;
}


#include "fault_guard.h"

#include <windows.h>

namespace {

// One guarded call on one thread's stack; the innermost is kept in thread-local storage.
struct GuardFrame {
    void* jumpBuffer[5];
    GuardFrame* outer;
};

DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;

// A vectored handler sees a fault before any frame-based handler, on the faulting thread's own
// stack, which is below the guarded frame; jumping back to that frame abandons the call. Codes
// without the error or warning severity bits (C++ exceptions, debug output) are left alone.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if ((code & 0x80000000u) == 0 || g_tlsIndex == TLS_OUT_OF_INDEXES) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    auto* frame = static_cast<GuardFrame*>(TlsGetValue(g_tlsIndex));
    if (frame == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    TlsSetValue(g_tlsIndex, frame->outer);
    __builtin_longjmp(frame->jumpBuffer, 1);
}

bool InstallGuardHandler() {
    static const bool installed = [] {
        g_tlsIndex = TlsAlloc();
        return g_tlsIndex != TLS_OUT_OF_INDEXES && AddVectoredExceptionHandler(1, GuardHandler) != nullptr;
    }();
    return installed;
}

}  // namespace

// Not inlined: the jump buffer must belong to a frame that stays live for the whole call.
__attribute__((noinline)) bool RunGuarded(void (*fn)(void*), void* arg) {
    if (!InstallGuardHandler()) {
        fn(arg);
        return true;
    }
    GuardFrame frame{};
    frame.outer = static_cast<GuardFrame*>(TlsGetValue(g_tlsIndex));
    if (__builtin_setjmp(frame.jumpBuffer) != 0) {
        return false;
    }
    // Also restores the outer guard when a C++ exception leaves the call, so no later fault jumps
    // into this ended frame. A fault's jump bypasses it; the handler has restored the outer guard then.
    struct Restore {
        GuardFrame* outer;
        ~Restore() { TlsSetValue(g_tlsIndex, outer); }
    } restore{frame.outer};
    TlsSetValue(g_tlsIndex, &frame);
    fn(arg);
    return true;
}

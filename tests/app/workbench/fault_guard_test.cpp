// The fault guard on its own: faults end the guarded call, anything else passes through it.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "gui_test_support.h"
#include "workbench/fault_guard.h"

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;

DWORD WINAPI FaultOnThisThread(LPVOID result) {
    *static_cast<bool*>(result) = Guarded([] { *g_null = 1; });
    return 0;
}

TEST(FaultGuard, FaultsEndTheCallAndOrdinaryCallsReturn) {
    const struct {
        const char* name;
        void (*call)();
        bool returns;
    } cases[] = {
        {"write through null", [] { *g_null = 1; }, false},
        {"read through null", [] { static_cast<void>(*g_null); }, false},
        {"integer division by zero", [] { g_zero = 10 / g_zero; }, false},
        {"a raised exception", [] { RaiseException(0xE0000001u, 0, 0, nullptr); }, false},
        {"an ordinary call", [] { g_zero = 0; }, true},
    };
    // Twice over: a guard that recovered from a fault keeps working.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(RunGuarded([](void* f) { reinterpret_cast<void (*)()>(f)(); },
                                 reinterpret_cast<void*>(c.call)),
                      c.returns)
                << c.name;
        }
    }
    bool result = true;
    const HANDLE thread = CreateThread(nullptr, 0, FaultOnThisThread, &result, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, guitest::kHungMs), WAIT_OBJECT_0) << "hung: the guarded thread did not end";
    CloseHandle(thread);
    EXPECT_FALSE(result) << "on another thread";
}

TEST(FaultGuard, NestedGuardsAndCppExceptions) {
    bool inner = true;
    bool after = false;
    EXPECT_TRUE(Guarded([&] {
        inner = Guarded([] { *g_null = 1; });
        after = true;
    }));
    EXPECT_FALSE(inner);
    EXPECT_TRUE(after);

    // A C++ exception is not a fault: it leaves the guard to its own handler, and the guard is gone.
    bool caught = false;
    try {
        Guarded([] { throw std::runtime_error("engine"); });
    } catch (const std::runtime_error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_FALSE(Guarded([] { *g_null = 1; }));
    // After an inner guard was left by an exception, a fault belongs to the outer guard again.
    bool outerCaughtIt = false;
    const bool outerReturned = Guarded([&] {
        try {
            Guarded([] { throw 1; });
        } catch (int) {
        }
        outerCaughtIt = true;
        *g_null = 2;
    });
    EXPECT_TRUE(outerCaughtIt);
    EXPECT_FALSE(outerReturned);
}

}  // namespace

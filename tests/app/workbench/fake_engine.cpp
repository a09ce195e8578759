// A stand-in for varbek.dll, built only for the workbench tests: the six exports over a small fixed
// pair of tables, with faults, failures and a held analysis switched on by the environment variable
// VARBEK_FAKE (words: fault_init, fault_start, fault_get, fault_matched, fault_disasm, fail_init,
// hold, bad_progress, budget_stop). Built once more without varbek_disasm, to stand for a library
// that lacks an export.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "stand_in_engine.h"
#include "varbek.h"

#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace {

using standin::Row;

// Module 1: two matched, one levenshtein, two unmatched; the first matched record lies at the higher
// RVA, so a list that sorted itself would show it last. Module 2: their partners and three
// unmatched whose RVAs fall while the table (code) order rises.
constexpr Row kRows1[] = {
    {0x1300, 0x30, kMatched, 0, 2},      {0x1100, 0x2A, kLevenshtein, 7, 1}, {0x1200, 0x8, kUnmatched, 0, -1},
    {0x1000, 0x10, kMatched, 0, 0},      {0x1400, 0x11, kUnmatched, 0, -1},
};
constexpr Row kRows2[] = {
    {0x2000, 0x10, kMatched, 0, 3},  {0x2100, 0x2C, kLevenshtein, 7, 1}, {0x2300, 0x30, kMatched, 0, 0},
    {0x3300, 0x5, kUnmatched, 0, -1}, {0x3200, 0x6, kUnmatched, 0, -1},  {0x3100, 0x7, kUnmatched, 0, -1},
};

std::uint8_t g_code[2][0x100];
char g_events[4096];
LONG g_startCount = 0;
int g_startPriority = 0;
volatile LONG g_insideStart = 0;

void Log(const char* word) {
    const std::size_t used = std::strlen(g_events);
    std::snprintf(g_events + used, sizeof g_events - used, "%s%s", used != 0 ? " " : "", word);
}

bool Has(const char* word) {
    char value[256] = {};
    GetEnvironmentVariableA("VARBEK_FAKE", value, sizeof value);
    const std::size_t n = std::strlen(word);
    for (const char* p = std::strstr(value, word); p != nullptr; p = std::strstr(p + 1, word)) {
        if ((p == value || p[-1] == ' ' || p[-1] == ',') && (p[n] == '\0' || p[n] == ' ' || p[n] == ',')) {
            return true;
        }
    }
    return false;
}

void Fault() {
    *static_cast<volatile int*>(nullptr) = 1;
}

ModuleRecord* MakeModule(const Row* rows, int count, int which) {
    return standin::MakeModule(rows, count, g_code[which], g_code[1 - which], 0x10);
}

bool FileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

FAKE_EXPORT CompareContext* __stdcall varbek_compare_init(const char* path1, const char* path2) {
    Log("init");
    if (Has("fault_init")) {
        Fault();
    }
    if (Has("fail_init") || !FileExists(path1) || !FileExists(path2)) {
        return nullptr;
    }
    return standin::MakeContext(MakeModule(kRows1, 5, 0), MakeModule(kRows2, 6, 1));
}

FAKE_EXPORT void __stdcall varbek_compare_start(CompareContext* context) {
    InterlockedIncrement(&g_startCount);
    g_startPriority = GetThreadPriority(GetCurrentThread());
    Log("start");
    if (context == nullptr) {
        return;
    }
    g_insideStart = 1;
    if (Has("fault_start")) {
        g_insideStart = 0;
        Fault();
    }
    ModuleRecord* module1 = context->module1;
    if (Has("bad_progress")) {
        context->module1 = reinterpret_cast<ModuleRecord*>(static_cast<std::uintptr_t>(0x10));
    }
    if (Has("hold")) {
        module1->progress = 37;
        char name[64];
        std::snprintf(name, sizeof name, "varbek-fake-go-%lu", GetCurrentProcessId());
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, name);
        // Held until the test lets it go; every test's teardown does.
        WaitForSingleObject(go, INFINITE);
        CloseHandle(go);
    }
    context->module1 = module1;
    module1->progress = 100;
    if (Has("budget_stop")) {
        context->reserved0 = 15988;  // the similarity pass left that many functions unsearched
    }
    g_insideStart = 0;
    Log("started");
}

FAKE_EXPORT FunctionRecord* __stdcall varbek_get_function(CompareContext* context, std::uint32_t module,
                                                          std::uint32_t kind, std::uint32_t index) {
    if (Has("fault_get")) {
        Fault();
    }
    return standin::FunctionOfKind(context, module, kind, index);
}

FAKE_EXPORT FunctionRecord* __stdcall varbek_get_matched_function(CompareContext* context, varbek_ptr code_ptr) {
    if (Has("fault_matched")) {
        Fault();
    }
    return standin::FunctionAt(context, code_ptr);
}

#ifndef FAKE_OMIT_DISASM
FAKE_EXPORT std::uint32_t __stdcall varbek_disasm(std::uint32_t address, varbek_ptr, std::uint32_t, char* out) {
    if (Has("fault_disasm")) {
        Fault();
    }
    std::sprintf(out, "%.8X: ret\r\n", address);
    return 1;
}
#endif

FAKE_EXPORT void __stdcall varbek_compare_close(CompareContext* context) {
    Log(g_insideStart ? "close-while-started" : "close");
    standin::FreeContext(context);
}

// What the tests read back: the calls made so far, and how many analyses were started.
FAKE_EXPORT const char* fake_events() {
    return g_events;
}
FAKE_EXPORT long fake_start_count() {
    return g_startCount;
}
FAKE_EXPORT int fake_start_priority() {
    return g_startPriority;
}

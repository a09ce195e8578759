// A stand-in for varbek.dll for the inspection tests: a small fixed pair of tables whose records
// give known listings, one record whose listing fails (size 0), one whose partner's listing fails,
// and one so long that its listing fills the listing buffer and is cut.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "stand_in_engine.h"
#include "varbek.h"

#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace {

using standin::Row;

// Module 1 in table order: two matched, one levenshtein, three unmatched (a failing, a huge and a
// plain one).
constexpr Row kRows1[] = {
    {0x1000, 0x2C, kMatched, 0, 0},     {0x1100, 0x10, kMatched, 0, 1},   {0x1300, 0x11, kLevenshtein, 3, 2},
    {0x1400, 0x0, kUnmatched, 0, -1},   {0x1500, 0xFFFF, kUnmatched, 0, -1}, {0x1600, 0x8, kUnmatched, 0, -1},
};
// Module 2: the partners (the second one's listing fails) and one unmatched.
constexpr Row kRows2[] = {
    {0x1000, 0x2C, kMatched, 0, 0},
    {0x1200, 0x0, kMatched, 0, 1},
    {0x1300, 0x12, kLevenshtein, 3, 2},
    {0x2000, 0x5, kUnmatched, 0, -1},
};

constexpr std::uint32_t kCodeStride = 0x10000;
std::uint8_t g_code[2][8 * kCodeStride];

const char* const kTexts[] = {"mov eax, dword ptr [ebp+08h]", "push 00401000h", "lea ecx, dword ptr [eax+ecx*4]"};

// Each function's code bytes follow a pattern of its module and index, as its hex dump shows.
ModuleRecord* MakeModule(const Row* rows, int count, int which) {
    for (int i = 0; i < count; ++i) {
        std::uint8_t* code = g_code[which] + i * kCodeStride;
        for (std::uint32_t j = 0; j < kCodeStride; ++j) {
            code[j] = static_cast<std::uint8_t>(which * 0x80 + i * 0x10 + j);
        }
    }
    return standin::MakeModule(rows, count, g_code[which], g_code[1 - which], kCodeStride);
}

}  // namespace

FAKE_EXPORT CompareContext* __stdcall varbek_compare_init(const char*, const char*) {
    return standin::MakeContext(MakeModule(kRows1, 6, 0), MakeModule(kRows2, 4, 1));
}

FAKE_EXPORT void __stdcall varbek_compare_start(CompareContext* context) {
    if (context != nullptr) {
        context->module1->progress = 100;
    }
}

FAKE_EXPORT FunctionRecord* __stdcall varbek_get_function(CompareContext* context, std::uint32_t module,
                                                          std::uint32_t kind, std::uint32_t index) {
    return standin::FunctionOfKind(context, module, kind, index);
}

FAKE_EXPORT FunctionRecord* __stdcall varbek_get_matched_function(CompareContext* context, varbek_ptr code_ptr) {
    return standin::FunctionAt(context, code_ptr);
}

// Instructions of 4 bytes cycling through three texts; functions longer than 4 KiB use 1-byte
// instructions, so their listing outgrows the buffer. Like the engine, whole lines are written
// while they fit with the final NUL, and a listing that does not fit returns 0.
FAKE_EXPORT std::uint32_t __stdcall varbek_disasm(std::uint32_t address, varbek_ptr, std::uint32_t length, char* out) {
    if (length == 0) {
        return 0;
    }
    const std::uint32_t step = length > 0x1000 ? 1 : 4;
    std::size_t used = 0;
    int n = 0;
    for (std::uint32_t t = 0; t < length; t += step, ++n) {
        char line[96];
        const int lineLength = std::snprintf(line, sizeof line, "%.8X: %s\r\n", address + t, kTexts[n % 3]);
        if (used + static_cast<std::size_t>(lineLength) + 1 > kListingCapacity) {
            return 0;
        }
        std::memcpy(out + used, line, static_cast<std::size_t>(lineLength) + 1);
        used += static_cast<std::size_t>(lineLength);
    }
    return length;
}

FAKE_EXPORT void __stdcall varbek_compare_close(CompareContext* context) {
    standin::FreeContext(context);
}

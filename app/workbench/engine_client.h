// CVarBek, the program's only gateway to the comparison engine "varbek.dll": it loads the library,
// binds its six exports, owns the current comparison and runs every engine call under a fault guard.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "varbek.h"

// The program's one listing text buffer: the engine writes a function's listing here (Disam) and
// the lower pane renders and shows it. Used on the window thread only.
inline constexpr std::size_t kListingBufferSize = kListingCapacity;
extern char g_ListingBuffer[kListingBufferSize];

class CVarBek {
public:
    CVarBek() = default;
    ~CVarBek();
    CVarBek(const CVarBek&) = delete;
    CVarBek& operator=(const CVarBek&) = delete;

    // Loads and binds the engine; `owner` (the main window) owns the client's messages from then on.
    bool Init(HWND owner);
    // `extendedPairing` asks the engine for its extended pairing (an engine that does not know it
    // runs the standard one).
    bool Compare(const char* path1, const char* path2, bool extendedPairing);
    // module: 0 = first file, 1 = second file; kind: a MatchKind value.
    FunctionRecord* GetFunction(int index, unsigned kind, unsigned module);
    FunctionRecord* GetMatchedFunction(const FunctionRecord* record);
    int Disam(const FunctionRecord* record);
    unsigned GetProgress();
    // After a comparison: how many functions of module 1 the engine's similarity pass left
    // unsearched when it stopped at its work budget (the context's first reserved word); 0 when
    // the pass ran to its end or there is no comparison.
    unsigned GetUnsearchedCount();

    // After a comparison: how many rows the four result lists get, every function of module 1 and
    // the unpaired ones of module 2; 0 when there is no comparison.
    unsigned GetResultRowCount();

    bool IsInitialized() const { return m_bInitialized.load(); }
    bool IsComparing() const { return m_bComparing.load(); }
    CompareContext* Context() const { return m_pContext.load(); }

    // Closes the current comparison and unloads the library, as at program exit. The caller makes
    // sure no other thread is inside the engine.
    void Release();

private:
    void ShowMessage(const char* text) const;

    HMODULE m_hEngine = nullptr;
    varbek_compare_init_fn m_pfnCompareInit = nullptr;
    varbek_compare_start_fn m_pfnCompareStart = nullptr;
    varbek_get_function_fn m_pfnGetFunction = nullptr;
    varbek_disasm_fn m_pfnDisasm = nullptr;
    varbek_get_matched_function_fn m_pfnGetMatchedFunction = nullptr;
    varbek_compare_close_fn m_pfnCompareClose = nullptr;
    // Written by the compare worker and read by the window thread.
    std::atomic<bool> m_bInitialized{false};
    std::atomic<bool> m_bComparing{false};
    std::atomic<CompareContext*> m_pContext{nullptr};
    std::atomic<HWND> m_hOwner{nullptr};
};

extern CVarBek g_VarBek;

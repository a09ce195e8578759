/*
 * Ties the engine library's lifetime to one client object and turns its failures into return
 * values and message boxes. Init must succeed first; Compare then publishes a context in
 * m_pContext, and the query methods work on that context until the next Compare or Release takes
 * it away. The context and the state flags are atomic because one thread polls progress while
 * another sits inside the engine.
 */
#include "engine_client.h"

#include <algorithm>
#include <cstring>

#include "fault_guard.h"

char g_ListingBuffer[kListingBufferSize];
CVarBek g_VarBek;

namespace {

// An array, not a pointer, so that sizeof gives the length with its terminator: 10 characters and
// the null make 11.
constexpr const char kEngineName[] = "varbek.dll";
constexpr const char kClientCaption[] = "Varbek";

template <class Fn>
bool Bind(HMODULE library, const char* name, Fn& entry) {
    // The step through void* converts between unrelated function pointer types without a compiler
    // warning. A missing export leaves the entry null.
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return entry != nullptr;
}

// The engine from the folder the program itself was started from.
HMODULE LoadEngineBesideProgram() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length equal to the size passed in means the path was cut, so it can't be used to find the
    // folder.
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    char* slash = strrchr(path, '\\');
    // Room is needed for the folder, the engine's name and its terminator. In the 261-byte buffer
    // a folder part of 250 characters just fits (250 + 11), and one of 251 is refused.
    if (slash == nullptr || static_cast<std::size_t>(slash + 1 - path) + sizeof(kEngineName) > sizeof(path)) {
        return nullptr;
    }
    memcpy(slash + 1, kEngineName, sizeof(kEngineName));
    return LoadLibraryA(path);
}

}  // namespace

CVarBek::~CVarBek() {
    Release();
}

// The context is closed before the library goes, since the close function lives in that library.
// Taking the context by exchange lets an explicit call be followed by the destructor's: the second
// finds null and closes nothing. A fault while closing is ignored and the library is still
// unloaded.
void CVarBek::Release() {
    CompareContext* context = m_pContext.exchange(nullptr);
    if (context != nullptr && m_pfnCompareClose != nullptr) {
        Guarded([&] { m_pfnCompareClose(context); });
    }
    if (m_hEngine != nullptr) {
        FreeLibrary(m_hEngine);
        m_hEngine = nullptr;
    }
    m_bInitialized = false;
}

// Silent until an Init has succeeded, because only then is an owner stored.
void CVarBek::ShowMessage(const char* text) const {
    const HWND owner = m_hOwner.load();
    if (owner != nullptr) {
        MessageBoxA(owner, text, kClientCaption, MB_OK);
    }
}

// A repeated call after success changes nothing, so the first owner stays. Failure shows no
// message; the caller learns of it from the result alone.
bool CVarBek::Init(HWND owner) {
    if (m_bInitialized) {
        return true;
    }
    if (m_hEngine == nullptr) {
        m_hEngine = LoadLibraryA(kEngineName);
        if (m_hEngine == nullptr) {
            m_hEngine = LoadEngineBesideProgram();
        }
        if (m_hEngine == nullptr) {
            return false;
        }
    }
    // The chain stops at the first export not found, which can leave some entries bound. The
    // failure branch therefore clears all of them along with the handle, and a later Init starts
    // again from loading.
    const bool bound = Bind(m_hEngine, "varbek_compare_init", m_pfnCompareInit) &&
                       Bind(m_hEngine, "varbek_compare_start", m_pfnCompareStart) &&
                       Bind(m_hEngine, "varbek_get_function", m_pfnGetFunction) &&
                       Bind(m_hEngine, "varbek_disasm", m_pfnDisasm) &&
                       Bind(m_hEngine, "varbek_get_matched_function", m_pfnGetMatchedFunction) &&
                       Bind(m_hEngine, "varbek_compare_close", m_pfnCompareClose);
    if (!bound) {
        FreeLibrary(m_hEngine);
        m_hEngine = nullptr;
        m_pfnCompareInit = nullptr;
        m_pfnCompareStart = nullptr;
        m_pfnGetFunction = nullptr;
        m_pfnDisasm = nullptr;
        m_pfnGetMatchedFunction = nullptr;
        m_pfnCompareClose = nullptr;
        return false;
    }
    // Replaces the error mode of the whole process, not just of the engine's calls.
    SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
    m_hOwner = owner;
    // Set last: the other methods test this flag before they use the bound entries.
    m_bInitialized = true;
    return true;
}

// The guarded block reports through the two flags, and the messages are shown after it has ended,
// so no message box runs under the guard.
bool CVarBek::Compare(const char* path1, const char* path2, bool extendedPairing) {
    if (!m_bInitialized) {
        return false;
    }
    if (path1 == nullptr || path2 == nullptr) {
        ShowMessage("Invalid files");
        return false;
    }
    bool opened = false;
    bool outOfMemory = false;
    const bool completed = Guarded([&] {
        // The old context is withdrawn before it is closed, so a query that loads the pointer from
        // here on gets null. The previous result is gone even if the new files can't be opened.
        if (CompareContext* previous = m_pContext.exchange(nullptr)) {
            m_pfnCompareClose(previous);
        }
        CompareContext* context = m_pfnCompareInit(path1, path2);
        // Published before the comparison starts, because GetProgress reads the progress word
        // through it meanwhile.
        m_pContext = context;
        if (context == nullptr) {
            return;
        }
        opened = true;
        if (extendedPairing) {
            context->reserved1 |= kExtendedPairing;
        }
        // Covers the start call alone; GetProgress answers 0 outside it.
        m_bComparing = true;
        m_pfnCompareStart(context);
        m_bComparing = false;
        // An analysis that ran out of memory leaves empty tables, which must not pass for a result.
        if (analysis_out_of_memory(*context)) {
            outOfMemory = true;
            m_pContext = nullptr;
            m_pfnCompareClose(context);
        }
    });
    if (!completed) {
        // The engine's state is unknown after a fault, so the context is forgotten, not closed.
        m_pContext = nullptr;
        // A fault inside the start call jumps past the line that normally clears this flag.
        m_bComparing = false;
        ShowMessage("Exception in Compare() function");
        return false;
    }
    if (!opened) {
        ShowMessage("Function varbek_compare_init() fails");
        return false;
    }
    if (outOfMemory) {
        ShowMessage("Exception in Compare() function");
        return false;
    }
    return true;
}

FunctionRecord* CVarBek::GetFunction(int index, unsigned kind, unsigned module) {
    if (!m_bInitialized || module > 1) {
        return nullptr;
    }
    FunctionRecord* record = nullptr;
    if (!Guarded([&] {
            record = m_pfnGetFunction(m_pContext.load(), module, kind, static_cast<std::uint32_t>(index));
        })) {
        ShowMessage("Exception in GetFunction() function");
        return nullptr;
    }
    return record;
}

// The lookup goes by the record's partner value. It is read inside the guard, so an unreadable
// record also ends in the message and null.
FunctionRecord* CVarBek::GetMatchedFunction(const FunctionRecord* record) {
    if (!m_bInitialized || record == nullptr) {
        return nullptr;
    }
    FunctionRecord* partner = nullptr;
    if (!Guarded([&] { partner = m_pfnGetMatchedFunction(m_pContext.load(), record->partner); })) {
        ShowMessage("Exception in GetMatchedFunction() function");
        return nullptr;
    }
    return partner;
}

// The text lands in g_ListingBuffer, replacing the previous listing. The result is the engine's
// own return value, or 0 on failure.
int CVarBek::Disam(const FunctionRecord* record) {
    if (!m_bInitialized || record == nullptr) {
        return 0;
    }
    std::uint32_t result = 0;
    if (!Guarded([&] { result = m_pfnDisasm(record->rva, record->code_ptr, record->size, g_ListingBuffer); })) {
        ShowMessage("Exception in Disam() function");
        return 0;
    }
    return static_cast<int>(result);
}

unsigned CVarBek::GetProgress() {
    if (!m_bInitialized || !m_bComparing) {
        return 0;
    }
    CompareContext* context = m_pContext.load();
    if (context == nullptr) {
        return 0;
    }
    unsigned progress = 0;
    // The engine stores this word with single aligned writes while another thread reads it here.
    if (!Guarded([&] {
            auto* word = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(context->module1) +
                                                                offsetof(ModuleRecord, progress));
            progress = __atomic_load_n(word, __ATOMIC_RELAXED);
        })) {
        return 0;
    }
    return progress;
}

unsigned CVarBek::GetUnsearchedCount() {
    CompareContext* context = m_pContext.load();
    if (!m_bInitialized || context == nullptr) {
        return 0;
    }
    unsigned count = 0;
    // A context that cannot be read has nothing to report, as for the progress word.
    if (!Guarded([&] { count = context->reserved0; })) {
        return 0;
    }
    return count;
}

unsigned CVarBek::GetResultRowCount() {
    CompareContext* context = m_pContext.load();
    if (!m_bInitialized || context == nullptr) {
        return 0;
    }
    unsigned count = 0;
    if (!Guarded([&] {
            const ModuleRecord& m1 = *context->module1;
            const ModuleRecord& m2 = *context->module2;
            // With 100 and 80 functions, 70 of the second module's paired, this gives 100 + 80 -
            // 70 = 110 rows. The minimum keeps a paired count above the function count from
            // wrapping the unsigned result.
            count = m1.function_count + m2.function_count - std::min(m2.function_count, m2.paired_count);
        })) {
        return 0;
    }
    return count;
}

// The six exports.
#include <algorithm>
#include <cstring>
#include <utility>

#include "disasm.h"
#include "discovery.h"
#include "heap.h"
#include "listing.h"
#include "matching.h"
#include "module_facts.h"
#include "pairing.h"
#include "pe_image.h"
#include "side_by_side.h"
#include "varbek.h"

using namespace varbek;

namespace {

// Library load: the heap and the decoder binding. On Windows DllMain does the same at attach (both
// steps are idempotent) and destroys the heap at detach; programs that link the engine statically
// get them here.
struct EngineLifetime {
    EngineLifetime() {
        heap_create();
        bind_disassembler();
    }
};
const EngineLifetime g_lifetime;

// Where varbek_get_function left off, so that enumerating index 0, 1, 2, ... costs O(1) per call.
// Used by the enumerating thread only.
struct EnumerationCursor {
    const ModuleRecord* module;
    std::uint32_t kind;
    std::uint32_t index;
    std::uint32_t position;
};

// The engine's own state of a context lives in the same heap block, after the 24-byte record, so it
// is found from the context's address and the record keeps its layout.
struct ContextState {
    EnumerationCursor cursor;
    ModuleFacts facts[2];
};
constexpr std::size_t kStateOffset = (sizeof(CompareContext) + alignof(ContextState) - 1) / alignof(ContextState) *
                                     alignof(ContextState);

ContextState* state_of(CompareContext* context) {
    return reinterpret_cast<ContextState*>(reinterpret_cast<std::uint8_t*>(context) + kStateOffset);
}

// The next record of `kind` at or after `position`, or kMaxFunctions when the table ends first.
std::uint32_t next_of_kind(const FunctionRecord* table, std::uint32_t position, std::uint8_t kind) {
    for (; position < kMaxFunctions && table[position].code_ptr != nullptr; ++position) {
        if (table[position].kind == kind) {
            return position;
        }
    }
    return kMaxFunctions;
}

// Releases every opcode buffer of the table; returns the number of records walked.
std::uint32_t release_opcodes(ModuleRecord* module) {
    FunctionRecord* table = module_functions(module);
    std::uint32_t i = 0;
    for (; i < kMaxFunctions && table[i].code_ptr != nullptr; ++i) {
        heap_free(table[i].opcodes);
        table[i].opcodes = nullptr;
    }
    return i;
}

void release_module(ModuleRecord* module) {
    if (module == nullptr) {
        return;
    }
    release_opcodes(module);
    module_block_free(module);
}

// Back to the empty table of a fresh context, keeping the file: what an analysis that could not
// finish leaves behind, so that no half-built table is ever read.
void empty_module(ModuleRecord* module) {
    const std::uint32_t walked = release_opcodes(module);
    std::memset(module_functions(module), 0, std::size_t{walked} * sizeof(FunctionRecord));
    MappedFile* file = module->file;
    std::memset(module, 0, sizeof(ModuleRecord));
    module->file = file;
}

void release_file(MappedFile* file) {
    if (file == nullptr) {
        return;
    }
    close_mapped_file(file);
    heap_free(file);
}

ModuleRecord* module_of(CompareContext* context, std::uint32_t selector) {
    return selector == 0 ? context->module1 : context->module2;
}

// Binary search: after varbek_compare_start the tables are in ascending code_ptr order.
FunctionRecord* find_code_ptr(ModuleRecord* module, varbek_ptr code_ptr) {
    if (module == nullptr) {
        return nullptr;
    }
    FunctionRecord* table = module_functions(module);
    const auto key = reinterpret_cast<std::uintptr_t>(code_ptr);
    std::uint32_t lo = 0;
    std::uint32_t hi = std::min(module->function_count, kMaxFunctions);
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const auto at = reinterpret_cast<std::uintptr_t>(table[mid].code_ptr);
        if (at == key) {
            return &table[mid];
        }
        if (at < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// The two modules' discoveries share nothing but the bound decoder and the engine heap, so they
// run side by side.
void discover_both(CompareContext& context, Pairing pairing, ModuleFacts (&facts)[2], ModuleGraph (&graphs)[2]) {
    DiscoveryScratch scratch[2];
    run_side_by_side(
        [&] { discover_functions(*context.file1, context.module1, scratch[0], facts[0], pairing); },
        [&] { discover_functions(*context.file2, context.module2, scratch[1], facts[1], pairing); });
    graphs[0] = std::move(scratch[0].graph);
    graphs[1] = std::move(scratch[1].graph);
}

}  // namespace

namespace varbek {

const ModuleFacts* module_facts(const CompareContext* context, std::uint32_t selector) {
    if (context == nullptr) {
        return nullptr;
    }
    return &state_of(const_cast<CompareContext*>(context))->facts[selector == 0 ? 0 : 1];
}

}  // namespace varbek

extern "C" {

VARBEK_EXPORT CompareContext* VARBEK_CALL varbek_compare_init(const char* path1, const char* path2) {
    auto* context = static_cast<CompareContext*>(heap_alloc(kStateOffset + sizeof(ContextState)));
    if (context == nullptr) {
        return nullptr;
    }
    context->file1 = static_cast<MappedFile*>(heap_alloc(sizeof(MappedFile)));
    context->file2 = static_cast<MappedFile*>(heap_alloc(sizeof(MappedFile)));
    bool ok = context->file1 != nullptr && context->file2 != nullptr;
    // Both files are attempted even when the first fails.
    if (context->file1 != nullptr && (path1 == nullptr || open_mapped_file(path1, context->file1) == nullptr)) {
        ok = false;
    }
    if (context->file2 != nullptr && (path2 == nullptr || open_mapped_file(path2, context->file2) == nullptr)) {
        ok = false;
    }
    if (ok) {
        context->module1 = static_cast<ModuleRecord*>(module_block_alloc(kModuleBlockSize));
        context->module2 = static_cast<ModuleRecord*>(module_block_alloc(kModuleBlockSize));
        ok = context->module1 != nullptr && context->module2 != nullptr;
    }
    if (!ok) {
        varbek_compare_close(context);
        return nullptr;
    }
    context->module1->file = context->file1;
    context->module2->file = context->file2;
    for (const MappedFile* file : {context->file1, context->file2}) {
        const bool wide = pe::image_kind(file->view, file->file_size) == pe::ImageKind::kPe32Plus;
        register_view(file->view, file->file_size, wide ? kArchi64 : kArchi32);
    }
    return context;
}

VARBEK_EXPORT void VARBEK_CALL varbek_compare_start(CompareContext* context) {
    if (context == nullptr || context->module1 == nullptr || context->module2 == nullptr) {
        return;
    }
    // Without a decoder nothing can be measured: both tables stay empty.
    if (bound_disassembler() == nullptr) {
        return;
    }
    ContextState& state = *state_of(context);
    state.cursor = EnumerationCursor{};
    state.facts[0] = ModuleFacts{};
    state.facts[1] = ModuleFacts{};
    // Every allocation of the analysis that can fail throws std::bad_alloc (the engine's own heap
    // blocks are checked where they are taken); whatever fails, nothing leaves the export.
    const bool extended = (context->reserved1 & kExtendedPairing) != 0;
    context->reserved1 &= ~kAnalysisOutOfMemory;
    const Pairing pairing = extended ? Pairing::kExtended : Pairing::kStandard;
    try {
        ModuleGraph graphs[2];
        discover_both(*context, pairing, state.facts, graphs);
        context->reserved0 = match_functions(context->module1, context->module2, pairing, graphs);
    } catch (...) {
        empty_module(context->module1);
        empty_module(context->module2);
        context->reserved0 = 0;
        context->reserved1 |= kAnalysisOutOfMemory;
        state.facts[0] = ModuleFacts{};
        state.facts[1] = ModuleFacts{};
    }
}

VARBEK_EXPORT FunctionRecord* VARBEK_CALL varbek_get_function(CompareContext* context, std::uint32_t module,
                                                              std::uint32_t kind, std::uint32_t index) {
    if (context == nullptr) {
        return nullptr;
    }
    ModuleRecord* record = module_of(context, module);
    if (record == nullptr) {
        return nullptr;
    }
    const auto wanted = static_cast<std::uint8_t>(kind & 0xFF);
    FunctionRecord* table = module_functions(record);
    EnumerationCursor& cursor = state_of(context)->cursor;
    std::uint32_t seen = 0;
    std::uint32_t position = 0;
    if (cursor.module == record && cursor.kind == wanted && cursor.index <= index) {
        seen = cursor.index;
        position = cursor.position;
    } else {
        position = next_of_kind(table, 0, wanted);
    }
    while (position < kMaxFunctions && seen < index) {
        position = next_of_kind(table, position + 1, wanted);
        ++seen;
    }
    if (position >= kMaxFunctions) {
        return nullptr;
    }
    cursor = EnumerationCursor{record, wanted, seen, position};
    return &table[position];
}

VARBEK_EXPORT FunctionRecord* VARBEK_CALL varbek_get_matched_function(CompareContext* context,
                                                                      varbek_ptr code_ptr) {
    if (context == nullptr || code_ptr == nullptr) {
        return nullptr;
    }
    FunctionRecord* found = find_code_ptr(context->module1, code_ptr);
    return found != nullptr ? found : find_code_ptr(context->module2, code_ptr);
}

VARBEK_EXPORT std::uint32_t VARBEK_CALL varbek_disasm(std::uint32_t address, varbek_ptr code, std::uint32_t length,
                                                      char* out) {
    return disasm_listing(address, code, length, out, kListingCapacity);
}

VARBEK_EXPORT void VARBEK_CALL varbek_compare_close(CompareContext* context) {
    if (context == nullptr) {
        return;
    }
    if (context->file1 != nullptr) {
        unregister_view(context->file1->view);
    }
    if (context->file2 != nullptr) {
        unregister_view(context->file2->view);
    }
    release_file(context->file1);
    release_file(context->file2);
    release_module(context->module1);
    release_module(context->module2);
    heap_free(context);
}

}  // extern "C"

// The six exports.
#include <cstring>

#include "disasm.h"
#include "heap.h"
#include "pe_image.h"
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

void release_module(ModuleRecord* module) {
    if (module == nullptr) {
        return;
    }
    FunctionRecord* table = module_functions(module);
    for (std::uint32_t i = 0; i < kMaxFunctions && table[i].code_ptr != nullptr; ++i) {
        heap_free(table[i].opcodes);
    }
    heap_free(module);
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

FunctionRecord* find_code_ptr(ModuleRecord* module, varbek_ptr code_ptr) {
    if (module == nullptr) {
        return nullptr;
    }
    FunctionRecord* table = module_functions(module);
    for (std::uint32_t i = 0; i < module->function_count; ++i) {
        if (table[i].code_ptr == code_ptr) {
            return &table[i];
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

VARBEK_EXPORT CompareContext* VARBEK_CALL varbek_compare_init(const char* path1, const char* path2) {
    auto* context = static_cast<CompareContext*>(heap_alloc(sizeof(CompareContext)));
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
        context->module1 = static_cast<ModuleRecord*>(heap_alloc(kModuleBlockSize));
        context->module2 = static_cast<ModuleRecord*>(heap_alloc(kModuleBlockSize));
        ok = context->module1 != nullptr && context->module2 != nullptr;
    }
    if (!ok) {
        varbek_compare_close(context);
        return nullptr;
    }
    context->module1->file = context->file1;
    context->module2->file = context->file2;
    return context;
}

VARBEK_EXPORT void VARBEK_CALL varbek_compare_start(CompareContext* context) {
    if (context == nullptr) {
        return;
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
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < kMaxFunctions && table[i].code_ptr != nullptr; ++i) {
        if (table[i].kind == wanted) {
            if (seen == index) {
                return &table[i];
            }
            ++seen;
        }
    }
    return nullptr;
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
    (void)address;
    (void)code;
    (void)out;
    if (bound_disassembler() == nullptr || length == 0) {
        return 0;
    }
    return 0;
}

VARBEK_EXPORT void VARBEK_CALL varbek_compare_close(CompareContext* context) {
    if (context == nullptr) {
        return;
    }
    release_file(context->file1);
    release_file(context->file2);
    release_module(context->module1);
    release_module(context->module2);
    heap_free(context);
}

}  // extern "C"

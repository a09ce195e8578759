// What the stand-in engines of the GUI tests share: a fixed table of rows made into the engine's
// module records on the process heap, and the exports' look-ups over them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "varbek.h"

namespace standin {

struct Row {
    std::uint32_t rva;
    std::uint32_t size;
    std::uint8_t kind;
    std::uint32_t distance;
    int partner;  // index into the other module's rows, or -1
};

// A module record of `count` rows and the end mark; row i's code starts at code + i * stride and
// its partner's at partnerCode + partner * stride.
inline ModuleRecord* MakeModule(const Row* rows, int count, std::uint8_t* code, std::uint8_t* partnerCode,
                                std::size_t stride) {
    const std::size_t bytes = sizeof(ModuleRecord) + static_cast<std::size_t>(count + 1) * sizeof(FunctionRecord);
    auto* module = static_cast<ModuleRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    module->function_count = static_cast<std::uint32_t>(count);
    FunctionRecord* table = module_functions(module);
    for (int i = 0; i < count; ++i) {
        table[i].code_ptr = code + static_cast<std::size_t>(i) * stride;
        table[i].rva = rows[i].rva;
        table[i].size = rows[i].size;
        table[i].kind = rows[i].kind;
        table[i].distance = rows[i].distance;
        table[i].partner = rows[i].partner >= 0 ? partnerCode + static_cast<std::size_t>(rows[i].partner) * stride : nullptr;
    }
    return module;
}

inline CompareContext* MakeContext(ModuleRecord* module1, ModuleRecord* module2) {
    auto* context = static_cast<CompareContext*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CompareContext)));
    context->module1 = module1;
    context->module2 = module2;
    return context;
}

// varbek_get_function: the index-th record of the kind in the module's table order.
inline FunctionRecord* FunctionOfKind(CompareContext* context, std::uint32_t module, std::uint32_t kind,
                                      std::uint32_t index) {
    if (context == nullptr) {
        return nullptr;
    }
    FunctionRecord* table = module_functions(module == 0 ? context->module1 : context->module2);
    for (std::uint32_t i = 0; table[i].code_ptr != nullptr; ++i) {
        if (table[i].kind == static_cast<std::uint8_t>(kind) && index-- == 0) {
            return &table[i];
        }
    }
    return nullptr;
}

// varbek_get_matched_function: the record of either module whose code starts at `code_ptr`.
inline FunctionRecord* FunctionAt(CompareContext* context, varbek_ptr code_ptr) {
    if (context == nullptr || code_ptr == nullptr) {
        return nullptr;
    }
    for (ModuleRecord* module : {context->module1, context->module2}) {
        FunctionRecord* table = module_functions(module);
        for (std::uint32_t i = 0; i < module->function_count; ++i) {
            if (table[i].code_ptr == code_ptr) {
                return &table[i];
            }
        }
    }
    return nullptr;
}

inline void FreeContext(CompareContext* context) {
    if (context == nullptr) {
        return;
    }
    HeapFree(GetProcessHeap(), 0, context->module1);
    HeapFree(GetProcessHeap(), 0, context->module2);
    HeapFree(GetProcessHeap(), 0, context);
}

}  // namespace standin

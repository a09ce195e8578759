/*
 * Keeps the current decoder entry in one atomic pointer, shared by all callers.
 */
#include "disasm.h"

#include <atomic>

namespace varbek {

namespace {
std::atomic<DisasmFn> g_entry{nullptr};
}

void bind_disassembler() {
    // An entry that is already set stays bound; only null gives way to Disasm.
    if (g_entry.load(std::memory_order_acquire) == nullptr) {
        g_entry.store(&Disasm, std::memory_order_release);
    }
}

DisasmFn bound_disassembler() { return g_entry.load(std::memory_order_acquire); }

void set_bound_disassembler(DisasmFn entry) { g_entry.store(entry, std::memory_order_release); }

}  // namespace varbek

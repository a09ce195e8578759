// A DisasmFn over Zydis, so the analysis can be tested independently of the built-in decoder.
#pragma once

#include "disasm.h"

namespace varbek::test {

// Length, Opcode (bytes after the prefixes, escapes included), BranchType, AddrValue of relative
// branches from VirtualAddr, and an Intel-syntax text unless kNoText is set. Reads at most
// SecurityBlock bytes (15 when it is 0); an instruction cut by that limit yields 0.
int zydis_disasm(DISASM* record);

// Binds zydis_disasm for the lifetime of the object and restores the previous binding after.
class ScopedZydis {
public:
    ScopedZydis() : previous_(bound_disassembler()) { set_bound_disassembler(&zydis_disasm); }
    ~ScopedZydis() { set_bound_disassembler(previous_); }
    ScopedZydis(const ScopedZydis&) = delete;
    ScopedZydis& operator=(const ScopedZydis&) = delete;

private:
    DisasmFn previous_;
};

}  // namespace varbek::test

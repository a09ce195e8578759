// A decoder for the handful of instructions hand-built test functions use, with lengths every x86
// decoder agrees on; every other byte is an invalid instruction. It makes the analysis tests
// independent of the full decoder and runnable in every build.
//   90 nop, 50-5F push/pop r32, C3 ret, C2 iw ret, CC int3, B8-BF imm32 mov,
//   89/8B/31/33 with a register ModRM, 83 /r ib with a register ModRM, EB/70-7F rel8, E9/E8 rel32,
//   0F 80-8F rel32, 0F E8 /r (opcode 0x0FE8, not a call), FF 25 disp32 (jump through memory).
#pragma once

#include "disasm.h"

namespace varbek::test {

int tiny_disasm(DISASM* record);

// Binds a decoder for the lifetime of the object and restores the previous binding after.
class ScopedDecoder {
public:
    explicit ScopedDecoder(DisasmFn entry) : previous_(bound_disassembler()) { set_bound_disassembler(entry); }
    ~ScopedDecoder() { set_bound_disassembler(previous_); }
    ScopedDecoder(const ScopedDecoder&) = delete;
    ScopedDecoder& operator=(const ScopedDecoder&) = delete;

private:
    DisasmFn previous_;
};

}  // namespace varbek::test

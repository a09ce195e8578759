/*
 * Decodes one instruction at a time from a small fixed set, working from the bytes alone. The
 * classifier matches the first byte, and the second where needed, to a form holding length,
 * opcode, branch kind and target size; the entry point copies that form into the caller's record
 * and computes the branch target. Three outcomes must stay distinct: a positive length, 0 when the
 * bytes end too early, and kInvalidInstruction for bytes outside the set. No state is kept between
 * calls.
 */
#include "tiny_decoder.h"

#include <cstdio>
#include <cstring>

namespace varbek::test {

namespace {

struct Form {
    std::uint32_t length;
    std::uint32_t opcode;
    std::int32_t branch;
    std::int32_t displacement_size;  // bytes of a relative target at the end, 0 for none
    const char* text;
};

// Top two bits set (mod 3) mean a register operand, with no SIB or displacement bytes to follow,
// which is what lets the callers use fixed lengths.
bool register_modrm(std::uint8_t modrm) { return (modrm & 0xC0) == 0xC0; }

// The form of the instruction at p, reading at most `available` bytes; length 0 when the bytes are
// cut, a form with length 0 and text "???" when they are no instruction this decoder knows.
bool classify(const std::uint8_t* p, std::uint32_t available, Form& form, bool& cut) {
    cut = false;
    // Call this before reading any byte past p[0]. A failure sets cut, which separates a truncated
    // instruction from an unknown one, as both make classify return false.
    auto need = [&](std::uint32_t n) {
        if (available < n) {
            cut = true;
            return false;
        }
        return true;
    };
    const std::uint8_t op = p[0];
    if (op == 0x90) {
        form = {1, op, kNoBranch, 0, "nop"};
    } else if (op >= 0x50 && op <= 0x57) {
        form = {1, op, kNoBranch, 0, "push"};
    } else if (op >= 0x58 && op <= 0x5F) {
        form = {1, op, kNoBranch, 0, "pop"};
    } else if (op == 0xC3) {
        form = {1, op, kRet, 0, "ret"};
    } else if (op == 0xC2) {
        if (!need(3)) return false;
        form = {3, op, kRet, 0, "ret"};
    } else if (op == 0xCC) {
        form = {1, op, kNoBranch, 0, "int3"};
    } else if (op >= 0xB8 && op <= 0xBF) {
        if (!need(5)) return false;
        form = {5, op, kNoBranch, 0, "mov"};
    } else if (op == 0x89 || op == 0x8B || op == 0x31 || op == 0x33) {
        if (!need(2)) return false;
        if (!register_modrm(p[1])) return false;
        form = {2, op, kNoBranch, 0, "alu"};
    } else if (op == 0x83) {
        if (!need(3)) return false;
        if (!register_modrm(p[1])) return false;
        form = {3, op, kNoBranch, 0, "alu"};
    } else if (op == 0xEB) {
        if (!need(2)) return false;
        form = {2, op, kJmp, 1, "jmp"};
    } else if (op >= 0x70 && op <= 0x7F) {
        if (!need(2)) return false;
        form = {2, op, kJcc, 1, "jcc"};
    } else if (op == 0xE9) {
        if (!need(5)) return false;
        form = {5, op, kJmp, 4, "jmp"};
    } else if (op == 0xE8) {
        if (!need(5)) return false;
        form = {5, op, kCall, 4, "call"};
    } else if (op == 0x0F) {
        if (!need(2)) return false;
        // The second byte decides how many more are needed: 0F 84 with four bytes available is
        // cut, while 0F 05 is already invalid with two.
        if (p[1] >= 0x80 && p[1] <= 0x8F) {
            if (!need(6)) return false;
            form = {6, 0x0F00u | p[1], kJcc, 4, "jcc"};
        } else if (p[1] == 0xE8) {
            if (!need(3)) return false;
            if (!register_modrm(p[2])) return false;
            form = {3, 0x0FE8, kNoBranch, 0, "psubsb"};
        } else {
            return false;
        }
    } else if (op == 0xFF) {
        if (!need(2)) return false;
        if (p[1] != 0x25) return false;
        if (!need(6)) return false;
        // The target is held in memory, so the displacement size stays 0 and AddrValue is left at
        // 0 although this is a jump.
        form = {6, op, kJmp, 0, "jmp"};
    } else {
        return false;
    }
    return true;
}

}  // namespace

int tiny_disasm(DISASM* record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(record->EIP);
    // A SecurityBlock of 0 means no limit was given; 15 is the longest an x86 instruction can be.
    const std::uint32_t available = record->SecurityBlock == 0 ? 15 : record->SecurityBlock;
    // Cleared before decoding so that the cut and invalid returns leave no values from an earlier
    // call.
    record->Instruction.Opcode = 0;
    record->Instruction.BranchType = kNoBranch;
    record->Instruction.AddrValue = 0;
    Form form{};
    bool cut = false;
    if (!classify(p, available, form, cut)) {
        if (cut) {
            return 0;
        }
        if ((record->Options & kNoText) == 0) {
            std::snprintf(record->CompleteInstr, sizeof record->CompleteInstr, "db %02Xh", p[0]);
        }
        return kInvalidInstruction;
    }
    record->Instruction.Opcode = form.opcode;
    record->Instruction.BranchType = form.branch;
    const auto address = static_cast<std::uint32_t>(record->VirtualAddr);
    if (form.displacement_size != 0) {
        // The relative target occupies the last bytes of the instruction, so it is found by
        // counting back from the end.
        const std::uint8_t* d = p + form.length - form.displacement_size;
        std::int32_t displacement = 0;
        if (form.displacement_size == 1) {
            displacement = static_cast<std::int8_t>(d[0]);
        } else {
            std::uint32_t raw = 0;
            std::memcpy(&raw, d, 4);
            displacement = static_cast<std::int32_t>(raw);
        }
        // Targets count from the next instruction and wrap at 32 bits: EB FE at 0x1000 gives
        // 0x1000 + 2 - 2 = 0x1000.
        record->Instruction.AddrValue = static_cast<std::uint32_t>(address + form.length +
                                                                   static_cast<std::uint32_t>(displacement));
    }
    if ((record->Options & kNoText) == 0) {
        if (form.displacement_size != 0) {
            std::snprintf(record->CompleteInstr, sizeof record->CompleteInstr, "%s %08Xh", form.text,
                          static_cast<unsigned>(record->Instruction.AddrValue));
        } else {
            std::snprintf(record->CompleteInstr, sizeof record->CompleteInstr, "%s", form.text);
        }
    }
    return static_cast<int>(form.length);
}

}  // namespace varbek::test

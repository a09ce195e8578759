/*
 * Adapts the Zydis decoder to the DISASM record, for 32-bit and 64-bit code. Each call picks the
 * decoder by Archi, decodes at most 15 bytes, then translates the opcode, branch category and
 * relative target into the record's fields, and formats text unless kNoText is set. It returns the
 * instruction length, 0 when the input ends too early, or kInvalidInstruction. The decoders and
 * formatter are set up once and shared by later calls.
 */
#include "zydis_disasm.h"

#include <Zydis/Zydis.h>

#include <cstdio>
#include <cstring>

namespace varbek::test {

namespace {

struct ZydisState {
    ZydisDecoder decoder{};
    ZydisDecoder decoder64{};
    ZydisFormatter formatter{};
    ZydisState() {
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
        ZydisDecoderInit(&decoder64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
        // A null prefix and an "h" suffix make numbers print as 10h rather than 0x10.
        ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_PREFIX, 0);
        ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_SUFFIX,
                                  reinterpret_cast<ZyanUPointer>("h"));
    }
};

// Built on the first call, and handed out as const so that no call can change the settings for the
// next.
const ZydisState& state() {
    static const ZydisState s;
    return s;
}

// Folds the opcode map into the number, since Zydis reports only the last opcode byte: E8 in the
// default map stays 0xE8, a call, while 0F E8 becomes 0x0FE8.
std::uint32_t opcode_value(const ZydisDecodedInstruction& instruction) {
    const std::uint32_t op = instruction.opcode;
    switch (instruction.opcode_map) {
    case ZYDIS_OPCODE_MAP_0F:
        return 0x0F00u | op;
    case ZYDIS_OPCODE_MAP_0F38:
        return 0x0F3800u | op;
    case ZYDIS_OPCODE_MAP_0F3A:
        return 0x0F3A00u | op;
    default:
        return op;
    }
}

}  // namespace

int zydis_disasm(DISASM* record) {
    const ZydisState& zydis = state();
    const std::size_t available = record->SecurityBlock == 0 ? 15 : record->SecurityBlock;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status =
        ZydisDecoderDecodeFull(record->Archi == kArchi64 ? &zydis.decoder64 : &zydis.decoder,
                               reinterpret_cast<const void*>(record->EIP),
                               available < 15 ? available : 15, &instruction, operands);
    record->Instruction.Opcode = 0;
    record->Instruction.BranchType = kNoBranch;
    record->Instruction.AddrValue = 0;
    // Running out of data counts as cut only if the caller offered fewer than 15 bytes; with a
    // full window, more bytes could not complete a valid instruction.
    if (status == ZYDIS_STATUS_NO_MORE_DATA && available < 15) {
        return 0;
    }
    if (!ZYAN_SUCCESS(status)) {
        if ((record->Options & kNoText) == 0) {
            std::snprintf(record->CompleteInstr, sizeof record->CompleteInstr, "??? ");
        }
        return kInvalidInstruction;
    }
    record->Instruction.Opcode = opcode_value(instruction);
    switch (instruction.meta.category) {
    case ZYDIS_CATEGORY_COND_BR:
        record->Instruction.BranchType = kJcc;
        break;
    case ZYDIS_CATEGORY_UNCOND_BR:
        record->Instruction.BranchType = kJmp;
        break;
    case ZYDIS_CATEGORY_CALL:
        record->Instruction.BranchType = kCall;
        break;
    case ZYDIS_CATEGORY_RET:
        record->Instruction.BranchType = kRet;
        break;
    default:
        break;
    }
    const std::uint32_t virtual_address = static_cast<std::uint32_t>(record->VirtualAddr);
    // A return has no target in its operands, so its AddrValue stays 0.
    if (record->Instruction.BranchType != kNoBranch && record->Instruction.BranchType != kRet) {
        for (int i = 0; i < instruction.operand_count_visible; ++i) {
            const ZydisDecodedOperand& operand = operands[i];
            // Jumps and calls through a register or memory have no relative immediate and also
            // keep AddrValue at 0.
            if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative) {
                // The sum is kept to 32 bits, in 64-bit mode too: E8 with displacement 0x10 at
                // 0x1000 gives 0x1000 + 5 + 0x10 = 0x1015.
                record->Instruction.AddrValue =
                    static_cast<std::uint32_t>(virtual_address + instruction.length +
                                               static_cast<std::uint32_t>(operand.imm.value.s));
            }
        }
    }
    if ((record->Options & kNoText) == 0) {
        char text[256];
        ZydisFormatterFormatInstruction(&zydis.formatter, &instruction, operands, instruction.operand_count_visible,
                                        text, sizeof text, virtual_address, nullptr);
        // Text longer than the record's field is cut to fit and stays terminated, because the copy
        // below takes exactly the field's size.
        text[sizeof record->CompleteInstr - 1] = '\0';
        std::memcpy(record->CompleteInstr, text, sizeof record->CompleteInstr);
    }
    return instruction.length;
}

}  // namespace varbek::test

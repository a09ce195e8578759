// The disassembler binding: one DISASM record per walk, one Disasm call per instruction.
//
// The engine decodes with its own built-in x86 decoder, bound when the library is loaded. The
// record carries exactly the fields the analysis and the listing use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varbek {

// Instruction.BranchType values.
enum BranchType : std::int32_t {
    kNoBranch = 0,
    kJcc = 1,         // conditional jumps, loop/loopcc, jecxz/jcxz/jrcxz
    kJmp = 11,
    kCall = 12,
    kRet = 13,
};

// Archi values: 64 decodes 64-bit code; any other value 32-bit code.
inline constexpr std::uint32_t kArchi32 = 0;
inline constexpr std::uint32_t kArchi64 = 64;

// Options bits.
inline constexpr std::uint32_t kNoText = 1;  // leave CompleteInstr alone (length, opcode and branch only)

inline constexpr int kMaxInstructionText = 63;

// The longest x86 instruction, in bytes: a longer one is invalid.
inline constexpr std::uint32_t kMaxInstructionLength = 15;

// Whether a ModRM byte of 64-bit code addresses memory relative to the next instruction (mod 00,
// r/m 101): its 32-bit displacement follows it.
constexpr bool rip_relative_modrm(std::uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

struct DisasmInstruction {
    std::uint32_t Opcode;     // opcode bytes after the prefixes, escapes included: 0F 84 -> 0x0F84
    std::int32_t BranchType;  // BranchType
    std::uint64_t AddrValue;  // absolute target of a relative jump or call (from VirtualAddr), else 0;
                              // 32 bits wide in both modes, and 0 for memory operands, RIP-relative
                              // ones included
};

struct DISASM {
    std::uintptr_t EIP;             // address of the bytes to decode
    std::uint64_t VirtualAddr;      // address the instruction is taken to lie at (low 32 bits used)
    std::uint32_t SecurityBlock;    // bytes readable from EIP; 0 means no limit
    std::uint32_t Archi;            // kArchi64: 64-bit code; anything else (0): 32-bit code
    std::uint32_t Options;          // 0: default text form
    char CompleteInstr[kMaxInstructionText + 1];
    DisasmInstruction Instruction;
};

// Result of a Disasm call: the instruction's length (> 0), kInvalidInstruction for bytes that are no
// valid instruction, 0 when nothing was decoded (for instance an instruction cut by the read limit).
inline constexpr int kInvalidInstruction = -1;

using DisasmFn = int (*)(DISASM* record);

// The built-in decoder.
int Disasm(DISASM* record);

// One instruction of a sweep: Disasm's result and, for a valid instruction, the values a record
// with Options kNoText receives.
struct SweepInstruction {
    int result;
    DisasmInstruction instruction;
};

// A linear sweep with the built-in decoder: what Disasm with Archi `archi`, Options kNoText,
// EIP = view + offset, VirtualAddr = offset and SecurityBlock = size - offset gives for one
// instruction after another, without the cost of a call per instruction. Decodes from file offset `*offset` while it is below
// `end` and `size` (an invalid instruction counts one byte) into `out`, at most `capacity`
// instructions; stops before a result of 0, which is not stored, and then sets `*stopped`. Moves
// `*offset` past the stored instructions and returns their number.
std::size_t sweep_instructions(std::uint32_t archi, const std::uint8_t* view, std::uint32_t size, std::uint64_t* offset,
                               std::uint64_t end, SweepInstruction* out, std::size_t capacity, bool* stopped);

// Binds the built-in decoder; runs once when the library is loaded. Never fails.
void bind_disassembler();

// The bound entry, or null while unbound.
DisasmFn bound_disassembler();

// Replaces the binding (null leaves the engine unbound); for tests of the unbound behaviour and of
// the analysis under another decoder.
void set_bound_disassembler(DisasmFn entry);

}  // namespace varbek

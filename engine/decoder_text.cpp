// The decoder's text: Intel syntax, lower case, "mnemonic operand, operand"; numbers in upper-case
// hexadecimal with an "h" suffix, zero-padded to a fixed width (immediates: their operand width, so
// 16 digits for 64-bit operands; displacements: their encoded width; branch targets, RIP-relative
// addresses and absolute disp32 addresses: 8 digits; moffs addresses: the address width), which the
// masked listing relies on.
#include <cstdint>
#include <cstring>

#include "decoder_internal.h"

namespace varbek::decoder {
namespace {

// Turns a decoded instruction into its line of text, or a single byte into a "db" line. FormatText
// runs FormatInto over a scratch buffer; FormatInto writes prefixes and mnemonic, then hands each
// operand to PutOperand, which picks a register name from these tables, prints an immediate or
// address, or falls through to PutMemory. All of them append through one TextOut and only read the
// Decoded record, so its sizes, displacement and immediates must be settled before the call. An
// immediate counter passed along the operands makes each one take the next stored immediate.
constexpr const char* kReg8Legacy[16] = {"al",  "cl",  "dl",   "bl",   "ah",   "ch",   "dh",   "bh",
                                         "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// With any REX prefix, byte registers 4..7 are the low bytes of rsp, rbp, rsi and rdi.
constexpr const char* kReg8[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                   "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
constexpr const char* kReg16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                    "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
constexpr const char* kReg32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                    "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr const char* kReg64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
// Indexed by the three-bit reg field without its REX extension; values 6 and 7 name no segment
// register, so the two "?" entries keep the index in range.
constexpr const char* kSegment[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
constexpr const char* kXmm[16] = {"xmm0", "xmm1", "xmm2",  "xmm3",  "xmm4",  "xmm5",  "xmm6",  "xmm7",
                                  "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
constexpr const char* kYmm[16] = {"ymm0", "ymm1", "ymm2",  "ymm3",  "ymm4",  "ymm5",  "ymm6",  "ymm7",
                                  "ymm8", "ymm9", "ymm10", "ymm11", "ymm12", "ymm13", "ymm14", "ymm15"};
constexpr const char* kMmx[8] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
constexpr const char* kSt[8] = {"st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"};
constexpr const char* kCr[16] = {"cr0", "cr1", "cr2",  "cr3",  "cr4",  "cr5",  "cr6",  "cr7",
                                 "cr8", "cr9", "cr10", "cr11", "cr12", "cr13", "cr14", "cr15"};
// Eight entries only, so an index that may carry a REX extension bit must be masked with 7 first;
// the tile table needs the same and the bound table a mask of 3.
constexpr const char* kDr[8] = {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7"};
constexpr const char* kMask[8] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
constexpr const char* kBound[4] = {"bnd0", "bnd1", "bnd2", "bnd3"};
constexpr const char* kTile[8] = {"tmm0", "tmm1", "tmm2", "tmm3", "tmm4", "tmm5", "tmm6", "tmm7"};
// Indexed by the rm field of 16-bit addressing. Entry 6 (bp) is used only when mod is not 0, since
// mod 0 with rm 6 is a bare 16-bit address.
constexpr const char* k16BitBases[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

// Appends to a fixed buffer of kTextScratch characters and silently stops at its end.
constexpr unsigned kTextScratch = 127;

// The buffer belongs to the caller and must hold at least kTextScratch characters. No terminator
// is written: `size` alone tells where the text ends.
struct TextOut {
    char* text;
    bool omit_sizes = false;  // leave out "dword ptr" and the like
    unsigned size = 0;

    void Put(char c) {
        if (size < kTextScratch) {
            text[size++] = c;
        }
    }
    void Put(const char* s) {
        while (*s != '\0') {
            Put(*s++);
        }
    }
    // Writes exactly `digits` digits, highest first, so shorter values get leading zeros and
    // higher digits are dropped: 1Fh with 4 digits gives "001Fh". At most 16 digits may be asked
    // for, or the shift would reach the width of the value.
    void Hex(std::uint64_t value, unsigned digits) {
        for (unsigned i = digits; i-- > 0;) {
            Put("0123456789ABCDEF"[(value >> (4 * i)) & 15]);
        }
        Put('h');
    }
    void SignedHex(std::int32_t value, unsigned digits) {
        // Negating in unsigned arithmetic keeps the lowest 32-bit value defined: it becomes
        // 80000000h, where negating the signed value would overflow.
        const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        Put(value < 0 ? '-' : '+');
        // The magnitude follows the sign, so a displacement of -8 with 2 digits reads "-08h".
        Hex(magnitude, digits);
    }
};

// Width, in bytes, of the z operand kinds (see the opcode list's generator).
inline unsigned ZSize(const Decoded& d) { return d.operand_size == 2 ? 2 : 4; }

// General registers and memory size keywords by width in bytes (1, 2, 4 or 8).
constexpr const char* const* kGprBySize[9] = {nullptr, kReg8, kReg16, nullptr, kReg32, nullptr, nullptr, nullptr, kReg64};
constexpr const char* kPtrBySize[9] = {"",  "byte ptr ", "word ptr ", "", "dword ptr ", "", "", "",
                                       "qword ptr "};

template <bool kMode64>
inline const char* Gpr(unsigned size, unsigned number, const Decoded& d) {
    // Byte registers 4 to 7 depend on REX: number 4 is "ah" without the prefix and "spl" with it.
    // `size` must be 1, 2, 4 or 8, as the other entries of the table are null.
    return (size == 1 && !ModeRules<kMode64>::Rex(d) ? kReg8Legacy : kGprBySize[size])[number];
}

inline const char* SizedPtr(unsigned size) { return kPtrBySize[size]; }

template <bool kMode64>
const char* SizeKeyword(std::uint8_t op, const Decoded& d) {
    using M = ModeRules<kMode64>;
    switch (op) {
    case kOpEb: case kOpMb: case kOpWb: case kOpEdb: case kOpKeb:
        return "byte ptr ";
    case kOpEw: case kOpMw: case kOpWw: case kOpEdw: case kOpKew: case kOpEvw: case kOpEzw:
        return "word ptr ";
    case kOpEd: case kOpMd: case kOpWd: case kOpQd: case kOpKed: case kOpMvdL:
        return "dword ptr ";
    case kOpEv: case kOpMv:
        return SizedPtr(d.operand_size);
    case kOpEz:
        return SizedPtr(ZSize(d));
    case kOpEy: case kOpMy:
        return SizedPtr(M::YSize(d));
    case kOpEn:
        return SizedPtr(M::kNSize);
    case kOpMq: case kOpWq: case kOpQq: case kOpKeq: case kOpBeq: case kOpMvqX: case kOpMvqL:
        return "qword ptr ";
    case kOpMt:
        return "tbyte ptr ";
    case kOpMdq: case kOpWdq:
        return "xmmword ptr ";
    case kOpMx: case kOpWx:
        return d.vex_l ? "ymmword ptr " : "xmmword ptr ";
    // Half of the vector width: 16 bytes under VEX.L, otherwise 8.
    case kOpWh:
        return d.vex_l ? "xmmword ptr " : "qword ptr ";
    // A far pointer is a 2-byte selector plus an offset of the operand size: 2+2 is a dword, 2+4
    // an fword and 2+8 a tbyte.
    case kOpMp:
        return d.operand_size == 2 ? "dword ptr " : d.operand_size == 8 ? "tbyte ptr " : "fword ptr ";
    case kOpMs:
        return kMode64 ? "tbyte ptr " : "fword ptr ";
    // Other operand kinds get brackets with no size keyword.
    default:
        return "";
    }
}

void PutSegment(TextOut& out, const Decoded& d) {
    // The cases are the segment override prefix bytes themselves; any other value prints nothing.
    switch (d.segment) {
    case 0x26: out.Put("es:"); break;
    case 0x2E: out.Put("cs:"); break;
    case 0x36: out.Put("ss:"); break;
    case 0x3E: out.Put("ds:"); break;
    case 0x64: out.Put("fs:"); break;
    case 0x65: out.Put("gs:"); break;
    default: break;
    }
}

template <bool kMode64>
void PutMemory(TextOut& out, std::uint8_t op, const Decoded& d) {
    using M = ModeRules<kMode64>;
    // These kinds use a vector register as the index, which changes both the index names and the
    // meaning of index 4 below.
    const bool vsib = op == kOpMvdL || op == kOpMvqX || op == kOpMvqL;
    const char* const* names = d.address_size == 8 ? kReg64 : kReg32;
    // kOpMvqX keeps xmm index names even under VEX.L, while the other two vector kinds follow the
    // vector length.
    const char* const* index_names = !vsib ? names : (d.vex_l && op != kOpMvqX ? kYmm : kXmm);
    if (!out.omit_sizes) {
        out.Put(SizeKeyword<kMode64>(op, d));
    }
    PutSegment(out, d);
    out.Put('[');
    const unsigned mod = mod_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    const unsigned digits = d.disp_size * 2;
    // 16-bit addressing has no SIB byte and its own base pairs, so it is finished here, before the
    // 32-bit and 64-bit rules.
    if (d.address_size == 2) {
        if (mod == 0 && rm == 6) {
            out.Hex(static_cast<std::uint16_t>(d.disp), 4);
        } else {
            out.Put(k16BitBases[rm]);
            if (d.disp_size != 0) {
                out.SignedHex(d.disp, digits);
            }
        }
        out.Put(']');
        return;
    }
    // Only the low 32 bits are printed, so adding the displacement as unsigned still works for
    // negative ones: next 1005h with displacement -5 gives "00001000h".
    if (kMode64 && d.rip_relative) {
        // The address itself, computed like a branch target.
        out.Hex(d.next + static_cast<std::uint32_t>(d.disp), 8);
        out.Put(']');
        return;
    }
    bool has_base = true;
    bool has_index = false;
    unsigned base = rm | M::ExtB(d);
    unsigned index = 0;
    if (d.has_sib) {
        base = base_of(d.sib) | M::ExtB(d);
        index = index_of(d.sib) | M::ExtX(d);
        // Index 4 means no index, tested after the REX.X bit is added so that r12 (12) remains
        // usable. With a vector index, 4 is a real register. SIB byte 24h has base 4 and index 4,
        // which prints just "[esp]" or "[rsp]".
        has_index = index != 4 || vsib;
        // The test uses the base bits without REX.B: under mod 0, both 5 and 13 mean a 32-bit
        // displacement in place of a base.
        has_base = !(mod == 0 && base_of(d.sib) == 5);
    } else if (mod == 0 && rm == 5) {
        // Without a SIB byte, mod 0 with rm 5 is a bare 32-bit address; the RIP-relative case has
        // already returned.
        has_base = false;
    }
    if (has_base) {
        out.Put(names[base]);
    }
    if (has_index) {
        if (has_base) {
            out.Put('+');
        }
        out.Put(index_names[index]);
        // The field is the power of two: 2 prints "*4", and a scale of 1 is left out.
        if (scale_of(d.sib) != 0) {
            out.Put('*');
            out.Put("1248"[scale_of(d.sib)]);
        }
    }
    if (d.disp_size != 0) {
        // With neither base nor index the displacement is the whole address, so it is printed
        // unsigned at 8 digits.
        if (!has_base && !has_index) {
            out.Hex(static_cast<std::uint32_t>(d.disp), 8);
        } else if (!has_base) {
            // An index without a base comes with a 32-bit displacement, printed unsigned: -16
            // reads "+FFFFFFF0h", whereas after a base it would read "-00000010h".
            out.Put('+');
            out.Hex(static_cast<std::uint32_t>(d.disp), 8);
        } else {
            out.SignedHex(d.disp, digits);
        }
    }
    out.Put(']');
}
// An immediate sign-extended from `from` bytes and written at the width of `size` bytes.
void PutSignExtended(TextOut& out, std::uint64_t value, unsigned from, unsigned size) {
    // Moves the value's sign bit to bit 63, so that the arithmetic shift back copies it downwards.
    // F0h from 1 byte to 4 uses a shift of 56 and prints "FFFFFFF0h".
    const unsigned shift = 64 - 8 * from;
    const auto extended = static_cast<std::uint64_t>(static_cast<std::int64_t>(value << shift) >> shift);
    // Size 8 is handled apart because its mask would need a shift by 64, which is undefined.
    out.Hex(size == 8 ? extended : extended & ((1ull << (8 * size)) - 1), 2 * size);
}

// A case that returns has printed its operand; one that breaks goes on to PutMemory at the end.
// `imm_index` must be shared by all operands of one instruction, in order, since each immediate
// operand takes the next slot.
template <bool kMode64>
void PutOperand(TextOut& out, std::uint8_t op, const Decoded& d, unsigned& imm_index, std::uint32_t target) {
    using M = ModeRules<kMode64>;
    const unsigned reg = reg_of(d.modrm) | M::ExtR(d);
    const unsigned rm = rm_of(d.modrm) | M::ExtB(d);
    // Forms with kFlagMod3 name registers whatever the mod bits say.
    const bool in_register = mod_of(d.modrm) == 3 || (d.node->flags & kFlagMod3) != 0;
    const unsigned vsize = d.operand_size;
    const char* const* xmm_or_ymm = d.vex_l ? kYmm : kXmm;
    switch (op) {
    case kOpEb: if (in_register) { out.Put(Gpr<kMode64>(1, rm, d)); return; } break;
    case kOpEw: if (in_register) { out.Put(kReg16[rm]); return; } break;
    // The register is printed at 32 bits for all three, although SizeKeyword gives the last two a
    // word or byte in memory.
    case kOpEd: case kOpEdw: case kOpEdb: if (in_register) { out.Put(kReg32[rm]); return; } break;
    case kOpEv: case kOpEvw: if (in_register) { out.Put(Gpr<kMode64>(vsize, rm, d)); return; } break;
    case kOpEz: case kOpEzw: if (in_register) { out.Put(Gpr<kMode64>(ZSize(d), rm, d)); return; } break;
    case kOpEy: if (in_register) { out.Put(Gpr<kMode64>(M::YSize(d), rm, d)); return; } break;
    case kOpEn: if (in_register) { out.Put(Gpr<kMode64>(M::kNSize, rm, d)); return; } break;
    case kOpGb: out.Put(Gpr<kMode64>(1, reg, d)); return;
    case kOpGw: out.Put(kReg16[reg]); return;
    case kOpGd: out.Put(kReg32[reg]); return;
    case kOpGv: out.Put(Gpr<kMode64>(vsize, reg, d)); return;
    case kOpGy: out.Put(Gpr<kMode64>(M::YSize(d), reg, d)); return;
    case kOpGn: out.Put(Gpr<kMode64>(M::kNSize, reg, d)); return;
    case kOpGa: out.Put(Gpr<kMode64>(d.address_size, reg, d)); return;
    // The R kinds take rm as a register without looking at mod, so they never reach PutMemory.
    case kOpRd: out.Put(kReg32[rm]); return;
    case kOpRy: out.Put(Gpr<kMode64>(M::YSize(d), rm, d)); return;
    case kOpRn: out.Put(Gpr<kMode64>(M::kNSize, rm, d)); return;
    case kOpRa: out.Put(Gpr<kMode64>(d.address_size, rm, d)); return;
    case kOpCd: out.Put(kCr[reg]); return;
    // Masked because REX.R can raise the number to 15 and the table has 8 names.
    case kOpDd: out.Put(kDr[reg & 7]); return;
    case kOpSw: case kOpSwd: out.Put(kSegment[reg_of(d.modrm)]); return;
    // The mask limits the index to slots 0 and 1, even if more immediates were counted.
    case kOpIb: out.Hex(d.imm[imm_index++ & 1] & 0xFF, 2); return;
    case kOpId: out.Hex(d.imm[imm_index++ & 1] & 0xFFFFFFFF, 8); return;
    // Printed at the operand size it is extended to, not at its encoded size: byte FFh with a
    // 4-byte operand reads "FFFFFFFFh".
    case kOpsIb: PutSignExtended(out, d.imm[imm_index++ & 1], 1, vsize); return;
    case kOpIw: out.Hex(d.imm[imm_index++ & 1] & 0xFFFF, 4); return;
    // At most 4 bytes are encoded, so a 64-bit operand gets 16 digits by sign extension; kOpIv
    // below prints its stored value without extending it.
    case kOpIz: PutSignExtended(out, d.imm[imm_index++ & 1], ZSize(d), vsize); return;
    case kOpIv: out.Hex(d.imm[imm_index++ & 1], 2 * vsize); return;
    case kOpI1: out.Put('1'); return;
    // The caller has already worked out the target; 8 digits show all 32 bits of it in either
    // mode.
    case kOpJb: case kOpJz: out.Hex(target, 8); return;
    case kOpAp:
        out.Hex(d.target_selector, 4);
        out.Put(':');
        out.Hex(d.target_offset, 2 * vsize);
        return;
    // The address comes from the instruction itself, without ModRM, so it is printed here instead
    // of in PutMemory.
    case kOpOb: case kOpOv:
        if (!out.omit_sizes) {
            out.Put(SizedPtr(op == kOpOb ? 1 : vsize));
        }
        PutSegment(out, d);
        out.Put('[');
        out.Hex(d.target_offset, 2 * d.address_size);
        out.Put(']');
        return;
    case kOpAL: out.Put("al"); return;
    case kOpCL: out.Put("cl"); return;
    case kOpDX: out.Put("dx"); return;
    case kOpAX: out.Put("ax"); return;
    case kOprAX: out.Put(Gpr<kMode64>(vsize, 0, d)); return;
    case kOpeAX: out.Put(Gpr<kMode64>(ZSize(d), 0, d)); return;
    // The register number is in the low three bits of the opcode, extended by REX.B: opcode byte
    // BBh gives 3, or 11 with the extension.
    case kOpZb: out.Put(Gpr<kMode64>(1, (d.opcode_byte & 7u) | M::ExtB(d), d)); return;
    case kOpZv: out.Put(Gpr<kMode64>(vsize, (d.opcode_byte & 7u) | M::ExtB(d), d)); return;
    case kOpES: out.Put("es"); return;
    case kOpCS: out.Put("cs"); return;
    case kOpSS: out.Put("ss"); return;
    case kOpDS: out.Put("ds"); return;
    case kOpFS: out.Put("fs"); return;
    case kOpGS: out.Put("gs"); return;
    case kOpST0: out.Put(kSt[0]); return;
    case kOpSTi: out.Put(kSt[rm_of(d.modrm)]); return;
    case kOpPq: out.Put(kMmx[reg_of(d.modrm)]); return;
    case kOpQq: case kOpQd: case kOpNq: if (in_register) { out.Put(kMmx[rm_of(d.modrm)]); return; } break;
    case kOpVdq: out.Put(kXmm[reg]); return;
    case kOpVx: out.Put(xmm_or_ymm[reg]); return;
    case kOpWdq: case kOpWq: case kOpWd: case kOpWw: case kOpWb: case kOpWh: case kOpUdq:
        if (in_register) { out.Put(kXmm[rm]); return; }
        break;
    case kOpWx: case kOpUx: if (in_register) { out.Put(xmm_or_ymm[rm]); return; } break;
    case kOpHdq: out.Put(kXmm[M::Vvvv(d)]); return;
    case kOpHx: out.Put(xmm_or_ymm[M::Vvvv(d)]); return;
    case kOpBy: out.Put(Gpr<kMode64>(M::YSize(d), M::Vvvv(d), d)); return;
    // The register number is in the high half of an immediate byte: 30h names register 3. It uses
    // up an immediate slot like any other immediate.
    case kOpLx: out.Put(xmm_or_ymm[(d.imm[imm_index++ & 1] >> 4) & M::kImm4Mask]); return;
    case kOpLdq: out.Put(kXmm[(d.imm[imm_index++ & 1] >> 4) & M::kImm4Mask]); return;
    case kOpX0: out.Put("xmm0"); return;
    case kOpKg: out.Put(kMask[reg_of(d.modrm)]); return;
    case kOpKh: out.Put(kMask[d.vex_vvvv & 7]); return;
    case kOpKu: out.Put(kMask[rm_of(d.modrm)]); return;
    case kOpKeb: case kOpKew: case kOpKed: case kOpKeq:
        if (in_register) { out.Put(kMask[rm_of(d.modrm)]); return; }
        break;
    case kOpTg: out.Put(kTile[reg & 7]); return;
    case kOpTu: out.Put(kTile[rm & 7]); return;
    case kOpTh: out.Put(kTile[M::Vvvv(d) & 7]); return;
    case kOpBg: out.Put(kBound[reg & 3]); return;
    case kOpBeq: if (in_register) { out.Put(kBound[rm & 3]); return; } break;
    default: break;
    }
    // Reached by memory-only kinds and by register-or-memory kinds whose ModRM selects memory. A
    // new operand kind without a case above would also be printed as memory.
    PutMemory<kMode64>(out, op, d);
}

template <bool kMode64>
void FormatInto(TextOut& out, const Decoded& d, std::uint32_t target) {
    if (d.lock) {
        out.Put("lock ");
    }
    // The prefix is named only on string instructions, and only when it is not part of the
    // opcode's own encoding. F3 always reads "rep", also on string compares.
    if ((d.node->flags & kFlagString) != 0 && !d.rep_is_mandatory && d.rep != 0) {
        out.Put(d.rep == 0xF3 ? "rep " : "repne ");
    }
    out.Put(kMnemonics[d.node->arg & kArgMnemonic]);
    // EVEX instructions are shown by mnemonic alone, without operands.
    if (d.evex) {
        return;
    }
    unsigned imm_index = 0;
    // Operands are packed from the front: the first kOpNone ends the list, and four is the limit.
    for (unsigned i = 0; i < 4 && d.node->op[i] != kOpNone; ++i) {
        out.Put(i == 0 ? " " : ", ");
        PutOperand<kMode64>(out, d.node->op[i], d, imm_index, target);
    }
}

}  // namespace

// The text goes to a scratch buffer first: a line longer than the record's 63 characters (a few
// VEX and XOP forms with segment, SIB and 32-bit displacement) is written again without its size
// keywords, and only cut as a last resort.
template <bool kMode64>
void FormatText(char* text, const Decoded& d, std::uint32_t target) {
    char scratch[kTextScratch + 1];
    TextOut out{scratch};
    FormatInto<kMode64>(out, d, target);
    if (out.size > static_cast<unsigned>(kMaxInstructionText)) {
        // A fresh TextOut sets the size back to 0, so the second pass overwrites the first; `true`
        // turns the size keywords off.
        out = TextOut{scratch, true};
        FormatInto<kMode64>(out, d, target);
    }
    // `text` must have room for kMaxInstructionText characters and the terminator, which the
    // scratch text lacks and is added below.
    const unsigned size = out.size < static_cast<unsigned>(kMaxInstructionText) ? out.size : kMaxInstructionText;
    std::memcpy(text, scratch, size);
    text[size] = '\0';
}

// Writes seven bytes including the terminator, always with two digits: 0Fh gives "db 0Fh".
void FormatInvalid(char* text, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char line[] = {'d', 'b', ' ', kDigits[byte >> 4], kDigits[byte & 15], 'h', '\0'};
    std::memcpy(text, line, sizeof line);
}

// The template is defined in this source file, so both modes are instantiated here for callers
// elsewhere to link against.
template void FormatText<false>(char* text, const Decoded& d, std::uint32_t target);
template void FormatText<true>(char* text, const Decoded& d, std::uint32_t target);

}  // namespace varbek::decoder

// The built-in x86 decoder behind Disasm, for 32-bit and 64-bit code.
//
// The opcode maps are data (decoder_tables.inc, generated from tables/x86_opcodes.txt): one node per
// opcode, split by mandatory prefix, ModRM fields, VEX.W/L, operand or address size, or the mode,
// until one instruction form remains. The code here reads prefixes and escapes, walks the nodes,
// reads the ModRM/SIB/displacement/immediate bytes the form's operands call for, and formats text
// only when asked to. The record's Archi selects the mode: 64 decodes 64-bit code (REX prefixes,
// registers r8..r15, RIP-relative addressing, 64-bit operand and address sizes), anything else
// 32-bit code.
//
// Instruction.Opcode is the opcode bytes after the prefixes (REX is one), escapes included
// (0F 84 -> 0x0F84, 0F 38 F0 -> 0x0F38F0). Forms without written escape bytes take these values:
//   - VEX: the escapes its map stands for (VEX.0F 58 -> 0x0F58, VEX.0F38 F7 -> 0x0F38F7);
//   - 3DNow!: 0F 0F and the suffix byte, which selects the operation (pfadd -> 0x0F0F9E);
//   - x87: the escape byte alone (D8..DF), for memory and register forms alike;
//   - EVEX: like VEX;
//   - XOP (AMD, 8F escape): 8Fh, the map number and the opcode (XOP map 9 opcode 93 -> 0x8F0993).
// Bytes that are no valid instruction get the text "db XXh" (the first byte), so a listing shows
// one such line for each byte it skips.
#include "disasm.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace varbek {
namespace {

struct DecoderNode {
    std::uint16_t arg;  // instruction form: mnemonic index and 64-bit sizing (kArg...); split: first child
    std::uint8_t kind;  // NodeKind in the low four bits, operand summaries (kKind...) above
    std::uint8_t flags;
    std::uint8_t op[4];  // OperandKind of each operand, kOpNone after the last
};
static_assert(sizeof(DecoderNode) == 8, "decoder nodes stay packed");

#include "decoder_tables.inc"

static_assert(std::size(kMnemonics) <= kArgMnemonic + 1u, "mnemonic indexes fit below the sizing bits");

inline unsigned mod_of(std::uint8_t modrm) { return modrm >> 6; }
inline unsigned reg_of(std::uint8_t modrm) { return (modrm >> 3) & 7; }
inline unsigned rm_of(std::uint8_t modrm) { return modrm & 7; }
inline unsigned scale_of(std::uint8_t sib) { return sib >> 6; }
inline unsigned index_of(std::uint8_t sib) { return (sib >> 3) & 7; }
inline unsigned base_of(std::uint8_t sib) { return sib & 7; }

enum class Stop : std::uint8_t { kNone, kCut, kTooLong };

// The instruction's bytes. `limit` is the number of bytes that may be read, at most
// kMaxInstructionLength.
struct Input {
    const std::uint8_t* bytes;
    std::uint32_t limit;
    std::uint32_t pos;
    Stop stop;
};

// The one place that reads the input: an instruction that runs past the caller's read limit is
// cut, one that runs past kMaxInstructionLength bytes is invalid.
inline bool Peek(Input& in, std::uint8_t& byte) {
    if (in.pos >= in.limit) {
        in.stop = in.pos >= kMaxInstructionLength ? Stop::kTooLong : Stop::kCut;
        return false;
    }
    byte = in.bytes[in.pos];
    return true;
}

inline bool Next(Input& in, std::uint8_t& byte) {
    if (!Peek(in, byte)) {
        return false;
    }
    ++in.pos;
    return true;
}

// Reads a little-endian value of up to 8 bytes: at once where the limit allows them all, else a
// byte at a time, so that the stop says why it ended.
inline bool NextValue(Input& in, unsigned size, std::uint64_t& value) {
    value = 0;
    if (in.limit - in.pos >= size) {
        for (unsigned i = 0; i < size; ++i) {
            value |= static_cast<std::uint64_t>(in.bytes[in.pos + i]) << (8 * i);
        }
        in.pos += size;
        return true;
    }
    for (unsigned i = 0; i < size; ++i) {
        std::uint8_t byte;
        if (!Next(in, byte)) {
            return false;
        }
        value |= static_cast<std::uint64_t>(byte) << (8 * i);
    }
    return true;
}

// REX prefix bits.
constexpr std::uint8_t kRexW = 0x08;
constexpr std::uint8_t kRexR = 0x04;
constexpr std::uint8_t kRexX = 0x02;
constexpr std::uint8_t kRexB = 0x01;

// Everything one decode finds out. All fields start at zero (so that a fresh record costs a few
// wide stores); the sizes are set once the prefixes and the form are known.
struct Decoded {
    const DecoderNode* node;
    std::uint64_t imm[2];
    std::uint64_t target_offset;  // far pointer offset or moffs address
    std::int32_t disp;
    std::int32_t relative;
    std::uint32_t opcode;
    std::uint32_t next;  // address of the next instruction, for branch and RIP-relative targets
    std::uint16_t target_selector;
    bool mode64;
    std::uint8_t segment;  // last segment override prefix, 0 if none
    std::uint8_t rep;      // last F2/F3 prefix, 0 if none
    std::uint8_t rex;      // the REX prefix in force (64-bit mode), 0 if none
    bool lock;
    bool operand16;       // a 66 prefix
    bool address_prefix;  // a 67 prefix
    bool rep_is_mandatory;
    bool vex;
    bool evex;
    std::uint8_t vex_pp;
    std::uint8_t vex_l;
    std::uint8_t w;         // VEX/XOP/EVEX.W, or REX.W
    std::uint8_t vex_vvvv;  // register number, already inverted back
    // 8 where REX or the VEX/XOP payload extends ModRM.reg, SIB.index, or ModRM.rm, SIB.base and
    // the opcode's register to r8..r15 (64-bit mode only), else 0.
    std::uint8_t ext_r;
    std::uint8_t ext_x;
    std::uint8_t ext_b;
    std::uint8_t operand_size;  // in bytes: 2, 4 or 8
    std::uint8_t address_size;  // in bytes: 2, 4 or 8
    bool has_modrm;
    std::uint8_t modrm;
    bool has_sib;
    std::uint8_t sib;
    bool memory;
    bool rip_relative;
    std::uint8_t disp_size;
    std::uint8_t imm_count;
    std::uint8_t opcode_byte;
};

// What one mode reads of the fields only 64-bit code sets: REX and the register extensions,
// VEX.vvvv's top bit, the y and n widths. The decode and text paths are instantiated per mode, so
// that 32-bit code pays nothing for them.
template <bool kMode64>
struct ModeRules {
    static unsigned ExtR(const Decoded& d) { return kMode64 ? d.ext_r : 0u; }
    static unsigned ExtX(const Decoded& d) { return kMode64 ? d.ext_x : 0u; }
    static unsigned ExtB(const Decoded& d) { return kMode64 ? d.ext_b : 0u; }
    static bool Rex(const Decoded& d) { return kMode64 && d.rex != 0; }
    static unsigned Vvvv(const Decoded& d) { return kMode64 ? d.vex_vvvv : d.vex_vvvv & 7u; }
    static unsigned YSize(const Decoded& d) { return kMode64 && d.w != 0 ? 8 : 4; }
    static constexpr unsigned kNSize = kMode64 ? 8 : 4;
    static constexpr unsigned kImm4Mask = kMode64 ? 15 : 7;  // registers an imm8[7:4] can name
};

// Reads the ModRM byte once, when the walk or the operands first need it.
inline bool ReadModrm(Input& in, Decoded& d) {
    if (!d.has_modrm) {
        if (!Next(in, d.modrm)) {
            return false;
        }
        d.has_modrm = true;
    }
    return true;
}

// SIB and displacement of a memory operand.
template <bool kMode64>
bool ReadMemory(Input& in, Decoded& d) {
    const unsigned mod = mod_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    d.memory = true;
    if (d.address_size == 2) {
        if (mod == 1) {
            d.disp_size = 1;
        } else if (mod == 2 || (mod == 0 && rm == 6)) {
            d.disp_size = 2;
        }
    } else {
        if (rm == 4) {
            if (!Next(in, d.sib)) {
                return false;
            }
            d.has_sib = true;
        }
        if (mod == 1) {
            d.disp_size = 1;
        } else if (mod == 2 || (mod == 0 && (rm == 5 || (rm == 4 && base_of(d.sib) == 5)))) {
            d.disp_size = 4;
        }
        // 64-bit mode addresses mod 00 r/m 101 from the next instruction; a SIB byte with base 101
        // under mod 00 stays an absolute disp32.
        d.rip_relative = kMode64 && mod == 0 && rm == 5;
    }
    std::uint64_t value;
    if (!NextValue(in, d.disp_size, value)) {
        return false;
    }
    if (d.disp_size == 1) {
        d.disp = static_cast<std::int8_t>(value);
    } else if (d.disp_size == 2) {
        d.disp = static_cast<std::int16_t>(value);
    } else {
        d.disp = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    return true;
}

// The operand size of a form, in bytes. 66 makes it 16-bit. In 64-bit mode REX.W makes it 64-bit,
// and so do the form's own sizing bits: d64 forms (stack operations) are 64-bit unless 66 makes
// them 16-bit, f64 forms (near branches) always.
constexpr unsigned OperandSize(const DecoderNode& node, bool mode64, bool operand16, bool rex_w) {
    if (!mode64) {
        return operand16 ? 2 : 4;
    }
    if (rex_w || (node.arg & kArgForced64) != 0) {
        return 8;
    }
    if (operand16) {
        return 2;
    }
    return (node.arg & kArgDefault64) != 0 ? 8 : 4;
}

// Bytes of an immediate, relative, far-pointer or moffs operand; 0 for every other operand kind.
constexpr unsigned ImmediateBytes(std::uint8_t op, unsigned operand_size, unsigned address_size) {
    switch (op) {
    case kOpIb:
    case kOpsIb:
    case kOpLx:
    case kOpLdq:
    case kOpJb:
        return 1;
    case kOpIw:
        return 2;
    case kOpId:
        return 4;
    case kOpIz:
    case kOpJz:
        return operand_size == 2 ? 2 : 4;
    case kOpIv:
        return operand_size;
    case kOpAp:
        return operand_size + 2;
    case kOpOb:
    case kOpOv:
        return address_size;
    default:
        return 0;
    }
}

enum class Walk : std::uint8_t { kFound, kInvalid, kStopped };

// Follows the splits below one map entry to an instruction form.
Walk WalkNodes(Input& in, Decoded& d, const DecoderNode* node) {
    for (;;) {
        unsigned child = 0;
        switch (node->kind & kKindMask) {
        case kNodeInstruction:
            d.node = node;
            return Walk::kFound;
        case kNodeInvalid:
            return Walk::kInvalid;
        case kNodePrefix:
            if (d.vex) {
                child = d.vex_pp;
            } else if (d.rep != 0) {
                // F2/F3 take precedence over 66 in selecting the form; the 66 then keeps its
                // operand-size role.
                child = d.rep == 0xF3 ? 2 : 3;
                d.rep_is_mandatory = true;
            } else {
                child = d.operand16 ? 1 : 0;
            }
            break;
        case kNodeMod:
            if (!ReadModrm(in, d)) {
                return Walk::kStopped;
            }
            child = mod_of(d.modrm) == 3 ? 1 : 0;
            break;
        case kNodeReg:
            if (!ReadModrm(in, d)) {
                return Walk::kStopped;
            }
            child = reg_of(d.modrm);
            break;
        case kNodeRm:
            if (!ReadModrm(in, d)) {
                return Walk::kStopped;
            }
            child = rm_of(d.modrm);
            break;
        case kNodeVexW:
            child = d.w;
            break;
        case kNodeVexL:
            child = d.vex_l;
            break;
        case kNodeOperandSize:
            child = (d.rex & kRexW) != 0 ? 2 : d.operand16 ? 1 : 0;
            break;
        case kNodeAddressSize:
            child = d.mode64 ? (d.address_prefix ? 0 : 2) : (d.address_prefix ? 1 : 0);
            break;
        case kNodeMode:
            child = d.mode64 ? 1 : 0;
            break;
        default:
            return Walk::kInvalid;
        }
        node = &kDecoderNodes[node->arg + child];
    }
}

// Immediate, relative, far-pointer and moffs bytes of the found form, in operand order.
inline bool ReadImmediates(Input& in, Decoded& d) {
    for (std::uint8_t op : d.node->op) {
        if (op == kOpNone) {
            return true;
        }
        const unsigned bytes = ImmediateBytes(op, d.operand_size, d.address_size);
        if (bytes == 0) {
            continue;
        }
        std::uint64_t value;
        if (!NextValue(in, bytes, value)) {
            return false;
        }
        if (op == kOpJb || op == kOpJz) {
            const unsigned shift = 64 - 8 * bytes;
            d.relative = static_cast<std::int32_t>(static_cast<std::int64_t>(value << shift) >> shift);
        } else if (op == kOpAp) {
            // The offset, then the selector.
            d.target_offset = value & ((1ull << (8 * (bytes - 2))) - 1);
            d.target_selector = static_cast<std::uint16_t>(value >> (8 * (bytes - 2)));
        } else if (op == kOpOb || op == kOpOv) {
            d.target_offset = value;
        } else {
            d.imm[d.imm_count++ & 1] = value;
        }
    }
    return true;
}

// The register VEX.vvvv names: 32-bit code ignores its top bit.
inline unsigned Vvvv(const Decoded& d) { return d.mode64 ? d.vex_vvvv : d.vex_vvvv & 7u; }

// Register-field checks the tables cannot express: segment registers 6 and 7 do not exist, cs
// cannot be loaded by mov, only cr0, cr2..cr4 and cr8 and dr0..dr7 exist, an opmask register in
// ModRM.reg takes no extension, and some memory operands take no RIP-relative address.
bool RegistersValid(const Decoded& d) {
    const unsigned mod = mod_of(d.modrm);
    const unsigned reg = reg_of(d.modrm) | d.ext_r;
    for (std::uint8_t op : d.node->op) {
        if (op == kOpNone) {
            break;
        }
        const unsigned segment = reg_of(d.modrm);  // REX.R does not extend a segment register
        if ((op == kOpSw && segment > 5) || (op == kOpSwd && (segment > 5 || segment == 1))) {
            return false;
        }
        if (op == kOpCd && (reg == 1 || (reg > 4 && reg != 8))) {
            return false;
        }
        if ((op == kOpDd && reg > 7) || (op == kOpKg && d.ext_r != 0) || (op == kOpKh && Vvvv(d) > 7)) {
            return false;
        }
        // MPX's SIB-addressed operands have no RIP-relative form; AMX's need a SIB byte.
        if ((op == kOpMib && d.rip_relative) || (op == kOpMsib && !d.has_sib)) {
            return false;
        }
        // Only tmm0..tmm7 exist, and a tile operation's three tiles must differ.
        if ((op == kOpTg && reg > 7) || (op == kOpTu && (rm_of(d.modrm) | d.ext_b) > 7) || (op == kOpTh && Vvvv(d) > 7)) {
            return false;
        }
        if (op == kOpTh && (reg == (rm_of(d.modrm) | d.ext_b) || reg == Vvvv(d) || Vvvv(d) == (rm_of(d.modrm) | d.ext_b))) {
            return false;
        }
        // A vector-indexed memory operand always has a SIB byte, and a gather's destination, index
        // and mask registers must all differ.
        const bool vsib = op == kOpMvdL || op == kOpMvqX || op == kOpMvqL;
        if (vsib && !d.has_sib) {
            return false;
        }
        if (vsib) {
            const unsigned index = index_of(d.sib) | d.ext_x;
            const unsigned mask = Vvvv(d);
            if (reg == index || reg == mask || index == mask) {
                return false;
            }
        }
        // Only bnd0..bnd3 exist.
        if ((op == kOpBg && reg > 3) || (op == kOpBeq && mod == 3 && (rm_of(d.modrm) | d.ext_b) > 3)) {
            return false;
        }
    }
    return true;
}

// Reads the ModRM byte, memory operand and immediates of a found form and checks what only the
// whole instruction tells. Returns the length, -1 or 0.
template <bool kMode64>
int FinishInstruction(Input& in, Decoded& d) {
    const std::uint8_t flags = d.node->flags;
    if constexpr (kMode64) {
        // 32-bit mode's sizes follow from the prefixes alone; 64-bit mode's also from the form.
        d.operand_size = static_cast<std::uint8_t>(OperandSize(*d.node, true, d.operand16, (d.rex & kRexW) != 0));
        if ((d.node->arg & kArgAddress64) != 0) {
            d.address_size = 8;
        }
    }
    if ((flags & kFlagModrm) != 0) {
        if (!ReadModrm(in, d)) {
            return in.stop == Stop::kCut ? 0 : -1;
        }
        if (mod_of(d.modrm) != 3 && (flags & kFlagMod3) == 0 && !ReadMemory<kMode64>(in, d)) {
            return in.stop == Stop::kCut ? 0 : -1;
        }
        const std::uint8_t kind = d.node->kind;
        const bool in_register = mod_of(d.modrm) == 3 || (flags & kFlagMod3) != 0;
        if (((kind & kKindNeedsMemory) != 0 && in_register) || ((kind & kKindNeedsRegister) != 0 && !in_register) ||
            ((kind & kKindCheckRegisters) != 0 && !RegistersValid(d))) {
            return kInvalidInstruction;
        }
    }
    if (d.lock && ((flags & kFlagLock) == 0 || !d.memory)) {
        return kInvalidInstruction;
    }
    // VEX.vvvv must be 1111b unless the form has an operand for it; 32-bit code ignores its top
    // bit when it names a register.
    if (d.vex && (flags & kFlagVvvv) == 0 && d.vex_vvvv != 0) {
        return kInvalidInstruction;
    }
    if ((d.node->kind & kKindImmediate) != 0 && !ReadImmediates(in, d)) {
        return in.stop == Stop::kCut ? 0 : -1;
    }
    return static_cast<int>(in.pos);
}

inline int Stopped(const Input& in) { return in.stop == Stop::kCut ? 0 : kInvalidInstruction; }

// The register extensions a VEX, XOP or EVEX payload byte carries inverted in its top three bits
// (R, X, B); 32-bit code has none.
inline void ExtendFromPayload(Decoded& d, std::uint8_t payload) {
    if (d.mode64) {
        d.ext_r = static_cast<std::uint8_t>((~payload & 0x80) >> 4);
        d.ext_x = static_cast<std::uint8_t>((~payload & 0x40) >> 3);
        d.ext_b = static_cast<std::uint8_t>((~payload & 0x20) >> 2);
    }
}

// EVEX (62 in 64-bit code, or in 32-bit code when the next byte's top bits are 11): the length and,
// where the VEX maps know the opcode, the mnemonic.
int DecodeEvex(Input& in, Decoded& d) {
    std::uint8_t p0, p1, p2, opcode;
    if (!Next(in, p0) || !Next(in, p1) || !Next(in, p2) || !Next(in, opcode)) {
        return Stopped(in);
    }
    const unsigned map = p0 & 7;
    // Fixed bits, the maps that exist, V' (registers 16..31 exist in 64-bit code only), and
    // zeroing-masking without a mask register.
    const bool zeroing_without_mask = (p2 & 0x80) != 0 && (p2 & 0x07) == 0;
    if ((p0 & 0x08) != 0 || (p1 & 0x04) == 0 || map == 0 || map == 4 || map == 7 ||
        (!d.mode64 && (p2 & 0x08) == 0) || zeroing_without_mask) {
        return kInvalidInstruction;
    }
    d.evex = true;
    ExtendFromPayload(d, p0);
    d.vex_pp = p1 & 3;
    d.w = p1 >> 7;
    d.vex_l = (p2 >> 5) & 1;
    d.vex_vvvv = static_cast<std::uint8_t>((~p1 >> 3) & 15);
    d.opcode_byte = opcode;
    static constexpr std::uint32_t kEscapes[8] = {0, 0x0F00, 0x0F3800, 0x0F3A00, 0, 0x0500, 0x0600, 0};
    d.opcode = kEscapes[map] | opcode;
    if (!ReadModrm(in, d) || (mod_of(d.modrm) != 3 && !(d.mode64 ? ReadMemory<true>(in, d) : ReadMemory<false>(in, d)))) {
        return Stopped(in);
    }
    bool immediate = map == 3;
    if (map == 1) {
        immediate = (opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 || (opcode >= 0xC4 && opcode <= 0xC6);
    }
    std::uint64_t value;
    if (immediate && !NextValue(in, 1, value)) {
        return Stopped(in);
    }
    if (map >= 1 && map <= 3) {
        d.vex = true;
        const DecoderNode* root = &kDecoderNodes[kMapVex0F + (map - 1) * 256 + opcode];
        Input probe = in;
        if (WalkNodes(probe, d, root) != Walk::kFound) {
            d.node = nullptr;
        }
    }
    return static_cast<int>(in.pos);
}

// Legacy prefixes (and in 64-bit code REX) by byte value: 0 for no prefix, else the prefix's group.
enum PrefixKind : std::uint8_t {
    kNotPrefix,
    kPrefixLock,
    kPrefixRep,
    kPrefixSegment,
    kPrefixOperand,
    kPrefixAddress,
    kPrefixRex,
};

using PrefixTable = std::array<std::uint8_t, 256>;

constexpr PrefixTable kPrefixKinds = [] {
    PrefixTable kinds{};
    kinds[0xF0] = kPrefixLock;
    kinds[0xF2] = kinds[0xF3] = kPrefixRep;
    kinds[0x26] = kinds[0x2E] = kinds[0x36] = kinds[0x3E] = kinds[0x64] = kinds[0x65] = kPrefixSegment;
    kinds[0x66] = kPrefixOperand;
    kinds[0x67] = kPrefixAddress;
    return kinds;
}();

// 64-bit code: 40..4F are REX prefixes, not inc and dec.
constexpr PrefixTable kPrefixKinds64 = [] {
    PrefixTable kinds = kPrefixKinds;
    for (unsigned byte = 0x40; byte <= 0x4F; ++byte) {
        kinds[byte] = kPrefixRex;
    }
    return kinds;
}();

// Decodes one instruction into `d`. Returns the length, -1 for no valid instruction, 0 when the
// read limit cuts it.
template <bool kMode64>
int Decode(const std::uint8_t* bytes, std::uint32_t limit, Decoded& d) {
    Input in{bytes, limit, 0, Stop::kNone};
    d.mode64 = kMode64;
    std::uint8_t byte;
    if (!Next(in, byte)) {
        return Stopped(in);
    }
    const PrefixTable& prefix_kinds = kMode64 ? kPrefixKinds64 : kPrefixKinds;
    while (prefix_kinds[byte] != kNotPrefix) {
        const std::uint8_t kind = prefix_kinds[byte];
        // A REX prefix counts only as the last prefix before the opcode; any other prefix after it
        // cancels it.
        if constexpr (kMode64) {
            d.rex = kind == kPrefixRex ? byte : 0;
        }
        switch (kind) {
        case kPrefixLock:
            d.lock = true;
            break;
        case kPrefixRep:
            d.rep = byte;
            break;
        case kPrefixSegment:
            d.segment = byte;
            break;
        case kPrefixOperand:
            d.operand16 = true;
            break;
        case kPrefixAddress:
            d.address_prefix = true;
            break;
        default:
            break;
        }
        if (!Next(in, byte)) {
            return Stopped(in);
        }
    }
    if constexpr (kMode64) {
        d.address_size = d.address_prefix ? 4 : 8;
        d.w = (d.rex & kRexW) != 0 ? 1 : 0;
        d.ext_r = (d.rex & kRexR) != 0 ? 8 : 0;
        d.ext_x = (d.rex & kRexX) != 0 ? 8 : 0;
        d.ext_b = (d.rex & kRexB) != 0 ? 8 : 0;
    } else {
        d.address_size = d.address_prefix ? 2 : 4;
        d.operand_size = d.operand16 ? 2 : 4;
    }

    unsigned map = kMapOneByte;
    std::uint32_t escapes = 0;
    if (byte == 0x0F) {
        if (!Next(in, byte)) {
            return Stopped(in);
        }
        if (byte == 0x38 || byte == 0x3A) {
            map = byte == 0x38 ? kMap0F38 : kMap0F3A;
            escapes = byte == 0x38 ? 0x0F3800 : 0x0F3A00;
            if (!Next(in, byte)) {
                return Stopped(in);
            }
        } else if (byte == 0x0F) {
            // 3DNow!: the operation is named by a suffix byte after the operands.
            d.modrm = 0;
            if (!ReadModrm(in, d) || (mod_of(d.modrm) != 3 && !ReadMemory<kMode64>(in, d))) {
                return Stopped(in);
            }
            std::uint8_t suffix;
            if (!Next(in, suffix)) {
                return Stopped(in);
            }
            d.opcode_byte = suffix;
            d.opcode = 0x0F0F00 | suffix;
            d.node = &kDecoderNodes[kMap3DNow + suffix];
            if ((d.node->kind & kKindMask) != kNodeInstruction || d.lock) {
                return kInvalidInstruction;
            }
            return static_cast<int>(in.pos);
        } else {
            map = kMap0F;
            escapes = 0x0F00;
        }
    } else if (byte == 0x8F) {
        // XOP when the map field (low five bits of the next byte) is 8 or more; POP otherwise.
        std::uint8_t next;
        if (!Peek(in, next)) {
            return Stopped(in);
        }
        const unsigned xop_map = next & 0x1F;
        if (xop_map >= 8) {
            if (d.operand16 || d.rep != 0 || d.lock || d.rex != 0 || xop_map > 10) {
                return kInvalidInstruction;
            }
            d.vex = true;
            ExtendFromPayload(d, next);
            std::uint8_t payload;
            Next(in, payload);
            if (!Next(in, payload)) {
                return Stopped(in);
            }
            if ((payload & 3) != 0) {
                return kInvalidInstruction;
            }
            d.w = payload >> 7;
            d.vex_vvvv = static_cast<std::uint8_t>((~payload >> 3) & 15);
            d.vex_l = (payload >> 2) & 1;
            map = kMapXop8 + (xop_map - 8) * 256;
            escapes = 0x8F0000 | (xop_map << 8);
            if (!Next(in, byte)) {
                return Stopped(in);
            }
        }
    } else if (byte == 0xC4 || byte == 0xC5 || byte == 0x62) {
        std::uint8_t next;
        if (!Peek(in, next)) {
            return Stopped(in);
        }
        // 64-bit code has no LES, LDS or BOUND: these bytes always start VEX and EVEX there.
        if (kMode64 || (next & 0xC0) == 0xC0) {
            // VEX and EVEX forbid the legacy 66, F2, F3 and lock prefixes, and REX.
            if (d.operand16 || d.rep != 0 || d.lock || d.rex != 0) {
                return kInvalidInstruction;
            }
            if (byte == 0x62) {
                return DecodeEvex(in, d);
            }
            d.vex = true;
            std::uint8_t payload;
            Next(in, payload);
            ExtendFromPayload(d, byte == 0xC4 ? payload : static_cast<std::uint8_t>(payload | 0x60));
            unsigned vex_map = 1;
            if (byte == 0xC4) {
                vex_map = payload & 0x1F;
                if (!Next(in, payload)) {
                    return Stopped(in);
                }
                d.w = payload >> 7;
            }
            if (vex_map < 1 || vex_map > 3) {
                return kInvalidInstruction;
            }
            d.vex_vvvv = static_cast<std::uint8_t>((~payload >> 3) & 15);
            d.vex_l = (payload >> 2) & 1;
            d.vex_pp = payload & 3;
            map = kMapVex0F + (vex_map - 1) * 256;
            static constexpr std::uint32_t kVexEscapes[4] = {0, 0x0F00, 0x0F3800, 0x0F3A00};
            escapes = kVexEscapes[vex_map];
            if (!Next(in, byte)) {
                return Stopped(in);
            }
        }
    }
    d.opcode_byte = byte;
    d.opcode = escapes | byte;

    const DecoderNode* root = &kDecoderNodes[map + byte];
    // REX.B makes 90 an exchange with r8; F3 90 stays pause.
    if (kMode64 && (d.rex & kRexB) != 0 && byte == 0x90 && map == kMapOneByte && d.rep != 0xF3) {
        root = &kDecoderNodes[kMapOneByte + 0x91];
    }
    if ((root->kind & kKindMask) == kNodeInstruction) {
        d.node = root;
        return FinishInstruction<kMode64>(in, d);
    }
    switch (WalkNodes(in, d, root)) {
    case Walk::kFound:
        return FinishInstruction<kMode64>(in, d);
    case Walk::kInvalid:
        return kInvalidInstruction;
    case Walk::kStopped:
        break;
    }
    return Stopped(in);
}

// ---------------------------------------------------------------------------------------------
// Text: Intel syntax, lower case, "mnemonic operand, operand"; numbers in upper-case hexadecimal
// with an "h" suffix, zero-padded to a fixed width (immediates: their operand width, so 16 digits
// for 64-bit operands; displacements: their encoded width; branch targets, RIP-relative addresses
// and absolute disp32 addresses: 8 digits; moffs addresses: the address width), which the masked
// listing relies on.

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
constexpr const char* kSegment[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
constexpr const char* kXmm[16] = {"xmm0", "xmm1", "xmm2",  "xmm3",  "xmm4",  "xmm5",  "xmm6",  "xmm7",
                                  "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
constexpr const char* kYmm[16] = {"ymm0", "ymm1", "ymm2",  "ymm3",  "ymm4",  "ymm5",  "ymm6",  "ymm7",
                                  "ymm8", "ymm9", "ymm10", "ymm11", "ymm12", "ymm13", "ymm14", "ymm15"};
constexpr const char* kMmx[8] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
constexpr const char* kSt[8] = {"st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"};
constexpr const char* kCr[16] = {"cr0", "cr1", "cr2",  "cr3",  "cr4",  "cr5",  "cr6",  "cr7",
                                 "cr8", "cr9", "cr10", "cr11", "cr12", "cr13", "cr14", "cr15"};
constexpr const char* kDr[8] = {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7"};
constexpr const char* kMask[8] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
constexpr const char* kBound[4] = {"bnd0", "bnd1", "bnd2", "bnd3"};
constexpr const char* kTile[8] = {"tmm0", "tmm1", "tmm2", "tmm3", "tmm4", "tmm5", "tmm6", "tmm7"};
constexpr const char* k16BitBases[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

// Appends to a fixed buffer of kTextScratch characters and silently stops at its end.
constexpr unsigned kTextScratch = 127;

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
    void Hex(std::uint64_t value, unsigned digits) {
        for (unsigned i = digits; i-- > 0;) {
            Put("0123456789ABCDEF"[(value >> (4 * i)) & 15]);
        }
        Put('h');
    }
    void SignedHex(std::int32_t value, unsigned digits) {
        const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        Put(value < 0 ? '-' : '+');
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
    case kOpWh:
        return d.vex_l ? "xmmword ptr " : "qword ptr ";
    case kOpMp:
        return d.operand_size == 2 ? "dword ptr " : d.operand_size == 8 ? "tbyte ptr " : "fword ptr ";
    case kOpMs:
        return kMode64 ? "tbyte ptr " : "fword ptr ";
    default:
        return "";
    }
}

void PutSegment(TextOut& out, const Decoded& d) {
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
    const bool vsib = op == kOpMvdL || op == kOpMvqX || op == kOpMvqL;
    const char* const* names = d.address_size == 8 ? kReg64 : kReg32;
    const char* const* index_names = !vsib ? names : (d.vex_l && op != kOpMvqX ? kYmm : kXmm);
    if (!out.omit_sizes) {
        out.Put(SizeKeyword<kMode64>(op, d));
    }
    PutSegment(out, d);
    out.Put('[');
    const unsigned mod = mod_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    const unsigned digits = d.disp_size * 2;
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
        has_index = index != 4 || vsib;
        has_base = !(mod == 0 && base_of(d.sib) == 5);
    } else if (mod == 0 && rm == 5) {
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
        if (scale_of(d.sib) != 0) {
            out.Put('*');
            out.Put("1248"[scale_of(d.sib)]);
        }
    }
    if (d.disp_size != 0) {
        if (!has_base && !has_index) {
            out.Hex(static_cast<std::uint32_t>(d.disp), 8);
        } else if (!has_base) {
            out.Put('+');
            out.Hex(static_cast<std::uint32_t>(d.disp), 8);
        } else {
            out.SignedHex(d.disp, digits);
        }
    }
    out.Put(']');
}

// Targets wrap at 32 bits; 16-bit operands truncate them in 32-bit code, as the processor does.
template <bool kMode64>
std::uint32_t BranchTarget(const Decoded& d) {
    std::uint32_t target = d.next + static_cast<std::uint32_t>(d.relative);
    if (!kMode64 && d.operand_size == 2) {
        target &= 0xFFFF;
    }
    return target;
}

// An immediate sign-extended from `from` bytes and written at the width of `size` bytes.
void PutSignExtended(TextOut& out, std::uint64_t value, unsigned from, unsigned size) {
    const unsigned shift = 64 - 8 * from;
    const auto extended = static_cast<std::uint64_t>(static_cast<std::int64_t>(value << shift) >> shift);
    out.Hex(size == 8 ? extended : extended & ((1ull << (8 * size)) - 1), 2 * size);
}

template <bool kMode64>
void PutOperand(TextOut& out, std::uint8_t op, const Decoded& d, unsigned& imm_index, std::uint32_t target) {
    using M = ModeRules<kMode64>;
    const unsigned reg = reg_of(d.modrm) | M::ExtR(d);
    const unsigned rm = rm_of(d.modrm) | M::ExtB(d);
    const bool in_register = mod_of(d.modrm) == 3 || (d.node->flags & kFlagMod3) != 0;
    const unsigned vsize = d.operand_size;
    const char* const* xmm_or_ymm = d.vex_l ? kYmm : kXmm;
    switch (op) {
    case kOpEb: if (in_register) { out.Put(Gpr<kMode64>(1, rm, d)); return; } break;
    case kOpEw: if (in_register) { out.Put(kReg16[rm]); return; } break;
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
    case kOpRd: out.Put(kReg32[rm]); return;
    case kOpRy: out.Put(Gpr<kMode64>(M::YSize(d), rm, d)); return;
    case kOpRn: out.Put(Gpr<kMode64>(M::kNSize, rm, d)); return;
    case kOpRa: out.Put(Gpr<kMode64>(d.address_size, rm, d)); return;
    case kOpCd: out.Put(kCr[reg]); return;
    case kOpDd: out.Put(kDr[reg & 7]); return;
    case kOpSw: case kOpSwd: out.Put(kSegment[reg_of(d.modrm)]); return;
    case kOpIb: out.Hex(d.imm[imm_index++ & 1] & 0xFF, 2); return;
    case kOpId: out.Hex(d.imm[imm_index++ & 1] & 0xFFFFFFFF, 8); return;
    case kOpsIb: PutSignExtended(out, d.imm[imm_index++ & 1], 1, vsize); return;
    case kOpIw: out.Hex(d.imm[imm_index++ & 1] & 0xFFFF, 4); return;
    case kOpIz: PutSignExtended(out, d.imm[imm_index++ & 1], ZSize(d), vsize); return;
    case kOpIv: out.Hex(d.imm[imm_index++ & 1], 2 * vsize); return;
    case kOpI1: out.Put('1'); return;
    case kOpJb: case kOpJz: out.Hex(target, 8); return;
    case kOpAp:
        out.Hex(d.target_selector, 4);
        out.Put(':');
        out.Hex(d.target_offset, 2 * vsize);
        return;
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
    PutMemory<kMode64>(out, op, d);
}

template <bool kMode64>
void FormatInto(TextOut& out, const Decoded& d, std::uint32_t target) {
    if (d.lock) {
        out.Put("lock ");
    }
    if ((d.node->flags & kFlagString) != 0 && !d.rep_is_mandatory && d.rep != 0) {
        out.Put(d.rep == 0xF3 ? "rep " : "repne ");
    }
    out.Put(kMnemonics[d.node->arg & kArgMnemonic]);
    if (d.evex) {
        return;
    }
    unsigned imm_index = 0;
    for (unsigned i = 0; i < 4 && d.node->op[i] != kOpNone; ++i) {
        out.Put(i == 0 ? " " : ", ");
        PutOperand<kMode64>(out, d.node->op[i], d, imm_index, target);
    }
}

// The text goes to a scratch buffer first: a line longer than the record's 63 characters (a few
// VEX and XOP forms with segment, SIB and 32-bit displacement) is written again without its size
// keywords, and only cut as a last resort.
template <bool kMode64>
void FormatText(char* text, const Decoded& d, std::uint32_t target) {
    char scratch[kTextScratch + 1];
    TextOut out{scratch};
    FormatInto<kMode64>(out, d, target);
    if (out.size > static_cast<unsigned>(kMaxInstructionText)) {
        out = TextOut{scratch, true};
        FormatInto<kMode64>(out, d, target);
    }
    const unsigned size = out.size < static_cast<unsigned>(kMaxInstructionText) ? out.size : kMaxInstructionText;
    std::memcpy(text, scratch, size);
    text[size] = '\0';
}

void FormatInvalid(char* text, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char line[] = {'d', 'b', ' ', kDigits[byte >> 4], kDigits[byte & 15], 'h', '\0'};
    std::memcpy(text, line, sizeof line);
}

// ---------------------------------------------------------------------------------------------
// Quick path for the analysis walks (no text): instructions with at most one 66, F2 or F3 prefix,
// in 64-bit code then at most one REX prefix, in the one-byte or 0F map whose form needs no
// register checks, decoded where at least 15 bytes may be read, so that no read limit can cut
// them. It follows the same nodes as Decode and gives the same length, opcode, branch type and
// target; anything else goes the full way.

constexpr int kTakeFullPath = -2;

// The prefix states the quick path takes: none, 66, F3, F2.
enum QuickPrefix : unsigned { kQuickNone, kQuick66, kQuickF3, kQuickF2, kQuickPrefixes };

// Walk states: the prefix state in 32-bit code, and in 64-bit code without and with REX.W.
constexpr unsigned kQuickStates = kQuickPrefixes * 3;

constexpr unsigned QuickState(bool mode64, unsigned prefix, bool rex_w) {
    return prefix + kQuickPrefixes * (mode64 ? (rex_w ? 2u : 1u) : 0u);
}

// Operand sizings of the immediates: 32-bit code without and with 66, 64-bit code without and with
// 66, and with REX.W.
constexpr unsigned kQuickSizings = 5;

constexpr unsigned QuickSizing(bool mode64, bool operand16, bool rex_w) {
    return mode64 ? (rex_w ? 4u : operand16 ? 3u : 2u) : (operand16 ? 1u : 0u);
}

constexpr std::uint16_t kQuickFull = 0xFFFF;

struct QuickTables {
    // Immediate bytes of each node by sizing.
    std::uint8_t immediate[kQuickSizings][std::size(kDecoderNodes)];
    // Per walk state, map (one-byte, 0F) and opcode byte: the node the walk reaches before it
    // needs the ModRM byte, or kQuickFull.
    std::uint16_t root[kQuickStates][2][256];
    // Bytes of a memory operand after the ModRM byte (SIB and displacement) by ModRM value; a SIB
    // byte with base 5 under mod 0 adds four more.
    std::uint8_t memory[256];
};

constexpr bool QuickWalksThrough(unsigned kind) {
    return kind == kNodePrefix || kind == kNodeOperandSize || kind == kNodeAddressSize || kind == kNodeMode ||
           kind == kNodeVexW || kind == kNodeVexL;
}

// The child a walk state takes at each node kind it walks through without reading a byte.
constexpr unsigned kNodeKinds = kKindMask + 1;

constexpr auto kQuickChildren = [] {
    std::array<std::array<std::uint8_t, kNodeKinds>, kQuickStates> children{};
    for (unsigned state = 0; state < kQuickStates; ++state) {
        const unsigned prefix = state % kQuickPrefixes;
        const bool mode64 = state >= kQuickPrefixes;
        const bool rex_w = state >= 2 * kQuickPrefixes;
        children[state][kNodePrefix] = prefix == kQuickF3 ? 2 : prefix == kQuickF2 ? 3 : prefix == kQuick66 ? 1 : 0;
        children[state][kNodeOperandSize] = rex_w ? 2 : prefix == kQuick66 ? 1 : 0;
        children[state][kNodeAddressSize] = mode64 ? 2 : 0;
        children[state][kNodeMode] = mode64 ? 1 : 0;
        children[state][kNodeVexW] = rex_w ? 1 : 0;
        children[state][kNodeVexL] = 0;
    }
    return children;
}();

constexpr unsigned QuickChild(const DecoderNode& node, unsigned state) {
    return kQuickChildren[state][node.kind & kKindMask];
}

constexpr unsigned FormImmediateBytes(const DecoderNode& node, bool mode64, bool operand16, bool rex_w) {
    if ((node.kind & kKindImmediate) == 0) {
        return 0;
    }
    const unsigned operand_size = OperandSize(node, mode64, operand16, rex_w);
    unsigned bytes = 0;
    for (std::uint8_t op : node.op) {
        bytes += ImmediateBytes(op, operand_size, mode64 ? 8 : 4);
    }
    return bytes;
}

constexpr QuickTables kQuick = [] {
    QuickTables quick{};
    for (std::size_t i = 0; i < std::size(kDecoderNodes); ++i) {
        for (unsigned sizing = 0; sizing < kQuickSizings; ++sizing) {
            const bool mode64 = sizing >= 2;
            quick.immediate[sizing][i] = static_cast<std::uint8_t>(
                FormImmediateBytes(kDecoderNodes[i], mode64, sizing == 1 || sizing == 3, sizing == 4));
        }
    }
    for (unsigned state = 0; state < kQuickStates; ++state) {
        const bool mode64 = state >= kQuickPrefixes;
        for (unsigned map = 0; map < 2; ++map) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::uint16_t index = static_cast<std::uint16_t>((map == 0 ? kMapOneByte : kMap0F) + byte);
                while (QuickWalksThrough(kDecoderNodes[index].kind & kKindMask)) {
                    index = static_cast<std::uint16_t>(kDecoderNodes[index].arg + QuickChild(kDecoderNodes[index], state));
                }
                const bool excluded = map == 0 ? (kPrefixKinds[byte] != kNotPrefix || byte == 0x0F || byte == 0x8F ||
                                                  byte == 0xC4 || byte == 0xC5 || byte == 0x62 ||
                                                  (mode64 && kPrefixKinds64[byte] == kPrefixRex))
                                               : (byte == 0x0F || byte == 0x38 || byte == 0x3A);
                quick.root[state][map][byte] = excluded ? kQuickFull : index;
            }
        }
    }
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
        const unsigned mod = modrm >> 6;
        const unsigned rm = modrm & 7;
        unsigned bytes = rm == 4 ? 1 : 0;
        if (mod == 1) {
            bytes += 1;
        } else if (mod == 2 || (mod == 0 && rm == 5)) {
            bytes += 4;
        }
        quick.memory[modrm] = static_cast<std::uint8_t>(mod == 3 ? 0 : bytes);
    }
    return quick;
}();

constexpr std::int32_t kBranchTypes[8] = {kNoBranch, kJcc, kJmp, kCall, kRet, kNoBranch, kNoBranch, kNoBranch};

// Where the quick path's walk from a map entry ends when `modrm` is the byte after the opcode.
enum class QuickEnd : std::uint8_t { kForm, kInvalid, kFullPath };

struct QuickShape {
    QuickEnd end = QuickEnd::kInvalid;
    const DecoderNode* node = nullptr;
    unsigned modrm_bytes = 0;         // ModRM, SIB and displacement bytes after the opcode
    bool sib_base5_possible = false;  // a SIB byte under mod 0 follows ModRM: base 5 adds four bytes
};

inline QuickShape ShapeQuick(std::uint16_t root, unsigned state, std::uint8_t modrm) {
    QuickShape shape;
    const DecoderNode* node = &kDecoderNodes[root];
    bool has_modrm = false;
    for (;;) {
        const unsigned kind = node->kind & kKindMask;
        if (kind == kNodeInstruction) {
            break;
        }
        unsigned child = 0;
        if (kind == kNodeMod || kind == kNodeReg || kind == kNodeRm) {
            has_modrm = true;
            child = kind == kNodeMod ? (mod_of(modrm) == 3 ? 1 : 0) : kind == kNodeReg ? reg_of(modrm) : rm_of(modrm);
        } else if (QuickWalksThrough(kind)) {
            child = QuickChild(*node, state);
        } else {
            return shape;  // kNodeInvalid, or a node kind the walk does not know: no valid instruction
        }
        node = &kDecoderNodes[node->arg + child];
    }
    const std::uint8_t flags = node->flags;
    const std::uint8_t kind = node->kind;
    if ((kind & kKindCheckRegisters) != 0) {
        shape.end = QuickEnd::kFullPath;
        return shape;
    }
    if ((flags & kFlagModrm) != 0) {
        has_modrm = true;
        const bool in_register = mod_of(modrm) == 3 || (flags & kFlagMod3) != 0;
        if (!in_register) {
            shape.modrm_bytes = kQuick.memory[modrm];
            shape.sib_base5_possible = (modrm & 0xC7) == 0x04;
        }
        if (((kind & kKindNeedsMemory) != 0 && in_register) || ((kind & kKindNeedsRegister) != 0 && !in_register)) {
            return shape;
        }
    }
    shape.modrm_bytes += has_modrm ? 1 : 0;
    shape.node = node;
    shape.end = QuickEnd::kForm;
    return shape;
}

// The commonest case, the one-byte map without legacy prefixes, in one table per mode by the opcode
// byte and the byte after it (the ModRM byte of forms that have one). An entry holds the length
// (bits 0-3), four more bytes when a SIB byte with base 5 follows under mod 0 (bit 4), the branch
// class (bits 5-7) and the relative target (bits 8-9, QuickRelative; its bytes follow the opcode);
// in 64-bit code, which may put a REX prefix before the opcode, also four more immediate bytes
// under REX.W (bit 10) or that REX.W needs the full path (bit 11). 0: not covered.
constexpr std::uint16_t kOneByteSibBase5 = 1u << 4;
constexpr std::uint16_t kOneByteRexWImmediate = 1u << 10;
constexpr std::uint16_t kOneByteRexWFull = 1u << 11;

enum QuickRelative : unsigned { kRelNone, kRel8, kRel32, kRelZero };

std::uint16_t OneByteForm(unsigned opcode, unsigned next, unsigned state) {
    const std::uint16_t root = kQuick.root[state][0][opcode];
    if (root == kQuickFull) {
        return 0;
    }
    const QuickShape shape = ShapeQuick(root, state, static_cast<std::uint8_t>(next));
    if (shape.end != QuickEnd::kForm) {
        return 0;  // no valid instruction or register checks: left to the full decode
    }
    const DecoderNode* node = shape.node;
    const bool mode64 = state >= kQuickPrefixes;
    const bool rex_w = state >= 2 * kQuickPrefixes;
    const unsigned length =
        1 + shape.modrm_bytes + kQuick.immediate[QuickSizing(mode64, false, rex_w)][node - kDecoderNodes];
    const unsigned branch = (node->flags >> kBranchShift) & kBranchMask;
    unsigned relative = kRelNone;
    if (branch != 0 && (node->op[0] == kOpJb || node->op[0] == kOpJz)) {
        if (shape.modrm_bytes != 0) {
            return 0;
        }
        relative = (node->kind & kKindImmediate) == 0 ? kRelZero : node->op[0] == kOpJb ? kRel8 : kRel32;
    }
    if (length > 14) {
        return 0;
    }
    const std::uint16_t sib = shape.sib_base5_possible ? kOneByteSibBase5 : 0;
    return static_cast<std::uint16_t>(sib | length | (branch << 5) | (relative << 8));
}

struct OneByteForms {
    std::uint16_t entry[256][256];
};

// Built once per mode, on first use; null when there was no memory for it.
template <bool kMode64>
const OneByteForms* OneByteTable() {
    static const OneByteForms* const table = [] {
        auto* forms = new (std::nothrow) OneByteForms;
        if (forms != nullptr) {
            const unsigned state = QuickState(kMode64, kQuickNone, false);
            for (unsigned opcode = 0; opcode < 256; ++opcode) {
                for (unsigned next = 0; next < 256; ++next) {
                    std::uint16_t form = OneByteForm(opcode, next, state);
                    if (kMode64 && form != 0) {
                        // REX without W changes no length, opcode or branch; with W, B8+r take an
                        // eight-byte immediate.
                        const std::uint16_t wide = OneByteForm(opcode, next, QuickState(true, kQuickNone, true));
                        if (wide == form + 4) {
                            form |= kOneByteRexWImmediate;
                        } else if (wide != form) {
                            form |= kOneByteRexWFull;
                        }
                    }
                    forms->entry[opcode][next] = form;
                }
            }
        }
        return forms;
    }();
    return table;
}

// The one-byte table's answer for `bytes` (at least kMaxInstructionLength readable), or kTakeFullPath.
template <bool kMode64>
inline int DecodeOneByte(const OneByteForms& table, const std::uint8_t* bytes, std::uint64_t virtual_addr,
                         DisasmInstruction& out) {
    const std::uint8_t* at = bytes;
    unsigned rex_w_bytes = 0;
    if constexpr (kMode64) {
        if ((bytes[0] & 0xF0) == 0x40) {
            at = bytes + 1;
        }
    }
    const std::uint16_t form = table.entry[at[0]][at[1]];
    if (form == 0) {
        return kTakeFullPath;
    }
    if constexpr (kMode64) {
        if (at != bytes && (bytes[0] & kRexW) != 0) {
            if ((form & kOneByteRexWFull) != 0) {
                return kTakeFullPath;
            }
            rex_w_bytes = (form & kOneByteRexWImmediate) != 0 ? 4 : 0;
        }
    }
    const bool sib_base5 = (form & kOneByteSibBase5) != 0 && base_of(at[2]) == 5;
    const int length = static_cast<int>((form & 15) + (sib_base5 ? 4u : 0u) + rex_w_bytes + static_cast<unsigned>(at - bytes));
    out.Opcode = at[0];
    out.BranchType = kBranchTypes[(form >> 5) & 7];
    out.AddrValue = 0;
    const unsigned relative_kind = (form >> 8) & 3;
    if (relative_kind != kRelNone) {
        std::int32_t relative = 0;
        if (relative_kind == kRel8) {
            relative = static_cast<std::int8_t>(at[1]);
        } else if (relative_kind == kRel32) {
            std::uint32_t value;
            std::memcpy(&value, at + 1, sizeof value);
            relative = static_cast<std::int32_t>(value);
        }
        out.AddrValue = static_cast<std::uint32_t>(virtual_addr) + static_cast<std::uint32_t>(length) +
                        static_cast<std::uint32_t>(relative);
    }
    return length;
}

// `bytes` has at least kMaxInstructionLength readable bytes.
template <bool kMode64>
int DecodeQuick(const std::uint8_t* bytes, std::uint64_t virtual_addr, DisasmInstruction& out) {
    if (const OneByteForms* table = OneByteTable<kMode64>(); table != nullptr) {
        const int length = DecodeOneByte<kMode64>(*table, bytes, virtual_addr, out);
        if (length != kTakeFullPath) {
            return length;
        }
    }
    unsigned pos = 0;
    std::uint8_t byte = bytes[pos++];
    unsigned prefix = kQuickNone;
    if (byte == 0x66 || byte == 0xF2 || byte == 0xF3) {
        prefix = byte == 0x66 ? kQuick66 : byte == 0xF3 ? kQuickF3 : kQuickF2;
        byte = bytes[pos++];
    }
    bool rex_w = false;
    if constexpr (kMode64) {
        if ((byte & 0xF0) == 0x40) {
            rex_w = (byte & kRexW) != 0;
            byte = bytes[pos++];
        }
    }
    unsigned map = 0;
    if (byte == 0x0F) {
        byte = bytes[pos++];
        map = 1;
    }
    const unsigned state = QuickState(kMode64, prefix, rex_w);
    const std::uint16_t root = kQuick.root[state][map][byte];
    if (root == kQuickFull) {
        return kTakeFullPath;
    }
    const bool operand16 = prefix == kQuick66;
    // Fifteen bytes are readable, so the byte after the opcode may be read whether or not it is a
    // ModRM byte.
    const QuickShape shape = ShapeQuick(root, state, bytes[pos]);
    if (shape.end != QuickEnd::kForm) {
        return shape.end == QuickEnd::kFullPath ? kTakeFullPath : kInvalidInstruction;
    }
    const DecoderNode* node = shape.node;
    const bool sib_base5 = shape.sib_base5_possible && base_of(bytes[pos + 1]) == 5;
    pos += shape.modrm_bytes + (sib_base5 ? 4u : 0u);
    const std::uint8_t flags = node->flags;
    const std::uint8_t kind = node->kind;
    const unsigned immediate = pos;
    const auto length =
        static_cast<int>(pos + kQuick.immediate[QuickSizing(kMode64, operand16, rex_w)][node - kDecoderNodes]);
    const unsigned branch = (flags >> kBranchShift) & kBranchMask;
    out.Opcode = (map == 0 ? 0u : 0x0F00u) | byte;
    out.BranchType = kBranchTypes[branch];
    out.AddrValue = 0;
    const std::uint8_t first = node->op[0];
    if (branch != 0 && (first == kOpJb || first == kOpJz)) {
        const unsigned operand_size = OperandSize(*node, kMode64, operand16, rex_w);
        std::int32_t relative = 0;
        if ((kind & kKindImmediate) != 0) {
            if (first == kOpJb) {
                relative = static_cast<std::int8_t>(bytes[immediate]);
            } else if (operand_size == 2) {
                relative = static_cast<std::int16_t>(bytes[immediate] | (bytes[immediate + 1] << 8));
            } else {
                std::uint32_t value;
                std::memcpy(&value, bytes + immediate, sizeof value);
                relative = static_cast<std::int32_t>(value);
            }
        }
        std::uint32_t target = static_cast<std::uint32_t>(virtual_addr) + static_cast<std::uint32_t>(length) +
                               static_cast<std::uint32_t>(relative);
        if (!kMode64 && operand_size == 2) {
            target &= 0xFFFF;
        }
        out.AddrValue = target;
    }
    return length;
}

template <bool kMode64>
std::size_t Sweep(const std::uint8_t* view, std::uint32_t size, std::uint64_t* offset, std::uint64_t end,
                  SweepInstruction* out, std::size_t capacity, bool* stopped) {
    const OneByteForms* table = OneByteTable<kMode64>();
    std::size_t count = 0;
    std::uint64_t at = *offset;
    *stopped = false;
    if (end > size) {
        end = size;
    }
    while (count < capacity && at < end) {
        const std::uint8_t* bytes = view + at;
        SweepInstruction& one = out[count];
        int result = kTakeFullPath;
        // Where fewer than kMaxInstructionLength bytes remain, the read limit can cut an instruction.
        if (size - at >= kMaxInstructionLength) {
            if (table != nullptr) {
                result = DecodeOneByte<kMode64>(*table, bytes, at, one.instruction);
            }
            if (result == kTakeFullPath) {
                result = DecodeQuick<kMode64>(bytes, at, one.instruction);
                if (result < 0 && result != kTakeFullPath) {
                    one.instruction = DisasmInstruction{0, kNoBranch, 0};
                }
            }
        }
        if (result == kTakeFullPath) {
            DISASM record{};
            record.EIP = reinterpret_cast<std::uintptr_t>(bytes);
            record.VirtualAddr = at;
            record.SecurityBlock = static_cast<std::uint32_t>(size - at);
            record.Archi = kMode64 ? kArchi64 : kArchi32;
            record.Options = kNoText;
            result = Disasm(&record);
            one.instruction = record.Instruction;
        }
        if (result == 0) {
            *stopped = true;
            break;
        }
        one.result = result;
        ++count;
        at += result < 0 ? 1u : static_cast<std::uint32_t>(result);
    }
    *offset = at;
    return count;
}

}  // namespace

std::size_t sweep_instructions(std::uint32_t archi, const std::uint8_t* view, std::uint32_t size, std::uint64_t* offset,
                               std::uint64_t end, SweepInstruction* out, std::size_t capacity, bool* stopped) {
    return archi == kArchi64 ? Sweep<true>(view, size, offset, end, out, capacity, stopped)
                             : Sweep<false>(view, size, offset, end, out, capacity, stopped);
}

namespace {

// The full decode of one record, with its text when asked for. Kept apart from Disasm, so that the
// quick path's calls stay lean.
template <bool kMode64>
[[gnu::noinline]] int DecodeRecord(DISASM* record, bool want_text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->EIP);
    const std::uint32_t block = record->SecurityBlock;
    const std::uint32_t limit = block == 0 || block > kMaxInstructionLength ? kMaxInstructionLength : block;
    Decoded d{};
    const int length = Decode<kMode64>(bytes, limit, d);
    record->Instruction.Opcode = 0;
    record->Instruction.BranchType = kNoBranch;
    record->Instruction.AddrValue = 0;
    if (length <= 0) {
        if (want_text) {
            if (length < 0) {
                FormatInvalid(record->CompleteInstr, bytes[0]);
            } else {
                record->CompleteInstr[0] = '\0';
            }
        }
        return length;
    }

    record->Instruction.Opcode = d.opcode;
    d.next = static_cast<std::uint32_t>(record->VirtualAddr) + static_cast<std::uint32_t>(length);
    std::uint32_t target = 0;
    if (d.node != nullptr) {
        const unsigned branch = (d.node->flags >> kBranchShift) & kBranchMask;
        record->Instruction.BranchType = kBranchTypes[branch];
        if (branch != 0 && (d.node->op[0] == kOpJb || d.node->op[0] == kOpJz)) {
            target = BranchTarget<kMode64>(d);
            record->Instruction.AddrValue = target;
        }
    }
    if (want_text) {
        if (d.node != nullptr) {
            FormatText<kMode64>(record->CompleteInstr, d, target);
        } else {
            std::memcpy(record->CompleteInstr, "evex", 5);
        }
    }
    return length;
}

// Without text, the quick path where no read limit can cut the instruction, else the full decode.
template <bool kMode64>
int DecodeWithoutText(DISASM* record) {
    const std::uint32_t block = record->SecurityBlock;
    if (block == 0 || block >= kMaxInstructionLength) {
        const int quick =
            DecodeQuick<kMode64>(reinterpret_cast<const std::uint8_t*>(record->EIP), record->VirtualAddr, record->Instruction);
        if (quick != kTakeFullPath) {
            if (quick < 0) {
                record->Instruction = DisasmInstruction{0, kNoBranch, 0};
            }
            return quick;
        }
    }
    return DecodeRecord<kMode64>(record, false);
}

}  // namespace

int Disasm(DISASM* record) {
    if (record == nullptr || record->EIP == 0) {
        return 0;
    }
    const bool mode64 = record->Archi == kArchi64;
    if ((record->Options & kNoText) == 0) {
        return mode64 ? DecodeRecord<true>(record, true) : DecodeRecord<false>(record, true);
    }
    return mode64 ? DecodeWithoutText<true>(record) : DecodeWithoutText<false>(record);
}

}  // namespace varbek

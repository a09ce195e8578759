// The built-in IA-32 decoder behind Disasm.
//
// The opcode maps are data (decoder_tables.inc, generated from tables/x86_opcodes.txt): one node per
// opcode, split by mandatory prefix, ModRM fields, VEX.W/L or operand/address size until one
// instruction form remains. The code here reads prefixes and escapes, walks the nodes, reads the
// ModRM/SIB/displacement/immediate bytes the form's operands call for, and formats text only when
// asked to.
//
// Instruction.Opcode is the opcode bytes after the prefixes, escapes included (0F 84 -> 0x0F84,
// 0F 38 F0 -> 0x0F38F0). Forms without written escape bytes take these values:
//   - VEX: the escapes its map stands for (VEX.0F 58 -> 0x0F58, VEX.0F38 F7 -> 0x0F38F7);
//   - 3DNow!: 0F 0F and the suffix byte, which selects the operation (pfadd -> 0x0F0F9E);
//   - x87: the escape byte alone (D8..DF), for memory and register forms alike;
//   - EVEX: like VEX;
//   - XOP (AMD, 8F escape): 8Fh, the map number and the opcode (XOP map 9 opcode 93 -> 0x8F0993).
// Bytes that are no valid instruction get the text "db XXh" (the first byte), so a listing shows
// one such line for each byte it skips. Archi is not read: the decoder knows 32-bit code only.
#include "disasm.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace varbek {
namespace {

struct DecoderNode {
    std::uint16_t arg;  // mnemonic index of an instruction form; first child of a split
    std::uint8_t kind;  // NodeKind in the low four bits, operand summaries (kKind...) above
    std::uint8_t flags;
    std::uint8_t op[4];  // OperandKind of each operand, kOpNone after the last
};
static_assert(sizeof(DecoderNode) == 8, "decoder nodes stay packed");

#include "decoder_tables.inc"

enum NodeKind : std::uint8_t {
    kNodeInvalid,
    kNodeInstruction,
    kNodePrefix,       // children: none, 66, F3, F2
    kNodeMod,          // children: memory, register
    kNodeReg,          // children: ModRM.reg 0..7
    kNodeRm,           // children: ModRM.rm 0..7
    kNodeVexW,         // children: W0, W1
    kNodeVexL,         // children: L0, L1
    kNodeOperandSize,  // children: 32-bit, 16-bit
    kNodeAddressSize,  // children: 32-bit, 16-bit
};

constexpr std::uint8_t kKindMask = 0x0F;
constexpr std::uint8_t kKindNeedsMemory = 0x10;
constexpr std::uint8_t kKindNeedsRegister = 0x20;
constexpr std::uint8_t kKindCheckRegisters = 0x40;
constexpr std::uint8_t kKindImmediate = 0x80;

constexpr std::uint8_t kFlagModrm = 0x01;
constexpr std::uint8_t kFlagLock = 0x02;
constexpr std::uint8_t kFlagMod3 = 0x04;  // ModRM names registers whatever its mod field says
constexpr std::uint8_t kFlagString = 0x08;
constexpr std::uint8_t kFlagVvvv = 0x80;
constexpr unsigned kBranchShift = 4;
constexpr std::uint8_t kBranchMask = 0x07;

constexpr std::uint32_t kMaxLength = 15;

inline unsigned mod_of(std::uint8_t modrm) { return modrm >> 6; }
inline unsigned reg_of(std::uint8_t modrm) { return (modrm >> 3) & 7; }
inline unsigned rm_of(std::uint8_t modrm) { return modrm & 7; }
inline unsigned scale_of(std::uint8_t sib) { return sib >> 6; }
inline unsigned index_of(std::uint8_t sib) { return (sib >> 3) & 7; }
inline unsigned base_of(std::uint8_t sib) { return sib & 7; }

enum class Stop : std::uint8_t { kNone, kCut, kTooLong };

// The instruction's bytes. `limit` is the number of bytes that may be read, at most 15.
struct Input {
    const std::uint8_t* bytes;
    std::uint32_t limit;
    std::uint32_t pos;
    Stop stop;
};

// The one place that reads the input: an instruction that runs past the caller's read limit is
// cut, one that runs past 15 bytes is invalid.
inline bool Peek(Input& in, std::uint8_t& byte) {
    if (in.pos >= in.limit) {
        in.stop = in.pos >= kMaxLength ? Stop::kTooLong : Stop::kCut;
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

inline bool NextValue(Input& in, unsigned size, std::uint32_t& value) {
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
        std::uint8_t byte;
        if (!Next(in, byte)) {
            return false;
        }
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return true;
}

struct Decoded {
    std::uint8_t segment = 0;  // last segment override prefix, 0 if none
    std::uint8_t rep = 0;      // last F2/F3 prefix, 0 if none
    bool lock = false;
    bool operand16 = false;
    bool address16 = false;
    bool rep_is_mandatory = false;
    bool vex = false;
    bool evex = false;
    std::uint8_t vex_pp = 0;
    std::uint8_t vex_l = 0;
    std::uint8_t vex_w = 0;
    std::uint8_t vex_vvvv = 0;  // register number, already inverted back
    bool has_modrm = false;
    std::uint8_t modrm = 0;
    bool has_sib = false;
    std::uint8_t sib = 0;
    bool memory = false;
    std::uint8_t disp_size = 0;
    std::int32_t disp = 0;
    std::uint8_t imm_count = 0;
    std::uint32_t imm[2] = {0, 0};
    std::uint8_t opcode_byte = 0;
    std::uint32_t opcode = 0;
    std::uint32_t target_offset = 0;  // far pointer offset or moffs address
    std::uint16_t target_selector = 0;
    std::int32_t relative = 0;
    const DecoderNode* node = nullptr;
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
bool ReadMemory(Input& in, Decoded& d) {
    const unsigned mod = mod_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    d.memory = true;
    if (d.address16) {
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
    }
    std::uint32_t value;
    if (!NextValue(in, d.disp_size, value)) {
        return false;
    }
    if (d.disp_size == 1) {
        d.disp = static_cast<std::int8_t>(value);
    } else if (d.disp_size == 2) {
        d.disp = static_cast<std::int16_t>(value);
    } else {
        d.disp = static_cast<std::int32_t>(value);
    }
    return true;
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
            child = d.vex_w;
            break;
        case kNodeVexL:
            child = d.vex_l;
            break;
        case kNodeOperandSize:
            child = d.operand16 ? 1 : 0;
            break;
        case kNodeAddressSize:
            child = d.address16 ? 1 : 0;
            break;
        default:
            return Walk::kInvalid;
        }
        node = &kDecoderNodes[node->arg + child];
    }
}

// Immediate, relative, far-pointer and moffs bytes of the found form, in operand order.
bool ReadImmediates(Input& in, Decoded& d) {
    const unsigned operand_size = d.operand16 ? 2 : 4;
    for (std::uint8_t op : d.node->op) {
        std::uint32_t value = 0;
        switch (op) {
        case kOpNone:
            return true;
        case kOpIb:
        case kOpsIb:
        case kOpLx:
        case kOpLdq:
            if (!NextValue(in, 1, value)) {
                return false;
            }
            d.imm[d.imm_count++ & 1] = value;
            break;
        case kOpIw:
            if (!NextValue(in, 2, value)) {
                return false;
            }
            d.imm[d.imm_count++ & 1] = value;
            break;
        case kOpId:
            if (!NextValue(in, 4, value)) {
                return false;
            }
            d.imm[d.imm_count++ & 1] = value;
            break;
        case kOpIz:
        case kOpIv:
            if (!NextValue(in, operand_size, value)) {
                return false;
            }
            d.imm[d.imm_count++ & 1] = value;
            break;
        case kOpJb:
            if (!NextValue(in, 1, value)) {
                return false;
            }
            d.relative = static_cast<std::int8_t>(value);
            break;
        case kOpJz:
            if (!NextValue(in, operand_size, value)) {
                return false;
            }
            d.relative = operand_size == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
            break;
        case kOpAp: {
            std::uint32_t selector;
            if (!NextValue(in, operand_size, d.target_offset) || !NextValue(in, 2, selector)) {
                return false;
            }
            d.target_selector = static_cast<std::uint16_t>(selector);
            break;
        }
        case kOpOb:
        case kOpOv:
            if (!NextValue(in, d.address16 ? 2 : 4, d.target_offset)) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// Register-field checks the tables cannot express: segment registers 6 and 7 do not exist, cs
// cannot be loaded by mov, and cr1, cr5..cr7 do not exist.
bool RegistersValid(const Decoded& d) {
    const unsigned mod = mod_of(d.modrm);
    for (std::uint8_t op : d.node->op) {
        if (op == kOpNone) {
            break;
        }
        const unsigned reg = reg_of(d.modrm);
        if ((op == kOpSw && reg > 5) || (op == kOpSwd && (reg > 5 || reg == 1))) {
            return false;
        }
        if (op == kOpCd && (reg == 1 || reg > 4)) {
            return false;
        }
        // A vector-indexed memory operand always has a SIB byte, and a gather's destination, index
        // and mask registers must all differ.
        const bool vsib = op == kOpMvdL || op == kOpMvqX || op == kOpMvqL;
        if (vsib && !d.has_sib) {
            return false;
        }
        if (vsib) {
            const unsigned index = index_of(d.sib);
            const unsigned mask = d.vex_vvvv & 7u;
            if (reg == index || reg == mask || index == mask) {
                return false;
            }
        }
        // Only bnd0..bnd3 exist.
        if ((op == kOpBg && reg > 3) || (op == kOpBeq && mod == 3 && rm_of(d.modrm) > 3)) {
            return false;
        }
    }
    return true;
}

// Reads the ModRM byte, memory operand and immediates of a found form and checks what only the
// whole instruction tells. Returns the length, -1 or 0.
int FinishInstruction(Input& in, Decoded& d) {
    const std::uint8_t flags = d.node->flags;
    if ((flags & kFlagModrm) != 0) {
        if (!ReadModrm(in, d)) {
            return in.stop == Stop::kCut ? 0 : -1;
        }
        if (mod_of(d.modrm) != 3 && (flags & kFlagMod3) == 0 && !ReadMemory(in, d)) {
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

// EVEX (62 in 32-bit code when the next byte's top bits are 11): the length and, where the VEX
// maps know the opcode, the mnemonic.
int DecodeEvex(Input& in, Decoded& d) {
    std::uint8_t p0, p1, p2, opcode;
    if (!Next(in, p0) || !Next(in, p1) || !Next(in, p2) || !Next(in, opcode)) {
        return Stopped(in);
    }
    const unsigned map = p0 & 7;
    // Fixed bits, the maps that exist, V' (registers 16..31 do not exist in 32-bit code), and
    // zeroing-masking without a mask register.
    const bool zeroing_without_mask = (p2 & 0x80) != 0 && (p2 & 0x07) == 0;
    if ((p0 & 0x08) != 0 || (p1 & 0x04) == 0 || map == 0 || map == 4 || map == 7 || (p2 & 0x08) == 0 ||
        zeroing_without_mask) {
        return kInvalidInstruction;
    }
    d.evex = true;
    d.vex_pp = p1 & 3;
    d.vex_w = p1 >> 7;
    d.vex_l = (p2 >> 5) & 1;
    d.vex_vvvv = static_cast<std::uint8_t>((~p1 >> 3) & 15);
    d.opcode_byte = opcode;
    static constexpr std::uint32_t kEscapes[8] = {0, 0x0F00, 0x0F3800, 0x0F3A00, 0, 0x0500, 0x0600, 0};
    d.opcode = kEscapes[map] | opcode;
    if (!ReadModrm(in, d) || (mod_of(d.modrm) != 3 && !ReadMemory(in, d))) {
        return Stopped(in);
    }
    bool immediate = map == 3;
    if (map == 1) {
        immediate = (opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 || (opcode >= 0xC4 && opcode <= 0xC6);
    }
    std::uint32_t value;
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

// Legacy prefixes by byte value: 0 for no prefix, else the prefix's group.
enum PrefixKind : std::uint8_t { kNotPrefix, kPrefixLock, kPrefixRep, kPrefixSegment, kPrefixOperand, kPrefixAddress };

constexpr auto kPrefixKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds[0xF0] = kPrefixLock;
    kinds[0xF2] = kinds[0xF3] = kPrefixRep;
    kinds[0x26] = kinds[0x2E] = kinds[0x36] = kinds[0x3E] = kinds[0x64] = kinds[0x65] = kPrefixSegment;
    kinds[0x66] = kPrefixOperand;
    kinds[0x67] = kPrefixAddress;
    return kinds;
}();

// Decodes one instruction into `d`. Returns the length, -1 for no valid instruction, 0 when the
// read limit cuts it.
int Decode(const std::uint8_t* bytes, std::uint32_t limit, Decoded& d) {
    Input in{bytes, limit, 0, Stop::kNone};
    std::uint8_t byte;
    if (!Next(in, byte)) {
        return Stopped(in);
    }
    while (kPrefixKinds[byte] != kNotPrefix) {
        switch (kPrefixKinds[byte]) {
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
        default:
            d.address16 = true;
            break;
        }
        if (!Next(in, byte)) {
            return Stopped(in);
        }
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
            if (!ReadModrm(in, d) || (mod_of(d.modrm) != 3 && !ReadMemory(in, d))) {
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
            if (d.operand16 || d.rep != 0 || d.lock || xop_map > 10) {
                return kInvalidInstruction;
            }
            d.vex = true;
            std::uint8_t payload;
            Next(in, payload);
            if (!Next(in, payload)) {
                return Stopped(in);
            }
            if ((payload & 3) != 0) {
                return kInvalidInstruction;
            }
            d.vex_w = payload >> 7;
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
        if ((next & 0xC0) == 0xC0) {
            // VEX and EVEX forbid the legacy 66, F2, F3 and lock prefixes.
            if (d.operand16 || d.rep != 0 || d.lock) {
                return kInvalidInstruction;
            }
            if (byte == 0x62) {
                return DecodeEvex(in, d);
            }
            d.vex = true;
            std::uint8_t payload;
            Next(in, payload);
            unsigned vex_map = 1;
            if (byte == 0xC4) {
                vex_map = payload & 0x1F;
                if (!Next(in, payload)) {
                    return Stopped(in);
                }
                d.vex_w = payload >> 7;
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
    if ((root->kind & kKindMask) == kNodeInstruction) {
        d.node = root;
        return FinishInstruction(in, d);
    }
    switch (WalkNodes(in, d, root)) {
    case Walk::kFound:
        return FinishInstruction(in, d);
    case Walk::kInvalid:
        return kInvalidInstruction;
    case Walk::kStopped:
        break;
    }
    return Stopped(in);
}

// ---------------------------------------------------------------------------------------------
// Text: Intel syntax, lower case, "mnemonic operand, operand"; numbers in upper-case hexadecimal
// with an "h" suffix, zero-padded to a fixed width (immediates: their operand width; displacements:
// their encoded width; branch targets: 8 digits), which the masked listing relies on.

constexpr const char* kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr const char* kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr const char* kSegment[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
constexpr const char* kXmm[8] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"};
constexpr const char* kYmm[8] = {"ymm0", "ymm1", "ymm2", "ymm3", "ymm4", "ymm5", "ymm6", "ymm7"};
constexpr const char* kMmx[8] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
constexpr const char* kSt[8] = {"st(0)", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"};
constexpr const char* kCr[8] = {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"};
constexpr const char* kDr[8] = {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7"};
constexpr const char* kMask[8] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
constexpr const char* kBound[8] = {"bnd0", "bnd1", "bnd2", "bnd3", "?", "?", "?", "?"};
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
    void Hex(std::uint32_t value, unsigned digits) {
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

const char* SizeKeyword(std::uint8_t op, const Decoded& d) {
    switch (op) {
    case kOpEb: case kOpMb: case kOpWb: case kOpEdb: case kOpKeb:
        return "byte ptr ";
    case kOpEw: case kOpMw: case kOpWw: case kOpEdw: case kOpKew: case kOpEvw:
        return "word ptr ";
    case kOpEd: case kOpMd: case kOpWd: case kOpQd: case kOpKed: case kOpMvdL:
        return "dword ptr ";
    case kOpEv: case kOpMv:
        return d.operand16 ? "word ptr " : "dword ptr ";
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
        return d.operand16 ? "dword ptr " : "fword ptr ";
    case kOpMs:
        return "fword ptr ";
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

void PutMemory(TextOut& out, std::uint8_t op, const Decoded& d) {
    const bool vsib = op == kOpMvdL || op == kOpMvqX || op == kOpMvqL;
    const char* const* index_names = !vsib ? kReg32 : (d.vex_l && op != kOpMvqX ? kYmm : kXmm);
    if (!out.omit_sizes) {
        out.Put(SizeKeyword(op, d));
    }
    PutSegment(out, d);
    out.Put('[');
    const unsigned mod = mod_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    const unsigned digits = d.disp_size * 2;
    if (d.address16) {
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
    bool has_base = true;
    bool has_index = false;
    unsigned base = rm;
    if (d.has_sib) {
        base = base_of(d.sib);
        has_index = index_of(d.sib) != 4 || vsib;
        has_base = !(mod == 0 && base == 5);
    } else if (mod == 0 && rm == 5) {
        has_base = false;
    }
    if (has_base) {
        out.Put(kReg32[base]);
    }
    if (has_index) {
        if (has_base) {
            out.Put('+');
        }
        out.Put(index_names[index_of(d.sib)]);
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

std::uint32_t BranchTarget(const Decoded& d, std::uint64_t virtual_addr, int length) {
    std::uint32_t target = static_cast<std::uint32_t>(virtual_addr) + static_cast<std::uint32_t>(length) +
                           static_cast<std::uint32_t>(d.relative);
    if (d.operand16) {
        target &= 0xFFFF;  // the processor truncates EIP to 16 bits
    }
    return target;
}

void PutOperand(TextOut& out, std::uint8_t op, const Decoded& d, unsigned& imm_index, std::uint32_t target) {
    const unsigned reg = reg_of(d.modrm);
    const unsigned rm = rm_of(d.modrm);
    const bool in_register = mod_of(d.modrm) == 3 || (d.node->flags & kFlagMod3) != 0;
    const char* const* gpr_v = d.operand16 ? kReg16 : kReg32;
    const char* const* xmm_or_ymm = d.vex_l ? kYmm : kXmm;
    switch (op) {
    case kOpEb: if (in_register) { out.Put(kReg8[rm]); return; } break;
    case kOpEw: if (in_register) { out.Put(kReg16[rm]); return; } break;
    case kOpEd: case kOpEdw: case kOpEdb: if (in_register) { out.Put(kReg32[rm]); return; } break;
    case kOpEv: case kOpEvw: if (in_register) { out.Put(gpr_v[rm]); return; } break;
    case kOpGb: out.Put(kReg8[reg]); return;
    case kOpGw: out.Put(kReg16[reg]); return;
    case kOpGd: out.Put(kReg32[reg]); return;
    case kOpGv: out.Put(gpr_v[reg]); return;
    case kOpGa: out.Put(d.address16 ? kReg16[reg] : kReg32[reg]); return;
    case kOpRd: out.Put(kReg32[rm]); return;
    case kOpCd: out.Put(kCr[reg]); return;
    case kOpDd: out.Put(kDr[reg]); return;
    case kOpSw: case kOpSwd: out.Put(kSegment[reg]); return;
    case kOpIb: out.Hex(d.imm[imm_index++ & 1] & 0xFF, 2); return;
    case kOpId: out.Hex(d.imm[imm_index++ & 1], 8); return;
    case kOpsIb: {
        const std::int32_t value = static_cast<std::int8_t>(d.imm[imm_index++ & 1]);
        out.Hex(d.operand16 ? static_cast<std::uint16_t>(value) : static_cast<std::uint32_t>(value), d.operand16 ? 4 : 8);
        return;
    }
    case kOpIw: out.Hex(d.imm[imm_index++ & 1] & 0xFFFF, 4); return;
    case kOpIz: case kOpIv: out.Hex(d.imm[imm_index++ & 1], d.operand16 ? 4 : 8); return;
    case kOpI1: out.Put('1'); return;
    case kOpJb: case kOpJz: out.Hex(target, 8); return;
    case kOpAp:
        out.Hex(d.target_selector, 4);
        out.Put(':');
        out.Hex(d.target_offset, d.operand16 ? 4 : 8);
        return;
    case kOpOb: case kOpOv:
        if (!out.omit_sizes) {
            out.Put(op == kOpOb ? "byte ptr " : (d.operand16 ? "word ptr " : "dword ptr "));
        }
        PutSegment(out, d);
        out.Put('[');
        out.Hex(d.target_offset, d.address16 ? 4 : 8);
        out.Put(']');
        return;
    case kOpAL: out.Put("al"); return;
    case kOpCL: out.Put("cl"); return;
    case kOpDX: out.Put("dx"); return;
    case kOpAX: out.Put("ax"); return;
    case kOpeAX: out.Put(gpr_v[0]); return;
    case kOpZb: out.Put(kReg8[d.opcode_byte & 7]); return;
    case kOpZv: out.Put(gpr_v[d.opcode_byte & 7]); return;
    case kOpZd: out.Put(kReg32[d.opcode_byte & 7]); return;
    case kOpES: out.Put("es"); return;
    case kOpCS: out.Put("cs"); return;
    case kOpSS: out.Put("ss"); return;
    case kOpDS: out.Put("ds"); return;
    case kOpFS: out.Put("fs"); return;
    case kOpGS: out.Put("gs"); return;
    case kOpST0: out.Put(kSt[0]); return;
    case kOpSTi: out.Put(kSt[rm]); return;
    case kOpPq: out.Put(kMmx[reg]); return;
    case kOpQq: case kOpQd: case kOpNq: if (in_register) { out.Put(kMmx[rm]); return; } break;
    case kOpVdq: out.Put(kXmm[reg]); return;
    case kOpVx: out.Put(xmm_or_ymm[reg]); return;
    case kOpWdq: case kOpWq: case kOpWd: case kOpWw: case kOpWb: case kOpWh: case kOpUdq:
        if (in_register) { out.Put(kXmm[rm]); return; }
        break;
    case kOpWx: case kOpUx: if (in_register) { out.Put(xmm_or_ymm[rm]); return; } break;
    case kOpHdq: out.Put(kXmm[d.vex_vvvv & 7]); return;
    case kOpHx: out.Put(xmm_or_ymm[d.vex_vvvv & 7]); return;
    case kOpBy: out.Put(kReg32[d.vex_vvvv & 7]); return;
    case kOpLx: out.Put(xmm_or_ymm[(d.imm[imm_index++ & 1] >> 4) & 7]); return;
    case kOpLdq: out.Put(kXmm[(d.imm[imm_index++ & 1] >> 4) & 7]); return;
    case kOpX0: out.Put("xmm0"); return;
    case kOpKg: out.Put(kMask[reg]); return;
    case kOpKh: out.Put(kMask[d.vex_vvvv & 7]); return;
    case kOpKu: out.Put(kMask[rm]); return;
    case kOpKeb: case kOpKew: case kOpKed: case kOpKeq: if (in_register) { out.Put(kMask[rm]); return; } break;
    case kOpBg: out.Put(kBound[reg]); return;
    case kOpBeq: if (in_register) { out.Put(kBound[rm]); return; } break;
    default: break;
    }
    PutMemory(out, op, d);
}

void FormatInto(TextOut& out, const Decoded& d, std::uint32_t target) {
    if (d.lock) {
        out.Put("lock ");
    }
    if ((d.node->flags & kFlagString) != 0 && !d.rep_is_mandatory && d.rep != 0) {
        out.Put(d.rep == 0xF3 ? "rep " : "repne ");
    }
    out.Put(kMnemonics[d.node->arg]);
    if (d.evex) {
        return;
    }
    unsigned imm_index = 0;
    for (unsigned i = 0; i < 4 && d.node->op[i] != kOpNone; ++i) {
        out.Put(i == 0 ? " " : ", ");
        PutOperand(out, d.node->op[i], d, imm_index, target);
    }
}

// The text goes to a scratch buffer first: a line longer than the record's 63 characters (a few
// VEX and XOP forms with segment, SIB and 32-bit displacement) is written again without its size
// keywords, and only cut as a last resort.
void FormatText(char* text, const Decoded& d, std::uint32_t target) {
    char scratch[kTextScratch + 1];
    TextOut out{scratch};
    FormatInto(out, d, target);
    if (out.size > static_cast<unsigned>(kMaxInstructionText)) {
        out = TextOut{scratch, true};
        FormatInto(out, d, target);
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
// Quick path for the analysis walks (no text): instructions with at most one 66, F2 or F3 prefix in
// the one-byte or 0F map whose form needs no register checks, decoded where at least 15 bytes may
// be read, so that no read limit can cut them. It follows the same nodes as Decode and gives the
// same length, opcode, branch type and target; anything else goes the full way.

constexpr int kTakeFullPath = -2;

// Bytes of the immediate, relative, far-pointer and moffs operands of a form, as ReadImmediates
// reads them with 32-bit addresses.
constexpr unsigned ImmediateBytes(const DecoderNode& node, bool operand16) {
    if ((node.kind & kKindImmediate) == 0) {
        return 0;
    }
    const unsigned operand_size = operand16 ? 2 : 4;
    unsigned bytes = 0;
    for (std::uint8_t op : node.op) {
        switch (op) {
        case kOpNone:
            return bytes;
        case kOpIb:
        case kOpsIb:
        case kOpLx:
        case kOpLdq:
        case kOpJb:
            bytes += 1;
            break;
        case kOpIw:
            bytes += 2;
            break;
        case kOpId:
        case kOpOb:
        case kOpOv:
            bytes += 4;
            break;
        case kOpIz:
        case kOpIv:
        case kOpJz:
            bytes += operand_size;
            break;
        case kOpAp:
            bytes += operand_size + 2;
            break;
        default:
            break;
        }
    }
    return bytes;
}

// The prefix states the quick path takes: none, 66, F3, F2.
enum QuickPrefix : unsigned { kQuickNone, kQuick66, kQuickF3, kQuickF2, kQuickPrefixes };

constexpr std::uint16_t kQuickFull = 0xFFFF;

struct QuickTables {
    // Immediate bytes of each node with 32-bit (0) and 16-bit (1) operand size.
    std::uint8_t immediate[2][std::size(kDecoderNodes)];
    // Per prefix state, map (one-byte, 0F) and opcode byte: the node the walk reaches before it
    // needs the ModRM byte, or kQuickFull.
    std::uint16_t root[kQuickPrefixes][2][256];
    // Bytes of a memory operand after the ModRM byte (SIB and displacement) by ModRM value; a SIB
    // byte with base 5 under mod 0 adds four more.
    std::uint8_t memory[256];
};

constexpr unsigned QuickChild(const DecoderNode& node, unsigned prefix) {
    switch (node.kind & kKindMask) {
    case kNodePrefix:
        return prefix == kQuickF3 ? 2 : prefix == kQuickF2 ? 3 : prefix == kQuick66 ? 1 : 0;
    case kNodeOperandSize:
        return prefix == kQuick66 ? 1 : 0;
    default:
        return 0;  // address size 32, VEX.W and VEX.L 0
    }
}

constexpr QuickTables kQuick = [] {
    QuickTables quick{};
    for (std::size_t i = 0; i < std::size(kDecoderNodes); ++i) {
        quick.immediate[0][i] = static_cast<std::uint8_t>(ImmediateBytes(kDecoderNodes[i], false));
        quick.immediate[1][i] = static_cast<std::uint8_t>(ImmediateBytes(kDecoderNodes[i], true));
    }
    for (unsigned prefix = 0; prefix < kQuickPrefixes; ++prefix) {
        for (unsigned map = 0; map < 2; ++map) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::uint16_t index = static_cast<std::uint16_t>((map == 0 ? kMapOneByte : kMap0F) + byte);
                for (;;) {
                    const unsigned kind = kDecoderNodes[index].kind & kKindMask;
                    if (kind != kNodePrefix && kind != kNodeOperandSize && kind != kNodeAddressSize &&
                        kind != kNodeVexW && kind != kNodeVexL) {
                        break;
                    }
                    index = static_cast<std::uint16_t>(kDecoderNodes[index].arg + QuickChild(kDecoderNodes[index], prefix));
                }
                const bool excluded = map == 0 ? (kPrefixKinds[byte] != kNotPrefix || byte == 0x0F || byte == 0x8F ||
                                                  byte == 0xC4 || byte == 0xC5 || byte == 0x62)
                                               : (byte == 0x0F || byte == 0x38 || byte == 0x3A);
                quick.root[prefix][map][byte] = excluded ? kQuickFull : index;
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

QuickShape ShapeQuick(std::uint16_t root, unsigned prefix, std::uint8_t modrm) {
    QuickShape shape;
    const DecoderNode* node = &kDecoderNodes[root];
    bool has_modrm = false;
    for (;;) {
        const unsigned kind = node->kind & kKindMask;
        if (kind == kNodeInstruction) {
            break;
        }
        unsigned child = 0;
        switch (kind) {
        case kNodeMod:
        case kNodeReg:
        case kNodeRm:
            has_modrm = true;
            child = kind == kNodeMod ? (mod_of(modrm) == 3 ? 1 : 0) : kind == kNodeReg ? reg_of(modrm) : rm_of(modrm);
            break;
        case kNodePrefix:
        case kNodeOperandSize:
        case kNodeAddressSize:
        case kNodeVexW:
        case kNodeVexL:
            child = QuickChild(*node, prefix);
            break;
        default:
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

// The commonest case, the one-byte map without prefixes, in one table by the opcode byte and the
// byte after it (the ModRM byte of forms that have one). An entry holds the length (bits 0-3), four
// more bytes when a SIB byte with base 5 follows under mod 0 (bit 4), the branch class (bits 5-7)
// and the relative target (bits 8-9, QuickRelative; its bytes follow the opcode). 0: not covered.
constexpr std::uint16_t kOneByteSibBase5 = 1u << 4;

enum QuickRelative : unsigned { kRelNone, kRel8, kRel32, kRelZero };

std::uint16_t OneByteForm(unsigned opcode, unsigned next) {
    const std::uint16_t root = kQuick.root[kQuickNone][0][opcode];
    if (root == kQuickFull) {
        return 0;
    }
    const QuickShape shape = ShapeQuick(root, kQuickNone, static_cast<std::uint8_t>(next));
    if (shape.end != QuickEnd::kForm) {
        return 0;  // no valid instruction or register checks: left to the full decode
    }
    const DecoderNode* node = shape.node;
    const unsigned length = 1 + shape.modrm_bytes + kQuick.immediate[0][node - kDecoderNodes];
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

// Built once, on first use; null when there was no memory for it.
const OneByteForms* OneByteTable() {
    static const OneByteForms* const table = [] {
        auto* forms = new (std::nothrow) OneByteForms;
        if (forms != nullptr) {
            for (unsigned opcode = 0; opcode < 256; ++opcode) {
                for (unsigned next = 0; next < 256; ++next) {
                    forms->entry[opcode][next] = OneByteForm(opcode, next);
                }
            }
        }
        return forms;
    }();
    return table;
}

// The one-byte table's answer for `bytes` (at least kMaxLength readable), or kTakeFullPath.
inline int DecodeOneByte(const OneByteForms& table, const std::uint8_t* bytes, std::uint64_t virtual_addr,
                         DisasmInstruction& out) {
    const std::uint16_t form = table.entry[bytes[0]][bytes[1]];
    if (form == 0) {
        return kTakeFullPath;
    }
    const bool sib_base5 = (form & kOneByteSibBase5) != 0 && base_of(bytes[2]) == 5;
    const int length = static_cast<int>((form & 15) + (sib_base5 ? 4u : 0u));
    out.Opcode = bytes[0];
    out.BranchType = kBranchTypes[(form >> 5) & 7];
    out.AddrValue = 0;
    const unsigned relative_kind = (form >> 8) & 3;
    if (relative_kind != kRelNone) {
        std::int32_t relative = 0;
        if (relative_kind == kRel8) {
            relative = static_cast<std::int8_t>(bytes[1]);
        } else if (relative_kind == kRel32) {
            std::uint32_t value;
            std::memcpy(&value, bytes + 1, sizeof value);
            relative = static_cast<std::int32_t>(value);
        }
        out.AddrValue = static_cast<std::uint32_t>(virtual_addr) + static_cast<std::uint32_t>(length) +
                        static_cast<std::uint32_t>(relative);
    }
    return length;
}

// `bytes` has at least kMaxLength readable bytes.
int DecodeQuick(const std::uint8_t* bytes, std::uint64_t virtual_addr, DisasmInstruction& out) {
    if (const OneByteForms* table = OneByteTable(); table != nullptr) {
        const int length = DecodeOneByte(*table, bytes, virtual_addr, out);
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
    unsigned map = 0;
    if (byte == 0x0F) {
        byte = bytes[pos++];
        map = 1;
    }
    const std::uint16_t root = kQuick.root[prefix][map][byte];
    if (root == kQuickFull) {
        return kTakeFullPath;
    }
    const bool operand16 = prefix == kQuick66;
    // Fifteen bytes are readable, so the byte after the opcode may be read whether or not it is a
    // ModRM byte.
    const QuickShape shape = ShapeQuick(root, prefix, bytes[pos]);
    if (shape.end != QuickEnd::kForm) {
        return shape.end == QuickEnd::kFullPath ? kTakeFullPath : kInvalidInstruction;
    }
    const DecoderNode* node = shape.node;
    const bool sib_base5 = shape.sib_base5_possible && base_of(bytes[pos + 1]) == 5;
    pos += shape.modrm_bytes + (sib_base5 ? 4u : 0u);
    const std::uint8_t flags = node->flags;
    const std::uint8_t kind = node->kind;
    const unsigned immediate = pos;
    const auto length = static_cast<int>(pos + kQuick.immediate[operand16 ? 1 : 0][node - kDecoderNodes]);
    const unsigned branch = (flags >> kBranchShift) & kBranchMask;
    out.Opcode = (map == 0 ? 0u : 0x0F00u) | byte;
    out.BranchType = kBranchTypes[branch];
    out.AddrValue = 0;
    const std::uint8_t first = node->op[0];
    if (branch != 0 && (first == kOpJb || first == kOpJz)) {
        std::int32_t relative = 0;
        if ((kind & kKindImmediate) != 0) {
            if (first == kOpJb) {
                relative = static_cast<std::int8_t>(bytes[immediate]);
            } else if (operand16) {
                relative = static_cast<std::int16_t>(bytes[immediate] | (bytes[immediate + 1] << 8));
            } else {
                std::uint32_t value;
                std::memcpy(&value, bytes + immediate, sizeof value);
                relative = static_cast<std::int32_t>(value);
            }
        }
        std::uint32_t target = static_cast<std::uint32_t>(virtual_addr) + static_cast<std::uint32_t>(length) +
                               static_cast<std::uint32_t>(relative);
        if (operand16) {
            target &= 0xFFFF;
        }
        out.AddrValue = target;
    }
    return length;
}

}  // namespace

std::size_t sweep_instructions(const std::uint8_t* view, std::uint32_t size, std::uint64_t* offset, std::uint64_t end,
                               SweepInstruction* out, std::size_t capacity, bool* stopped) {
    const OneByteForms* table = OneByteTable();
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
        // Where fewer than kMaxLength bytes remain, the read limit can cut an instruction.
        if (size - at >= kMaxLength) {
            if (table != nullptr) {
                result = DecodeOneByte(*table, bytes, at, one.instruction);
            }
            if (result == kTakeFullPath) {
                result = DecodeQuick(bytes, at, one.instruction);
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

int Disasm(DISASM* record) {
    if (record == nullptr || record->EIP == 0) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->EIP);
    const std::uint32_t block = record->SecurityBlock;
    const std::uint32_t limit = block == 0 || block > kMaxLength ? kMaxLength : block;
    const bool want_text = (record->Options & kNoText) == 0;
    if (!want_text && (block == 0 || block >= kMaxLength)) {
        const int quick = DecodeQuick(bytes, record->VirtualAddr, record->Instruction);
        if (quick != kTakeFullPath) {
            if (quick < 0) {
                record->Instruction = DisasmInstruction{0, kNoBranch, 0};
            }
            return quick;
        }
    }

    Decoded d;
    const int length = Decode(bytes, limit, d);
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
    std::uint32_t target = 0;
    if (d.node != nullptr) {
        const unsigned branch = (d.node->flags >> kBranchShift) & kBranchMask;
        record->Instruction.BranchType = kBranchTypes[branch];
        if (branch != 0 && (d.node->op[0] == kOpJb || d.node->op[0] == kOpJz)) {
            target = BranchTarget(d, record->VirtualAddr, length);
            record->Instruction.AddrValue = target;
        }
    }
    if (want_text) {
        if (d.node != nullptr) {
            FormatText(record->CompleteInstr, d, target);
        } else {
            std::memcpy(record->CompleteInstr, "evex", 5);
        }
    }
    return length;
}

}  // namespace varbek

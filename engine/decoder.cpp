// The built-in x86 decoder behind Disasm, for 32-bit and 64-bit code: the decode core.
//
// The code here reads prefixes and escapes, walks the opcode map's nodes (decoder_internal.h) and
// reads the ModRM/SIB/displacement/immediate bytes the form's operands call for; the text is
// formatted only when asked to (decoder_text.cpp), and the analysis walks take a quicker way where
// they can (decoder_quick.cpp). The record's Archi selects the mode: 64 decodes 64-bit code (REX
// prefixes, registers r8..r15, RIP-relative addressing, 64-bit operand and address sizes), anything
// else 32-bit code.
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
#include <cstdint>
#include <cstring>

#include "decoder_internal.h"
#include "disasm.h"

namespace varbek::decoder {
namespace {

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
        d.rip_relative = kMode64 && rip_relative_modrm(d.modrm);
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

// What the prefixes decide before the opcode is known: the address size, in 32-bit code the
// operand size, in 64-bit code REX.W and the register extensions.
template <bool kMode64>
inline void ApplyPrefixes(Decoded& d) {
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
}

// The map the opcode byte is looked up in, and the escape bytes it stands for in Instruction.Opcode.
struct OpcodeMap {
    unsigned first;  // index of the map's first node
    std::uint32_t escapes;
};

// A step's result when the opcode byte follows (in the step's `byte`); any other value is the
// decode's result.
constexpr int kOpcodeFollows = -2;

// 3DNow! (0F 0F): the operation is named by a suffix byte after the operands.
template <bool kMode64>
int Decode3DNow(Input& in, Decoded& d) {
    d.modrm = 0;
    if (!ReadModrm(in, d) || (mod_of(d.modrm) != 3 && !ReadMemory<kMode64>(in, d))) {
        return Stopped(in);
    }
    std::uint8_t suffix = 0;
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
}

// After a 0F escape: the 0F, 0F 38 and 0F 3A maps, or 3DNow!, which is decoded here whole.
template <bool kMode64>
int ReadEscapes(Input& in, Decoded& d, std::uint8_t& byte, OpcodeMap& map) {
    if (!Next(in, byte)) {
        return Stopped(in);
    }
    if (byte == 0x0F) {
        return Decode3DNow<kMode64>(in, d);
    }
    if (byte != 0x38 && byte != 0x3A) {
        map = OpcodeMap{kMap0F, 0x0F00};
        return kOpcodeFollows;
    }
    map = byte == 0x38 ? OpcodeMap{kMap0F38, 0x0F3800} : OpcodeMap{kMap0F3A, 0x0F3A00};
    return Next(in, byte) ? kOpcodeFollows : Stopped(in);
}

// 8F: XOP when the map field (low five bits of the next byte) is 8 or more; POP otherwise, whose
// opcode is the 8F in `byte`.
int DecodeXop(Input& in, Decoded& d, std::uint8_t& byte, OpcodeMap& map) {
    std::uint8_t next = 0;
    if (!Peek(in, next)) {
        return Stopped(in);
    }
    const unsigned xop_map = next & 0x1F;
    if (xop_map < 8) {
        return kOpcodeFollows;
    }
    if (d.operand16 || d.rep != 0 || d.lock || d.rex != 0 || xop_map > 10) {
        return kInvalidInstruction;
    }
    d.vex = true;
    ExtendFromPayload(d, next);
    std::uint8_t payload = 0;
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
    map = OpcodeMap{kMapXop8 + (xop_map - 8) * 256, 0x8F0000 | (xop_map << 8)};
    return Next(in, byte) ? kOpcodeFollows : Stopped(in);
}

// C4, C5 and 62: VEX and EVEX in 64-bit code, which has no LES, LDS or BOUND, and in 32-bit code
// where the next byte's top bits are 11; otherwise those instructions, with `byte` their opcode.
template <bool kMode64>
int DecodeVex(Input& in, Decoded& d, std::uint8_t& byte, OpcodeMap& map) {
    std::uint8_t next = 0;
    if (!Peek(in, next)) {
        return Stopped(in);
    }
    if (!kMode64 && (next & 0xC0) != 0xC0) {
        return kOpcodeFollows;
    }
    // VEX and EVEX forbid the legacy 66, F2, F3 and lock prefixes, and REX.
    if (d.operand16 || d.rep != 0 || d.lock || d.rex != 0) {
        return kInvalidInstruction;
    }
    if (byte == 0x62) {
        return DecodeEvex(in, d);
    }
    d.vex = true;
    std::uint8_t payload = 0;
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
    static constexpr std::uint32_t kVexEscapes[4] = {0, 0x0F00, 0x0F3800, 0x0F3A00};
    map = OpcodeMap{kMapVex0F + (vex_map - 1) * 256, kVexEscapes[vex_map]};
    return Next(in, byte) ? kOpcodeFollows : Stopped(in);
}

// Decodes one instruction into `d`. Returns the length, -1 for no valid instruction, 0 when the
// read limit cuts it.
template <bool kMode64>
int Decode(const std::uint8_t* bytes, std::uint32_t limit, Decoded& d) {
    Input in{bytes, limit, 0, Stop::kNone};
    d.mode64 = kMode64;
    std::uint8_t byte = 0;
    if (!ReadPrefixes<kMode64>(in, d, byte)) {
        return Stopped(in);
    }
    ApplyPrefixes<kMode64>(d);

    OpcodeMap map{kMapOneByte, 0};
    int escaped = kOpcodeFollows;
    if (byte == 0x0F) {
        escaped = ReadEscapes<kMode64>(in, d, byte, map);
    } else if (byte == 0x8F) {
        escaped = DecodeXop(in, d, byte, map);
    } else if (byte == 0xC4 || byte == 0xC5 || byte == 0x62) {
        escaped = DecodeVex<kMode64>(in, d, byte, map);
    }
    if (escaped != kOpcodeFollows) {
        return escaped;
    }
    d.opcode_byte = byte;
    d.opcode = map.escapes | byte;

    const DecoderNode* root = &kDecoderNodes[map.first + byte];
    // REX.B makes 90 an exchange with r8; F3 90 stays pause.
    if (kMode64 && (d.rex & kRexB) != 0 && byte == 0x90 && map.first == kMapOneByte && d.rep != 0xF3) {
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

}  // namespace

// Out of line, so that Disasm stays a short dispatch for the calls without text.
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
        record->Instruction.BranchType = kBranchTypes[BranchClass(*d.node)];
        if (HasRelativeTarget(*d.node)) {
            target = BranchTarget<kMode64>(record->VirtualAddr, static_cast<unsigned>(length), d.relative,
                                           d.operand_size);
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

template int DecodeRecord<false>(DISASM* record, bool want_text);
template int DecodeRecord<true>(DISASM* record, bool want_text);

}  // namespace varbek::decoder

namespace varbek {

int Disasm(DISASM* record) {
    if (record == nullptr || record->EIP == 0) {
        return 0;
    }
    const bool mode64 = record->Archi == kArchi64;
    if ((record->Options & kNoText) == 0) {
        return mode64 ? decoder::DecodeRecord<true>(record, true) : decoder::DecodeRecord<false>(record, true);
    }
    return mode64 ? decoder::DecodeWithoutText<true>(record) : decoder::DecodeWithoutText<false>(record);
}

}  // namespace varbek

// The built-in decoder's own header, shared by its units: the decode core (decoder.cpp), the text
// (decoder_text.cpp) and the quick path with the sweep (decoder_quick.cpp). Not for the rest of the
// engine, which sees the decoder through disasm.h.
//
// The opcode maps are data (decoder_tables.inc, generated from tables/x86_opcodes.txt): one node per
// opcode, split by mandatory prefix, ModRM fields, VEX.W/L, operand or address size, or the mode,
// until one instruction form remains.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "disasm.h"

namespace varbek::decoder {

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

// REX prefix bits.
constexpr std::uint8_t kRexW = 0x08;
constexpr std::uint8_t kRexR = 0x04;
constexpr std::uint8_t kRexX = 0x02;
constexpr std::uint8_t kRexB = 0x01;

// 64-bit code: 40..4F are REX prefixes, not inc and dec.
constexpr bool IsRex(std::uint8_t byte) { return (byte & 0xF0) == 0x40; }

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

inline constexpr PrefixTable kPrefixKinds = [] {
    PrefixTable kinds{};
    kinds[0xF0] = kPrefixLock;
    kinds[0xF2] = kinds[0xF3] = kPrefixRep;
    kinds[0x26] = kinds[0x2E] = kinds[0x36] = kinds[0x3E] = kinds[0x64] = kinds[0x65] = kPrefixSegment;
    kinds[0x66] = kPrefixOperand;
    kinds[0x67] = kPrefixAddress;
    return kinds;
}();

inline constexpr PrefixTable kPrefixKinds64 = [] {
    PrefixTable kinds = kPrefixKinds;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (IsRex(static_cast<std::uint8_t>(byte))) {
            kinds[byte] = kPrefixRex;
        }
    }
    return kinds;
}();

// The prefixes before an opcode.
struct Prefixes {
    std::uint8_t segment;  // last segment override prefix, 0 if none
    std::uint8_t rep;      // last F2/F3 prefix, 0 if none
    std::uint8_t rex;      // the REX prefix in force (64-bit mode), 0 if none
    bool lock;
    bool operand16;       // a 66 prefix
    bool address_prefix;  // a 67 prefix
    std::uint8_t count;   // prefix bytes, REX included
};

// Reads the prefixes of both paths: `byte` receives the first byte after them. A REX prefix counts
// only as the last prefix before the opcode; any other prefix after it cancels it. False when the
// input stops first.
template <bool kMode64>
inline bool ReadPrefixes(Input& in, Prefixes& p, std::uint8_t& byte) {
    if (!Next(in, byte)) {
        return false;
    }
    const PrefixTable& prefix_kinds = kMode64 ? kPrefixKinds64 : kPrefixKinds;
    while (prefix_kinds[byte] != kNotPrefix) {
        const std::uint8_t kind = prefix_kinds[byte];
        if constexpr (kMode64) {
            p.rex = kind == kPrefixRex ? byte : 0;
        }
        switch (kind) {
        case kPrefixLock:
            p.lock = true;
            break;
        case kPrefixRep:
            p.rep = byte;
            break;
        case kPrefixSegment:
            p.segment = byte;
            break;
        case kPrefixOperand:
            p.operand16 = true;
            break;
        case kPrefixAddress:
            p.address_prefix = true;
            break;
        default:
            break;
        }
        ++p.count;
        if (!Next(in, byte)) {
            return false;
        }
    }
    return true;
}

// Everything one decode finds out. All fields start at zero (so that a fresh record costs a few
// wide stores); the sizes are set once the prefixes and the form are known.
struct Decoded : Prefixes {
    const DecoderNode* node;
    std::uint64_t imm[2];
    std::uint64_t target_offset;  // far pointer offset or moffs address
    std::int32_t disp;
    std::int32_t relative;
    std::uint32_t opcode;
    std::uint32_t next;  // address of the next instruction, for branch and RIP-relative targets
    std::uint16_t target_selector;
    bool mode64;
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

// BranchType by the branch class of a form's flags.
inline constexpr std::int32_t kBranchTypes[8] = {kNoBranch, kJcc, kJmp, kCall, kRet, kNoBranch, kNoBranch, kNoBranch};

// The branch class of a form (0: no branch), from its flags.
constexpr unsigned BranchClass(const DecoderNode& node) { return (node.flags >> kBranchShift) & kBranchMask; }

// A form whose first operand is a relative target: a branch with a Jb or Jz operand.
constexpr bool HasRelativeTarget(const DecoderNode& node) {
    return BranchClass(node) != 0 && (node.op[0] == kOpJb || node.op[0] == kOpJz);
}

// The target of a relative branch of `length` bytes at `address`. Targets wrap at 32 bits (the high
// half of the address is ignored); 16-bit operands truncate them in 32-bit code, as the processor
// does.
template <bool kMode64>
constexpr std::uint32_t BranchTarget(std::uint64_t address, unsigned length, std::int32_t relative,
                                     unsigned operand_size) {
    std::uint32_t target =
        static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(length) + static_cast<std::uint32_t>(relative);
    if (!kMode64 && operand_size == 2) {
        target &= 0xFFFF;
    }
    return target;
}

// The full decode of one record, with its text when asked for (decoder.cpp).
template <bool kMode64>
int DecodeRecord(DISASM* record, bool want_text);

// Without text: the quick path where no read limit can cut the instruction, else the full decode
// (decoder_quick.cpp).
template <bool kMode64>
int DecodeWithoutText(DISASM* record);

// The text of a decoded instruction, `target` its relative branch target (decoder_text.cpp).
template <bool kMode64>
void FormatText(char* text, const Decoded& d, std::uint32_t target);

// The text of bytes that are no valid instruction: "db XXh", the first byte.
void FormatInvalid(char* text, std::uint8_t byte);

}  // namespace varbek::decoder

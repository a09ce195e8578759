// The decoder's quick path for the analysis walks (no text): instructions with at most one 66, F2 or
// F3 prefix, in 64-bit code then at most one REX prefix, in the one-byte or 0F map whose form needs
// no register checks, decoded where at least kMaxInstructionLength bytes may be read, so that no
// read limit can cut them. It follows the same nodes as the full decode and gives the same length,
// opcode, branch type and target; anything else goes the full way. The sweep of a code section runs
// on it, without a call per instruction.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "decoder_internal.h"

namespace varbek::decoder {
namespace {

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
    const unsigned branch = BranchClass(*node);
    unsigned relative = kRelNone;
    if (HasRelativeTarget(*node)) {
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
        if (IsRex(bytes[0])) {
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
        // No 66 prefix gets here, so the operand size is never 16 bits.
        out.AddrValue = BranchTarget<kMode64>(virtual_addr, static_cast<unsigned>(length), relative, 4);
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
    Input in{bytes, kMaxInstructionLength, 0, Stop::kNone};
    Prefixes prefixes{};
    std::uint8_t byte = 0;
    // One 66, F2 or F3 prefix and, in 64-bit code, a REX prefix after it are all this path knows:
    // any other prefix, or these in another order or more than once, goes the full way.
    if (!ReadPrefixes<kMode64>(in, prefixes, byte) ||
        prefixes.count != unsigned{prefixes.operand16 || prefixes.rep != 0} + unsigned{prefixes.rex != 0}) {
        return kTakeFullPath;
    }
    const unsigned prefix = prefixes.rep == 0xF3   ? kQuickF3
                            : prefixes.rep == 0xF2 ? kQuickF2
                            : prefixes.operand16   ? kQuick66
                                                   : kQuickNone;
    const bool rex_w = (prefixes.rex & kRexW) != 0;
    unsigned pos = in.pos;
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
    const std::uint8_t kind = node->kind;
    const unsigned immediate = pos;
    const auto length =
        static_cast<int>(pos + kQuick.immediate[QuickSizing(kMode64, operand16, rex_w)][node - kDecoderNodes]);
    out.Opcode = (map == 0 ? 0u : 0x0F00u) | byte;
    out.BranchType = kBranchTypes[BranchClass(*node)];
    out.AddrValue = 0;
    if (HasRelativeTarget(*node)) {
        const std::uint8_t first = node->op[0];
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
        out.AddrValue = BranchTarget<kMode64>(virtual_addr, static_cast<unsigned>(length), relative, operand_size);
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

template int DecodeWithoutText<false>(DISASM* record);
template int DecodeWithoutText<true>(DISASM* record);

}  // namespace varbek::decoder

namespace varbek {

std::size_t sweep_instructions(std::uint32_t archi, const std::uint8_t* view, std::uint32_t size, std::uint64_t* offset,
                               std::uint64_t end, SweepInstruction* out, std::size_t capacity, bool* stopped) {
    return archi == kArchi64 ? decoder::Sweep<true>(view, size, offset, end, out, capacity, stopped)
                             : decoder::Sweep<false>(view, size, offset, end, out, capacity, stopped);
}

}  // namespace varbek

// Differential test: the decoder against Zydis on the code sections of real PE files, 32-bit
// modules in 32-bit mode and x64 modules in 64-bit mode.
//
// Zydis sweeps each code section linearly; at every offset where it finds an instruction (or finds
// none and steps one byte), both decoders must agree on the length, on valid/invalid, on the last
// opcode byte, on the call/return/jump class and on the relative target; the mnemonic (the first
// word of our text after any lock/rep prefix) must agree up to the aliases below.
//
// A second test does the same on structured random encodings (prefixes, REX in 64-bit mode,
// escapes, VEX and EVEX payloads, random ModRM and tails), which reach the forms compilers rarely
// emit.
//
// Known disagreements, by design:
// - EVEX (AVX-512) forms are decoded for their length, opcode and class only; their text borrows
//   the VEX name of the opcode where there is one (vmovdqu for vmovdqu32) and is "evex" otherwise,
//   so their mnemonics are not compared. Of their validity only the EVEX fields are checked (fixed
//   bits, map, V', zeroing without a mask), not whether the opcode exists in EVEX with that W, L
//   and broadcast; where the reference rejects such a form, ours decodes its length.
// - xabort and xend: the reference classes them as branches; here they are no branch, since both
//   go on with the next instruction outside a failing transaction, and the analysis must not end a
//   function at them. (xbegin, which continues at its target on an abort, is a conditional jump in
//   both.)
// - Register operands: every register the reference shows as an operand (memory bases and indexes
//   included) must appear in our text, except where our text follows the manufacturers' short
//   forms: the hint NOPs 0F 18..1F name only their r/m operand, fucomp st(i) has no st(0), and
//   the implicit rAX/rCX/rDX operands of clzero, invlpga, invlpgb, psmash, pvalidate, rmpadjust,
//   rmpupdate, skinit, vmload, vmrun and vmsave are not written.
// - Immediates: every immediate the reference shows must appear in our text as a hexadecimal
//   number (compared at the width we print it), except the two-bit selector vpermil2ps/pd keep in
//   the low bits of their last byte, which our four-operand text leaves out.
// - 3DNow! names: the reference calls 0F 0F /r A6 and 97 "pfcpit1" and "pfsqrt"; AMD's manual, and
//   this decoder, "pfrcpit1" and "pfrsqrt".
// - 64-bit mode: the reference also decodes Knights Corner (MVEX and the KNC mask instructions),
//   which this decoder does not know. With a 67 prefix, REX.B and a SIB byte with base 101 under
//   mod 00, the reference reads the disp32 but names r13d as the base; here, as the manufacturers
//   document, there is no base.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disasm.h"
#include "test_files.h"

namespace varbek {
namespace {

// Where our name for an instruction differs from the reference decoder's.
const std::map<std::string, std::string> kMnemonicAliases = {
    {"retf", "ret"},  // the reference names far returns "ret" and marks them far
    {"pfrcpit1", "pfcpit1"},
    {"pfrsqrt", "pfsqrt"},
};

struct CodeRange {
    std::size_t offset;
    std::size_t size;
};

std::uint32_t Read32(const std::vector<std::uint8_t>& file, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}

std::uint16_t Read16(const std::vector<std::uint8_t>& file, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, file.data() + at, 2);
    return value;
}

// The raw data of every section marked as code.
std::vector<CodeRange> CodeSections(const std::vector<std::uint8_t>& file) {
    std::vector<CodeRange> ranges;
    if (file.size() < 0x40) {
        return ranges;
    }
    const std::size_t nt = Read32(file, 0x3C);
    if (nt > file.size() || file.size() - nt < 24 || std::memcmp(file.data() + nt, "PE\0\0", 4) != 0) {
        return ranges;
    }
    const unsigned sections = Read16(file, nt + 6);
    const std::size_t table = nt + 24 + Read16(file, nt + 20);
    for (unsigned i = 0; i < sections; ++i) {
        const std::size_t header = table + 40 * i;
        if (header > file.size() || file.size() - header < 40) {
            break;
        }
        const std::uint32_t raw_size = Read32(file, header + 16);
        const std::uint32_t raw_offset = Read32(file, header + 20);
        const std::uint32_t characteristics = Read32(file, header + 36);
        const bool code = (characteristics & 0x00000020u) != 0 || (characteristics & 0x20000000u) != 0;
        if (code && raw_offset < file.size()) {
            ranges.push_back({raw_offset, std::min<std::size_t>(raw_size, file.size() - raw_offset)});
        }
    }
    return ranges;
}

std::int32_t ReferenceBranch(const ZydisDecodedInstruction& insn) {
    switch (insn.meta.category) {
    case ZYDIS_CATEGORY_CALL:
        return kCall;
    case ZYDIS_CATEGORY_RET:
        return kRet;
    case ZYDIS_CATEGORY_UNCOND_BR:
        return kJmp;
    case ZYDIS_CATEGORY_COND_BR:
        return kJcc;
    default:
        break;
    }
    if (insn.mnemonic == ZYDIS_MNEMONIC_IRETD || insn.mnemonic == ZYDIS_MNEMONIC_IRET || insn.mnemonic == ZYDIS_MNEMONIC_IRETQ) {
        return kRet;
    }
    return kNoBranch;
}

std::string OurMnemonic(const char* text) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word != "lock" && word != "rep" && word != "repne") {
            break;
        }
    }
    const auto alias = kMnemonicAliases.find(word);
    return alias == kMnemonicAliases.end() ? word : alias->second;
}

// Forms whose text leaves out some operands the reference shows (see the top of this file).
const std::set<std::string> kShortForms = {"nop", "fucomp", "clzero", "invlpga", "invlpgb", "pvalidate",
                                           "psmash", "rmpupdate", "rmpadjust",
                                           "skinit", "vmload", "vmrun", "vmsave"};

bool HasWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool left = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        const bool right = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (left && right) {
            return true;
        }
    }
    return false;
}

// True when some "...h" number of the text equals the value at the width it is written in.
bool HasNumber(const std::string& text, std::uint64_t value) {
    for (std::size_t end = 0; end < text.size(); ++end) {
        if (text[end] != 'h') {
            continue;
        }
        std::size_t start = end;
        while (start > 0 && std::isxdigit(static_cast<unsigned char>(text[start - 1]))) {
            --start;
        }
        if (start == end || (start > 0 && std::isalnum(static_cast<unsigned char>(text[start - 1])))) {
            continue;
        }
        const std::size_t digits = end - start;
        const std::uint64_t mask = digits >= 16 ? ~0ull : (1ull << (4 * digits)) - 1;
        if ((value & mask) == std::stoull(text.substr(start, digits), nullptr, 16)) {
            return true;
        }
    }
    return false;
}

// The first immediate of the reference's decoding that our text does not show, as text, or "".
std::string MissingImmediate(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* operands,
                             const std::string& text) {
    for (unsigned i = 0; i < insn.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        if (op.type != ZYDIS_OPERAND_TYPE_IMMEDIATE || op.imm.is_relative) {
            continue;
        }
        // A shift or rotate by 1 is written "1".
        if (!HasNumber(text, op.imm.value.u) && !(op.imm.value.u == 1 && HasWord(text, "1"))) {
            char number[32];
            std::snprintf(number, sizeof number, "%llXh", static_cast<unsigned long long>(op.imm.value.u));
            return number;
        }
    }
    return "";
}

// The first register operand of the reference's decoding that our text does not name, or "".
std::string MissingRegister(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* operands,
                            const std::string& text) {
    for (unsigned i = 0; i < insn.operand_count_visible; ++i) {
        ZydisRegister registers[2] = {ZYDIS_REGISTER_NONE, ZYDIS_REGISTER_NONE};
        if (operands[i].type == ZYDIS_OPERAND_TYPE_REGISTER) {
            registers[0] = operands[i].reg.value;
        } else if (operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY) {
            registers[0] = operands[i].mem.base;
            registers[1] = operands[i].mem.index;
        }
        for (ZydisRegister reg : registers) {
            // A RIP-relative operand is written as the address it reaches.
            if (reg == ZYDIS_REGISTER_NONE || reg == ZYDIS_REGISTER_EIP || reg == ZYDIS_REGISTER_RIP) {
                continue;
            }
            std::string name = ZydisRegisterGetString(reg);
            if (name.size() == 3 && name[0] == 's' && name[1] == 't') {
                name = "st(" + name.substr(2) + ")";  // st0 is written st(0) here
            }
            if (!HasWord(text, name)) {
                return name;
            }
        }
    }
    return "";
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char buffer[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    return text;
}

// The decoding mode of a comparison: our record's Archi and the reference decoder's machine mode.
struct Mode {
    std::uint32_t archi;
    ZydisMachineMode machine;
    ZydisStackWidth stack;
};

constexpr Mode kMode32 = {kArchi32, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32};
constexpr Mode kMode64 = {kArchi64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64};

// True when the bytes start with an EVEX instruction (after any legacy prefixes, and in 64-bit mode
// REX prefixes that a later prefix cancels).
bool IsEvex(const std::uint8_t* data, std::size_t size, const Mode& mode) {
    std::size_t i = 0;
    while (i < size && i < 14 &&
           (data[i] == 0x66 || data[i] == 0x67 || data[i] == 0xF0 || data[i] == 0xF2 || data[i] == 0xF3 ||
            data[i] == 0x26 || data[i] == 0x2E || data[i] == 0x36 || data[i] == 0x3E || data[i] == 0x64 ||
            data[i] == 0x65 || (mode.archi == kArchi64 && (data[i] & 0xF0) == 0x40))) {
        ++i;
    }
    return i + 1 < size && data[i] == 0x62 && (mode.archi == kArchi64 || (data[i + 1] & 0xC0) == 0xC0);
}

bool IsKnightsCorner(const ZydisDecodedInstruction& insn) {
    return insn.encoding == ZYDIS_INSTRUCTION_ENCODING_MVEX || insn.meta.isa_ext == ZYDIS_ISA_EXT_KNC ||
           insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCE || insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCV;
}

// 32-bit addressing in 64-bit mode with REX.B and a SIB base of 101 under mod 00 (no base, disp32).
bool IsBase101WithRexB(const ZydisDecodedInstruction& insn) {
    return insn.address_width == 32 && insn.raw.rex.B != 0 && insn.raw.modrm.mod == 0 && insn.raw.modrm.rm == 4 &&
           insn.raw.sib.base == 5;
}

struct Comparison {
    std::size_t step = 1;       // the reference's length, or 1 where it finds no instruction
    bool reference_valid = false;
    bool known = false;         // a disagreement of a known kind (see the top of this file)
    std::string problem;        // empty when both agree
};

Comparison CompareAt(const ZydisDecoder& decoder, const Mode& mode, const std::uint8_t* data, std::size_t remaining,
                     std::uint64_t address) {
    Comparison result;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = ZydisDecoderDecodeFull(&decoder, data, remaining, &insn, operands);

    DISASM record{};
    record.EIP = reinterpret_cast<std::uintptr_t>(data);
    record.VirtualAddr = address;
    record.SecurityBlock = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, 0xFFFFFFFFu));
    record.Archi = mode.archi;
    const int ours = Disasm(&record);

    if (ZYAN_SUCCESS(status) && ours == kInvalidInstruction && IsKnightsCorner(insn)) {
        result.known = true;
        result.step = insn.length;
        return result;
    }
    if (!ZYAN_SUCCESS(status)) {
        const int expected = status == ZYDIS_STATUS_NO_MORE_DATA ? 0 : kInvalidInstruction;
        if (ours != expected) {
            result.known = ours > 0 && IsEvex(data, remaining, mode);
            result.problem = "reference: no instruction (status " + std::to_string(status) + "), ours: length " +
                             std::to_string(ours) + " \"" + record.CompleteInstr + "\"";
        }
        return result;
    }
    result.reference_valid = true;
    result.step = insn.length;
    const std::string theirs = ZydisMnemonicGetString(insn.mnemonic);
    if (ours != insn.length) {
        result.problem = "length " + std::to_string(ours) + " vs " + std::to_string(insn.length);
    } else if ((record.Instruction.Opcode & 0xFF) != insn.opcode) {
        result.problem = "opcode byte";
    } else if (record.Instruction.BranchType != ReferenceBranch(insn)) {
        result.known = (theirs == "xabort" || theirs == "xend") && record.Instruction.BranchType == kNoBranch;
        result.problem = "branch type " + std::to_string(record.Instruction.BranchType);
    } else if (insn.encoding != ZYDIS_INSTRUCTION_ENCODING_EVEX && OurMnemonic(record.CompleteInstr) != theirs) {
        result.problem = "mnemonic";
    } else if (const std::string missing = MissingRegister(insn, operands, record.CompleteInstr);
               insn.encoding != ZYDIS_INSTRUCTION_ENCODING_EVEX && !missing.empty() && kShortForms.count(theirs) == 0) {
        result.known = missing == "r13d" && IsBase101WithRexB(insn);
        result.problem = "operand " + missing + " not in the text";
    } else if (const std::string number = MissingImmediate(insn, operands, record.CompleteInstr);
               insn.encoding != ZYDIS_INSTRUCTION_ENCODING_EVEX && !number.empty() && theirs != "vpermil2ps" &&
               theirs != "vpermil2pd") {
        result.problem = "immediate " + number + " not in the text";
    } else if (record.Instruction.BranchType != kNoBranch) {
        std::uint64_t target = 0;
        for (unsigned i = 0; i < insn.operand_count_visible; ++i) {
            if (operands[i].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operands[i].imm.is_relative) {
                ZydisCalcAbsoluteAddress(&insn, &operands[i], address, &target);
            }
        }
        if ((target & 0xFFFFFFFFu) != record.Instruction.AddrValue) {
            result.problem = "target";
        }
    }
    if (!result.problem.empty()) {
        char reference[96];
        ZydisFormatter formatter;
        ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
        ZydisFormatterFormatInstruction(&formatter, &insn, operands, insn.operand_count_visible, reference,
                                        sizeof reference, address, nullptr);
        result.problem += ": ours \"" + std::string(record.CompleteInstr) + "\", reference \"" + reference + "\"";
    }
    return result;
}

ZydisDecoder ReferenceDecoder(const Mode& mode) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, mode.machine, mode.stack);
    return decoder;
}

struct SweepResult {
    std::size_t bytes = 0;
    std::size_t instructions = 0;
    std::size_t invalid = 0;
    std::size_t known = 0;
    std::vector<std::string> disagreements;
};

void Compare(const Mode& mode, const std::uint8_t* data, std::size_t size, std::size_t base, SweepResult& result) {
    const ZydisDecoder decoder = ReferenceDecoder(mode);
    result.bytes += size;
    for (std::size_t offset = 0; offset < size;) {
        const Comparison c = CompareAt(decoder, mode, data + offset, size - offset, base + offset);
        ++(c.reference_valid ? result.instructions : result.invalid);
        if (c.known) {
            ++result.known;
        } else if (!c.problem.empty()) {
            result.disagreements.push_back(Hex(data + offset, std::min<std::size_t>(size - offset, 15)) + "-> " +
                                           c.problem);
        }
        offset += c.step;
    }
}

// A module and the mode its code is decoded in.
struct Module {
    const char* path;
    const Mode* mode;
    const char* package;  // the Debian package that installs it
};

class DecoderReference : public ::testing::TestWithParam<Module> {};

TEST_P(DecoderReference, AgreesWithZydisOnEveryInstructionOfTheCodeSections) {
    const std::filesystem::path path = GetParam().path;
    const Mode& mode = *GetParam().mode;
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (package " << GetParam().package << ")";
    }
    const std::string text = varbek::test::read_file(path.string());
    const std::vector<std::uint8_t> file(text.begin(), text.end());
    const std::vector<CodeRange> ranges = CodeSections(file);
    ASSERT_FALSE(ranges.empty()) << path << " has no code section";

    SweepResult result;
    for (const CodeRange& range : ranges) {
        // An exactly sized copy of the section, so nothing past the read limit can be read unseen.
        std::vector<std::uint8_t> section(file.begin() + static_cast<std::ptrdiff_t>(range.offset),
                                          file.begin() + static_cast<std::ptrdiff_t>(range.offset + range.size));
        Compare(mode, section.data(), section.size(), range.offset, result);
    }
    std::cout << path.filename().string() << ": " << result.bytes << " bytes, " << result.instructions
              << " instructions, " << result.invalid << " invalid offsets, " << result.known
              << " known disagreements, " << result.disagreements.size() << " other disagreements\n";
    for (std::size_t i = 0; i < result.disagreements.size() && i < 40; ++i) {
        ADD_FAILURE() << result.disagreements[i];
    }
    EXPECT_TRUE(result.disagreements.empty());
}

// Structured random encodings: up to three legacy prefixes, in 64-bit mode a REX prefix (mostly
// last, sometimes before a legacy prefix, which cancels it), an escape (none, 0F, 0F 38, 0F 3A,
// 0F 0F, a VEX, EVEX or XOP payload), then random bytes; every length and form must agree.
void CompareRandomEncodings(const Mode& mode, std::uint32_t seed) {
    const ZydisDecoder decoder = ReferenceDecoder(mode);
    const bool mode64 = mode.archi == kArchi64;
    std::uint32_t state = seed;
    auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    const std::uint8_t prefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x64, 0x3E};
    std::size_t valid = 0, known = 0;
    std::vector<std::string> disagreements;
    for (int sample = 0; sample < 1'000'000; ++sample) {
        std::uint8_t bytes[15];
        std::size_t n = 0;
        for (int count = random() % 4; count > 0; --count) {
            if (random() % 2 != 0) {
                bytes[n++] = prefixes[random() % sizeof prefixes];
            }
            if (mode64 && random() % 8 == 0) {
                bytes[n++] = static_cast<std::uint8_t>(0x40 | (random() & 15));
            }
        }
        if (mode64 && random() % 2 != 0) {
            bytes[n++] = static_cast<std::uint8_t>(0x40 | (random() & 15));
        }
        // In 64-bit mode C4, C5, 62 and 8F payloads take any register-extension bits.
        const std::uint8_t extension = mode64 ? static_cast<std::uint8_t>(random() & 0xE0) : 0xE0;
        switch (random() % 10) {
        case 1: bytes[n++] = 0x0F; break;
        case 2: bytes[n++] = 0x0F; bytes[n++] = 0x38; break;
        case 3: bytes[n++] = 0x0F; bytes[n++] = 0x3A; break;
        case 4:
            bytes[n++] = 0xC5;
            bytes[n++] = static_cast<std::uint8_t>(random() | (mode64 ? 0 : 0x80));
            break;
        case 5:
            bytes[n++] = 0xC4;
            bytes[n++] = static_cast<std::uint8_t>(extension | (random() % 4));
            bytes[n++] = random();
            break;
        case 6: {
            const std::uint8_t high = mode64 ? static_cast<std::uint8_t>(random() & 0xF0) : 0xF0;
            bytes[n++] = 0x62;
            bytes[n++] = static_cast<std::uint8_t>(high | (random() % 8));
            break;
        }
        case 7: bytes[n++] = 0x0F; bytes[n++] = 0x0F; break;
        case 8:
            bytes[n++] = 0x8F;
            bytes[n++] = static_cast<std::uint8_t>(extension | 0x08 | (random() % 4));
            bytes[n++] = static_cast<std::uint8_t>(random() & 0xFC);
            break;
        default: break;
        }
        while (n < sizeof bytes) {
            bytes[n++] = random();
        }
        const Comparison c = CompareAt(decoder, mode, bytes, sizeof bytes, 0x00401000);
        valid += c.reference_valid ? 1 : 0;
        if (c.known) {
            ++known;
        } else if (!c.problem.empty()) {
            disagreements.push_back(Hex(bytes, sizeof bytes) + "-> " + c.problem);
        }
    }
    std::cout << "random encodings: 1000000, valid for the reference " << valid << ", known disagreements " << known
              << ", other disagreements " << disagreements.size() << "\n";
    for (std::size_t i = 0; i < disagreements.size() && i < 40; ++i) {
        ADD_FAILURE() << disagreements[i];
    }
    EXPECT_TRUE(disagreements.empty());
}

TEST(DecoderReferenceRandom, AgreesWithZydisOnStructuredRandomEncodings) { CompareRandomEncodings(kMode32, 0x5EED); }

TEST(DecoderReferenceRandom, AgreesWithZydisOnStructuredRandomEncodingsIn64BitMode) {
    CompareRandomEncodings(kMode64, 0x64C0DE);
}

constexpr const char* kMingw32Posix = "gcc-mingw-w64-i686-posix-runtime";
constexpr const char* kMingw32Win32 = "gcc-mingw-w64-i686-win32-runtime";
constexpr const char* kMingw64Posix = "gcc-mingw-w64-x86-64-posix-runtime";
constexpr const char* kMingw64Win32 = "gcc-mingw-w64-x86-64-win32-runtime";

const Module kModules32[] = {
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libgfortran-5.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libgomp-1.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libquadmath-0.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libatomic-1.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libssp-0.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libobjc-4.dll", &kMode32, kMingw32Posix},
    {"/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll", &kMode32, kMingw32Win32},
    {"/usr/lib/gcc/i686-w64-mingw32/12-win32/libgfortran-5.dll", &kMode32, kMingw32Win32},
    {"/usr/lib/gcc/i686-w64-mingw32/12-win32/libgomp-1.dll", &kMode32, kMingw32Win32},
    {"/usr/lib/gcc/i686-w64-mingw32/12-win32/libquadmath-0.dll", &kMode32, kMingw32Win32},
};

// x64 code from two compilers' runtimes and a few of Wine's x86_64-windows modules (the folder
// holds hundreds; these cover the C runtimes, the system core and SSE-heavy maths).
constexpr const char* kWine = "libwine";
const Module kModules64[] = {
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgfortran-5.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgomp-1.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libquadmath-0.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libatomic-1.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libssp-0.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libobjc-4.dll", &kMode64, kMingw64Posix},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll", &kMode64, kMingw64Win32},
    {"/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll", &kMode64, kMingw64Win32},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntdll.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/msvcrt.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ucrtbase.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/user32.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/d3dx9_41.dll", &kMode64, kWine},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/rsaenh.dll", &kMode64, kWine},
};

std::string FileName(const ::testing::TestParamInfo<Module>& info) {
    std::string name;
    const std::filesystem::path path = info.param.path;
    for (char c : path.parent_path().filename().string() + "_" + path.stem().string()) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(MingwRuntime, DecoderReference, ::testing::ValuesIn(kModules32), FileName);
INSTANTIATE_TEST_SUITE_P(X64Modules, DecoderReference, ::testing::ValuesIn(kModules64), FileName);

}  // namespace
}  // namespace varbek

// Differential test: the decoder against Zydis on the code sections of real 32-bit PE files.
//
// Zydis sweeps each code section linearly; at every offset where it finds an instruction (or finds
// none and steps one byte), both decoders must agree on the length, on valid/invalid, on the last
// opcode byte, on the call/return/jump class and on the relative target; the mnemonic (the first
// word of our text after any lock/rep prefix) must agree up to the aliases below.
//
// Known disagreement, by design: EVEX (AVX-512) forms are decoded for their length, opcode and
// class only; their text borrows the VEX name of the opcode where there is one (vmovdqu for
// vmovdqu32) and is "evex" otherwise, so their mnemonics are not compared.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disasm.h"

namespace varbek {
namespace {

// Where our name for an instruction differs from the reference decoder's.
const std::map<std::string, std::string> kMnemonicAliases = {
    {"retf", "ret"},  // the reference names far returns "ret" and marks them far
};

// Offsets and sizes count bytes in the file on disk, not addresses in a loaded image. CodeSections
// clips each range, so offset + size stays within the file.
struct CodeRange {
    std::size_t offset;
    std::size_t size;
};

// Goes through memcpy because a header field may sit at an unaligned position. There is no bounds
// check here, so the caller must already know that at + 4 lies within the file.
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
    // The four bytes read at 0x3C end exactly at 0x40, so this size is the least that makes the
    // next read valid.
    if (file.size() < 0x40) {
        return ranges;
    }
    const std::size_t nt = Read32(file, 0x3C);
    // The order matters: nt is compared with the size first, so the subtraction cannot wrap
    // around. The 24 bytes are the 4-byte signature and the 20-byte file header, which covers the
    // reads at nt + 6 and nt + 20 below.
    if (nt > file.size() || file.size() - nt < 24 || std::memcmp(file.data() + nt, "PE\0\0", 4) != 0) {
        return ranges;
    }
    const unsigned sections = Read16(file, nt + 6);
    // The section table follows the optional header, whose size is stored at nt + 20. With nt =
    // 0x80 and an optional header of 0xE0 bytes, the table starts at 0x80 + 0x18 + 0xE0 = 0x178.
    const std::size_t table = nt + 24 + Read16(file, nt + 20);
    for (unsigned i = 0; i < sections; ++i) {
        const std::size_t header = table + 40 * i;
        // A section table cut off by the end of the file ends the walk, and the ranges found so
        // far are kept.
        if (header > file.size() || file.size() - header < 40) {
            break;
        }
        const std::uint32_t raw_size = Read32(file, header + 16);
        const std::uint32_t raw_offset = Read32(file, header + 20);
        const std::uint32_t characteristics = Read32(file, header + 36);
        // Either flag is enough: 0x20 marks a section that contains code, 0x20000000 one that may
        // be executed.
        const bool code = (characteristics & 0x00000020u) != 0 || (characteristics & 0x20000000u) != 0;
        if (code && raw_offset < file.size()) {
            // Clips a section that claims more raw data than the file holds. In a file of 0x1000
            // bytes, raw offset 0xE00 with raw size 0x400 gives a range of 0x200 bytes.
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
    // Interrupt returns are recognised by mnemonic, so they count as returns even if their
    // category matches none of the cases above.
    if (insn.mnemonic == ZYDIS_MNEMONIC_IRETD || insn.mnemonic == ZYDIS_MNEMONIC_IRET) {
        return kRet;
    }
    return kNoBranch;
}

// Reads words until one is not a prefix, then applies the alias table: "lock cmpxchg ..." gives
// "cmpxchg" and "retf 8" gives "ret". When the text is a prefix alone, the failed second read
// leaves the word unchanged, so "rep" gives "rep". The comparison is case-sensitive.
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

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Room for two digits, the space and the terminator.
    char buffer[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X ", bytes[i]);
        text += buffer;
    }
    return text;
}

// Totals for one file; Compare adds to them, so one object can be passed through several sections.
// Each visited offset raises either instructions or invalid by one and adds at most one
// disagreement.
struct SweepResult {
    std::size_t bytes = 0;
    std::size_t instructions = 0;
    std::size_t invalid = 0;
    std::vector<std::string> disagreements;
};

// The reference alone decides how far the sweep advances. A wrong length from our decoder is
// therefore reported once and does not shift the offsets compared after it.
void Compare(const std::uint8_t* data, std::size_t size, std::size_t base, SweepResult& result) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
    result.bytes += size;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t remaining = size - offset;
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        const ZyanStatus status = ZydisDecoderDecodeFull(&decoder, data + offset, remaining, &insn, operands);

        DISASM record{};
        // EIP is where the bytes lie in this process, while VirtualAddr is the address the
        // instruction is taken to have. The reference is given the same base + offset below, which
        // is what makes the branch targets comparable.
        record.EIP = reinterpret_cast<std::uintptr_t>(data + offset);
        record.VirtualAddr = base + offset;
        record.SecurityBlock = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, 0xFFFFFFFFu));
        const int ours = Disasm(&record);

        std::string problem;
        std::size_t step = 1;
        if (!ZYAN_SUCCESS(status)) {
            ++result.invalid;
            // The two failures are kept apart: an instruction cut off by the end of the data must
            // give 0, and any other rejection must give kInvalidInstruction.
            const int expected = status == ZYDIS_STATUS_NO_MORE_DATA ? 0 : kInvalidInstruction;
            if (ours != expected) {
                problem = "reference: no instruction (status " + std::to_string(status) + "), ours: length " +
                          std::to_string(ours) + " \"" + record.CompleteInstr + "\"";
            }
        } else {
            ++result.instructions;
            step = insn.length;
            const std::string theirs = ZydisMnemonicGetString(insn.mnemonic);
            // Only the first mismatch in this chain is reported. Length comes first, because the
            // later fields say little once the decoders disagree on where the instruction ends.
            if (ours != insn.length) {
                problem = "length " + std::to_string(ours) + " vs " + std::to_string(insn.length);
            } else if ((record.Instruction.Opcode & 0xFF) != insn.opcode) {
                problem = "opcode byte";
            } else if (record.Instruction.BranchType != ReferenceBranch(insn)) {
                problem = "branch type " + std::to_string(record.Instruction.BranchType);
            } else if (insn.encoding != ZYDIS_INSTRUCTION_ENCODING_EVEX &&
                       OurMnemonic(record.CompleteInstr) != theirs) {
                problem = "mnemonic";
            } else if (record.Instruction.BranchType != kNoBranch) {
                // Stays 0 when no operand is relative, as with a return or an indirect call, so
                // AddrValue must then be 0 as well. For E8 FB FF FF FF at 0x400 the target is
                // 0x405 - 5 = 0x400.
                std::uint64_t target = 0;
                for (unsigned i = 0; i < insn.operand_count_visible; ++i) {
                    if (operands[i].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operands[i].imm.is_relative) {
                        ZydisCalcAbsoluteAddress(&insn, &operands[i], base + offset, &target);
                    }
                }
                if ((target & 0xFFFFFFFFu) != record.Instruction.AddrValue) {
                    problem = "target";
                }
            }
            if (!problem.empty()) {
                char reference[96];
                ZydisFormatter formatter;
                ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
                // Formatting happens only after a mismatch. Passing the runtime address makes the
                // reference print absolute targets.
                ZydisFormatterFormatInstruction(&formatter, &insn, operands, insn.operand_count_visible, reference,
                                                sizeof reference, base + offset, nullptr);
                problem += ": ours \"" + std::string(record.CompleteInstr) + "\", reference \"" + reference + "\"";
            }
        }
        if (!problem.empty()) {
            // 15 bytes is the longest an x86 instruction can be, so the dump covers the whole
            // instruction unless the section ends sooner.
            result.disagreements.push_back(Hex(data + offset, std::min<std::size_t>(remaining, 15)) + "-> " +
                                           problem);
        }
        offset += step;
    }
}

// A file that cannot be opened gives an empty vector, for which CodeSections finds no ranges.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DecoderReference : public ::testing::TestWithParam<const char*> {};

TEST_P(DecoderReference, AgreesWithZydisOnEveryInstructionOfTheCodeSections) {
    const std::filesystem::path path = GetParam();
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (packages gcc-mingw-w64-i686-*-runtime)";
    }
    const std::vector<std::uint8_t> file = ReadFile(path);
    const std::vector<CodeRange> ranges = CodeSections(file);
    // Without this stop, a file whose headers were not understood would pass with nothing
    // compared.
    ASSERT_FALSE(ranges.empty()) << path << " has no code section";

    SweepResult result;
    for (const CodeRange& range : ranges) {
        // An exactly sized copy of the section, so nothing past the read limit can be read unseen.
        std::vector<std::uint8_t> section(file.begin() + static_cast<std::ptrdiff_t>(range.offset),
                                          file.begin() + static_cast<std::ptrdiff_t>(range.offset + range.size));
        // The base is the section's file offset, so the addresses in a reported disagreement can
        // be looked up directly in the file.
        Compare(section.data(), section.size(), range.offset, result);
    }
    std::cout << path.filename().string() << ": " << result.bytes << " bytes, " << result.instructions
              << " instructions, " << result.invalid << " invalid offsets, " << result.disagreements.size()
              << " disagreements\n";
    // Prints at most 40 disagreements to keep the log readable; the summary line above still gives
    // the full count, and the check below fails on any.
    for (std::size_t i = 0; i < result.disagreements.size() && i < 40; ++i) {
        ADD_FAILURE() << result.disagreements[i];
    }
    EXPECT_TRUE(result.disagreements.empty());
}

// Some libraries appear under both directories with the same file name, which is why FileName
// includes the parent directory.
const char* const kFiles[] = {
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgfortran-5.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgomp-1.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libquadmath-0.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libatomic-1.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libssp-0.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-posix/libobjc-4.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgfortran-5.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgomp-1.dll",
    "/usr/lib/gcc/i686-w64-mingw32/12-win32/libquadmath-0.dll",
};

// GoogleTest requires parameter names to be unique and made of letters, digits and underscores.
// The path ending in 12-posix/libstdc++-6.dll becomes "12_posix_libstdc___6".
std::string FileName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name;
    const std::filesystem::path path = info.param;
    for (char c : path.parent_path().filename().string() + "_" + path.stem().string()) {
        // The cast is needed because isalnum is undefined for negative char values other than EOF.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(MingwRuntime, DecoderReference, ::testing::ValuesIn(kFiles), FileName);

}  // namespace
}  // namespace varbek

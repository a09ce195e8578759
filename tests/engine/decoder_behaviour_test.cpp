// Decoder behaviour beyond single encodings: the binding, the read limit, address arithmetic, the
// mode, the text bounds over whole opcode spaces, and record reuse across a walk. The sweeps over
// opcode spaces run in both modes; the 64-bit ones on Linux only, since they test no Windows
// behaviour and the wine64 run's time is finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "disasm.h"

namespace varbek {
namespace {

DISASM RecordFor(const std::uint8_t* bytes, std::uint32_t limit, std::uint64_t address = 0x1000,
                 std::uint32_t archi = kArchi32) {
    DISASM record{};
    record.EIP = reinterpret_cast<std::uintptr_t>(bytes);
    record.VirtualAddr = address;
    record.SecurityBlock = limit;
    record.Archi = archi;
    return record;
}

// Reproducible pseudo-random bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Decodes the bytes at `record` with text and again without: the length, opcode, branch type and
// target must agree (without text the decoder may take its quick path).
::testing::AssertionResult SameWithoutText(const DISASM& record) {
    DISASM text = record;
    DISASM fast = record;
    text.Options = 0;
    fast.Options = kNoText;
    const int length = Disasm(&text);
    const int fast_length = Disasm(&fast);
    if (fast_length == length && fast.Instruction.Opcode == text.Instruction.Opcode &&
        fast.Instruction.BranchType == text.Instruction.BranchType &&
        fast.Instruction.AddrValue == text.Instruction.AddrValue) {
        return ::testing::AssertionSuccess();
    }
    std::string bytes;
    const auto* at = reinterpret_cast<const std::uint8_t*>(record.EIP);
    for (std::uint32_t i = 0; i < 15 && (record.SecurityBlock == 0 || i < record.SecurityBlock); ++i) {
        bytes += "0123456789ABCDEF"[at[i] >> 4];
        bytes += "0123456789ABCDEF"[at[i] & 15];
        bytes += ' ';
    }
    return ::testing::AssertionFailure()
           << bytes << "(limit " << record.SecurityBlock << ", archi " << record.Archi << "): with text " << length
           << " " << std::hex << text.Instruction.Opcode << " " << std::dec << text.Instruction.BranchType << " "
           << std::hex << text.Instruction.AddrValue << ", without " << std::dec << fast_length << " " << std::hex
           << fast.Instruction.Opcode << " " << std::dec << fast.Instruction.BranchType << " " << std::hex
           << fast.Instruction.AddrValue;
}

TEST(DecoderBinding, BindsTheBuiltInDecoderAndCanBeUnbound) {
    set_bound_disassembler(nullptr);
    EXPECT_EQ(bound_disassembler(), nullptr);
    bind_disassembler();
    EXPECT_EQ(bound_disassembler(), &Disasm);
    // Binding twice keeps the first binding.
    bind_disassembler();
    EXPECT_EQ(bound_disassembler(), &Disasm);

    const std::uint8_t ret[] = {0xC3};
    DISASM record = RecordFor(ret, 1);
    EXPECT_EQ(bound_disassembler()(&record), 1);
    EXPECT_EQ(record.Instruction.BranchType, kRet);

    set_bound_disassembler(nullptr);
    EXPECT_EQ(bound_disassembler(), nullptr);
    bind_disassembler();
}

TEST(DecoderReadLimit, ZeroMeansNoLimitAndOtherwiseNothingPastItIsRead) {
    const std::uint8_t call[] = {0xE8, 0x10, 0x00, 0x00, 0x00, 0xCC};
    DISASM record = RecordFor(call, 0);
    EXPECT_EQ(Disasm(&record), 5);
    EXPECT_EQ(record.Instruction.AddrValue, 0x1015u);

    for (std::uint32_t limit = 1; limit < 5; ++limit) {
        DISASM cut = RecordFor(call, limit);
        EXPECT_EQ(Disasm(&cut), 0) << "limit " << limit;
        EXPECT_STREQ(cut.CompleteInstr, "");
        EXPECT_EQ(cut.Instruction.Opcode, 0u);
        EXPECT_EQ(cut.Instruction.BranchType, kNoBranch);
    }
    DISASM exact = RecordFor(call, 5);
    EXPECT_EQ(Disasm(&exact), 5);
}

TEST(DecoderReadLimit, NullRecordAndNullAddressDecodeNothing) {
    EXPECT_EQ(Disasm(nullptr), 0);
    DISASM record{};
    EXPECT_EQ(Disasm(&record), 0);
}

// Targets wrap at 32 bits and ignore the high half of the address. In 32-bit code a 66 prefix
// truncates a target to 16 bits; in 64-bit code it neither shortens the operand nor truncates. Each
// case goes through the full decode (with text, and without text under a read limit) and through the
// quick path (no text, no limit), which compute targets in three places.
TEST(DecoderTargets, WrapAtThirtyTwoBitsAndIgnoreTheHighHalfOfTheAddress) {
    struct Case {
        std::uint32_t archi;
        std::vector<std::uint8_t> bytes;
        std::uint64_t address;
        std::uint64_t target;
    };
    const Case cases[] = {
        {kArchi32, {0xE9, 0x20, 0x00, 0x00, 0x00}, 0xFFFFFFF0u, 0x15},                // forward past 4 GiB
        {kArchi32, {0xEB, 0x80}, 0x10, 0xFFFFFF92u},                                   // backward below 0
        {kArchi32, {0xE8, 0x00, 0x00, 0x00, 0x00}, 0x1'0000'2000ull, 0x2005},          // high half dropped
        {kArchi32, {0x66, 0xE9, 0x00, 0x00}, 0x0001FFF0u, 0xFFF4},                     // 16-bit truncation
        {kArchi32, {0x66, 0x0F, 0x84, 0x10, 0x00}, 0x0001FFF0u, 0x0005},               // also conditional
        {kArchi32, {0x0F, 0x84, 0x00, 0x00, 0x00, 0x80}, 0x7FFFFFFAu, 0x0},            // rel32 of -2 GiB
        {kArchi64, {0xE9, 0x20, 0x00, 0x00, 0x00}, 0xFFFFFFF0u, 0x15},                 // forward past 4 GiB
        {kArchi64, {0x48, 0xE8, 0x00, 0x00, 0x00, 0x00}, 0x1'0000'2000ull, 0x2006},    // high half dropped
        {kArchi64, {0x66, 0xE9, 0x00, 0x00, 0x00, 0x00}, 0x0001FFF0u, 0x1FFF6},        // 66 neither shortens nor truncates
        {kArchi64, {0x66, 0x0F, 0x85, 0xFA, 0xFF, 0xFF, 0xFF}, 0x00010000u, 0x10001},  // nor for a conditional jump
        {kArchi64, {0xE3, 0x80}, 0x10, 0xFFFFFF92u},                                    // jrcxz backward below 0
    };
    for (const Case& c : cases) {
        // Padded, so that the quick path may read its 15 bytes.
        std::vector<std::uint8_t> bytes = c.bytes;
        bytes.resize(16, 0xCC);
        const auto size = static_cast<std::uint32_t>(c.bytes.size());
        for (const auto& [limit, options] : {std::pair{size, 0u}, std::pair{size, kNoText}, std::pair{0u, kNoText}}) {
            DISASM record = RecordFor(bytes.data(), limit, c.address, c.archi);
            record.Options = options;
            ASSERT_EQ(Disasm(&record), static_cast<int>(size)) << std::hex << c.address;
            EXPECT_EQ(record.Instruction.AddrValue, c.target)
                << std::hex << c.address << " archi " << std::dec << c.archi << " limit " << limit;
        }
    }
}

// A RIP-relative operand shows the address it reaches, computed like a branch target, but is no
// branch target: AddrValue stays 0, also for the jump and call through an import slot.
TEST(DecoderTargets, RipRelativeOperandsShowTheirAddressButGiveNoTarget) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint64_t address;
        const char* text;
        std::int32_t branch;
    };
    const Case cases[] = {
        {{0x48, 0x8D, 0x0D, 0xF9, 0xFF, 0xFF, 0xFF}, 0x0001F2A0, "lea rcx, qword ptr [0001F2A0h]", kNoBranch},
        {{0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, 0x2000, "jmp qword ptr [00003006h]", kJmp},
        {{0x48, 0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, 0x2000, "jmp qword ptr [00003007h]", kJmp},
        {{0xFF, 0x15, 0xF0, 0xFF, 0xFF, 0xFF}, 0x4, "call qword ptr [FFFFFFFAh]", kCall},  // wraps
        {{0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00}, 0x1'0000'0010ull, "mov rax, qword ptr [00000017h]", kNoBranch},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t options : {0u, kNoText}) {
            DISASM record = RecordFor(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.address, kArchi64);
            record.Options = options;
            ASSERT_EQ(Disasm(&record), static_cast<int>(c.bytes.size())) << c.text;
            if (options == 0) {
                EXPECT_STREQ(record.CompleteInstr, c.text);
            }
            EXPECT_EQ(record.Instruction.BranchType, c.branch) << c.text;
            EXPECT_EQ(record.Instruction.AddrValue, 0u) << c.text;
        }
    }
}

// Archi 64 selects 64-bit mode; every other value decodes 32-bit code, where 48 is dec eax.
TEST(DecoderMode, OnlyArchi64SelectsSixtyFourBitCode) {
    const std::uint8_t code[] = {0x48, 0x89, 0xE5};
    for (const std::uint32_t archi : {0u, 1u, 32u, 63u, 65u, 0xFFFFFFFFu}) {
        DISASM record = RecordFor(code, sizeof code, 0x1000, archi);
        EXPECT_EQ(Disasm(&record), 1) << archi;
        EXPECT_STREQ(record.CompleteInstr, "dec eax") << archi;
    }
    DISASM record = RecordFor(code, sizeof code, 0x1000, kArchi64);
    EXPECT_EQ(Disasm(&record), 3);
    EXPECT_STREQ(record.CompleteInstr, "mov rbp, rsp");
}

TEST(DecoderRecord, ReuseAcrossAWalkLeavesNoStaleValues) {
    // call, then an instruction with no target, then invalid bytes, then a cut instruction.
    const std::uint8_t code[] = {0xE8, 0x00, 0x00, 0x00, 0x00, 0x90, 0x0F, 0x04, 0x8B};
    DISASM record = RecordFor(code, sizeof code);
    ASSERT_EQ(Disasm(&record), 5);
    EXPECT_EQ(record.Instruction.BranchType, kCall);

    record.EIP += 5;
    record.VirtualAddr += 5;
    record.SecurityBlock -= 5;
    ASSERT_EQ(Disasm(&record), 1);
    EXPECT_EQ(record.Instruction.BranchType, kNoBranch);
    EXPECT_EQ(record.Instruction.AddrValue, 0u);
    EXPECT_STREQ(record.CompleteInstr, "nop");

    record.EIP += 1;
    record.SecurityBlock -= 1;
    ASSERT_EQ(Disasm(&record), kInvalidInstruction);
    EXPECT_STREQ(record.CompleteInstr, "db 0Fh");
    EXPECT_EQ(record.Instruction.Opcode, 0u);

    record.EIP += 2;
    record.SecurityBlock -= 2;
    EXPECT_EQ(Disasm(&record), 0);
    EXPECT_STREQ(record.CompleteInstr, "");
}

// The sweeps below run once per mode.
class DecoderSweep : public ::testing::TestWithParam<std::uint32_t> {
protected:
    bool Mode64() const { return GetParam() == kArchi64; }
};

// Every opcode of every map, with ModRM bytes of each addressing form and mixed tails: the result
// stays within 1..15 or is -1, never reads past the limit (exact buffers under the sanitizers),
// and the text is NUL-terminated within its 63 characters and starts with a lower-case word.
TEST_P(DecoderSweep, EveryOpcodeStaysInBoundsAndGivesWellFormedText) {
    std::vector<std::vector<std::uint8_t>> leads = {
        {}, {0x0F}, {0x0F, 0x38}, {0x0F, 0x3A}, {0x66}, {0xF2}, {0xF3}, {0x66, 0x0F}, {0xF3, 0x0F},
        {0xF2, 0x0F}, {0x66, 0x0F, 0x38}, {0x66, 0x0F, 0x3A}, {0xF2, 0x0F, 0x38}, {0xC5, 0xF8},
        {0xC5, 0xFD}, {0xC4, 0xE2, 0x79}, {0xC4, 0xE3, 0x7D}, {0xC4, 0xE2, 0xF9}, {0x67}, {0xF0},
        {0x64, 0x66, 0x67},
    };
    if (Mode64()) {
        // REX with every extension bit, VEX, XOP and EVEX payloads that extend registers.
        const std::vector<std::vector<std::uint8_t>> more = {
            {0x48}, {0x4F}, {0x41, 0x0F}, {0x4C, 0x0F, 0x38}, {0x66, 0x4D, 0x0F, 0x3A}, {0xF3, 0x48, 0x0F},
            {0x67, 0x42}, {0xC5, 0x78}, {0xC5, 0x0C}, {0xC4, 0x42, 0x79}, {0xC4, 0x03, 0x05}, {0xC4, 0x62, 0xF9},
            {0x8F, 0x48, 0x78}, {0x8F, 0x09, 0xC0}, {0x62, 0x01, 0x7C, 0x40}, {0x62, 0xF1, 0xFD, 0x08},
        };
        leads.insert(leads.end(), more.begin(), more.end());
    }
    const std::uint8_t modrms[] = {0x00, 0x04, 0x05, 0x44, 0x84, 0xC0, 0xD1, 0xFF, 0x25, 0x3C, 0x9B};
    std::size_t decoded = 0;
    for (const auto& lead : leads) {
        for (int opcode = 0; opcode < 256; ++opcode) {
            for (std::uint8_t modrm : modrms) {
                std::vector<std::uint8_t> bytes(lead);
                bytes.push_back(static_cast<std::uint8_t>(opcode));
                bytes.push_back(modrm);
                for (int i = 0; i < 12; ++i) {
                    bytes.push_back(static_cast<std::uint8_t>(0x25 * (i + 1) + opcode));
                }
                for (std::size_t limit = 1; limit <= bytes.size(); ++limit) {
                    std::vector<std::uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(limit));
                    DISASM record = RecordFor(exact.data(), static_cast<std::uint32_t>(limit), 0x1000, GetParam());
                    std::memset(record.CompleteInstr, 'X', sizeof record.CompleteInstr);
                    const int length = Disasm(&record);
                    ASSERT_TRUE(length == -1 || (length >= 0 && length <= static_cast<int>(limit)))
                        << "opcode " << opcode << " limit " << limit << " length " << length;
                    ASSERT_LE(length, 15);
                    const void* end = std::memchr(record.CompleteInstr, '\0', sizeof record.CompleteInstr);
                    ASSERT_NE(end, nullptr) << "opcode " << opcode;
                    if (length > 0) {
                        ASSERT_TRUE(record.CompleteInstr[0] >= 'a' && record.CompleteInstr[0] <= 'z')
                            << record.CompleteInstr;
                        ++decoded;
                    }
                }
            }
        }
    }
    EXPECT_GT(decoded, 0u);
}

// The length does not depend on the text: decoding with and without text agrees everywhere.
TEST_P(DecoderSweep, TextAndNoTextAgreeOnLengthOpcodeAndBranch) {
    const std::vector<std::uint8_t> bytes = RandomBytes(4096, 12345);
    for (std::size_t offset = 0; offset + 16 < bytes.size(); ++offset) {
        ASSERT_TRUE(SameWithoutText(RecordFor(bytes.data() + offset, 16, offset, GetParam()))) << offset;
    }
}

// Without text, common instructions take a shorter way through the decoder when 15 bytes may be
// read. Over every prefix state that way knows (none, 66, F3, F2, and in 64-bit mode REX with and
// without W after them), both maps it knows, every opcode byte and every ModRM byte, with SIB bytes
// that do and do not add a displacement and immediates that make negative and 16-bit targets, it
// must give what the full decode gives, and with a read limit that cuts the instruction it must
// step aside. In 64-bit mode a REX before a legacy prefix, which that prefix cancels, must too.
TEST_P(DecoderSweep, ShortWayAgreesWithTheFullDecodeOnEveryOpcodeAndModrm) {
    std::vector<std::vector<std::uint8_t>> prefixes = {{}, {0x66}, {0xF3}, {0xF2}};
    if (Mode64()) {
        const std::vector<std::vector<std::uint8_t>> more = {
            {0x40}, {0x48}, {0x41}, {0x4F}, {0x66, 0x48}, {0x66, 0x45}, {0xF3, 0x48}, {0xF2, 0x4C}, {0x48, 0x66}, {0x41, 0xF3},
        };
        prefixes.insert(prefixes.end(), more.begin(), more.end());
    }
    const std::vector<std::vector<std::uint8_t>> maps = {{}, {0x0F}};
    const std::uint8_t sibs[] = {0x24, 0x25, 0xE5};
    const std::uint8_t tail[] = {0x80, 0xFF, 0x7F, 0x01, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1, 0x23, 0x45, 0x67};
    std::size_t compared = 0;
    for (const auto& prefix : prefixes) {
        for (const auto& map : maps) {
            for (unsigned opcode = 0; opcode < 256; ++opcode) {
                for (unsigned modrm = 0; modrm < 256; ++modrm) {
                    for (std::uint8_t sib : sibs) {
                        std::vector<std::uint8_t> bytes = prefix;
                        bytes.insert(bytes.end(), map.begin(), map.end());
                        bytes.push_back(static_cast<std::uint8_t>(opcode));
                        bytes.push_back(static_cast<std::uint8_t>(modrm));
                        bytes.push_back(sib);
                        bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
                        for (const std::uint32_t limit : {0u, 15u, 7u}) {
                            ASSERT_TRUE(SameWithoutText(RecordFor(bytes.data(), limit, 0xFFFF0000u + modrm, GetParam())));
                            ++compared;
                        }
                        if ((modrm & 0xC7) != 0x04 && (modrm & 0xC7) != 0x44 && (modrm & 0xC7) != 0x84) {
                            break;  // the SIB byte only matters where ModRM calls for one
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, prefixes.size() * 2 * 256 * 256);
}

// The short way reads prefixes with the full decode's reader and takes only one 66, F2 or F3 and, in
// 64-bit mode, a REX after it. After two of these, one of them twice, a REX before a REX, or any
// other prefix, it must still give what the full decode gives.
TEST_P(DecoderSweep, ShortWayAgreesWithTheFullDecodeAfterPrefixesItDoesNotKnow) {
    std::vector<std::vector<std::uint8_t>> prefixes = {
        {0x66, 0xF3}, {0xF2, 0x66}, {0xF3, 0xF2}, {0xF3, 0xF3}, {0x66, 0x66}, {0xF0}, {0x2E}, {0x67}, {0x64, 0x66},
    };
    if (Mode64()) {
        const std::vector<std::vector<std::uint8_t>> more = {
            {0x48, 0x41}, {0x41, 0x48}, {0x66, 0x48, 0x41}, {0x66, 0xF3, 0x48}, {0xF0, 0x48}, {0x48, 0x2E},
        };
        prefixes.insert(prefixes.end(), more.begin(), more.end());
    }
    const std::vector<std::vector<std::uint8_t>> maps = {{}, {0x0F}};
    const std::uint8_t modrms[] = {0x00, 0x05, 0x44, 0x84, 0xC1};
    const std::uint8_t tail[] = {0x25, 0x80, 0xFF, 0x7F, 0x01, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};
    for (const auto& prefix : prefixes) {
        for (const auto& map : maps) {
            for (unsigned opcode = 0; opcode < 256; ++opcode) {
                for (const std::uint8_t modrm : modrms) {
                    std::vector<std::uint8_t> bytes = prefix;
                    bytes.insert(bytes.end(), map.begin(), map.end());
                    bytes.push_back(static_cast<std::uint8_t>(opcode));
                    bytes.push_back(modrm);
                    bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
                    ASSERT_TRUE(SameWithoutText(RecordFor(bytes.data(), 0, 0xFFFF0000u + opcode, GetParam())));
                }
            }
        }
    }
}

// A sweep gives, instruction for instruction, what one Disasm call per instruction gives: also in
// the last 15 bytes of the view, where the read limit cuts instructions, across batch boundaries
// of every size, and up to an end inside the view.
TEST_P(DecoderSweep, ViewsShorterThanOneLongInstructionAreReadOnlyWithinThem) {
    // Each view in its own allocation, so that a read past it is caught under the sanitizers.
    for (std::uint32_t size = 1; size < 15; ++size) {
        // Operand-size prefixes (and in 64-bit mode REX prefixes): each instruction would run past
        // the view, so nothing is decoded.
        const std::uint8_t rex_or_66 = Mode64() ? 0x48 : 0x66;
        for (const std::uint8_t prefix : {std::uint8_t{0x66}, rex_or_66}) {
            std::vector<std::uint8_t> view(size, prefix);
            SweepInstruction batch[16];
            std::uint64_t offset = 0;
            bool stopped = false;
            EXPECT_EQ(sweep_instructions(GetParam(), view.data(), size, &offset, size, batch, 16, &stopped), 0u) << size;
            EXPECT_TRUE(stopped);
            EXPECT_EQ(offset, 0u);
        }
    }
    const std::vector<std::uint8_t> ret = {0xC3};
    SweepInstruction one[1];
    std::uint64_t offset = 0;
    bool stopped = false;
    ASSERT_EQ(sweep_instructions(GetParam(), ret.data(), 1, &offset, 1, one, 1, &stopped), 1u);
    EXPECT_EQ(one[0].result, 1);
    EXPECT_EQ(one[0].instruction.BranchType, kRet);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(offset, 1u);
}

TEST_P(DecoderSweep, BatchesAgreeWithOneCallPerInstruction) {
    std::vector<std::uint8_t> view = RandomBytes(3000, 777);
    // Common code first (push ebp; mov ebp, esp; call rel32; jmp rel8; ret; in 64-bit mode the mov
    // takes REX.W), random bytes after.
    const std::vector<std::uint8_t> code =
        Mode64() ? std::vector<std::uint8_t>{0x55, 0x48, 0x8B, 0xEC, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xEB, 0xFE, 0xC3}
                 : std::vector<std::uint8_t>{0x55, 0x8B, 0xEC, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xEB, 0xFE, 0xC3};
    const std::uint64_t call = Mode64() ? 4 : 3;
    std::copy(code.begin(), code.end(), view.begin());
    const auto size = static_cast<std::uint32_t>(view.size());
    for (const std::uint64_t end : {std::uint64_t{size}, std::uint64_t{1700}, std::uint64_t{size} + 100}) {
        for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{256}}) {
            std::vector<SweepInstruction> swept;
            std::vector<SweepInstruction> batch(capacity);
            std::uint64_t offset = 0;
            bool stopped = false;
            while (!stopped) {
                const std::size_t count =
                    sweep_instructions(GetParam(), view.data(), size, &offset, end, batch.data(), capacity, &stopped);
                if (count == 0) {
                    break;
                }
                swept.insert(swept.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
            }
            std::vector<SweepInstruction> called;
            for (std::uint64_t at = 0; at < end && at < size;) {
                DISASM record = RecordFor(view.data() + at, static_cast<std::uint32_t>(size - at), at, GetParam());
                record.Options = kNoText;
                const int result = Disasm(&record);
                if (result == 0) {
                    break;
                }
                called.push_back(SweepInstruction{result, record.Instruction});
                at += result < 0 ? 1u : static_cast<std::uint32_t>(result);
            }
            ASSERT_EQ(swept.size(), called.size()) << "end " << end << " capacity " << capacity;
            for (std::size_t i = 0; i < called.size(); ++i) {
                ASSERT_EQ(swept[i].result, called[i].result) << i;
                ASSERT_EQ(swept[i].instruction.Opcode, called[i].instruction.Opcode) << i;
                ASSERT_EQ(swept[i].instruction.BranchType, called[i].instruction.BranchType) << i;
                ASSERT_EQ(swept[i].instruction.AddrValue, called[i].instruction.AddrValue) << i;
            }
            EXPECT_EQ(called[1].instruction.Opcode, 0x8Bu);
            EXPECT_EQ(called[2].instruction.AddrValue, call + 5 + 0x10);
            EXPECT_EQ(called[3].instruction.AddrValue, call + 5);  // jmp $
        }
    }
}

std::string ModeName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return info.param == kArchi64 ? "Mode64" : "Mode32";
}

INSTANTIATE_TEST_SUITE_P(Mode32, DecoderSweep, ::testing::Values(kArchi32), ModeName);
#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Mode64, DecoderSweep, ::testing::Values(kArchi64), ModeName);
#endif

}  // namespace
}  // namespace varbek

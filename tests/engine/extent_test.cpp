#include <cstddef>
#include <gtest/gtest.h>

#include <vector>

#include "analysis_support.h"
#include "extent.h"
#include "heap.h"
#include "md5.h"
#include "tiny_decoder.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Extent : public ::testing::Test {
protected:
    // Measures and fingerprints the function at offset 0 of `bytes`; `next` is the offset of the
    // following function, or -1 for the end mark.
    FunctionRecord measure(const Bytes& bytes, std::ptrdiff_t next, const std::uint8_t** last_return = nullptr) {
        bytes_ = bytes;
        const ImageView image{bytes_.data(), static_cast<std::uint32_t>(bytes_.size())};
        FunctionRecord record{};
        record.code_ptr = bytes_.data();
        FunctionRecord following{};
        following.code_ptr = next < 0 ? nullptr : bytes_.data() + next;
        WalkTrace trace;
        const std::uint8_t* r = measure_function(image, &record, &following, trace);
        if (last_return != nullptr) {
            *last_return = r;
        }
        EXPECT_TRUE(fingerprint_function(&record, trace));
        sequence_.assign(record.opcodes, record.opcodes + record.opcode_count);
        heap_free(record.opcodes);
        record.opcodes = nullptr;
        return record;
    }

    std::ptrdiff_t end_of(const FunctionRecord& r) const { return r.end_ptr == nullptr ? -1 : r.end_ptr - bytes_.data(); }

    test::ScopedDecoder decoder_{&test::tiny_disasm};
    Bytes bytes_;
    Bytes sequence_;
};

TEST_F(Extent, EndsAtTheFirstReturnBeyondEveryJumpTarget) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::ptrdiff_t next;
        std::uint32_t size;
        std::ptrdiff_t end;
        Bytes sequence;
    };
    const Case cases[] = {
        {"a single ret", {0xC3, 0x90, 0x90}, -1, 1, 0, {0xC3}},
        {"prologue, epilogue", {0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0xCC}, -1, 5, 4, {0x55, 0x8B, 0x5D, 0xC3}},
        // jz L; ret; L: nop; ret  -- the first ret lies before the pending target
        {"forward jump, ret before its target, ret after",
         {0x74, 0x01, 0xC3, 0x90, 0xC3, 0x90, 0x90}, -1, 5, 4, {0x74, 0xC3, 0x90, 0xC3}},
        // jz L; nop; L: ret  -- a target exactly at the return ends there
        {"jump target exactly at the return", {0x74, 0x01, 0x90, 0xC3, 0x90, 0xC3}, -1, 4, 3, {0x74, 0x90, 0xC3}},
        // a backward jump never delays the end
        {"backward jump", {0x90, 0x75, 0xFD, 0xC3, 0xC3}, -1, 4, 3, {0x90, 0x75, 0xC3}},
        // calls never count as jumps: the target lies far ahead
        {"call far ahead", {0xE8, 0x00, 0x01, 0x00, 0x00, 0xC3, 0x90}, -1, 6, 5, {0xE8, 0xC3}},
        // ret imm16 is a return of three bytes
        {"ret imm16", {0x90, 0xC2, 0x08, 0x00, 0x90}, -1, 4, 1, {0x90, 0xC2}},
        // no return before the next function: every decoded byte, the last instruction whole even
        // when it runs past the next function's start
        {"no return, runs into the next function", {0x90, 0xB8, 1, 2, 3, 4, 0xC3}, 2, 6, 1, {0x90, 0xB8}},
        // a return met before a pending target, then the limit: ends at that return
        {"return before a target, then the limit", {0x74, 0x04, 0xC3, 0x90, 0x90, 0x90, 0xC3}, 5, 3, 2,
         {0x74, 0xC3}},
        // a return before a pending target, then undecodable bytes: ends at that return
        {"return before a target, then garbage", {0x74, 0x04, 0xC3, 0x90, 0x06, 0x90, 0xC3}, -1, 3, 2,
         {0x74, 0xC3}},
        // a tail jump far away pushes the end past every return: the walk runs to the limit
        {"tail jump far away", {0xE9, 0x00, 0x10, 0x00, 0x00, 0xC3, 0x90, 0xC3}, 8, 8, 7, {0xE9, 0xC3, 0x90, 0xC3}},
        {"undecodable first byte", {0x06, 0xC3}, -1, 0, -1, {}},
        // the view ends inside an instruction: the cut instruction yields nothing
        {"view ends inside an instruction", {0x90, 0xB8, 0x01}, -1, 1, 0, {0x90}},
    };
    for (const Case& c : cases) {
        const FunctionRecord r = measure(c.bytes, c.next);
        EXPECT_EQ(test::value(r.size), c.size) << c.name;
        EXPECT_EQ(end_of(r), c.end) << c.name;
        EXPECT_EQ(sequence_, c.sequence) << c.name;
        EXPECT_EQ(test::value(r.opcode_count), c.sequence.size()) << c.name;
    }
}

TEST_F(Extent, ReportsTheLastReturnMet) {
    const std::uint8_t* last = nullptr;
    measure({0x74, 0x04, 0xC3, 0x90, 0x90, 0x90, 0xC3}, 5, &last);
    EXPECT_EQ(last, bytes_.data() + 2);
    measure({0x90, 0x90, 0x90}, 3, &last);
    EXPECT_EQ(last, nullptr);
}

TEST_F(Extent, TheLastFunctionIsWalkedOverAtMost1024Bytes) {
    Bytes nops(1030, 0x90);
    nops[1022] = 0xB8;  // a 5-byte instruction that starts inside the limit and ends beyond it
    const FunctionRecord r = measure(nops, -1);
    EXPECT_EQ(test::value(r.size), 1027u);
    EXPECT_EQ(end_of(r), 1022);
}

TEST_F(Extent, LengthsAbove65536BytesGiveSizeZeroAndNoSequence) {
    for (const std::uint32_t nops : {65535u, 65536u}) {
        Bytes bytes(nops, 0x90);
        bytes.push_back(0xC3);
        bytes.push_back(0x90);
        const FunctionRecord r = measure(bytes, static_cast<std::ptrdiff_t>(bytes.size()));
        if (nops + 1 <= 65536) {
            EXPECT_EQ(test::value(r.size), 65536u);
            EXPECT_EQ(test::value(r.opcode_count), 65536u);
        } else {
            EXPECT_EQ(test::value(r.size), 0u) << "65,537 bytes";
            EXPECT_EQ(end_of(r), 65536);
            EXPECT_EQ(test::value(r.opcode_count), 0u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(r.hash[i], 0u);
            }
        }
    }
}

TEST_F(Extent, TheHashIsTheMd5OfTheOpcodeSequence) {
    const FunctionRecord r = measure({0x55, 0x8B, 0xEC, 0x5D, 0xC3}, -1);
    std::uint32_t expected[4];
    md5_words(sequence_.data(), sequence_.size(), expected);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.hash[i], expected[i]);
    }
    // Immediates, displacements and targets play no part.
    const FunctionRecord a = measure({0xB8, 1, 0, 0, 0, 0x74, 0x01, 0x90, 0xC3}, -1);
    const FunctionRecord b = measure({0xB8, 9, 9, 9, 9, 0x74, 0x00, 0x90, 0xC3}, -1);
    EXPECT_EQ(test::value(a.size), test::value(b.size));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.hash[i], b.hash[i]);
    }
}

TEST_F(Extent, AnOpcodeOfSeveralBytesContributesItsLowByte) {
    measure({0x0F, 0x84, 0, 0, 0, 0, 0x0F, 0xE8, 0xC0, 0xC3}, -1);
    EXPECT_EQ(sequence_, (Bytes{0x84, 0xE8, 0xC3}));
}

}  // namespace
}  // namespace varbek

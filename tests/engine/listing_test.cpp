#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "listing.h"
#include "tiny_decoder.h"
#include "varbek.h"

namespace varbek {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Listing : public ::testing::Test {
protected:
    // Lists `code` (with 15 readable bytes after the range, as callers outside a view provide).
    std::uint32_t list(std::uint32_t address, Bytes code, std::uint32_t length) {
        code.resize(code.size() + 15, 0x90);
        code_ = code;
        text_.assign(4096, 'x');
        return varbek_disasm(address, code_.data(), length, text_.data());
    }
    std::string text() const { return std::string(text_.data()); }

    test::ScopedDecoder decoder_{&test::tiny_disasm};
    Bytes code_;
    std::vector<char> text_;
};

TEST_F(Listing, WritesOneLinePerInstructionWithItsAddress) {
    struct Case {
        const char* name;
        std::uint32_t address;
        Bytes code;
        std::uint32_t length;
        std::uint32_t result;
        const char* text;
    };
    const Case cases[] = {
        {"push ebp; mov ebp, esp; ret", 0x1000, {0x55, 0x8B, 0xEC, 0xC3}, 4, 4,
         "00001000: push\r\n00001001: alu\r\n00001003: ret\r\n"},
        {"the address wraps at 32 bits", 0xFFFFFFFF, {0x90, 0xC3}, 2, 2, "FFFFFFFF: nop\r\n00000000: ret\r\n"},
        {"an instruction longer than the range is listed whole", 0x10, {0xB8, 1, 2, 3, 4, 0xC3}, 2, 2,
         "00000010: mov\r\n"},
        {"an undecodable byte gets its own line", 0xABCDEF, {0x90, 0x06, 0x90}, 3, 3,
         "00ABCDEF: nop\r\n00ABCDF0: db 06h\r\n00ABCDF1: nop\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list(c.address, c.code, c.length), c.result) << c.name;
        EXPECT_EQ(text(), c.text) << c.name;
    }
}

TEST_F(Listing, ALengthOfZeroWritesNothing) {
    EXPECT_EQ(list(0x1000, {0xC3}, 0), 0u);
    EXPECT_EQ(text_[0], 'x');
}

TEST_F(Listing, StopsAtTheEndOfTheViewThatHoldsTheCode) {
    // A view whose last instruction is cut by its end; the bytes sit in an exactly sized block.
    const Bytes bytes = {0x90, 0x90, 0xB8, 0x01};
    auto view = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(view.get(), bytes.data(), bytes.size());
    register_view(view.get(), static_cast<std::uint32_t>(bytes.size()), kArchi32);
    std::vector<char> out(256, 'x');
    EXPECT_EQ(varbek_disasm(0x400, view.get() + 1, 3, out.data()), 0u);
    EXPECT_STREQ(out.data(), "00000400: nop\r\n");
    // A range that ends before the cut instruction is complete.
    EXPECT_EQ(varbek_disasm(0x400, view.get(), 2, out.data()), 2u);
    EXPECT_STREQ(out.data(), "00000400: nop\r\n00000401: nop\r\n");
    unregister_view(view.get());
}

// The front end's buffer holds kListingCapacity bytes; one nop line takes 15.
TEST_F(Listing, NeverWritesPastTheListingBufferAndReportsACutListing) {
    constexpr std::size_t kLine = 15;
    constexpr std::uint32_t kFitting = (kListingCapacity - 1) / kLine;  // 69,905 lines and the NUL fill it
    static_assert(kFitting * kLine + 1 == kListingCapacity);
    constexpr std::size_t kGuard = 64;
    for (const std::uint32_t length : {kFitting, kFitting + 1, 3 * kFitting}) {
        Bytes code(std::size_t{length} + 15, 0x90);
        std::vector<char> out(kListingCapacity + kGuard, 'G');
        const std::uint32_t result = varbek_disasm(0, code.data(), length, out.data());
        const std::size_t used = std::strlen(out.data());
        EXPECT_EQ(used, std::size_t{kFitting} * kLine) << length;
        EXPECT_EQ(result, length == kFitting ? length : 0u) << "a cut listing returns 0";
        EXPECT_EQ(std::string(out.data() + used - kLine, kLine), "00011110: nop\r\n");
        for (std::size_t i = kListingCapacity; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 'G') << "byte " << i << " past the buffer was written";
        }
    }
}

// The documented examples with the engine's own decoder and its instruction texts.
TEST(ListingBuiltIn, ListsTheDocumentedExamples) {
    test::ScopedDecoder decoder(&Disasm);
    std::vector<char> out(1024, 'x');
    const std::uint8_t prologue[4 + 15] = {0x55, 0x8B, 0xEC, 0xC3};
    EXPECT_EQ(varbek_disasm(0x1000, prologue, 4, out.data()), 4u);
    EXPECT_STREQ(out.data(), "00001000: push ebp\r\n00001001: mov ebp, esp\r\n00001003: ret\r\n");
    const std::uint8_t wrap[2 + 15] = {0x90, 0xC3};
    EXPECT_EQ(varbek_disasm(0xFFFFFFFF, wrap, 2, out.data()), 2u);
    EXPECT_STREQ(out.data(), "FFFFFFFF: nop\r\n00000000: ret\r\n");
    // A range of 2 bytes that starts with a 5-byte instruction: one line, listed whole.
    const std::uint8_t mov[5 + 15] = {0xB8, 0x01, 0x02, 0x03, 0x04, 0xC3};
    EXPECT_EQ(varbek_disasm(0x2000, mov, 2, out.data()), 2u);
    const std::string text(out.data());
    EXPECT_EQ(text.substr(0, 14), "00002000: mov ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace varbek

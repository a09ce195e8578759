/*
 * Checks the in-place rendering of a disassembly listing: address stripping, masking of registers
 * and hex numbers, the hex dump, and the note that marks a cut listing. ListingBuffer supplies the
 * full-size buffer that the functions work on, and most tests put a text in, render it and compare
 * what stands before the first NUL. Whether a listing was cut is judged from how full the buffer
 * is, so that test must come before rendering, which shortens the text. RenderEngineListing
 * combines these steps, and its test covers complete, failed and cut results.
 */
#include "listing_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A listing buffer of the program's size, filled with a marker byte so that stray writes past the
// text show up in the checks.
struct ListingBuffer {
    // RenderListing is given no size, so the buffer must really have kListingCapacity bytes. It is
    // kept on the heap because it is larger than a megabyte.
    std::unique_ptr<char[]> bytes{new char[kListingCapacity]};
    ListingBuffer() { std::memset(bytes.get(), 'Z', kListingCapacity); }
    // Copies the NUL as well; what lies behind it keeps its old content. The text may have at most
    // kListingCapacity - 1 characters.
    void Set(const std::string& text) {
        std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
    }
    // The result replaces the buffer's text, so a second call works on the output of the first.
    // The bytes matter for the hex mode; the tests of the text modes leave them null.
    std::string Render(ListingMode mode, const std::uint8_t* code = nullptr, std::uint32_t size = 0) {
        RenderListing(bytes.get(), mode, code, size);
        return std::string(bytes.get());
    }
};

// A fresh buffer for each call keeps the cases independent of one another.
std::string Rendered(ListingMode mode, const std::string& text) {
    ListingBuffer buffer;
    buffer.Set(text);
    return buffer.Render(mode);
}

// The name becomes part of the GoogleTest test name, so it must be unique within its suite and use
// only letters, digits and underscores.
struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

std::string CaseName(const testing::TestParamInfo<TextCase>& caseInfo) {
    return caseInfo.param.name;
}

class WithoutAddressCases : public testing::TestWithParam<TextCase> {};

// The prefix is eight digits, a colon and a space. A text of ten characters or fewer comes back
// whole, while eleven characters leave one. In ShortLineSwallowsTheNext the ten characters skipped
// after the first line end are "b", CR, LF and "0040100", so the third line begins with its "2". A
// remainder shorter than the prefix, such as "0040" after a line end, disappears.
TEST_P(WithoutAddressCases, StripsTheTenCharacterPrefixOfEveryLine) {
    EXPECT_EQ(Rendered(ListingMode::WithoutAddress, GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, WithoutAddressCases,
    testing::Values(
        TextCase{"NopAndRet", "00401000: nop\r\n00401001: ret\r\n", "nop\r\nret\r\n"},
        TextCase{"LastLineWithoutLineEnd", "00401000: nop\r\n00401001: ret", "nop\r\nret"},
        TextCase{"SingleLineWithoutLineEnd", "00401000: int3", "int3"},
        TextCase{"ExactlyTenCharacters", "00401000: ", "00401000: "},
        TextCase{"FewerThanTenCharacters", "0040: nop", "0040: nop"},
        TextCase{"Empty", "", ""},
        TextCase{"ElevenCharacters", "00401000: x", "x"},
        // A short line in the middle: the reference implementation skips 10 characters after every
        // line end, whatever follows.
        TextCase{"ShortLineSwallowsTheNext", "00401000: a\r\nb\r\n00401002: c\r\n", "a\r\n2: c\r\n"},
        TextCase{"TrailingPartialPrefixDropped", "00401000: nop\r\n0040", "nop\r\n"}),
    CaseName);

class MaskedCases : public testing::TestWithParam<TextCase> {};

// A register name is masked only when no letter touches it on either side; a digit behind it does
// not protect it. Each character gives one '$', so r10d becomes four. A run of hex digits is
// masked only when it has 2, 4, 8 or 16 digits and a lower-case 'h' follows, and that 'h' stays.
TEST_P(MaskedCases, MasksRegistersAndHexNumbersAfterStrippingAddresses) {
    EXPECT_EQ(Rendered(ListingMode::WithoutAddressMasked, GetParam().input), GetParam().expected);
}

// FchsKeepsChButMasksFc shows both rules at work: "ch" has letters on both sides and is not taken
// for a register, but "fc" is two hex digits followed by 'h', which gives "##hs".
// ControlRegisterStays and VectorRegistersStay hold for the same reason as the first half: the
// letter before "r8" or in front of the digits keeps the name intact.
INSTANTIATE_TEST_SUITE_P(
    Listings, MaskedCases,
    testing::Values(
        TextCase{"MovFromFrame", "00401000: mov eax, dword ptr [ebp+08h]\r\n", "mov $$$, dword ptr [$$$+##h]\r\n"},
        TextCase{"PushAddress", "00401000: push 00401000h\r\n", "push ########h\r\n"},
        TextCase{"ScaledIndex", "00401000: lea ecx, dword ptr [eax+ecx*4]\r\n", "lea $$$, dword ptr [$$$+$$$*4]\r\n"},
        TextCase{"ThreeLines",
                 "00401000: mov eax, dword ptr [ebp+08h]\r\n00401003: push 00401000h\r\n"
                 "00401008: lea ecx, dword ptr [eax+ecx*4]\r\n",
                 "mov $$$, dword ptr [$$$+##h]\r\npush ########h\r\nlea $$$, dword ptr [$$$+$$$*4]\r\n"},
        TextCase{"FchsKeepsChButMasksFc", "00401000: fchs\r\n", "##hs\r\n"},
        TextCase{"DigitAfterRegisterIsNoLetter", "00401000: eax1\r\n", "$$$1\r\n"},
        TextCase{"LetterAfterRegisterKeepsIt", "00401000: eaxy\r\n", "eaxy\r\n"},
        TextCase{"LetterBeforeRegisterKeepsIt", "00401000: xeax\r\n", "xeax\r\n"},
        TextCase{"RegisterAtTextStart", "00401000: eax", "$$$"},
        TextCase{"ThirtyTwoBitPassRunsFirst", "00401000: xchg eax, ax\r\n", "xchg $$$, $$\r\n"},
        TextCase{"EightBitNames", "00401000: mov al, bh\r\n", "mov $$, $$\r\n"},
        TextCase{"CaseSensitiveNames", "00401000: mov EAX, AL\r\n", "mov EAX, AL\r\n"},
        TextCase{"OneDigitStays", "00401000: push 1h\r\n", "push 1h\r\n"},
        TextCase{"ThreeDigitsStay", "00401000: push 100h\r\n", "push 100h\r\n"},
        TextCase{"FourDigits", "00401000: push 1000h\r\n", "push ####h\r\n"},
        TextCase{"FiveDigitsStay", "00401000: push 10000h\r\n", "push 10000h\r\n"},
        TextCase{"SevenDigitsStay", "00401000: push 1000000h\r\n", "push 1000000h\r\n"},
        TextCase{"NineDigitsStay", "00401000: push 100000000h\r\n", "push 100000000h\r\n"},
        TextCase{"TenDigitsStay", "00401000: push 1000000000h\r\n", "push 1000000000h\r\n"},
        // Counting stops past 16, so a longer run is never taken for one of 2, 4, 8 or 16 digits.
        TextCase{"TwelveDigitsStay", "00401000: push 100000000000h\r\n", "push 100000000000h\r\n"},
        TextCase{"FifteenDigitsStay", "00401000: push 100000000000000h\r\n", "push 100000000000000h\r\n"},
        TextCase{"SixteenDigits", "00401000: mov rax, 123456789ABCDEF0h\r\n", "mov $$$, ################h\r\n"},
        TextCase{"SeventeenDigitsStay", "00401000: push 10000000000000000h\r\n", "push 10000000000000000h\r\n"},
        TextCase{"TwentyDigitsStay", "00401000: push 10000000000000000000h\r\n", "push 10000000000000000000h\r\n"},
        TextCase{"UpperCaseHDoesNotCount", "00401000: push 10H\r\n", "push 10H\r\n"},
        TextCase{"DigitsAtTextStart", "00401000: 0Ah", "##h"},
        // 64-bit code: the 64-bit registers in every width, one '$' a character; 64-bit immediates
        // have 16 digits; a RIP-relative operand shows an 8-digit address.
        TextCase{"SixtyFourBitFrame", "00001000: mov rax, qword ptr [rbp+08h]\r\n", "mov $$$, qword ptr [$$$+##h]\r\n"},
        TextCase{"NumberedRegisters", "00001000: push r15\r\n00001002: mov r8, r9\r\n", "push $$$\r\nmov $$, $$\r\n"},
        TextCase{"DwordWordByteForms", "00001000: xor r8d, r10d\r\n00001003: mov r8w, r12b\r\n",
                 "xor $$$, $$$$\r\nmov $$$, $$$$\r\n"},
        TextCase{"LowByteRegisters", "00001000: mov sil, spl\r\n00001003: movzx edi, dil\r\n00001007: mov bpl, al\r\n",
                 "mov $$$, $$$\r\nmovzx $$$, $$$\r\nmov $$$, $$\r\n"},
        TextCase{"ScaledSixtyFourBitIndex", "00001000: mov rax, qword ptr [rax+r12*8]\r\n", "mov $$$, qword ptr [$$$+$$$*8]\r\n"},
        TextCase{"RipRelativeAddress", "00001000: lea rcx, qword ptr [0001F2A0h]\r\n", "lea $$$, qword ptr [########h]\r\n"},
        TextCase{"SignExtendedImmediate", "00001000: sub rsp, 0000000000000028h\r\n", "sub $$$, ################h\r\n"},
        TextCase{"ControlRegisterStays", "00001000: mov rax, cr8\r\n", "mov $$$, cr8\r\n"},
        TextCase{"VectorRegistersStay", "00001000: movdqa xmm8, xmm10\r\n", "movdqa xmm8, xmm10\r\n"},
        TextCase{"LetterAfterNumberedRegisterKeepsIt", "00001000: r8x r15dq\r\n", "r8x r15dq\r\n"},
        TextCase{"NumberedRegisterAtTextStart", "00001000: r8", "$$"},
        TextCase{"MaskedDigitsAreNoDigits", "00401000: $$$0Fh\r\n", "$$$##h\r\n"}),
    CaseName);

TEST(RenderListing, NormalLeavesTheTextAsTheEngineWroteIt) {
    const std::string listing = "00001000: push ebp\r\n00001001: mov ebp, esp\r\n00001003: ret\r\n";
    EXPECT_EQ(Rendered(ListingMode::Normal, listing), listing);
}

TEST(RenderListing, TextWithoutNulIsBoundedByTheBuffer) {
    ListingBuffer buffer;  // all 'Z', no NUL anywhere
    for (ListingMode mode : {ListingMode::Normal, ListingMode::WithoutAddress, ListingMode::WithoutAddressMasked}) {
        // The previous mode has already written a NUL into the buffer, so it must be refilled to
        // be without one again.
        std::memset(buffer.bytes.get(), 'Z', kListingCapacity);
        RenderListing(buffer.bytes.get(), mode, nullptr, 0);
        // strnlen stops at the capacity, where strlen would read on past the allocation. A length
        // below the capacity proves that a NUL was placed inside the buffer.
        const std::size_t length = strnlen(buffer.bytes.get(), kListingCapacity);
        EXPECT_LT(length, kListingCapacity) << static_cast<int>(mode);
    }
}

// Gives a sequence in which neighbouring bytes differ, so a skipped or repeated byte shows. The
// cast wraps modulo 256: byte 6 is 6 * 17 + 0xA0 = 0x106, stored as 0x06.
std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 17 + 0xA0);
    }
    return bytes;
}

// Each byte takes two digits and a space, also at the end of a line, so a full line has 16 * 3 + 2
// = 50 characters. The listing text that was in the buffer is replaced, not extended.
TEST(HexBytes, SixteenBytesFillOneLineWithItsLineEnd) {
    ListingBuffer buffer;
    buffer.Set("00001000: ret\r\n");
    const auto bytes = Bytes(16);
    EXPECT_EQ(buffer.Render(ListingMode::HexBytes, bytes.data(), 16),
              "A0 B1 C2 D3 E4 F5 06 17 28 39 4A 5B 6C 7D 8E 9F \r\n");
}

// The line end follows the sixteenth byte of a line, not the last byte of the dump. The buffer has
// no NUL before the call, so the hex mode must not rely on finding a text there.
TEST(HexBytes, SeventeenthByteStandsAloneWithoutLineEnd) {
    ListingBuffer buffer;
    const auto bytes = Bytes(17);
    const std::string text = buffer.Render(ListingMode::HexBytes, bytes.data(), 17);
    EXPECT_EQ(text, "A0 B1 C2 D3 E4 F5 06 17 28 39 4A 5B 6C 7D 8E 9F \r\nB0 ");
}

// The earlier listing must disappear even though there is no byte to write in its place.
TEST(HexBytes, ZeroBytesGiveAnEmptyText) {
    ListingBuffer buffer;
    buffer.Set("00001000: ret\r\n");
    const std::uint8_t byte = 0xC3;
    EXPECT_EQ(buffer.Render(ListingMode::HexBytes, &byte, 0), "");
}

TEST(HexBytes, StopsOnceTheTextHolds1048570Characters) {
    // 400,000 bytes would take 1,250,000 characters.
    const auto bytes = Bytes(400000);
    // The limit is tested between groups, so the last group may pass it. After 1,048,550
    // characters in full lines, six groups give 1,048,568, still below the stop, and the seventh
    // ends at 1,048,571.
    ListingBuffer buffer;
    RenderListing(buffer.bytes.get(), ListingMode::HexBytes, bytes.data(), 400000);
    const std::size_t length = strnlen(buffer.bytes.get(), kListingCapacity);
    // 20,971 full lines of 50 characters, then groups of 3 until the count reaches 1,048,570.
    EXPECT_EQ(length, 20971u * 50u + 7u * 3u);
    EXPECT_GE(length, kHexDumpStop);
    // The dump holds 20,971 * 16 + 7 = 335,543 bytes, so the last has index 335,542. That index is
    // 182 modulo 256, and 182 * 17 + 0xA0 is 0xB6 modulo 256.
    EXPECT_EQ(std::string(buffer.bytes.get() + length - 3), "B6 ") << "byte 335,542";
    // The NUL stands at index length; the byte behind it must still be the marker.
    EXPECT_EQ(buffer.bytes[length + 1], 'Z') << "nothing written after the NUL";
}

TEST(CutListing, FullBufferIsRecognisedAndEndsWithTheNote) {
    ListingBuffer buffer;
    // Whole lines of 20 characters up to the point where the next would not fit, as the engine
    // leaves a cut listing.
    const std::string line = "00401000: push ebp\r\n";
    std::string text;
    // The extra 1 reserves room for the NUL. When the loop ends, another 20-character line no
    // longer fits, which is the state that ListingWasCut has to recognise.
    while (text.size() + line.size() + 1 <= kListingCapacity) {
        text += line;
    }
    buffer.Set(text);
    // Tested before rendering: masking turns each 20-character line into 10 characters, after
    // which the buffer is no longer nearly full.
    ASSERT_TRUE(ListingWasCut(buffer.bytes.get()));

    RenderListing(buffer.bytes.get(), ListingMode::WithoutAddressMasked, nullptr, 0);
    AppendListingCutNote(buffer.bytes.get());
    const std::string shown(buffer.bytes.get());
    EXPECT_LT(shown.size(), kListingCapacity);
    EXPECT_EQ(shown.substr(0, 20), "push $$$\r\npush $$$\r\n");
    EXPECT_EQ(shown.substr(shown.size() - std::strlen(kListingCutNote)), kListingCutNote);
}

TEST(CutListing, FullBufferInNormalModeDropsWholeLinesForTheNote) {
    ListingBuffer buffer;
    const std::string line = "00401000: push ebp\r\n";
    std::string text;
    while (text.size() + line.size() + 1 <= kListingCapacity) {
        text += line;
    }
    buffer.Set(text);
    // The text is left at full length here, so the note has no room until lines are removed from
    // the end. In the masked test above the shortened text leaves enough.
    AppendListingCutNote(buffer.bytes.get());
    const std::string shown(buffer.bytes.get());
    ASSERT_LT(shown.size(), kListingCapacity);
    const std::string kept = shown.substr(0, shown.size() - std::strlen(kListingCutNote));
    ASSERT_EQ(kept.size() % line.size(), 0u) << "only whole lines stay before the note";
    // A length divisible by 20 does not show where the cut fell, so the last 20 characters are
    // compared with a complete line too.
    EXPECT_EQ(kept.substr(kept.size() - line.size()), line);
}

// An empty or short text is far from filling the buffer, so a zero result from the engine with
// such a text means failure, not a cut.
TEST(CutListing, ShortFailedListingIsNotACut) {
    ListingBuffer buffer;
    buffer.Set("");
    EXPECT_FALSE(ListingWasCut(buffer.bytes.get()));
    buffer.Set("00401000: push ebp\r\n");
    EXPECT_FALSE(ListingWasCut(buffer.bytes.get()));
}

// Hex output may end in the middle of a line; a CR LF is put in front of the note in that case.
TEST(CutListing, NoteAfterALastLineWithoutLineEndStartsOnItsOwnLine) {
    ListingBuffer buffer;
    buffer.Set("A0 B1 ");
    AppendListingCutNote(buffer.bytes.get());
    EXPECT_EQ(std::string(buffer.bytes.get()), std::string("A0 B1 \r\n") + kListingCutNote);
}

// A nonzero result is rendered. A zero result is rendered only if the buffer is full enough to
// count as cut; otherwise the call returns false and the text stays as it was, in hex mode too.
TEST(RenderEngineListing, ShowsCompleteAndCutListingsButNotFailedOnes) {
    const std::uint8_t code[] = {0x55, 0xC3};
    struct Case {
        const char* name;
        bool full;             // the buffer filled up to the cut
        std::uint32_t result;  // what the engine returned
        ListingMode mode;
        bool shown;
        // Expected beginning of the buffer after the call, also when nothing is shown.
        const char* start;
        // A cut hex view has no note: its text comes from the code bytes, which are complete even
        // if the listing is not.
        bool note;
    };
    const Case cases[] = {
        {"complete", false, 2, ListingMode::WithoutAddress, true, "push ebp\r\nret\r\n", false},
        {"failed", false, 0, ListingMode::Normal, false, "00001000: push ebp\r\n", false},
        {"failed hex", false, 0, ListingMode::HexBytes, false, "00001000: push ebp\r\n", false},
        {"cut", true, 0, ListingMode::WithoutAddressMasked, true, "push $$$\r\n", true},
        {"cut hex", true, 0, ListingMode::HexBytes, true, "55 C3 ", false},
    };
    for (const auto& c : cases) {
        ListingBuffer buffer;
        std::string text = "00001000: push ebp\r\n00001001: ret\r\n";
        // With full unset the loop does not run and the two lines stay alone. Otherwise
        // 20-character lines are added while one more and the NUL still fit.
        while (c.full && text.size() + 20 + 1 <= kListingCapacity) {
            text += "00001001: push ebp\r\n";
        }
        buffer.Set(text);
        EXPECT_EQ(RenderEngineListing(buffer.bytes.get(), c.result, c.mode, code, 2), c.shown) << c.name;
        const std::string shown(buffer.bytes.get());
        EXPECT_EQ(shown.substr(0, std::strlen(c.start)), c.start) << c.name;
        const bool hasNote = shown.find(kListingCutNote) != std::string::npos;
        EXPECT_EQ(hasNote, c.note) << c.name;
    }
}

}  // namespace

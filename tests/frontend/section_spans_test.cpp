/*
 * Checks the table of section addresses and spans read from a module's headers, and the lookup
 * that turns an RVA into a segment and offset through that table. Images come from the PE writer,
 * are cut or padded to the size of one header read, and are then patched at fixed header offsets
 * to reach a single rule. The loader is tried on buffers first and on files afterwards, while the
 * lookup gets tables filled by hand. The tests share only the two layout helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "section_spans.h"
#include "support/pe_writer.h"

namespace {

using varbek::test::PeLayout;
using varbek::test::SectionLayout;

// Three sections whose sizes show the rounding: exact multiple, VirtualSize larger, raw size larger.
PeLayout ThreeSections() {
    // With alignment 0x1000 every span comes to 0x2000, each by another way: .text has 0x2000
    // already, .data rounds its VirtualSize 0x1234 up, and .rsrc rounds its raw size 0x1400 up
    // because its VirtualSize is only 0x10.
    PeLayout pe_layout;
    pe_layout.section_alignment = 0x1000;
    SectionLayout text;
    text.virtual_address = 0x1000;
    text.virtual_size = 0x2000;
    text.data.assign(0x200, 0x90);
    SectionLayout data;
    data.name = ".data";
    data.virtual_address = 0x3000;
    data.virtual_size = 0x1234;
    data.data.assign(0x200, 0);
    SectionLayout rsrc;
    rsrc.name = ".rsrc";
    rsrc.virtual_address = 0x5000;
    rsrc.virtual_size = 0x10;
    rsrc.data.assign(0x1400, 0);
    pe_layout.sections = {text, data, rsrc};
    return pe_layout;
}

std::vector<std::uint8_t> Header(const PeLayout& pe_layout) {
    std::vector<std::uint8_t> bytes = varbek::test::build_pe(pe_layout);
    // Brings the image to the length of one header read: a short image is padded with zeros, and a
    // long one, such as the three sections with 0x1800 bytes of raw data, loses its tail.
    bytes.resize(kModuleHeaderReadSize, 0);
    return bytes;
}

TEST(SectionSpans, SpansAreTheLargerSizeRoundedUpToTheAlignment) {
    const std::vector<std::uint8_t> bytes = Header(ThreeSections());
    SectionSpanTable table;
    ASSERT_TRUE(LoadSectionSpansFromBytes(bytes.data(), bytes.size(), table));
    EXPECT_EQ(table.entries[0].VirtualAddress, 0x1000u);
    EXPECT_EQ(table.entries[0].Span, 0x2000u);
    EXPECT_EQ(table.entries[1].VirtualAddress, 0x3000u);
    EXPECT_EQ(table.entries[1].Span, 0x2000u);
    EXPECT_EQ(table.entries[2].VirtualAddress, 0x5000u);
    EXPECT_EQ(table.entries[2].Span, 0x2000u);
    // Unused entries must be zero, since the RVA lookup takes an empty entry as the end of the
    // table.
    for (int i = 3; i < kSectionSpanCount; ++i) {
        EXPECT_EQ(table.entries[i].VirtualAddress, 0u);
        EXPECT_EQ(table.entries[i].Span, 0u);
    }
}

// A PE32+ module's optional header is 16 bytes longer: its section table starts at e_lfanew + 264,
// and its headers need e_lfanew + 1264 bytes.
TEST(SectionSpans, Pe32PlusSectionTableFollowsItsLongerOptionalHeader) {
    PeLayout pe_layout = ThreeSections();
    pe_layout.pe32plus = true;
    const std::vector<std::uint8_t> bytes = Header(pe_layout);
    SectionSpanTable table;
    ASSERT_TRUE(LoadSectionSpansFromBytes(bytes.data(), bytes.size(), table));
    EXPECT_EQ(table.entries[0].VirtualAddress, 0x1000u);
    EXPECT_EQ(table.entries[1].VirtualAddress, 0x3000u);
    EXPECT_EQ(table.entries[2].VirtualAddress, 0x5000u);
    EXPECT_EQ(table.entries[2].Span, 0x2000u);
    EXPECT_EQ(table.entries[3].VirtualAddress, 0u);

    auto edge = bytes;
    // 1264 is 264 plus room for 25 section headers of 40 bytes, and that room is required even
    // though this module has three. At 2832 the headers end exactly at 4096 and load; at 2833 they
    // end one byte past it.
    for (const auto& [lfanew, loads] : {std::pair{4096u - 1264u, true}, std::pair{4096u - 1263u, false}}) {
        // Starts again from the unmoved image, so that the headers copied in the first round
        // cannot help the second.
        edge = bytes;
        // Moves the signature, both headers and the three section headers, 384 bytes together. The
        // old copy stays in place but is no longer pointed to.
        std::copy(bytes.begin() + pe_layout.e_lfanew, bytes.begin() + pe_layout.e_lfanew + 264 + 3 * 40,
                  edge.begin() + lfanew);
        varbek::test::put_u32(edge, 0x3C, lfanew);
        EXPECT_EQ(LoadSectionSpansFromBytes(edge.data(), edge.size(), table), loads) << lfanew;
    }
}

TEST(SectionSpans, ZeroAlignmentKeepsTheSizesUnrounded) {
    PeLayout pe_layout = ThreeSections();
    std::vector<std::uint8_t> bytes = Header(pe_layout);
    // SectionAlignment lies 32 bytes into the optional header, which starts 24 bytes after the
    // signature: 24 + 32 = 56. Zero must not end in a division or a zero span; the larger size is
    // kept as it is.
    varbek::test::put_u32(bytes, pe_layout.e_lfanew + 56, 0);
    SectionSpanTable table;
    ASSERT_TRUE(LoadSectionSpansFromBytes(bytes.data(), bytes.size(), table));
    EXPECT_EQ(table.entries[1].Span, 0x1234u);
    EXPECT_EQ(table.entries[2].Span, 0x1400u);
}

TEST(SectionSpans, OnlyTheFirst25HeadersAreUsedAndHugeSizesSaturate) {
    PeLayout pe_layout;
    // Thirty headers are more than the table takes, so the last five have to be left out.
    for (std::uint32_t i = 0; i < 30; ++i) {
        SectionLayout s;
        s.virtual_address = 0x1000 * (i + 1);
        s.virtual_size = 0x10;
        s.data.assign(16, 0);
        pe_layout.sections.push_back(s);
    }
    std::vector<std::uint8_t> bytes = Header(pe_layout);
    // The last used header's VirtualSize rounds past 32 bits.
    varbek::test::put_u32(bytes, pe_layout.e_lfanew + 248 + 24 * 40 + 8, 0xFFFFFF00u);
    SectionSpanTable table;
    ASSERT_TRUE(LoadSectionSpansFromBytes(bytes.data(), bytes.size(), table));
    EXPECT_EQ(table.entries[24].VirtualAddress, 25u * 0x1000u);
    EXPECT_EQ(table.entries[24].Span, 0xFFFFFFFFu);
    EXPECT_EQ(table.entries[23].Span, 0x1000u);
}

TEST(SectionSpans, HeaderTestsRefuseBadModules) {
    const PeLayout pe_layout = ThreeSections();
    const std::vector<std::uint8_t> good = Header(pe_layout);
    // Each case breaks the good image in one place. For the wrapping offset, 0xFFFFFFF0 + 1248 is
    // 1232 in 32 bits, which would look like a header well inside the buffer. The file smaller
    // than its headers ends one byte before 0x80 + 1248.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"511 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 511)},
        {"no MZ", [&] { auto b = good; b[0] = 'Z'; b[1] = 'M'; return b; }()},
        {"e_lfanew + 1248 one past the bytes",
         [&] { auto b = good; varbek::test::put_u32(b, 0x3C, 4096 - 1248 + 1); return b; }()},
        {"e_lfanew that wraps", [&] { auto b = good; varbek::test::put_u32(b, 0x3C, 0xFFFFFFF0u); return b; }()},
        {"a file smaller than its headers", std::vector<std::uint8_t>(good.begin(), good.begin() + 0x80 + 1247)},
        {"no PE signature", [&] { auto b = good; b[pe_layout.e_lfanew + 2] = 'X'; return b; }()},
    };
    for (const auto& c : cases) {
        SectionSpanTable table;
        // Marker values that no section here has, so a load that fails after writing part of the
        // table is noticed.
        table.entries[0] = {0xAAAA, 0xBBBB};
        EXPECT_FALSE(LoadSectionSpansFromBytes(c.bytes.data(), c.bytes.size(), table)) << c.what;
        EXPECT_EQ(table.entries[0].VirtualAddress, 0xAAAAu) << c.what << ": the table must stay untouched";
    }
    // The limit itself: e_lfanew + 1248 equal to the bytes read passes.
    auto edge = good;
    const std::uint32_t lfanew = 4096 - 1248;
    varbek::test::put_u32(edge, 0x3C, lfanew);
    // Stored low byte first, this is "PE" and two zeros. Only the signature is placed at 2848, so
    // this part checks that the headers are accepted and not which spans they give.
    varbek::test::put_u32(edge, lfanew, 0x00004550);
    SectionSpanTable table;
    EXPECT_TRUE(LoadSectionSpansFromBytes(edge.data(), edge.size(), table));
}

TEST(SectionSpans, FileLoadReportsTheDocumentedMessages) {
    SectionSpanTable table;
    EXPECT_EQ(LoadSectionSpansFromFile((varbek::test::temp_dir() + "/no-such.dll").c_str(), table),
              SectionSpansResult::CantOpen);
    EXPECT_STREQ(SectionSpansMessage(SectionSpansResult::CantOpen), "Can't open specified file.");
    EXPECT_EQ(LoadSectionSpansFromFile("", table), SectionSpansResult::CantOpen);

    // An empty file opens, so it must be reported as an invalid module and not as one that can't
    // be opened.
    const std::string empty = varbek::test::write_temp_file("empty.dll", {});
    EXPECT_EQ(LoadSectionSpansFromFile(empty.c_str(), table), SectionSpansResult::InvalidModule);
    EXPECT_STREQ(SectionSpansMessage(SectionSpansResult::InvalidModule), "Invalid PE module.");

    // A real-sized module: only its first 4096 bytes are read and they suffice.
    const std::string module = varbek::test::write_temp_file("three.dll", varbek::test::build_pe(ThreeSections()));
    ASSERT_EQ(LoadSectionSpansFromFile(module.c_str(), table), SectionSpansResult::Loaded);
    EXPECT_EQ(table.entries[2].VirtualAddress, 0x5000u);
    // Success has no message: the result is a null pointer, not an empty string, so callers must
    // test it before printing.
    EXPECT_EQ(SectionSpansMessage(SectionSpansResult::Loaded), nullptr);
}

TEST(SectionSpans, RvaToSegmentUsesTheFirstSpanAndStopsAtAnEmptyEntry) {
    SectionSpanTable table{};
    table.entries[0] = {0x1000, 0x1000};
    table.entries[1] = {0x1800, 0x1000};  // overlaps the first: the first wins
    table.entries[3] = {0x9000, 0x1000};  // behind an empty entry: never reached
    table.entries[2] = {0, 0};
    // Segments count from 1 and the offset is the RVA minus the section's start. The first span
    // covers 0x1000 to 0x1FFF, so 0x1FFF is 1:FFF although the second covers it too. 0x2000 falls
    // to the second as 0x2000 - 0x1800 = 0x800, and 0x2800 is already past its end.
    const struct {
        std::uint32_t rva;
        bool found;
        unsigned segment;
        std::uint32_t offset;
    } cases[] = {{0x1234, true, 1, 0x234}, {0x1FFF, true, 1, 0xFFF}, {0x2000, true, 2, 0x800},
                 {0x27FF, true, 2, 0xFFF}, {0x2800, false, 0, 0},     {0x0FFF, false, 0, 0},
                 {0x9000, false, 0, 0},    {0x400, false, 0, 0}};
    for (const auto& c : cases) {
        unsigned segment = 0;
        std::uint32_t offset = 0;
        EXPECT_EQ(FindSegmentForRva(table, c.rva, segment, offset), c.found) << std::hex << c.rva;
        if (c.found) {
            EXPECT_EQ(segment, c.segment) << std::hex << c.rva;
            EXPECT_EQ(offset, c.offset) << std::hex << c.rva;
        }
    }
    // A span reaching past 4 GiB still covers the addresses above its start.
    SectionSpanTable high{};
    // Start plus span is 0x1000 in 32 bits, so comparing the RVA with that end would miss. The
    // distance from the start, 0xFF0, is below 0x2000 and gives the right answer.
    high.entries[0] = {0xFFFFF000u, 0x2000};
    unsigned segment = 0;
    std::uint32_t offset = 0;
    EXPECT_TRUE(FindSegmentForRva(high, 0xFFFFFFF0u, segment, offset));
    EXPECT_EQ(offset, 0xFF0u);
}

}  // namespace

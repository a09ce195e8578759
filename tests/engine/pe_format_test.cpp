#include "pe_format.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "pe_writer.h"

namespace varbek::pe {
namespace {

using test::build_pe;
using test::PeLayout;
using test::SectionLayout;

struct RawSection {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_pointer;
};

// An image whose section table holds exactly these fields; no raw data is written.
std::vector<std::uint8_t> image_with(const std::vector<RawSection>& sections, std::uint32_t file_alignment = 0x200) {
    PeLayout layout;
    layout.file_alignment = file_alignment;
    for (const RawSection& r : sections) {
        SectionLayout s;
        s.virtual_address = r.virtual_address;
        s.virtual_size = 1;
        s.place_raw = false;
        s.pointer_to_raw_data = r.raw_pointer;
        s.size_of_raw_data = r.raw_size;
        layout.sections.push_back(s);
    }
    return build_pe(layout);
}

// Every boundary of every section, one either side, and the ends of the address space.
std::set<std::uint32_t> probes_of(const std::vector<RawSection>& sections) {
    std::set<std::uint32_t> probes{0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const RawSection& s : sections) {
        for (const std::uint32_t start : {s.virtual_address, s.raw_pointer}) {
            const std::uint32_t end = start + s.raw_size;  // may wrap: then it is just one more probe
            for (const std::uint32_t at : {start, end}) {
                probes.insert(at - 1);
                probes.insert(at);
                probes.insert(at + 1);
            }
            probes.insert(start + s.raw_size / 2);
        }
    }
    return probes;
}

void expect_index_equals_walk(const std::vector<RawSection>& sections, std::uint32_t file_alignment,
                              const char* what) {
    const auto bytes = image_with(sections, file_alignment);
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    ASSERT_EQ(headers.usable_sections, sections.size()) << what;
    const SectionWalk walk(headers);
    const SectionIndex index(headers);
    for (const std::uint32_t x : probes_of(sections)) {
        EXPECT_EQ(index.to_offset(x), walk.to_offset(x)) << what << ": rva " << std::hex << x;
        EXPECT_EQ(index.to_rva(x), walk.to_rva(x)) << what << ": offset " << std::hex << x;
    }
}

TEST(PeFormat, FirstSectionInTableOrderWinsWhereSectionsOverlap) {
    // Section 0 at 0x1000-0x6000 holds section 1 at 0x2000-0x3000: 0x2500 belongs to section 0,
    // which ordering sections by their start alone would not give.
    const std::vector<RawSection> nested = {{0x1000, 0x5000, 0x400}, {0x2000, 0x1000, 0x8000}};
    const auto bytes = image_with(nested);
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    const SectionIndex index(headers);
    EXPECT_EQ(index.to_offset(0x2500), 0x400u + 0x1500u);
    EXPECT_EQ(index.to_rva(0x8010), 0x2010u);

    struct Case {
        const char* what;
        std::vector<RawSection> sections;
        std::uint32_t file_alignment;
    };
    const Case cases[] = {
        {"nested, outer first", nested, 0x200},
        {"nested, inner first", {{0x2000, 0x1000, 0x8000}, {0x1000, 0x5000, 0x400}}, 0x200},
        {"same range twice", {{0x1000, 0x800, 0x400}, {0x1000, 0x800, 0xC00}}, 0x200},
        {"staggered overlaps", {{0x1000, 0x2000, 0x400}, {0x2000, 0x2000, 0x1400}, {0x1800, 0x3000, 0x600}}, 0x200},
        {"empty sections cover nothing", {{0x1000, 0, 0x400}, {0x1000, 0x100, 0x600}, {0x1050, 0, 0}}, 0x200},
        {"raw data below FileAlignment", {{0x1000, 0x200, 0x200}, {0x2000, 0x200, 0x1000}}, 0x1000},
        {"reaching the end of the address space", {{0xFFFFF000, 0x2000, 0xFFFFFF00}, {0x10, 0x10, 0x10}}, 0x200},
        {"adjacent", {{0x1000, 0x1000, 0x400}, {0x2000, 0x1000, 0x1400}}, 0x200},
        {"no sections", {}, 0x200},
    };
    for (const Case& c : cases) {
        expect_index_equals_walk(c.sections, c.file_alignment, c.what);
    }
}

TEST(PeFormat, IndexAgreesWithTheWalkOnRandomTables) {
    std::mt19937 random(20261213);
    // Few distinct values, so that sections start, end and overlap at the same places often.
    const std::uint32_t starts[] = {0, 0x200, 0x1000, 0x1800, 0x2000, 0x3000, 0x7FFFFF00, 0xFFFFF000};
    const std::uint32_t sizes[] = {0, 1, 0x200, 0x800, 0x1000, 0x2000, 0x80000000, 0xFFFFFFFF};
    for (int round = 0; round < 300; ++round) {
        std::vector<RawSection> sections(random() % 9);
        for (RawSection& s : sections) {
            s = RawSection{starts[random() % 8], sizes[random() % 8], starts[random() % 8]};
        }
        expect_index_equals_walk(sections, round % 3 == 0 ? 0x1000 : 0x200, "random");
        if (HasFailure()) {
            return;
        }
    }
}

TEST(PeFormat, SixtyFiveThousandSectionsAndATableCutShort) {
    // 65,535 sections declared and present: the index is built once and answers without walking
    // them one by one.
    std::vector<RawSection> sections(0xFFFF, RawSection{0x1000, 0, 0x400});
    sections.back() = RawSection{0x1000, 0x100, 0x400};
    auto bytes = image_with(sections);
    const Headers all = parse_headers(bytes.data(), bytes.size());
    EXPECT_EQ(all.declared_sections, 0xFFFFu);
    EXPECT_EQ(all.usable_sections, 0xFFFFu);
    const SectionIndex index(all);
    for (std::uint32_t rva = 0x1000; rva < 0x1100; ++rva) {
        ASSERT_EQ(index.to_offset(rva), 0x400 + (rva - 0x1000));
    }
    EXPECT_EQ(index.to_offset(0x1100), 0x1100u);

    // A table running off the end of the file is cut where its last whole header ends.
    bytes.resize(all.section_table + 10 * kSectionHeaderSize + 39);
    const Headers cut = parse_headers(bytes.data(), bytes.size());
    EXPECT_EQ(cut.usable_sections, 10u);
    EXPECT_NE(cut.section_header(9), nullptr);
    EXPECT_EQ(cut.section_header(10), nullptr);
}

TEST(PeFormat, HeadersOfDamagedImages) {
    PeLayout layout;
    layout.sections.push_back(SectionLayout{});
    layout.sections.back().data.assign(0x10, 0xC3);
    const auto good = build_pe(layout);
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t lfanew;
        ImageKind kind;
    };
    const Case cases[] = {
        {"whole", good.size(), 0x80, ImageKind::kPe32},
        // The NT headers must reach to the export directory entry: 124 bytes from the signature.
        {"NT headers end with the export directory entry", 0x80 + kNtHeadersNeeded, 0x80, ImageKind::kPe32},
        {"NT headers one byte short", 0x80 + kNtHeadersNeeded - 1, 0x80, ImageKind::kNone},
        {"cut after the optional header's magic", 0x80 + 26, 0x80, ImageKind::kNone},
        {"e_lfanew past the end", good.size(), 0xFFFFFFF0, ImageKind::kNone},
        {"e_lfanew 0", good.size(), 0, ImageKind::kNone},
        {"DOS header cut", 0x3F, 0x80, ImageKind::kNone},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        test::put_u32(bytes, kLfanew, c.lfanew);
        bytes.resize(c.size);
        // An exactly sized copy, so that ASan sees any read past the end.
        const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        EXPECT_EQ(image_kind(exact.data(), exact.size()), c.kind) << c.what;
        const Headers headers = parse_headers(exact.data(), exact.size());
        EXPECT_EQ(headers.is_pe(), c.kind != ImageKind::kNone) << c.what;
    }

    // A PE32+ image needs its longer NT headers whole: to its export directory entry, 140 bytes.
    PeLayout plus = layout;
    plus.pe32plus = true;
    const auto pe32plus = build_pe(plus);
    EXPECT_EQ(image_kind(pe32plus.data(), pe32plus.size()), ImageKind::kPe32Plus);
    const std::size_t plus_needed = 0x80 + nt_headers_needed(kPe32PlusLayout);
    EXPECT_EQ(plus_needed, 0x80u + 140u);
    for (const auto& [size, kind] : {std::pair{plus_needed, ImageKind::kPe32Plus},
                                     std::pair{plus_needed - 1, ImageKind::kOther},
                                     std::pair{std::size_t{0x80} + kNtHeadersNeeded - 1, ImageKind::kNone}}) {
        const std::vector<std::uint8_t> cut(pe32plus.begin(), pe32plus.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(image_kind(cut.data(), cut.size()), kind) << size;
    }
    // Its data directories lie 16 bytes further than a PE32 image's.
    auto with_exports = pe32plus;
    test::put_u32(with_exports, 0x80 + 24 + 112, 0x1234);
    test::put_u32(with_exports, 0x80 + 24 + 116, 0x40);
    const Headers plus_headers = parse_headers(with_exports.data(), with_exports.size());
    EXPECT_EQ(plus_headers.directory(kExportDirectoryEntry).rva, 0x1234u);
    EXPECT_EQ(plus_headers.directory(kExportDirectoryEntry).size, 0x40u);
}

// A PE32+ image with code at 0x1000, UNWIND_INFO records at 0x2000 (plain) and 0x2004 (chained) and
// an exception directory at 0x3000 of the given RUNTIME_FUNCTION entries.
std::vector<std::uint8_t> image_with_pdata(const std::vector<test::RuntimeFunction>& entries) {
    PeLayout layout;
    layout.pe32plus = true;
    SectionLayout text;
    text.data.assign(0x200, 0xC3);
    layout.sections = {text};
    test::add_exception_directory(layout, entries);
    return build_pe(layout);
}

std::vector<std::uint32_t> starts_of(const std::vector<std::uint8_t>& bytes) {
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    std::vector<std::uint32_t> starts;
    exception_function_starts(headers, SectionIndex(headers), [&](std::uint32_t rva, std::uint32_t) { starts.push_back(rva); });
    return starts;
}

TEST(PeFormat, ExceptionDirectoryGivesTheStartsOfWholeFunctions) {
    const std::vector<test::RuntimeFunction> entries = {
        {0x1000, 0x1010, 0x2000},      // a function
        {0x1010, 0x1020, 0x2004},      // a chained fragment of another function
        {0x1020, 0x1030, 0x3000 | 1},  // indirect: points at another entry
        {0x1030, 0x1040, 0x7FFF0000},  // its UNWIND_INFO lies outside the file
        {0x1040, 0x1050, 0x2000},      // a function
    };
    const auto bytes = image_with_pdata(entries);
    EXPECT_EQ(starts_of(bytes), (std::vector<std::uint32_t>{0x1000, 0x1040}));
    std::vector<std::uint32_t> ends;
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    exception_function_starts(headers, SectionIndex(headers), [&](std::uint32_t, std::uint32_t end) { ends.push_back(end); });
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{0x1010, 0x1050}));

    // The directory is read only where the optional header holds it.
    auto three = bytes;
    test::put_u32(three, 0x80 + 24 + 108, 3);  // NumberOfRvaAndSizes
    EXPECT_TRUE(starts_of(three).empty());
    auto short_header = bytes;
    test::put_u16(short_header, 0x80 + 20, 112 + 3 * 8 + 7);  // SizeOfOptionalHeader just short of entry 3
    EXPECT_TRUE(starts_of(short_header).empty());

    // Entries are read as far as the file holds them, whatever the directory's size says.
    auto huge = bytes;
    test::put_u32(huge, 0x80 + 24 + 112 + 3 * 8 + 4, 0xFFFFFFF0u);
    EXPECT_EQ(starts_of(huge), (std::vector<std::uint32_t>{0x1000, 0x1040}));
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 0x200 + 2 * 12 + 5);  // inside entry 2
    EXPECT_EQ(starts_of(cut), (std::vector<std::uint32_t>{0x1000}));
}

// Each slot the import walk reports: its RVA, then "dll!name" or "dll#ordinal".
std::vector<std::pair<std::uint32_t, std::string>> slots_of(const std::vector<std::uint8_t>& bytes) {
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    std::vector<std::pair<std::uint32_t, std::string>> slots;
    import_slots(headers, SectionIndex(headers),
                 [&](std::uint32_t rva, std::string_view dll, std::string_view name, std::uint32_t ordinal) {
                     slots.emplace_back(rva, std::string(dll) + (name.empty() ? "#" + std::to_string(ordinal)
                                                                               : "!" + std::string(name)));
                 });
    return slots;
}

// .text at 0x1000 (0x40 bytes of ret) and an empty data section `name` at 0x2000.
PeLayout code_and_data(const char* name) {
    PeLayout layout;
    SectionLayout text;
    text.data.assign(0x40, 0xC3);
    SectionLayout data;
    data.name = name;
    data.virtual_address = 0x2000;
    layout.sections = {text, data};
    return layout;
}

// .text at 0x1000 and .idata at 0x2000 importing three functions from one DLL.
std::vector<std::uint8_t> image_importing(bool pe32plus, std::uint32_t& slots) {
    PeLayout layout = code_and_data(".idata");
    layout.pe32plus = pe32plus;
    slots = test::add_imports(layout, 1, "KERNEL32.dll", {"CloseHandle", "#17", "ExitProcess"});
    return build_pe(layout);
}

TEST(PeFormat, ImportSlotsNameWhatTheyImportInBothWidths) {
    for (const bool wide : {false, true}) {
        std::uint32_t slots = 0;
        const auto bytes = image_importing(wide, slots);
        const std::uint32_t width = wide ? 8 : 4;
        using Slots = std::vector<std::pair<std::uint32_t, std::string>>;
        EXPECT_EQ(slots_of(bytes), (Slots{{slots, "KERNEL32.dll!CloseHandle"},
                                          {slots + width, "KERNEL32.dll#17"},
                                          {slots + 2 * width, "KERNEL32.dll!ExitProcess"}}))
            << (wide ? "PE32+" : "PE32");
    }
}

std::vector<std::pair<std::uint32_t, std::string>> export_names_of(const std::vector<std::uint8_t>& bytes) {
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    std::vector<std::pair<std::uint32_t, std::string>> names;
    export_names(headers, SectionIndex(headers),
                 [&](std::uint32_t rva, std::string_view name) { names.emplace_back(rva, std::string(name)); });
    return names;
}

TEST(PeFormat, ExportNamesLeadToTheirFunctionsAndTheirWalkStaysInTheFile) {
    PeLayout layout = code_and_data(".rdata");
    // Function 1 is exported by ordinal only; the name table lists the others in this order.
    const std::uint32_t directory = test::add_exports(layout, 1, {0x1000, 0x1010, 0x1020}, {"zeta", "", "alpha"});
    const auto bytes = build_pe(layout);
    using Names = std::vector<std::pair<std::uint32_t, std::string>>;
    EXPECT_EQ(export_names_of(bytes), (Names{{0x1000, "zeta"}, {0x1020, "alpha"}}));

    const Headers headers = parse_headers(bytes.data(), bytes.size());
    const std::uint32_t at = SectionIndex(headers).to_offset(directory);
    ASSERT_LT(at + kExportDirectorySize, bytes.size());
    // A name whose ordinal index lies past the address table names nothing; the others stay.
    auto past = bytes;
    const std::uint32_t ordinals =
        SectionIndex(headers).to_offset(read_u32(bytes.data() + at + kExportAddressOfNameOrdinals));
    test::put_u16(past, ordinals, 3);
    EXPECT_EQ(export_names_of(past), (Names{{0x1020, "alpha"}}));
    // A name count far beyond the file: the walk ends where the name table leaves the file.
    auto endless = bytes;
    test::put_u32(endless, at + kExportNumberOfNames, 0xFFFFFFFFu);
    EXPECT_LE(export_names_of(endless).size(), endless.size() / 4);
    // A name table that fills a large section, every name leading to one function: the walk stops
    // after kMostExportNames.
    PeLayout crowded = layout;
    SectionLayout& names = crowded.sections[1];
    const std::size_t table_at = (names.data.size() + 3) / 4 * 4;
    const std::size_t count = kMostExportNames + 10;
    names.data.resize(table_at + 6 * count + 8, 0);
    const std::uint32_t table_rva = 0x2000 + static_cast<std::uint32_t>(table_at);
    const std::uint32_t text_rva = table_rva + static_cast<std::uint32_t>(6 * count);
    for (std::size_t k = 0; k < count; ++k) {
        test::put_u32(names.data, table_at + 4 * k, text_rva);  // every name is "x", of function 0
    }
    names.data[text_rva - 0x2000] = 'x';
    const std::uint32_t dir = directory - 0x2000;
    test::put_u32(names.data, dir + kExportNumberOfNames, static_cast<std::uint32_t>(count));
    test::put_u32(names.data, dir + kExportAddressOfNames, table_rva);
    const auto ordinal_rva = table_rva + static_cast<std::uint32_t>(4 * count);
    test::put_u32(names.data, dir + kExportAddressOfNameOrdinals, ordinal_rva);
    EXPECT_EQ(export_names_of(build_pe(crowded)).size(), std::size_t{kMostExportNames});
    // A file cut after the first ordinal: one export, its name's text lost with the rest.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + ordinals + 2);
    EXPECT_EQ(export_names_of(cut), (Names{{0x1000, ""}}));
}

TEST(PeFormat, ImportWalkOfDamagedTablesStaysInTheFileAndEnds) {
    std::uint32_t slots = 0;
    const auto bytes = image_importing(false, slots);
    const Headers headers = parse_headers(bytes.data(), bytes.size());
    const std::uint32_t directory = SectionIndex(headers).to_offset(headers.directory(kImportDirectoryEntry).rva);
    ASSERT_LT(directory, bytes.size());

    // A DLL name that runs to the end of the file is cut there.
    const SectionIndex map(headers);
    const std::uint32_t dll = map.to_offset(read_u32(bytes.data() + directory + kImportDllName));
    auto unterminated = bytes;
    std::fill(unterminated.begin() + dll, unterminated.end(), static_cast<std::uint8_t>('A'));
    const auto cut_names = slots_of(unterminated);
    ASSERT_EQ(cut_names.size(), 3u);
    const std::size_t kept = std::min<std::size_t>(unterminated.size() - dll, kMostImportNameBytes);
    EXPECT_EQ(cut_names[0].second, std::string(kept, 'A') + "!CloseHandle");

    // A file cut inside the lookup table: the entries it still holds.
    const std::uint32_t lookup = map.to_offset(read_u32(bytes.data() + directory + kImportLookupTable));
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + lookup + 6);
    EXPECT_EQ(slots_of(cut).size(), 1u);

    // Descriptors that fill the section and all name one lookup table whose entries never end:
    // the walk reads at most one entry per four bytes of the file in all.
    PeLayout layout = code_and_data(".idata");
    std::vector<std::uint8_t>& idata = layout.sections[1].data;
    idata.assign(0x10000, 0);
    for (std::uint32_t at = 0; at + 20 <= 0x8000; at += 20) {
        test::put_u32(idata, at, 0x2000 + 0x8000);       // lookup table
        test::put_u32(idata, at + 16, 0x2000 + 0x8000);  // address table
    }
    for (std::uint32_t at = 0x8000; at < 0x10000; at += 4) {
        test::put_u32(idata, at, 0x80000001u);  // ordinal 1, again and again
    }
    layout.import_directory_rva = 0x2000;
    layout.import_directory_size = 0x8000;
    const auto hostile = build_pe(layout);
    EXPECT_LE(slots_of(hostile).size(), hostile.size() / 4);
}

}  // namespace
}  // namespace varbek::pe

#include "pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "temp_files_environment.h"

namespace varbek {
namespace {

using test::build_pe;
using test::PeLayout;
using test::put_u16;
using test::put_u32;
using test::SectionLayout;

ImageView view_of(const std::vector<std::uint8_t>& bytes) {
    return ImageView{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
}

// Two sections: .text at RVA 0x1000 (raw 0x400, 0x200 raw bytes, virtual 0x800) and .data at
// RVA 0x2000 (raw 0x600, 0x200 raw bytes, virtual 0x1000).
PeLayout two_sections() {
    PeLayout pe_layout;
    SectionLayout text;
    text.virtual_address = 0x1000;
    text.virtual_size = 0x800;
    text.pointer_to_raw_data = 0x400;
    text.data.assign(0x200, 0xC3);
    SectionLayout data;
    data.name = ".data";
    data.virtual_address = 0x2000;
    data.virtual_size = 0x1000;
    data.pointer_to_raw_data = 0x600;
    data.data.assign(0x200, 0x00);
    pe_layout.sections = {text, data};
    pe_layout.entry_point_rva = 0x1010;
    return pe_layout;
}

TEST(PeImage, RecognisesPe32AndRejectsOtherImages) {
    const auto good = build_pe(two_sections());
    EXPECT_TRUE(is_pe_image(view_of(good)));
    EXPECT_TRUE(is_pe32_image(view_of(good)));
    EXPECT_EQ(first_section_raw_offset(view_of(good)), 0x400u);

    PeLayout plus = two_sections();
    plus.pe32plus = true;
    const auto pe32plus = build_pe(plus);
    EXPECT_TRUE(is_pe_image(view_of(pe32plus)));
    EXPECT_FALSE(is_pe32_image(view_of(pe32plus)));
    // A PE32+ image is analysed too, in 64-bit mode.
    EXPECT_EQ(first_section_raw_offset(view_of(pe32plus)), 0x400u);
    auto rom = good;
    put_u16(rom, 0x80 + 24, 0x107);
    EXPECT_TRUE(is_pe_image(view_of(rom)));
    EXPECT_EQ(first_section_raw_offset(view_of(rom)), 0u);

    auto no_mz = good;
    no_mz[0] = 'X';
    EXPECT_FALSE(is_pe_image(view_of(no_mz)));

    // Only the first two bytes of the signature are compared.
    auto odd_signature = good;
    put_u16(odd_signature, 0x80 + 2, 0x1234);
    EXPECT_TRUE(is_pe_image(view_of(odd_signature)));

    EXPECT_FALSE(is_pe32_image(ImageView{}));
    EXPECT_EQ(section_header_at(ImageView{}, 0), nullptr);
}

TEST(PeImage, ConvertsAddressesBySizeOfRawData) {
    const auto bytes = build_pe(two_sections());
    const ImageView image = view_of(bytes);
    struct Case {
        std::uint32_t rva;
        std::uint32_t offset;
    };
    const Case to_offset[] = {
        {0x1000, 0x400}, {0x11FF, 0x5FF},
        {0x1200, 0x1200},  // inside the virtual extent, past the raw data: taken as is
        {0x2010, 0x610},   {0x2400, 0x2400}, {0x0, 0x0}, {0x50, 0x50},
    };
    for (const Case& c : to_offset) {
        EXPECT_EQ(rva_to_file_offset(image, c.rva), c.offset) << std::hex << c.rva;
    }
    const Case to_rva[] = {
        {0x1000, 0x400}, {0x11FF, 0x5FF}, {0x2000, 0x600},
        {0x100, 0x100},  // a header offset converts to the same number
        {0x800, 0x800},  // past every section's raw data
    };
    for (const Case& c : to_rva) {
        EXPECT_EQ(file_offset_to_rva(image, c.offset), c.rva) << std::hex << c.offset;
    }
    EXPECT_EQ(rva_to_file_offset(ImageView{}, 0x1000), 0u);
    EXPECT_EQ(file_offset_to_rva(ImageView{}, 0x400), 0u);
}

TEST(PeImage, RawDataBelowFileAlignmentStartsAtOffsetZero) {
    PeLayout pe_layout = two_sections();
    pe_layout.file_alignment = 0x1000;
    pe_layout.sections[0].place_raw = false;
    pe_layout.sections[0].pointer_to_raw_data = 0x200;
    pe_layout.sections[0].size_of_raw_data = 0x200;
    pe_layout.sections[1].place_raw = false;
    pe_layout.sections[1].pointer_to_raw_data = 0x1000;
    pe_layout.sections[1].size_of_raw_data = 0x200;
    const auto bytes = build_pe(pe_layout);
    const ImageView image = view_of(bytes);
    EXPECT_EQ(rva_to_file_offset(image, 0x1010), 0x10u);
    // The other direction knows no such rule, so the two are not inverse here.
    EXPECT_EQ(file_offset_to_rva(image, 0x210), 0x1010u);
}

TEST(PeImage, EntryPointAndExportDirectory) {
    PeLayout pe_layout = two_sections();
    const std::uint32_t dir = test::add_exports(pe_layout, 1, {0x1000, 0x1020});
    auto bytes = build_pe(pe_layout);
    const ImageView image = view_of(bytes);
    EXPECT_EQ(entry_point_ptr(image), bytes.data() + 0x410);
    EXPECT_EQ(export_directory_ptr(image), bytes.data() + rva_to_file_offset(image, dir));

    // AddressOfEntryPoint 0 is file offset 0.
    put_u32(bytes, 0x80 + 24 + 16, 0);
    EXPECT_EQ(entry_point_ptr(view_of(bytes)), bytes.data());
    // An entry point outside the file is not followed.
    put_u32(bytes, 0x80 + 24 + 16, 0x7FFF0000);
    EXPECT_EQ(entry_point_ptr(view_of(bytes)), nullptr);

    PeLayout none = two_sections();
    EXPECT_EQ(export_directory_ptr(view_of(build_pe(none))), nullptr);
}

TEST(PeImage, HostileHeadersNeverLeaveTheView) {
    const auto good = build_pe(two_sections());
    struct Case {
        const char* what;
        std::size_t truncate_to;  // 0: keep the size
        std::uint32_t lfanew;     // 0: keep
    };
    const Case cases[] = {
        {"e_lfanew past the end", 0, 0xFFFFFFF0},
        {"e_lfanew just inside, headers cut", 0, static_cast<std::uint32_t>(good.size() - 8)},
        {"file cut inside the NT headers", 0x80 + 40, 0},
        {"file cut inside the DOS header", 0x30, 0},
        {"empty", 1, 0},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        if (c.lfanew != 0) {
            put_u32(bytes, 0x3C, c.lfanew);
        }
        if (c.truncate_to != 0) {
            bytes.resize(c.truncate_to);
        }
        // Copy into an exactly sized heap block so ASan sees any read past the end.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        const ImageView image = view_of(exact);
        EXPECT_FALSE(is_pe_image(image)) << c.what;
        EXPECT_FALSE(is_pe32_image(image)) << c.what;
        EXPECT_EQ(first_section_raw_offset(image), 0u) << c.what;
        EXPECT_EQ(entry_point_ptr(image), nullptr) << c.what;
        EXPECT_EQ(export_directory_ptr(image), nullptr) << c.what;
        EXPECT_EQ(rva_to_file_offset(image, 0x1000), 0u) << c.what;
    }
}

TEST(PeImage, SectionTableCutWhereItLeavesTheFile) {
    PeLayout pe_layout = two_sections();
    pe_layout.number_of_sections_override = 0xFFFF;
    auto bytes = build_pe(pe_layout);
    const ImageView image = view_of(bytes);
    EXPECT_TRUE(is_pe32_image(image));
    EXPECT_EQ(rva_to_file_offset(image, 0x2010), 0x610u);
    EXPECT_EQ(rva_to_file_offset(image, 0x7FFFFFFF), 0x7FFFFFFFu);
    // SizeOfOptionalHeader pointing the table past the end: no section header at all.
    put_u16(bytes, 0x80 + 20, 0xFFFF);
    const ImageView cut = view_of(bytes);
    EXPECT_EQ(section_header_at(cut, 0), nullptr);
    EXPECT_EQ(first_section_raw_offset(cut), 0u);
    EXPECT_EQ(rva_to_file_offset(cut, 0x1000), 0x1000u);
}

TEST(PeImage, ExportDirectoryOutsideTheFileIsAbsent) {
    PeLayout pe_layout = two_sections();
    pe_layout.export_directory_rva = 0x7FFFFFF0;
    EXPECT_EQ(export_directory_ptr(view_of(build_pe(pe_layout))), nullptr);
    // A directory whose 40 bytes run past the end of the file.
    auto bytes = build_pe(two_sections());
    put_u32(bytes, 0x80 + 24 + 96, static_cast<std::uint32_t>(bytes.size() - 20));
    EXPECT_EQ(export_directory_ptr(view_of(bytes)), nullptr);
}

TEST(PeImage, FirstSectionWithRawPointerZero) {
    PeLayout pe_layout = two_sections();
    pe_layout.sections[0].place_raw = false;
    pe_layout.sections[0].pointer_to_raw_data = 0;
    pe_layout.sections[0].size_of_raw_data = 0;
    pe_layout.sections[0].data.clear();
    EXPECT_EQ(first_section_raw_offset(view_of(build_pe(pe_layout))), 0u);
}

// Three and a half pages of bytes that differ from their neighbours.
std::vector<std::uint8_t> page_pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    return bytes;
}

TEST(PeImage, ReleasedPagesReadTheSameAndABufferIsLeftAlone) {
    const std::vector<std::uint8_t> bytes = page_pattern(0x3800);
    const std::string path = test::write_temp_file("pages.bin", bytes);
    MappedFile file{};
    ASSERT_NE(open_mapped_file(path.c_str(), &file), nullptr);
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), file.view));
    release_view_pages(file, 0x10, 0x3000);
    release_view_pages(file, 0x3000, 0xFFFFFFFFu);  // runs past the end: cut there
    release_view_pages(file, 0x3800, 0x100);        // starts at the end: nothing
    release_view_pages(file, 0x100, 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.view));
    close_mapped_file(&file);

    // Pages of a buffer that stands in for a file: dropping them would lose their bytes.
    std::vector<std::uint8_t> buffer = page_pattern(0x4000);
    const MappedFile in_memory{0, static_cast<std::uint32_t>(buffer.size()), 0, buffer.data()};
    release_view_pages(in_memory, 0, static_cast<std::uint32_t>(buffer.size()));
    EXPECT_EQ(buffer, page_pattern(0x4000));
}

}  // namespace
}  // namespace varbek

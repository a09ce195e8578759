// Builds small PE images byte for byte, for tests that need exact headers, sections and exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varbek::test {

struct SectionLayout {
    std::string name = ".text";
    std::uint32_t virtual_address = 0x1000;
    std::uint32_t virtual_size = 0;       // 0: the size of data
    std::uint32_t pointer_to_raw_data = 0;  // 0 with place_raw: placed after the headers, aligned
    std::uint32_t size_of_raw_data = 0;     // 0 with place_raw: data's size rounded to FileAlignment
    bool place_raw = true;                  // false: write the two raw fields exactly as given
    std::uint32_t characteristics = 0x60000020;  // code, execute, read
    std::vector<std::uint8_t> data;         // raw bytes written at pointer_to_raw_data
};

struct PeLayout {
    bool pe32plus = false;
    std::uint32_t e_lfanew = 0x80;
    std::uint32_t file_alignment = 0x200;
    std::uint32_t section_alignment = 0x1000;
    std::uint32_t image_base = 0x10000000;
    std::uint32_t entry_point_rva = 0;
    std::uint32_t export_directory_rva = 0;
    std::uint32_t export_directory_size = 0;
    std::uint32_t relocation_directory_rva = 0;
    std::uint32_t relocation_directory_size = 0;
    std::uint32_t import_directory_rva = 0;
    std::uint32_t import_directory_size = 0;
    std::uint32_t exception_directory_rva = 0;
    std::uint32_t exception_directory_size = 0;
    // NumberOfSections as written; by default the number of sections given.
    int number_of_sections_override = -1;
    std::vector<SectionLayout> sections;
};

// The image as a file: headers, section table, and each section's raw data where it says.
std::vector<std::uint8_t> build_pe(const PeLayout& pe_layout);

// Appends an import directory to section `section_index`'s data: one DLL, importing `names` in
// order (a name "#N" imports ordinal N). Returns the RVA of its import address table, whose slots
// are 4 bytes wide, 8 in a PE32+ image.
std::uint32_t add_imports(PeLayout& pe_layout, std::size_t section_index, const std::string& dll,
                          const std::vector<std::string>& names);

// Appends an export directory listing `function_rvas` to section `section_index`'s data and points
// the data directory at it; names[k], when given and not empty, names function k. Returns the
// directory's RVA.
std::uint32_t add_exports(PeLayout& pe_layout, std::size_t section_index,
                          const std::vector<std::uint32_t>& function_rvas, const std::vector<std::string>& names = {});

// Appends a section `name` at the next free RVA holding one base relocation block per 4 KiB page
// for the HIGHLOW (`wide` false) or DIR64 entries at `site_rvas`, and points the data directory at
// it. Returns the section's RVA.
std::uint32_t add_relocations(PeLayout& pe_layout, const std::vector<std::uint32_t>& site_rvas, bool wide = false);

// One RUNTIME_FUNCTION entry of an exception directory.
struct RuntimeFunction {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t unwind;  // RVA of its UNWIND_INFO, or with bit 0 set of another entry
};

// Appends an .xdata section at the next free RVA X, holding a plain UNWIND_INFO at X and one with
// UNW_FLAG_CHAININFO at X + 4, then a .pdata section at the next free RVA after it holding `entries`,
// and points the exception directory at .pdata. Returns X. For a PE32+ image.
std::uint32_t add_exception_directory(PeLayout& pe_layout, const std::vector<RuntimeFunction>& entries);

// Little-endian patches of a built image.
void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

// A file in a fresh temporary folder of this test process; removed by remove_temp_files().
std::string write_temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes);
std::string temp_dir();
void remove_temp_files();

}  // namespace varbek::test

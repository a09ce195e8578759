#include "crafted_modules.h"

#include "pe_writer.h"

namespace varbek::test {

namespace {

constexpr std::uint32_t kCodeRva = 0x1000;
constexpr std::uint32_t kFarRva = 0x80000000;

// The first section holds `code`; the others are empty and all start at the same RVA.
PeLayout with_sections(std::uint32_t sections, std::vector<std::uint8_t> code) {
    PeLayout layout;
    SectionLayout text;
    text.virtual_address = kCodeRva;
    text.data = std::move(code);
    layout.sections.push_back(text);
    SectionLayout empty;
    empty.name = ".empty";
    empty.virtual_address = kCodeRva;
    empty.virtual_size = 1;
    for (std::uint32_t i = 1; i < sections; ++i) {
        layout.sections.push_back(empty);
    }
    layout.entry_point_rva = kCodeRva;
    return layout;
}

// The NumberOfFunctions of the image's export directory.
// Section 0's PointerToRawData in a built image.
std::uint32_t first_raw_pointer(const std::vector<std::uint8_t>& bytes, const PeLayout& layout) {
    const std::size_t field = layout.e_lfanew + 24 + 224 + 20;
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        raw |= std::uint32_t{bytes[field + i]} << (8 * i);
    }
    return raw;
}

// The NumberOfFunctions of the image's export directory, which lies in the first section.
void set_export_count(std::vector<std::uint8_t>& bytes, const PeLayout& layout, std::uint32_t count) {
    const std::uint32_t at = layout.export_directory_rva - layout.sections[0].virtual_address;
    put_u32(bytes, std::size_t{first_raw_pointer(bytes, layout)} + at + 20, count);
}

std::vector<std::uint8_t> small_module() {
    PeLayout layout;
    SectionLayout text;
    text.data = {0x55, 0x8B, 0xEC, 0xE8, 0x04, 0x00, 0x00, 0x00, 0x5D, 0xC3, 0xCC, 0xCC, 0x33, 0xC0, 0xC3};
    layout.sections = {text};
    layout.entry_point_rva = kCodeRva;
    return build_pe(layout);
}

}  // namespace

std::vector<std::uint8_t> many_sections_and_exports(std::uint32_t sections, std::uint32_t exports) {
    // The first section lies far up in the address space, so that no section holds the exported
    // RVAs: each is looked for in every section, then taken as the file offset it equals.
    PeLayout layout = with_sections(sections, std::vector<std::uint8_t>(exports, 0xC3));
    layout.sections[0].virtual_address = kFarRva;
    layout.entry_point_rva = kFarRva;
    const std::uint32_t raw = first_raw_pointer(build_pe(layout), layout);
    std::vector<std::uint32_t> rvas(exports);
    for (std::uint32_t k = 0; k < exports; ++k) {
        rvas[k] = raw + exports - 1 - k;
    }
    add_exports(layout, 0, rvas);
    std::vector<std::uint8_t> bytes = build_pe(layout);
    set_export_count(bytes, layout, 0xFFFFFFFF);
    return bytes;
}

std::vector<std::uint8_t> many_sections_and_call_targets(std::uint32_t sections, std::uint32_t calls) {
    std::vector<std::uint8_t> code;
    code.reserve(std::size_t{calls} * 6);
    for (std::uint32_t k = 0; k < calls; ++k) {
        // From the end of this call to function k, which lies after all the calls.
        const std::uint32_t end = 5 * (k + 1);
        const std::uint32_t target = 5 * calls + k;
        const std::uint32_t displacement = target - end;
        code.push_back(0xE8);
        for (int i = 0; i < 4; ++i) {
            code.push_back(static_cast<std::uint8_t>(displacement >> (8 * i)));
        }
    }
    code.insert(code.end(), calls, 0xC3);
    const PeLayout layout = with_sections(sections, std::move(code));
    std::vector<std::uint8_t> bytes = build_pe(layout);
    // The section's raw data ends with the calls: their targets lie in no section, so each is looked
    // for in every section, then taken as the RVA it equals.
    put_u32(bytes, layout.e_lfanew + 24 + 224 + 16, 5 * calls);
    return bytes;
}

std::vector<CraftedModule> crafted_modules() {
    std::vector<CraftedModule> modules;
    modules.push_back({"small", small_module()});
    modules.push_back({"65535 sections, 65536 exports", many_sections_and_exports(65535, 65536)});
    {
        // An export address table moved onto the headers: 650,000 entries of section header fields
        // up to the end of the file, each looked for in every section.
        std::vector<std::uint8_t> bytes = many_sections_and_exports(65535, 16);
        const std::uint32_t nt = 0x80;
        const std::uint32_t raw = first_raw_pointer(bytes, PeLayout{});
        const std::uint32_t directory = raw + 16;  // the functions' bytes come first
        put_u32(bytes, directory + 28, nt);
        modules.push_back({"65535 sections, export table over the headers", bytes});
    }
    modules.push_back({"65535 sections, 100000 call targets", many_sections_and_call_targets(65535, 100000)});
    // Every byte of a megabyte exported: more functions than a table holds.
    modules.push_back({"1100000 exports", many_sections_and_exports(1, 1100000)});

    {
        // Three sections overlapping in both address spaces; exports and calls land in the overlaps.
        PeLayout layout;
        std::vector<std::uint8_t> code(0x3000, 0x90);
        for (std::size_t i = 0; i < code.size(); i += 0x100) {
            code[i + 0xFF] = 0xC3;
        }
        SectionLayout a;
        a.data = code;
        SectionLayout b;
        b.name = ".b";
        b.virtual_address = 0x1800;
        b.place_raw = false;
        b.size_of_raw_data = 0x2000;
        SectionLayout c;
        c.name = ".c";
        c.virtual_address = 0x1000;
        c.place_raw = false;
        c.size_of_raw_data = 0x1000;
        layout.sections = {a, b, c};
        std::vector<std::uint32_t> rvas;
        for (std::uint32_t rva = 0x1000; rva < 0x4000; rva += 0x80) {
            rvas.push_back(rva);
        }
        add_exports(layout, 0, rvas);
        layout.entry_point_rva = 0x1800;
        std::vector<std::uint8_t> bytes = build_pe(layout);
        // Sections b and c take their raw data from inside a's.
        const std::uint32_t table = layout.e_lfanew + 24 + 224;
        put_u32(bytes, table + 40 + 20, 0x600);
        put_u32(bytes, table + 80 + 20, 0x400);
        modules.push_back({"overlapping sections", bytes});
    }
    {
        // A first section claiming 4 GiB of raw data: decoding ends with the file.
        PeLayout layout = with_sections(1, std::vector<std::uint8_t>(0x10000, 0xE8));
        std::vector<std::uint8_t> bytes = build_pe(layout);
        put_u32(bytes, layout.e_lfanew + 24 + 224 + 16, 0xFFFFFFFF);
        modules.push_back({"section past the end", bytes});
    }
    {
        // An export table whose NumberOfFunctions is FFFFFFFFh and whose entries run off the file.
        PeLayout layout = with_sections(1, std::vector<std::uint8_t>(0x100, 0xC3));
        add_exports(layout, 0, {kCodeRva});
        std::vector<std::uint8_t> bytes = build_pe(layout);
        set_export_count(bytes, layout, 0xFFFFFFFF);
        modules.push_back({"export count FFFFFFFFh", bytes});
    }
    return modules;
}

}  // namespace varbek::test

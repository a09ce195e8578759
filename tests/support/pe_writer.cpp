/*
 * Turns a PeLayout into the bytes of a PE file and writes test files to a temporary folder. The
 * add_ functions come first: they append tables to the layout's sections, or whole new sections,
 * and record the matching data directory fields. build_pe then only reads the layout and emits
 * headers and raw data. Code that places a new section looks at the sections' sizes at that
 * moment, so data added to an earlier section afterwards can run into it.
 */
#include "pe_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace varbek::test {

namespace {

std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
    // Rounds up by integer division: 0x201 with alignment 0x200 gives 0x400, and 0x200 stays
    // 0x200. An alignment of 0 returns the value unchanged, which avoids dividing by zero.
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

void grow(std::vector<std::uint8_t>& bytes, std::size_t size) {
    if (bytes.size() < size) {
        bytes.resize(size, 0);
    }
}

}  // namespace

// Both put functions extend the buffer with zeros when the field lies past its end, so they serve
// to append as well as to patch. Writing at offset bytes.size() adds exactly the field.
void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    grow(bytes, offset + 2);
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    grow(bytes, offset + 4);
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::vector<std::uint8_t> build_pe(const PeLayout& pe_layout) {
    std::vector<std::uint8_t> out;
    const std::uint32_t nt = pe_layout.e_lfanew;
    // The fixed part of the optional header, 96 bytes or 112 in PE32+, plus 16 data directories of
    // 8 bytes each.
    const std::uint16_t optional_size = pe_layout.pe32plus ? 240 : 224;
    const std::uint32_t section_table = nt + 24 + optional_size;
    const std::uint32_t headers_end = section_table + 40 * static_cast<std::uint32_t>(pe_layout.sections.size());
    const std::uint32_t size_of_headers = align_up(headers_end, pe_layout.file_alignment);

    grow(out, 0x40);
    out[0] = 'M';
    out[1] = 'Z';
    put_u32(out, 0x3C, nt);
    // The section names are stored below by plain indexing, so the whole section table must exist
    // before the loop. With the default layout and one PE32 section, the table starts at 0x178,
    // ends at 0x1A0, and the headers round up to 0x200.
    grow(out, size_of_headers);

    put_u32(out, nt, 0x00004550);  // "PE\0\0"
    put_u16(out, nt + 4, 0x014C);  // i386
    // The override changes only the count in the file header. The table still gets one entry per
    // given section, so the two can be made to disagree.
    const auto count = pe_layout.number_of_sections_override >= 0
                           ? static_cast<std::uint16_t>(pe_layout.number_of_sections_override)
                           : static_cast<std::uint16_t>(pe_layout.sections.size());
    put_u16(out, nt + 6, count);
    put_u16(out, nt + 20, optional_size);
    put_u16(out, nt + 22, 0x2102);  // executable, 32-bit machine, DLL

    const std::uint32_t opt = nt + 24;
    put_u16(out, opt, pe_layout.pe32plus ? 0x20B : 0x10B);
    put_u32(out, opt + 16, pe_layout.entry_point_rva);
    if (!pe_layout.pe32plus) {
        put_u32(out, opt + 28, pe_layout.image_base);
    }
    put_u32(out, opt + 32, pe_layout.section_alignment);
    put_u32(out, opt + 36, pe_layout.file_alignment);
    put_u32(out, opt + 60, size_of_headers);
    const std::uint32_t directories = opt + (pe_layout.pe32plus ? 112 : 96);
    put_u32(out, directories - 4, 16);  // NumberOfRvaAndSizes
    put_u32(out, directories, pe_layout.export_directory_rva);
    put_u32(out, directories + 4, pe_layout.export_directory_size);
    put_u32(out, directories + 8, pe_layout.import_directory_rva);
    put_u32(out, directories + 12, pe_layout.import_directory_size);
    // Directory entries are 8 bytes, an RVA and a size: index 3 is the exception directory and
    // index 5 the base relocations. Entries that are not written stay zero, meaning absent.
    put_u32(out, directories + 3 * 8, pe_layout.exception_directory_rva);
    put_u32(out, directories + 3 * 8 + 4, pe_layout.exception_directory_size);
    put_u32(out, directories + 5 * 8, pe_layout.relocation_directory_rva);
    put_u32(out, directories + 5 * 8 + 4, pe_layout.relocation_directory_size);
    // PE32+ has an 8-byte image base at offset 24, where PE32 has a 4-byte one at 28. Only the low
    // half is set here; the high half keeps its zeros.
    if (pe_layout.pe32plus) {
        put_u32(out, opt + 24, pe_layout.image_base);
    }

    std::uint32_t next_raw = size_of_headers;
    // Starting at one alignment unit accounts for the headers, so an image without sections still
    // gets a SizeOfImage above zero.
    std::uint32_t image_end = pe_layout.section_alignment;
    for (std::size_t i = 0; i < pe_layout.sections.size(); ++i) {
        const SectionLayout& s = pe_layout.sections[i];
        const auto data_size = static_cast<std::uint32_t>(s.data.size());
        std::uint32_t raw = s.pointer_to_raw_data;
        std::uint32_t raw_size = s.size_of_raw_data;
        if (s.place_raw) {
            if (raw == 0) {
                raw = next_raw;
            }
            if (raw_size == 0) {
                raw_size = align_up(data_size, pe_layout.file_alignment);
            }
            // The maximum keeps the cursor from moving back when a section names an earlier file
            // position. After 0x200 bytes of headers, a section with 30 bytes of data takes 0x200
            // to 0x400, and the next one starts at 0x400.
            next_raw = std::max(next_raw, align_up(raw + raw_size, pe_layout.file_alignment));
        }
        const std::uint32_t header = section_table + 40 * static_cast<std::uint32_t>(i);
        for (std::size_t k = 0; k < 8 && k < s.name.size(); ++k) {
            out[header + k] = static_cast<std::uint8_t>(s.name[k]);
        }
        const std::uint32_t virtual_size = s.virtual_size != 0 ? s.virtual_size : data_size;
        put_u32(out, header + 8, virtual_size);
        put_u32(out, header + 12, s.virtual_address);
        put_u32(out, header + 16, raw_size);
        put_u32(out, header + 20, raw);
        put_u32(out, header + 36, s.characteristics);
        // The data is copied in full at raw, even if the header states a smaller raw size.
        if (!s.data.empty()) {
            grow(out, std::size_t{raw} + data_size);
            std::copy(s.data.begin(), s.data.end(), out.begin() + raw);
        }
        // Pads the file to the stated raw size. With place_raw false the file is not extended, so
        // a header can claim raw data beyond the end of the file.
        if (s.place_raw) {
            grow(out, std::size_t{raw} + raw_size);
        }
        image_end = std::max(image_end, align_up(s.virtual_address + virtual_size, pe_layout.section_alignment));
    }
    put_u32(out, opt + 56, image_end);  // SizeOfImage
    return out;
}

std::uint32_t add_exports(PeLayout& pe_layout, std::size_t section_index,
                          const std::vector<std::uint32_t>& function_rvas, const std::vector<std::string>& names) {
    // at() throws for a section index that does not exist, so the section must be in the layout
    // before its exports are added.
    SectionLayout& s = pe_layout.sections.at(section_index);
    while (s.data.size() % 4 != 0) {
        s.data.push_back(0);
    }
    // The directory is built in a buffer of its own, with offsets counted from its start; adding
    // dir_rva turns them into RVAs. With 30 bytes of data in a section at 0x1000, padding makes
    // 32, dir_rva is 0x1020 and the function table lies at 0x1048.
    const auto at = static_cast<std::uint32_t>(s.data.size());
    const std::uint32_t dir_rva = s.virtual_address + at;
    std::vector<std::uint8_t> dir;
    put_u32(dir, 16, 1);                                              // Base
    put_u32(dir, 20, static_cast<std::uint32_t>(function_rvas.size()));  // NumberOfFunctions
    put_u32(dir, 28, dir_rva + 40);                                   // AddressOfFunctions
    // Completes the 40-byte header even when there are no functions or names to write after it.
    grow(dir, 40);
    for (std::size_t k = 0; k < function_rvas.size(); ++k) {
        put_u32(dir, 40 + 4 * k, function_rvas[k]);
    }
    // names[k] names function k; an empty one leaves it exported by ordinal only. The name table
    // keeps the given order.
    std::vector<std::size_t> named;
    for (std::size_t k = 0; k < names.size() && k < function_rvas.size(); ++k) {
        if (!names[k].empty()) {
            named.push_back(k);
        }
    }
    if (!named.empty()) {
        const std::size_t name_table = dir.size();
        const std::size_t ordinal_table = name_table + 4 * named.size();
        // For two functions, both named, the name table is at 48, the ordinal table at 56 and the
        // first text at 60.
        std::size_t text = ordinal_table + 2 * named.size();
        put_u32(dir, 24, static_cast<std::uint32_t>(named.size()));  // NumberOfNames
        put_u32(dir, 32, dir_rva + static_cast<std::uint32_t>(name_table));
        put_u32(dir, 36, dir_rva + static_cast<std::uint32_t>(ordinal_table));
        grow(dir, text);
        for (std::size_t m = 0; m < named.size(); ++m) {
            put_u32(dir, name_table + 4 * m, dir_rva + static_cast<std::uint32_t>(text));
            // The ordinal table holds the index into the function table, without Base added.
            put_u16(dir, ordinal_table + 2 * m, static_cast<std::uint16_t>(named[m]));
            const std::string& name = names[named[m]];
            grow(dir, text + name.size() + 1);
            std::copy(name.begin(), name.end(), dir.begin() + static_cast<std::ptrdiff_t>(text));
            text += name.size() + 1;
        }
    }
    s.data.insert(s.data.end(), dir.begin(), dir.end());
    pe_layout.export_directory_rva = dir_rva;
    // The size spans the tables and texts too. A function RVA inside this range would be read as a
    // forwarder string, not as code.
    pe_layout.export_directory_size = static_cast<std::uint32_t>(dir.size());
    return dir_rva;
}

std::uint32_t add_imports(PeLayout& pe_layout, std::size_t section_index, const std::string& dll,
                          const std::vector<std::string>& names) {
    SectionLayout& s = pe_layout.sections.at(section_index);
    while (s.data.size() % 8 != 0) {
        s.data.push_back(0);
    }
    const std::size_t width = pe_layout.pe32plus ? 8 : 4;
    // One extra zero entry ends each of the two tables.
    const std::size_t table_size = (names.size() + 1) * width;
    // Two descriptors (the second one of zeros), the lookup table, the address table, then the texts.
    const std::size_t at = s.data.size();
    const std::size_t lookup = at + 40;
    const std::size_t slots = lookup + table_size;
    std::size_t text = slots + table_size;
    grow(s.data, text);
    const auto rva_of = [&](std::size_t offset) { return s.virtual_address + static_cast<std::uint32_t>(offset); };
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::uint64_t entry = 0;
        // "#7" becomes 0x80000007 in PE32; in PE32+ the flag is bit 63 instead. std::stoul throws
        // when no number follows the "#".
        if (!names[k].empty() && names[k][0] == '#') {
            entry = std::stoul(names[k].substr(1)) | (pe_layout.pe32plus ? std::uint64_t{1} << 63 : 0x80000000u);
        } else {
            // The entry points at a 2-byte hint, left zero, followed by the name and its
            // terminator.
            entry = rva_of(text);
            grow(s.data, text + 2 + names[k].size() + 1);
            std::copy(names[k].begin(), names[k].end(), s.data.begin() + static_cast<std::ptrdiff_t>(text + 2));
            text = s.data.size();
        }
        // Both tables start with the same entries; a loader replaces those in the address table
        // with the resolved addresses.
        for (const std::size_t table : {lookup, slots}) {
            put_u32(s.data, table + k * width, static_cast<std::uint32_t>(entry));
            if (width == 8) {
                put_u32(s.data, table + k * width + 4, static_cast<std::uint32_t>(entry >> 32));
            }
        }
    }
    const std::uint32_t dll_rva = rva_of(s.data.size());
    s.data.insert(s.data.end(), dll.begin(), dll.end());
    s.data.push_back(0);
    put_u32(s.data, at + 0, rva_of(lookup));
    put_u32(s.data, at + 12, dll_rva);
    put_u32(s.data, at + 16, rva_of(slots));
    pe_layout.import_directory_rva = rva_of(at);
    pe_layout.import_directory_size = 40;
    return rva_of(slots);
}

std::string temp_dir() {
    // Initialised once, so every call in the process gets the same path. The random parts keep
    // test programs running at the same time out of each other's folders.
    static const std::filesystem::path dir = [] {
        std::random_device random;
        auto path = std::filesystem::temp_directory_path() /
                    ("varbek-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir.string();
}

namespace {

// The first section-aligned RVA past every section.
std::uint32_t next_free_rva(const PeLayout& pe_layout) {
    std::uint32_t rva = pe_layout.section_alignment;
    for (const SectionLayout& s : pe_layout.sections) {
        const std::uint32_t size = s.virtual_size != 0 ? s.virtual_size : static_cast<std::uint32_t>(s.data.size());
        // An empty section counts as one byte and so still takes up an aligned unit; otherwise the
        // next section could get the same RVA.
        rva = std::max(rva, align_up(s.virtual_address + std::max(size, 1u), pe_layout.section_alignment));
    }
    return rva;
}

}  // namespace

std::uint32_t add_exception_directory(PeLayout& pe_layout, const std::vector<RuntimeFunction>& entries) {
    SectionLayout xdata;
    xdata.name = ".xdata";
    xdata.virtual_address = next_free_rva(pe_layout);
    xdata.characteristics = 0x40000040;  // initialised data, read
    xdata.data = {0x01, 0x00, 0x00, 0x00,   // version 1, no flags
                  0x21, 0x00, 0x00, 0x00};  // version 1, UNW_FLAG_CHAININFO
    // Must be added before the next call of next_free_rva, or .pdata would get the same address.
    // With only a small .text at 0x1000, .xdata lands at 0x2000 and .pdata at 0x3000.
    pe_layout.sections.push_back(xdata);
    SectionLayout pdata;
    pdata.name = ".pdata";
    pdata.virtual_address = next_free_rva(pe_layout);
    pdata.characteristics = 0x40000040;
    for (const RuntimeFunction& e : entries) {
        // Values are appended unchanged and in the given order, so the caller must already have
        // put the right RVAs in unwind.
        for (const std::uint32_t v : {e.begin, e.end, e.unwind}) {
            put_u32(pdata.data, pdata.data.size(), v);
        }
    }
    pe_layout.exception_directory_rva = pdata.virtual_address;
    pe_layout.exception_directory_size = static_cast<std::uint32_t>(entries.size() * 12);
    pe_layout.sections.push_back(pdata);
    return xdata.virtual_address;
}

std::uint32_t add_relocations(PeLayout& pe_layout, const std::vector<std::uint32_t>& site_rvas, bool wide) {
    const std::uint32_t rva = next_free_rva(pe_layout);
    SectionLayout reloc;
    reloc.name = ".reloc";
    reloc.virtual_address = rva;
    reloc.characteristics = 0x42000040;  // initialised data, discardable, read
    std::vector<std::uint32_t> sites = site_rvas;
    // Sorting brings the sites of a page together, which yields a single block per page whatever
    // order the caller used.
    std::sort(sites.begin(), sites.end());
    for (std::size_t i = 0; i < sites.size();) {
        const std::uint32_t page = sites[i] & ~0xFFFu;
        const std::size_t block = reloc.data.size();
        put_u32(reloc.data, block, page);
        std::size_t at = block + 8;
        // The inner loop advances i for the outer one. Each entry holds the type in its top 4 bits
        // and the page offset below: sites 0x1010 and 0x1024 become 0x3010 and 0x3024 in a block
        // of 12 bytes, header included.
        for (; i < sites.size() && (sites[i] & ~0xFFFu) == page; ++i, at += 2) {
            put_u16(reloc.data, at, static_cast<std::uint16_t>(((wide ? 10u : 3u) << 12) | (sites[i] & 0xFFFu)));
        }
        put_u32(reloc.data, block + 4, static_cast<std::uint32_t>(at - block));
    }
    pe_layout.relocation_directory_rva = rva;
    pe_layout.relocation_directory_size = static_cast<std::uint32_t>(reloc.data.size());
    pe_layout.sections.push_back(reloc);
    return rva;
}

std::string write_temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The folder is made again after remove_temp_files() so that later tests can still write.
    std::filesystem::create_directories(temp_dir());
    const std::filesystem::path path = std::filesystem::path(temp_dir()) / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both steps.
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

void remove_temp_files() {
    // Takes the error instead of letting remove_all throw, so a file that cannot be deleted does
    // not fail the run.
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir(), ignored);
}

}  // namespace varbek::test

// The PE/COFF header layout and every read of it: field offsets, little-endian reads, the one range
// check, the headers parsed once per view, and address conversion through an index of the section
// table. Header-only, so that the program's own header checks and map-file section tables use the
// same rules as the engine without linking it.
//
// A damaged image is treated as follows:
// - the NT headers (signature, file header and the optional header up to the export directory
//   entry) must lie wholly inside the file, else the file is not a PE image;
// - section headers are used only while they lie wholly inside the file: a table that runs off the
//   end is cut there, whatever NumberOfSections says;
// - addresses and offsets derived from header values are checked against the file size by whoever
//   reads at them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace varbek::pe {

// Little-endian reads at an offset the caller has checked.
inline std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// True when [offset, offset + length) lies inside `size` bytes. Compared by subtraction, so no sum
// of header values can wrap round to a small number.
inline bool range_in(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// DOS header.
inline constexpr std::uint16_t kDosMagic = 0x5A4D;  // "MZ"
inline constexpr std::uint32_t kLfanew = 0x3C;

// NT headers, from the signature.
inline constexpr std::uint16_t kSignature = 0x4550;  // "PE"; the engine compares only these two bytes
inline constexpr std::uint32_t kNumberOfSections = 6;
inline constexpr std::uint32_t kSizeOfOptionalHeader = 20;
inline constexpr std::uint32_t kOptionalHeader = 24;

// Optional header, from its start: the fields both kinds share.
inline constexpr std::uint32_t kMagic = 0;
inline constexpr std::uint32_t kAddressOfEntryPoint = 16;
inline constexpr std::uint32_t kSectionAlignment = 32;
inline constexpr std::uint32_t kFileAlignment = 36;

// Data directory entries: an RVA and a size.
inline constexpr std::uint32_t kDataDirectorySize = 8;
inline constexpr std::uint32_t kExportDirectoryEntry = 0;
inline constexpr std::uint32_t kImportDirectoryEntry = 1;
inline constexpr std::uint32_t kExceptionDirectoryEntry = 3;
inline constexpr std::uint32_t kBaseRelocationDirectoryEntry = 5;

// The parts of the optional header that differ between image kinds.
struct OptionalHeaderLayout {
    std::uint16_t magic;
    std::uint32_t image_base;            // offset of ImageBase
    std::uint32_t image_base_width;      // its width in bytes
    std::uint32_t number_of_rva_and_sizes;
    std::uint32_t data_directories;      // offset of DataDirectory[0]
    std::uint32_t standard_size;         // size with 16 data directories
};

inline constexpr OptionalHeaderLayout kPe32Layout{0x10B, 28, 4, 92, 96, 224};
inline constexpr OptionalHeaderLayout kPe32PlusLayout{0x20B, 24, 8, 108, 112, 240};

enum class ImageKind : std::uint8_t {
    kNone,   // not a PE image
    kOther,  // "MZ" and "PE", but an optional header of no known kind, or one cut short
    kPe32,
    kPe32Plus,
};

// The layout of a kind, or null for kNone and kOther.
inline const OptionalHeaderLayout* layout_of(ImageKind kind) {
    switch (kind) {
    case ImageKind::kPe32: return &kPe32Layout;
    case ImageKind::kPe32Plus: return &kPe32PlusLayout;
    default: return nullptr;
    }
}

// Section header.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSectionVirtualSize = 8;
inline constexpr std::uint32_t kSectionVirtualAddress = 12;
inline constexpr std::uint32_t kSectionSizeOfRawData = 16;
inline constexpr std::uint32_t kSectionPointerToRawData = 20;
inline constexpr std::uint32_t kSectionCharacteristics = 36;
// IMAGE_SCN_CNT_CODE and IMAGE_SCN_MEM_EXECUTE: either makes a section hold code.
inline constexpr std::uint32_t kSectionHoldsCode = 0x00000020;
inline constexpr std::uint32_t kSectionExecutable = 0x20000000;
inline constexpr std::uint32_t kSectionDiscardable = 0x02000000;

// Base relocation blocks: page RVA, block size, then 16-bit entries of type (high 4 bits) and
// offset in the page (low 12 bits).
inline constexpr std::uint32_t kRelocationBlockHeader = 8;
inline constexpr unsigned kRelocationHighLow = 3;  // a 32-bit absolute address
inline constexpr unsigned kRelocationDir64 = 10;   // a 64-bit absolute address

// x64 exception directory: RUNTIME_FUNCTION entries and the UNWIND_INFO they point at.
inline constexpr std::uint32_t kRuntimeFunctionSize = 12;
inline constexpr std::uint32_t kRuntimeFunctionBegin = 0;
inline constexpr std::uint32_t kRuntimeFunctionEnd = 4;
inline constexpr std::uint32_t kRuntimeFunctionUnwindData = 8;
// UnwindData with bit 0 set points at another RUNTIME_FUNCTION entry, not at an UNWIND_INFO.
inline constexpr std::uint32_t kUnwindDataIndirect = 1;
// UNWIND_INFO byte 0: version in bits 0-2, flags in bits 3-7.
inline constexpr unsigned kUnwindFlagsShift = 3;
inline constexpr unsigned kUnwindFlagChainInfo = 4;

// Import directory: descriptors up to one of zeros, each naming a DLL and its import address table
// (the slots the loader fills), read through the lookup table when it has one. An entry of a table
// is 0 at its end, has its top bit set for an import by ordinal, and is otherwise the RVA of a hint
// (2 bytes) and a name.
inline constexpr std::uint32_t kImportDescriptorSize = 20;
inline constexpr std::uint32_t kImportLookupTable = 0;
inline constexpr std::uint32_t kImportDllName = 12;
inline constexpr std::uint32_t kImportAddressTable = 16;
inline constexpr std::uint32_t kImportHintSize = 2;
// Names are read up to this many bytes.
inline constexpr std::uint32_t kMostImportNameBytes = 512;

// Export directory.
inline constexpr std::uint32_t kExportDirectorySize = 40;
inline constexpr std::uint32_t kExportNumberOfFunctions = 20;
inline constexpr std::uint32_t kExportNumberOfNames = 24;
inline constexpr std::uint32_t kExportAddressOfFunctions = 28;
inline constexpr std::uint32_t kExportAddressOfNames = 32;
inline constexpr std::uint32_t kExportAddressOfNameOrdinals = 36;
// A name leads to one of at most 65,536 functions (its index is 16 bits); beyond four names for each
// of those, a name table is read no further.
inline constexpr std::uint32_t kMostExportNames = 4 * 65536;

// The NT headers of a kind reach at least to the end of the export directory's RVA; those of a PE
// image of any kind at least as far as a PE32 image's.
inline constexpr std::uint32_t nt_headers_needed(const OptionalHeaderLayout& layout) {
    return kOptionalHeader + layout.data_directories + kExportDirectoryEntry * kDataDirectorySize + 4;
}
inline constexpr std::uint32_t kNtHeadersNeeded = nt_headers_needed(kPe32Layout);

// The whole four-byte signature "PE\0\0", as the program's quick header checks compare it.
inline bool has_full_signature(const std::uint8_t* p) {
    return read_u32(p) == 0x00004550u;
}

// Offset of the NT headers, or 0 when the bytes are not a PE image: no "MZ", e_lfanew outside them,
// no "PE", or NT headers cut short.
inline std::uint32_t nt_headers_offset(const std::uint8_t* bytes, std::uint64_t size) {
    if (bytes == nullptr || !range_in(size, 0, kLfanew + 4) || read_u16(bytes) != kDosMagic) {
        return 0;
    }
    const std::uint32_t nt = read_u32(bytes + kLfanew);
    if (nt == 0 || !range_in(size, nt, kNtHeadersNeeded) || read_u16(bytes + nt) != kSignature) {
        return 0;
    }
    return nt;
}

// The image kind by the optional header's magic; a PE32+ image whose longer NT headers are cut
// short is of no known kind.
inline ImageKind image_kind(const std::uint8_t* bytes, std::uint64_t size) {
    const std::uint32_t nt = nt_headers_offset(bytes, size);
    if (nt == 0) {
        return ImageKind::kNone;
    }
    const std::uint16_t magic = read_u16(bytes + nt + kOptionalHeader + kMagic);
    if (magic == kPe32Layout.magic) {
        return ImageKind::kPe32;
    }
    if (magic == kPe32PlusLayout.magic && range_in(size, nt, nt_headers_needed(kPe32PlusLayout))) {
        return ImageKind::kPe32Plus;
    }
    return ImageKind::kOther;
}

// One section header's fields that address conversion uses.
struct Section {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_pointer;
};

// The headers of one view, parsed once.
struct Headers {
    const std::uint8_t* view = nullptr;
    std::uint64_t size = 0;
    std::uint32_t nt = 0;  // 0: not a PE image, and everything below is 0
    ImageKind kind = ImageKind::kNone;
    std::uint32_t section_table = 0;   // file offset of section header 0
    std::uint32_t declared_sections = 0;
    std::uint32_t usable_sections = 0;  // those wholly inside the file
    std::uint32_t file_alignment = 0;
    std::uint32_t entry_point = 0;  // AddressOfEntryPoint
    std::uint32_t optional_header_size = 0;  // SizeOfOptionalHeader

    bool is_pe() const { return nt != 0; }

    // Address of section header `index` when its 40 bytes lie in the file, else null. The index
    // need not be below NumberOfSections.
    const std::uint8_t* section_header(std::uint32_t index) const {
        if (nt == 0) {
            return nullptr;
        }
        const std::uint64_t offset = std::uint64_t{section_table} + std::uint64_t{kSectionHeaderSize} * index;
        return range_in(size, offset, kSectionHeaderSize) ? view + offset : nullptr;
    }

    Section section(std::uint32_t index) const {
        const std::uint8_t* header = view + section_table + std::uint64_t{kSectionHeaderSize} * index;
        return Section{read_u32(header + kSectionVirtualAddress), read_u32(header + kSectionSizeOfRawData),
                       read_u32(header + kSectionPointerToRawData)};
    }

    // Data directory entry `entry`: its RVA and size, both 0 when its place is not in the file.
    // NumberOfRvaAndSizes is not consulted. An optional header of no known kind is read at the PE32
    // positions.
    struct Directory {
        std::uint32_t rva = 0;
        std::uint32_t size = 0;
        // Whether `x` lies in [rva, rva + size).
        bool holds(std::uint32_t x) const { return rva <= x && x - rva < size; }
    };
    Directory directory(std::uint32_t entry) const {
        if (nt == 0) {
            return {};
        }
        const OptionalHeaderLayout* layout = kind == ImageKind::kOther ? &kPe32Layout : layout_of(kind);
        const std::uint64_t offset =
            std::uint64_t{nt} + kOptionalHeader + layout->data_directories + std::uint64_t{entry} * kDataDirectorySize;
        if (!range_in(size, offset, kDataDirectorySize)) {
            return range_in(size, offset, 4) ? Directory{read_u32(view + offset), 0} : Directory{};
        }
        return Directory{read_u32(view + offset), read_u32(view + offset + 4)};
    }

    // Whether the optional header holds data directory entry `entry`: NumberOfRvaAndSizes counts
    // it, SizeOfOptionalHeader covers it, and its 8 bytes lie in the file.
    bool holds_directory(std::uint32_t entry) const {
        const OptionalHeaderLayout* layout = layout_of(kind);
        if (layout == nullptr) {
            return false;
        }
        const std::uint64_t end = std::uint64_t{layout->data_directories} + (std::uint64_t{entry} + 1) * kDataDirectorySize;
        const std::uint64_t field = std::uint64_t{nt} + kOptionalHeader + layout->number_of_rva_and_sizes;
        return range_in(size, field, 4) && read_u32(view + field) > entry && end <= optional_header_size &&
               range_in(size, std::uint64_t{nt} + kOptionalHeader, end);
    }
};

inline Headers parse_headers(const std::uint8_t* view, std::uint64_t size) {
    Headers headers;
    headers.view = view;
    headers.size = size;
    const std::uint32_t nt = nt_headers_offset(view, size);
    if (nt == 0) {
        return headers;
    }
    headers.nt = nt;
    headers.kind = image_kind(view, size);
    const std::uint8_t* optional = view + nt + kOptionalHeader;
    headers.section_table = nt + kOptionalHeader + read_u16(view + nt + kSizeOfOptionalHeader);
    headers.declared_sections = read_u16(view + nt + kNumberOfSections);
    headers.file_alignment = read_u32(optional + kFileAlignment);
    headers.entry_point = read_u32(optional + kAddressOfEntryPoint);
    headers.optional_header_size = read_u16(view + nt + kSizeOfOptionalHeader);
    const std::uint64_t table = headers.section_table;
    const std::uint64_t room = table <= size ? (size - table) / kSectionHeaderSize : 0;
    headers.usable_sections = static_cast<std::uint32_t>(std::min<std::uint64_t>(headers.declared_sections, room));
    return headers;
}

// Address conversion by walking the section table in table order: the first section with
// start <= x < start + SizeOfRawData decides, VirtualSize plays no part. This is the definition;
// SectionIndex gives the same answers with a cost that does not grow with the section count.
class SectionWalk {
public:
    explicit SectionWalk(const Headers& headers) : headers_(headers) {}

    // If no section holds the RVA, the offset is the same number. Raw data placed below
    // FileAlignment is taken to start at offset 0.
    std::uint32_t to_offset(std::uint32_t rva) const {
        for (std::uint32_t i = 0; i < headers_.usable_sections; ++i) {
            const Section s = headers_.section(i);
            if (s.virtual_address <= rva && rva - s.virtual_address < s.raw_size) {
                return s.raw_pointer < headers_.file_alignment ? rva - s.virtual_address
                                                               : s.raw_pointer + (rva - s.virtual_address);
            }
        }
        return rva;
    }

    // This direction has no FileAlignment rule, so the two are not inverse for such a section.
    std::uint32_t to_rva(std::uint32_t offset) const {
        for (std::uint32_t i = 0; i < headers_.usable_sections; ++i) {
            const Section s = headers_.section(i);
            if (s.raw_pointer <= offset && offset - s.raw_pointer < s.raw_size) {
                return offset - s.raw_pointer + s.virtual_address;
            }
        }
        return offset;
    }

private:
    const Headers& headers_;
};

// The two address spaces cut at every section boundary; each piece is labelled with the
// lowest-index section covering it, so a lookup is one binary search whatever the section count,
// and overlapping sections still answer as the walk in table order does.
class SectionIndex {
public:
    // May throw std::bad_alloc; the engine's exports catch it.
    explicit SectionIndex(const Headers& headers) : file_alignment_(headers.file_alignment) {
        sections_.reserve(headers.usable_sections);
        for (std::uint32_t i = 0; i < headers.usable_sections; ++i) {
            sections_.push_back(headers.section(i));
        }
        by_rva_ = build(sections_, [](const Section& s) { return s.virtual_address; });
        by_offset_ = build(sections_, [](const Section& s) { return s.raw_pointer; });
    }

    std::uint32_t to_offset(std::uint32_t rva) const {
        const std::uint32_t i = lookup(by_rva_, rva);
        if (i == kNoSection) {
            return rva;
        }
        const Section& s = sections_[i];
        return s.raw_pointer < file_alignment_ ? rva - s.virtual_address : s.raw_pointer + (rva - s.virtual_address);
    }

    std::uint32_t to_rva(std::uint32_t offset) const {
        const std::uint32_t i = lookup(by_offset_, offset);
        if (i == kNoSection) {
            return offset;
        }
        const Section& s = sections_[i];
        return offset - s.raw_pointer + s.virtual_address;
    }

private:
    static constexpr std::uint32_t kNoSection = 0xFFFFFFFFu;

    // From `start` up to the next piece's start (or 2^32), addresses belong to `section`.
    struct Piece {
        std::uint64_t start;
        std::uint32_t section;
    };

    template <typename StartOf>
    static std::vector<Piece> build(const std::vector<Section>& sections, StartOf start_of) {
        // Each non-empty section covers [start, start + SizeOfRawData), cut at 2^32.
        struct Event {
            std::uint64_t at;
            std::uint32_t section;
            bool opens;
        };
        std::vector<Event> events;
        events.reserve(sections.size() * 2);
        for (std::uint32_t i = 0; i < sections.size(); ++i) {
            if (sections[i].raw_size == 0) {
                continue;
            }
            const std::uint64_t start = start_of(sections[i]);
            const std::uint64_t end = std::min<std::uint64_t>(start + sections[i].raw_size, std::uint64_t{1} << 32);
            events.push_back(Event{start, i, true});
            events.push_back(Event{end, i, false});
        }
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
        // The sections open at the current position, lowest index first (a min-heap; closed ones
        // are dropped when they reach the top).
        std::vector<std::uint32_t> open;
        std::vector<bool> closed(sections.size(), false);
        const auto later = [](std::uint32_t a, std::uint32_t b) { return a > b; };
        std::vector<Piece> pieces;
        pieces.push_back(Piece{0, kNoSection});
        for (std::size_t k = 0; k < events.size();) {
            const std::uint64_t at = events[k].at;
            for (; k < events.size() && events[k].at == at; ++k) {
                if (events[k].opens) {
                    open.push_back(events[k].section);
                    std::push_heap(open.begin(), open.end(), later);
                } else {
                    closed[events[k].section] = true;
                }
            }
            while (!open.empty() && closed[open.front()]) {
                std::pop_heap(open.begin(), open.end(), later);
                open.pop_back();
            }
            const std::uint32_t owner = open.empty() ? kNoSection : open.front();
            if (pieces.back().start == at) {
                pieces.back().section = owner;
            } else if (pieces.back().section != owner) {
                pieces.push_back(Piece{at, owner});
            }
        }
        return pieces;
    }

    static std::uint32_t lookup(const std::vector<Piece>& pieces, std::uint32_t x) {
        // The last piece starting at or before x; the first piece starts at 0.
        const auto after = std::upper_bound(pieces.begin(), pieces.end(), std::uint64_t{x},
                                            [](std::uint64_t value, const Piece& p) { return value < p.start; });
        return std::prev(after)->section;
    }

    std::vector<Section> sections_;
    std::vector<Piece> by_rva_;
    std::vector<Piece> by_offset_;
    std::uint32_t file_alignment_;
};

// PointerToRawData of section header 0 of a PE32 or PE32+ image, or 0. The header is read even when
// NumberOfSections is 0.
inline std::uint32_t first_section_raw_offset(const Headers& headers) {
    const bool known = headers.kind == ImageKind::kPe32 || headers.kind == ImageKind::kPe32Plus;
    const std::uint8_t* header = known ? headers.section_header(0) : nullptr;
    return header == nullptr ? 0 : read_u32(header + kSectionPointerToRawData);
}

// File offset of the entry point, or false when it lies outside the file.
template <typename Sections>
bool entry_point_offset(const Headers& headers, const Sections& sections, std::uint32_t& offset) {
    if (!headers.is_pe()) {
        return false;
    }
    offset = sections.to_offset(headers.entry_point);
    return offset < headers.size;
}

// File offset of the 40-byte export directory, or false when the image has none or it does not lie
// wholly in the file.
template <typename Sections>
bool export_directory_offset(const Headers& headers, const Sections& sections, std::uint32_t& offset) {
    const std::uint32_t rva = headers.directory(kExportDirectoryEntry).rva;
    if (rva == 0) {
        return false;
    }
    offset = sections.to_offset(rva);
    return range_in(headers.size, offset, kExportDirectorySize);
}

// Calls `take(rva, end)` with the BeginAddress and EndAddress of every RUNTIME_FUNCTION entry of a
// PE32+ image's exception directory that starts a function, in table order. An entry whose
// UnwindData points at another entry (bit 0 set), or whose UNWIND_INFO carries UNW_FLAG_CHAININFO,
// is a fragment of a function that starts elsewhere; an entry of zeros names nothing. The directory
// is read only where the optional header holds it, and its entries
// only as far as the file holds them; an UNWIND_INFO outside the file makes its entry no start.
template <typename Sections, typename Take>
void exception_function_starts(const Headers& headers, const Sections& sections, Take take) {
    if (headers.kind != ImageKind::kPe32Plus || !headers.holds_directory(kExceptionDirectoryEntry)) {
        return;
    }
    const Headers::Directory directory = headers.directory(kExceptionDirectoryEntry);
    if (directory.rva == 0 || directory.size < kRuntimeFunctionSize) {
        return;
    }
    const std::uint64_t first = sections.to_offset(directory.rva);
    const std::uint64_t count = directory.size / kRuntimeFunctionSize;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t entry = first + k * kRuntimeFunctionSize;
        if (!range_in(headers.size, entry, kRuntimeFunctionSize)) {
            break;
        }
        const std::uint32_t begin = read_u32(headers.view + entry + kRuntimeFunctionBegin);
        const std::uint32_t unwind = read_u32(headers.view + entry + kRuntimeFunctionUnwindData);
        // Zero words (padding, or a table longer than its entries) name nothing.
        if (begin == 0 || unwind == 0 || (unwind & kUnwindDataIndirect) != 0) {
            continue;
        }
        const std::uint32_t info = sections.to_offset(unwind);
        if (!range_in(headers.size, info, 1) ||
            ((headers.view[info] >> kUnwindFlagsShift) & kUnwindFlagChainInfo) != 0) {
            continue;
        }
        take(begin, read_u32(headers.view + entry + kRuntimeFunctionEnd));
    }
}

// ImageBase, 0 when the optional header is not of a known kind or not in the file.
inline std::uint64_t image_base(const Headers& headers) {
    const OptionalHeaderLayout* layout = layout_of(headers.kind);
    if (layout == nullptr) {
        return 0;
    }
    const std::uint64_t offset = std::uint64_t{headers.nt} + kOptionalHeader + layout->image_base;
    if (!range_in(headers.size, offset, layout->image_base_width)) {
        return 0;
    }
    const std::uint8_t* p = headers.view + offset;
    return layout->image_base_width == 8 ? read_u32(p) | (std::uint64_t{read_u32(p + 4)} << 32) : read_u32(p);
}

// The end RVA of the last section a running module keeps (not IMAGE_SCN_MEM_DISCARDABLE): the
// range code can address, the same whether or not debugging sections were stripped.
inline std::uint32_t addressed_extent(const Headers& headers) {
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < headers.usable_sections; ++i) {
        const std::uint8_t* header = headers.section_header(i);
        if ((read_u32(header + kSectionCharacteristics) & kSectionDiscardable) != 0) {
            continue;
        }
        const std::uint32_t size = std::max(read_u32(header + kSectionVirtualSize), read_u32(header + kSectionSizeOfRawData));
        end = std::max(end, std::uint64_t{read_u32(header + kSectionVirtualAddress)} + size);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
}

// Whether section `index` (one of the usable ones) holds code by its characteristics.
inline bool section_holds_code(const Headers& headers, std::uint32_t index) {
    const std::uint8_t* header = headers.section_header(index);
    return header != nullptr &&
           (read_u32(header + kSectionCharacteristics) & (kSectionHoldsCode | kSectionExecutable)) != 0;
}

// Calls `take(site_rva, type)` for every entry of the base relocation table of type HIGHLOW or DIR64,
// in table order. The table is read only where the optional header holds it and as far as the file
// holds its blocks; a block whose size is below its header or beyond the table ends the walk.
template <typename Sections, typename Take>
void base_relocation_sites(const Headers& headers, const Sections& sections, Take take) {
    if (!headers.holds_directory(kBaseRelocationDirectoryEntry)) {
        return;
    }
    const Headers::Directory directory = headers.directory(kBaseRelocationDirectoryEntry);
    if (directory.rva == 0 || directory.size < kRelocationBlockHeader) {
        return;
    }
    const std::uint64_t first = sections.to_offset(directory.rva);
    std::uint64_t done = 0;
    while (done + kRelocationBlockHeader <= directory.size) {
        const std::uint64_t block = first + done;
        if (!range_in(headers.size, block, kRelocationBlockHeader)) {
            return;
        }
        const std::uint32_t page = read_u32(headers.view + block);
        const std::uint32_t length = read_u32(headers.view + block + 4);
        if (length < kRelocationBlockHeader || done + length > directory.size ||
            !range_in(headers.size, block, length)) {
            return;
        }
        for (std::uint32_t k = kRelocationBlockHeader; k + 2 <= length; k += 2) {
            const std::uint16_t entry = read_u16(headers.view + block + k);
            const unsigned type = entry >> 12;
            if (type == kRelocationHighLow || type == kRelocationDir64) {
                take(page + (entry & 0x0FFFu), type);
            }
        }
        done += length;
    }
}

// The NUL-terminated text at file offset `offset`, cut where the file or kMostImportNameBytes ends;
// empty outside the file.
inline std::string_view text_at(const Headers& headers, std::uint64_t offset) {
    if (offset >= headers.size) {
        return {};
    }
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(headers.size - offset, kMostImportNameBytes));
    const auto* p = reinterpret_cast<const char*>(headers.view + offset);
    const void* end = std::memchr(p, 0, room);
    return {p, end == nullptr ? room : static_cast<std::size_t>(static_cast<const char*>(end) - p)};
}

// Calls `take(slot_rva, dll, name, ordinal)` for every slot of the import address tables: `name` is
// empty for an import by ordinal. Descriptors and entries are read only as far as the file holds
// them, and all tables together at most one entry per four bytes of the file, however often
// descriptors name the same table.
template <typename Sections, typename Take>
void import_slots(const Headers& headers, const Sections& sections, Take take) {
    const OptionalHeaderLayout* layout = layout_of(headers.kind);
    if (layout == nullptr || !headers.holds_directory(kImportDirectoryEntry)) {
        return;
    }
    const Headers::Directory directory = headers.directory(kImportDirectoryEntry);
    if (directory.rva == 0) {
        return;
    }
    const std::uint32_t width = headers.kind == ImageKind::kPe32Plus ? 8 : 4;
    std::uint64_t budget = headers.size / 4;
    for (std::uint64_t descriptor = sections.to_offset(directory.rva);
         range_in(headers.size, descriptor, kImportDescriptorSize); descriptor += kImportDescriptorSize) {
        const std::uint8_t* d = headers.view + descriptor;
        const std::uint32_t lookup_rva = read_u32(d + kImportLookupTable);
        const std::uint32_t slots_rva = read_u32(d + kImportAddressTable);
        if (slots_rva == 0 && lookup_rva == 0) {
            return;
        }
        const std::string_view dll = text_at(headers, sections.to_offset(read_u32(d + kImportDllName)));
        const std::uint64_t table = sections.to_offset(lookup_rva != 0 ? lookup_rva : slots_rva);
        for (std::uint64_t k = 0;; ++k) {
            if (budget == 0) {
                return;
            }
            --budget;
            const std::uint64_t entry = table + k * width;
            if (!range_in(headers.size, entry, width)) {
                break;
            }
            const std::uint32_t low = read_u32(headers.view + entry);
            const std::uint32_t high = width == 8 ? read_u32(headers.view + entry + 4) : 0;
            if (low == 0 && high == 0) {
                break;
            }
            const bool by_ordinal = ((width == 8 ? high : low) & 0x80000000u) != 0;
            const std::uint64_t slot = std::uint64_t{slots_rva} + k * width;
            if (slot > 0xFFFFFFFFu) {
                break;
            }
            if (by_ordinal) {
                take(static_cast<std::uint32_t>(slot), dll, std::string_view{}, low & 0xFFFFu);
            } else {
                const std::uint64_t hint = sections.to_offset(low & 0x7FFFFFFFu);
                take(static_cast<std::uint32_t>(slot), dll, text_at(headers, hint + kImportHintSize), 0u);
            }
        }
    }
}

// Calls `take(rva, name)` for every named export, in the order of the name table: `rva` is the
// entry of the export address table that the name's ordinal index selects (a forwarder's too), and
// `name` is read as import_slots reads names. A name whose index lies past the address table is
// skipped; the tables are read only as far as the file holds them, and at most kMostExportNames
// names.
template <typename Sections, typename Take>
void export_names(const Headers& headers, const Sections& sections, Take take) {
    std::uint32_t directory = 0;
    if (!export_directory_offset(headers, sections, directory)) {
        return;
    }
    const std::uint8_t* d = headers.view + directory;
    const std::uint32_t functions = read_u32(d + kExportNumberOfFunctions);
    const std::uint32_t count = std::min(read_u32(d + kExportNumberOfNames), kMostExportNames);
    const std::uint64_t addresses = sections.to_offset(read_u32(d + kExportAddressOfFunctions));
    const std::uint64_t names = sections.to_offset(read_u32(d + kExportAddressOfNames));
    const std::uint64_t ordinals = sections.to_offset(read_u32(d + kExportAddressOfNameOrdinals));
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!range_in(headers.size, names + 4 * k, 4) || !range_in(headers.size, ordinals + 2 * k, 2)) {
            return;
        }
        const std::uint32_t index = read_u16(headers.view + ordinals + 2 * k);
        if (index >= functions || !range_in(headers.size, addresses + std::uint64_t{4} * index, 4)) {
            continue;
        }
        const std::uint32_t rva = read_u32(headers.view + addresses + std::uint64_t{4} * index);
        take(rva, text_at(headers, sections.to_offset(read_u32(headers.view + names + 4 * k))));
    }
}

}  // namespace varbek::pe

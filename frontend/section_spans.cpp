#include "section_spans.h"

#include <cstdio>
#include <cstring>

#include "pe_format.h"
#include "user_files.h"

namespace {

namespace pe = varbek::pe;

// Signature, file header and an optional header of its kind's standard size (248 bytes for PE32, 264
// for PE32+), then 25 section headers; SizeOfOptionalHeader is not consulted. An optional header that
// is not PE32+ is taken as PE32.
constexpr std::uint32_t SectionTableAfterLfanew(const pe::OptionalHeaderLayout& layout) {
    return pe::kOptionalHeader + layout.standard_size;
}
constexpr std::uint32_t HeadersAfterLfanew(const pe::OptionalHeaderLayout& layout) {
    return SectionTableAfterLfanew(layout) + kSectionSpanCount * pe::kSectionHeaderSize;
}
constexpr std::size_t kMinimumHeaderBytes = 512;

}  // namespace

bool LoadSectionSpansFromBytes(const std::uint8_t* bytes, std::size_t count, SectionSpanTable& table) {
    if (bytes == nullptr || count < kMinimumHeaderBytes || pe::read_u16(bytes) != pe::kDosMagic) {
        return false;
    }
    const std::uint32_t lfanew = pe::read_u32(bytes + pe::kLfanew);
    if (!pe::range_in(count, lfanew, HeadersAfterLfanew(pe::kPe32Layout))) {
        return false;
    }
    const std::uint8_t* nt = bytes + lfanew;
    if (!pe::has_full_signature(nt)) {
        return false;
    }
    const bool plus = pe::image_kind(bytes, count) == pe::ImageKind::kPe32Plus;
    const pe::OptionalHeaderLayout& layout = plus ? pe::kPe32PlusLayout : pe::kPe32Layout;
    if (!pe::range_in(count, lfanew, HeadersAfterLfanew(layout))) {
        return false;
    }
    std::memset(&table, 0, sizeof table);
    const std::uint16_t declared = pe::read_u16(nt + pe::kNumberOfSections);
    const unsigned sections = declared < kSectionSpanCount ? declared : kSectionSpanCount;
    const std::uint32_t align = pe::read_u32(nt + pe::kOptionalHeader + pe::kSectionAlignment);
    for (unsigned i = 0; i < sections; ++i) {
        const std::uint8_t* header = nt + SectionTableAfterLfanew(layout) + i * pe::kSectionHeaderSize;
        const std::uint32_t virtualSize = pe::read_u32(header + pe::kSectionVirtualSize);
        const std::uint32_t rawSize = pe::read_u32(header + pe::kSectionSizeOfRawData);
        const std::uint32_t size = virtualSize > rawSize ? virtualSize : rawSize;
        std::uint64_t span = size;
        // Rounding to a multiple of 0 means nothing, so such a module keeps its sizes as they are.
        if (align != 0 && size % align != 0) {
            span = (static_cast<std::uint64_t>(size) / align + 1) * align;
        }
        table.entries[i].VirtualAddress = pe::read_u32(header + pe::kSectionVirtualAddress);
        table.entries[i].Span = span > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(span);
    }
    return true;
}

SectionSpansResult LoadSectionSpansFromFile(const char* path, SectionSpanTable& table) {
    if (path == nullptr || path[0] == '\0') {
        return SectionSpansResult::CantOpen;
    }
    // A FIFO or device named as the module would block the read: only regular files are opened.
    std::FILE* file = nullptr;
    if (OpenRegularFile(path, file) != FileOpenStatus::kOk) {
        return SectionSpansResult::CantOpen;
    }
    std::uint8_t header[kModuleHeaderReadSize];
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return SectionSpansResult::CantOpen;
    }
    return LoadSectionSpansFromBytes(header, got, table) ? SectionSpansResult::Loaded
                                                         : SectionSpansResult::InvalidModule;
}

const char* SectionSpansMessage(SectionSpansResult result) {
    switch (result) {
        case SectionSpansResult::CantOpen:
            return kMessageCantOpenModule;
        case SectionSpansResult::InvalidModule:
            return kMessageInvalidModule;
        case SectionSpansResult::Loaded:
            break;
    }
    return nullptr;
}

bool FindSegmentForRva(const SectionSpanTable& table, std::uint32_t rva, unsigned& segment, std::uint32_t& offset) {
    for (int i = 0; i < kSectionSpanCount; ++i) {
        const SectionSpan& entry = table.entries[i];
        if (entry.VirtualAddress == 0) {
            break;
        }
        // rva - VirtualAddress < Span is the range test without the wrap of VirtualAddress + Span.
        if (rva >= entry.VirtualAddress && rva - entry.VirtualAddress < entry.Span) {
            segment = static_cast<unsigned>(i) + 1;
            offset = rva - entry.VirtualAddress;
            return true;
        }
    }
    return false;
}

/*
 * Turns a PE module's section headers into a table of address ranges and looks up which range
 * holds an RVA. The file loader reads one block from the start of the module and passes it to the
 * byte parser, which checks signatures and bounds before it touches the table. Lookups rely on the
 * parser's zeroing, since an entry with VirtualAddress 0 ends the search.
 */
#include "section_spans.h"

#include <cstdio>
#include <cstring>

namespace {

// Signature, file header and a 224-byte optional header (248 bytes), then 25 section headers.
constexpr std::uint32_t kHeadersAfterLfanew = 248 + kSectionSpanCount * 40;
// Enough bytes to read e_lfanew at 0x3C before the full header bound is checked.
constexpr std::size_t kMinimumHeaderBytes = 512;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool LoadSectionSpansFromBytes(const std::uint8_t* bytes, std::size_t count, SectionSpanTable& table) {
    if (bytes == nullptr || count < kMinimumHeaderBytes || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    // Room for all 25 section headers is required even when the module has fewer, so the loop
    // below needs no bounds check of its own. A block of 4096 bytes allows e_lfanew up to 4096 -
    // 1248 = 2848.
    const std::uint32_t lfanew = U32(bytes + 0x3C);
    // Compared by subtraction, so a huge e_lfanew cannot wrap around the limit.
    if (count < kHeadersAfterLfanew || lfanew > count - kHeadersAfterLfanew) {
        return false;
    }
    const std::uint8_t* nt = bytes + lfanew;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) {
        return false;
    }
    std::memset(&table, 0, sizeof table);
    const unsigned sections = U16(nt + 6) < kSectionSpanCount ? U16(nt + 6) : kSectionSpanCount;
    const std::uint32_t align = U32(nt + 56);
    for (unsigned i = 0; i < sections; ++i) {
        const std::uint8_t* header = nt + 248 + i * 40;
        const std::uint32_t virtualSize = U32(header + 8);
        const std::uint32_t rawSize = U32(header + 16);
        // The larger size counts, so a section whose raw data exceeds its virtual size is covered
        // too.
        const std::uint32_t size = virtualSize > rawSize ? virtualSize : rawSize;
        std::uint64_t span = size;
        // Rounding to a multiple of 0 means nothing, so such a module keeps its sizes as they are.
        if (align != 0 && size % align != 0) {
            // Size 0x1234 with alignment 0x1000 gives (1 + 1) * 0x1000 = 0x2000. The 64-bit
            // product keeps a size near 4 GB from wrapping to 0 before it is capped below.
            span = (static_cast<std::uint64_t>(size) / align + 1) * align;
        }
        table.entries[i].VirtualAddress = U32(header + 12);
        table.entries[i].Span = span > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(span);
    }
    return true;
}

SectionSpansResult LoadSectionSpansFromFile(const char* path, SectionSpanTable& table) {
    if (path == nullptr || path[0] == '\0') {
        return SectionSpansResult::CantOpen;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return SectionSpansResult::CantOpen;
    }
    std::uint8_t header[kModuleHeaderReadSize];
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    // Read before fclose, while the stream is still valid; a short file is no read error and is
    // left to the parser to judge.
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

// Segments count from 1: with a first section at 0x1000, RVA 0x1234 gives segment 1, offset 0x234.
// On false both outputs keep their old values.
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

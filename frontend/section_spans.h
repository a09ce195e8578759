// The section table of a module as map files see it: segment n is the module's n-th section.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kSectionSpanCount = 25;

// Only the module's first 4096 bytes are read; its headers must lie there.
inline constexpr std::size_t kModuleHeaderReadSize = 4096;

struct SectionSpan {
    std::uint32_t VirtualAddress;  // 0 marks an empty entry
    std::uint32_t Span;            // the larger of VirtualSize and SizeOfRawData, rounded up to SectionAlignment
};

struct SectionSpanTable {
    SectionSpan entries[kSectionSpanCount];
};

enum class SectionSpansResult { Loaded, CantOpen, InvalidModule };

inline constexpr const char* kMessageCantOpenModule = "Can't open specified file.";
inline constexpr const char* kMessageInvalidModule = "Invalid PE module.";

// Fills `table` from the first bytes of a module file. False, with the table untouched, when the
// bytes fail a header test: fewer than 512 bytes, no "MZ", e_lfanew + 1248 beyond the bytes (1264
// for a PE32+ module, whose optional header is 16 bytes longer), or no "PE\0\0" at e_lfanew. A
// SectionAlignment of 0 keeps each size unrounded.
bool LoadSectionSpansFromBytes(const std::uint8_t* bytes, std::size_t count, SectionSpanTable& table);

// Reads at most the first 4096 bytes of the file (shared for reading and writing) and fills the table.
SectionSpansResult LoadSectionSpansFromFile(const char* path, SectionSpanTable& table);

// The message for a failed load, or nullptr for Loaded.
const char* SectionSpansMessage(SectionSpansResult result);

// The 1-based segment and the offset in it of an RVA: the first entry, in table order, with
// VirtualAddress <= rva < VirtualAddress + Span; the search ends at the first empty entry.
bool FindSegmentForRva(const SectionSpanTable& table, std::uint32_t rva, unsigned& segment, std::uint32_t& offset);

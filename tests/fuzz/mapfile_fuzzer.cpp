// Feeds arbitrary text to the .map reader, then checks that whatever it imported is exported and
// read back line for line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "map_format.h"
#include "memory_rows.h"

namespace {

std::string Key(std::uint32_t rva) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rva));
    return text;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the replace switch; the rest is the map text, exactly sized.
    const bool replace = size > 0 && (data[0] & 1) != 0;
    const std::string text(size > 1 ? reinterpret_cast<const char*>(data) + 1 : "", size > 1 ? size - 1 : 0);

    SectionSpanTable spans{};
    spans.entries[0] = {0x1000, 0x2000};
    spans.entries[1] = {0x3000, 0x1000};
    spans.entries[2] = {0x3800, 0x1000};  // overlaps segment 2
    spans.entries[4] = {0x9000, 0x1000};  // behind an empty entry

    // Each list partners its rows with the same RVA, so an export lands where the import read.
    MemoryRows matched;
    MemoryRows levenshtein;
    MemoryRows unmatched1;
    for (std::uint32_t rva : {0x1000u, 0x1010u, 0x1abcu, 0x3000u}) {
        matched.rows.push_back({Key(rva), "0x10", "", Key(rva), "0x10"});
    }
    for (std::uint32_t rva : {0x1004u, 0x3804u, 0x4000u}) {
        levenshtein.rows.push_back({Key(rva), "0x10", "1", "", Key(rva), "0x10"});
    }
    for (std::uint32_t rva : {0x1008u, 0x9000u}) {
        unmatched1.rows.push_back({Key(rva), "0x10", ""});
    }
    const MapLists lists{MemoryRowList(matched), MemoryRowList(levenshtein), MemoryRowList(unmatched1)};

    MapImportCounts imported;
    if (!ParseMapSymbols(text, spans, lists, replace, imported)) {
        return 0;
    }
    (void)MapTextHasOnlyLfLineEnds(text);

    MapExportCounts exported;
    const std::string written = WriteRemappedMap(spans, lists, true, true, exported);
    Require(written.compare(0, sizeof kMapHeader - 1, kMapHeader) == 0);

    MemoryRows again1 = matched;
    MemoryRows again2 = levenshtein;
    MemoryRows again3 = unmatched1;
    for (auto& row : again1.rows) row[kMapMatchedCommentColumn].clear();
    for (auto& row : again2.rows) row[kMapLevenshteinCommentColumn].clear();
    for (auto& row : again3.rows) row[kMapUnmatched1CommentColumn].clear();
    const MapLists relists{MemoryRowList(again1), MemoryRowList(again2), MemoryRowList(again3)};
    MapImportCounts reread;
    Require(ParseMapSymbols(written, spans, relists, true, reread));
    Require(reread.matched == exported.matched && reread.levenshtein == exported.levenshtein && reread.unmatched1 == 0);
    return 0;
}

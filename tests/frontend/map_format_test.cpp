/*
 * Checks the import of symbol names from a linker map into the comment cells of three result
 * lists, and the export of those comments as a map for the second module. On import a segment and
 * offset become an address through the section table, the address is looked up in the lists in
 * order, and the name goes into the comment column. Export goes the other way, from a partner
 * address back to segment and offset. The MapLists3 fixture holds rows that both directions read
 * or change, and the round-trip test joins them. Other tests cover the hex parsers, the summaries,
 * file names and the reading of map files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "map_format.h"
#include "memory_rows.h"
#include "support/pe_writer.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Writes addresses as the lists show them: "0x" and eight upper-case digits. These are ten
// characters and a NUL, so 16 bytes are enough.
std::string Key(std::uint32_t rva) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rva));
    return text;
}

// Two sections (segment 1 at 0x1000, segment 2 at 0x3000) and the three lists of the first module:
// matched 0x1000 0x1010 0x1020, levenshtein 0x1100 0x3000, unmatched 1 0x1200 0x31A0.
class MapLists3 : public ::testing::Test {
protected:
    // Tests also call this by hand to start over between cases, so the rows are cleared before
    // they are filled again.
    void SetUp() override {
        matched.rows.clear();
        levenshtein.rows.clear();
        unmatched1.rows.clear();
        // Entry 0 is segment 1, given as start address and size. So 0001:00000010 means 0x1000 +
        // 0x10 = 0x1010, and 0002:000001A0 means 0x31A0. The remaining entries stay zero and stand
        // for segments that do not exist.
        spans.entries[0] = {0x1000, 0x2000};
        spans.entries[1] = {0x3000, 0x1000};
        // Rows must be added in ascending address order, because FindRowByAddress searches by
        // halves. The comment is column 2 here and the partner address, 0x4000 higher, column 3.
        for (std::uint32_t rva : {0x1000u, 0x1010u, 0x1020u}) {
            matched.rows.push_back({Key(rva), "0x10", "", Key(rva + 0x4000), "0x10"});
        }
        // The distance in column 2 moves the comment to column 3 and the partner address to column
        // 4.
        for (std::uint32_t rva : {0x1100u, 0x3000u}) {
            levenshtein.rows.push_back({Key(rva), "0x20", "3", "", Key(rva + 0x5000), "0x22"});
        }
        for (std::uint32_t rva : {0x1200u, 0x31A0u}) {
            unmatched1.rows.push_back({Key(rva), "0x30", ""});
        }
        // The lists work on the fixture's own rows: names applied through them appear in matched,
        // levenshtein and unmatched1, and edits that a test makes to those rows are seen by the
        // next import or export.
        lists = {MemoryRowList(matched), MemoryRowList(levenshtein), MemoryRowList(unmatched1)};
    }

    // expectMarker is the return value wanted from ParseMapSymbols, which tells whether the marker
    // was found and not whether a name was imported. The counts start afresh with each call.
    MapImportCounts Import(const std::string& text, bool replace = false, bool expectMarker = true) {
        MapImportCounts counts;
        EXPECT_EQ(ParseMapSymbols(text, spans, lists, replace, counts), expectMarker);
        return counts;
    }

    // The second module's section table, onto which the export maps the partner addresses.
    static SectionSpanTable SecondModule(std::initializer_list<SectionSpan> sections) {
        // Entries beyond the given sections stay zero. The caller must not pass more sections than
        // the table has entries.
        SectionSpanTable table{};
        std::size_t index = 0;
        for (const SectionSpan& section : sections) {
            table.entries[index++] = section;
        }
        return table;
    }

    SectionSpanTable spans{};
    MemoryRows matched;
    MemoryRows levenshtein;
    MemoryRows unmatched1;
    MapLists lists{};
};

// Puts the marker line in front of the symbol lines. The lines bring their own CR LF, so a test
// can leave it out on purpose.
std::string Publics(const std::string& lines) {
    return "\r\n Preferred load address is 10000000\r\n\r\n  Address         Publics by Value              Rva+Base\r\n\r\n" +
           lines;
}

// The whole field must consist of hex digits: blanks, signs and a "0x" prefix are refused.
// FFFFFFFF gives the same result as a malformed field, which leaves FFFFFFFE as the largest usable
// value.
TEST(ParseMapHex, ReadsHexFieldsAndRefusesAnythingElse) {
    const struct {
        const char* field;
        std::uint32_t value;
    } cases[] = {{"0001", 1},         {"001a", 0x1A},       {"00Ff", 0xFF},       {"00000000", 0},
                 {"7FFFFFFF", 0x7FFFFFFFu}, {"FFFFFFFE", 0xFFFFFFFEu}, {"FFFFFFFF", kMapHexInvalid}, {"", kMapHexInvalid},
                 {"00 1", kMapHexInvalid}, {"0x10", kMapHexInvalid}, {"000g", kMapHexInvalid}, {"-001", kMapHexInvalid},
                 {"\t001", kMapHexInvalid}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseMapHex(c.field), c.value) << '"' << c.field << '"';
    }
    // The explicit length keeps the NUL inside the field. The literal is split because "\01" would
    // be read as a single octal escape.
    EXPECT_EQ(ParseMapHex(std::string_view("00\0" "1", 4)), kMapHexInvalid);
}

TEST_F(MapLists3, FindRowByAddressSearchesWithoutCase) {
    const MapRowList& list = lists.matched;
    EXPECT_EQ(FindRowByAddress(list, "0x00001000"), 0);
    EXPECT_EQ(FindRowByAddress(list, "0x00001010"), 1);
    EXPECT_EQ(FindRowByAddress(list, "0X00001020"), 2);
    EXPECT_EQ(FindRowByAddress(list, "0x00001008"), -1);  // between rows
    EXPECT_EQ(FindRowByAddress(list, "0x00000FFF"), -1);  // before the first
    EXPECT_EQ(FindRowByAddress(list, "0x00001021"), -1);  // after the last
    EXPECT_EQ(FindRowByAddress(list, ""), -1);
    EXPECT_EQ(FindRowByAddress(list, nullptr), -1);

    // The stored cells mix both cases and are sorted only when case is ignored: by plain byte
    // values "af" would come after "B0", and the search could take the wrong half.
    MemoryRows hexRows;
    for (const char* text : {"0x0000000a", "0x000000AB", "0x000000af", "0x000000B0"}) {
        hexRows.rows.push_back({text});
    }
    const MapRowList mixed = MemoryRowList(hexRows);
    EXPECT_EQ(FindRowByAddress(mixed, "0x0000000A"), 0);
    EXPECT_EQ(FindRowByAddress(mixed, "0x000000ab"), 1);
    EXPECT_EQ(FindRowByAddress(mixed, "0x000000AF"), 2);
    EXPECT_EQ(FindRowByAddress(mixed, "0x000000b0"), 3);

    MemoryRows none;
    EXPECT_EQ(FindRowByAddress(MemoryRowList(none), "0x00001000"), -1);
}

// The cell is cut before the comparison but the searched text is not. So 63 characters match the
// longer cell, while the cell's own full text does not.
TEST_F(MapLists3, FindRowByAddressReadsCellsCutTo63Characters) {
    MemoryRows longCells;
    longCells.rows.push_back({std::string(63, 'a') + "tail"});
    const MapRowList list = MemoryRowList(longCells);
    EXPECT_EQ(FindRowByAddress(list, std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(FindRowByAddress(list, (std::string(63, 'a') + "tail").c_str()), -1);
}

// The return value is the number of the list that took the name, 1 to 3, or 0 when no cell was
// changed. The comment goes into column 2, 3 or 2 respectively.
TEST_F(MapLists3, ApplyImportedNameTriesTheListsInOrder) {
    EXPECT_EQ(ApplyImportedName(lists, "0x00001010", "in_matched", false), 1);
    EXPECT_EQ(matched.rows[1][2], "in_matched");
    EXPECT_EQ(ApplyImportedName(lists, "0x00003000", "in_lev", false), 2);
    EXPECT_EQ(levenshtein.rows[1][3], "in_lev");
    EXPECT_EQ(ApplyImportedName(lists, "0x000031a0", "in_unmatched", false), 3);
    EXPECT_EQ(unmatched1.rows[1][2], "in_unmatched");
    // The address lies inside the second section, but no row starts there; a name is not given to
    // the nearest row.
    EXPECT_EQ(ApplyImportedName(lists, "0x00003004", "nowhere", false), 0);

    // A filled cell keeps its text unless replace is on.
    EXPECT_EQ(ApplyImportedName(lists, "0x00001010", "second", false), 0);
    EXPECT_EQ(matched.rows[1][2], "in_matched");
    EXPECT_EQ(ApplyImportedName(lists, "0x00001010", "second", true), 1);
    EXPECT_EQ(matched.rows[1][2], "second");

    // The same address in two lists (which a real comparison never produces): a filled cell in the
    // first sends the name on to the next one when replace is off.
    unmatched1.rows.insert(unmatched1.rows.begin(), {"0x00001010", "0x30", ""});
    // The new row was inserted in front because 0x1010 sorts before 0x1200, and the search needs
    // that order.
    EXPECT_EQ(ApplyImportedName(lists, "0x00001010", "third", false), 3);
    EXPECT_EQ(unmatched1.rows[0][2], "third");
}

TEST_F(MapLists3, ApplyImportedNameCutsNamesToACommentsLength) {
    const std::string longName(700, 'n');
    EXPECT_EQ(ApplyImportedName(lists, "0x00001000", longName, false), 1);
    // The expected text relies on the cut at kMaxCommentLength bytes, without any mark that
    // something was dropped.
    EXPECT_EQ(matched.rows[0][2], std::string(kMaxCommentLength, 'n'));
    // A UTF-8 name whose 511th byte falls inside a character loses the whole character.
    const std::string euros = std::string(509, 'n') + "\xE2\x82\xAC\xE2\x82\xAC";
    // Replace is on because the cell still holds the previous name. The 509 letters and the first
    // three-byte character need 512 bytes, one more than fits, so the result ends after the
    // letters.
    EXPECT_EQ(ApplyImportedName(lists, "0x00001000", euros, true), 1);
    EXPECT_EQ(matched.rows[0][2], std::string(509, 'n'));
}

// A symbol line has optional spaces, four hex digits, a colon, eight hex digits, exactly seven
// spaces and a name that runs to the line end. Whatever follows the seventh space belongs to the
// name, including an eighth space, further columns and trailing blanks. The segment is hex too, so
// 001A is 26. The segment 0 case uses the offset 00001010, which equals the address of a real row,
// to show that it is not taken as an absolute address.
TEST_F(MapLists3, SymbolLineLayout) {
    const struct {
        const char* what;
        std::string line;  // without its CR LF
        std::string name;  // empty: skipped
        std::uint32_t rva;
    } cases[] = {
        {"one leading space", " 0001:00000010       _f@4", "_f@4", 0x1010},
        {"no leading space", "0001:00000010       _f", "_f", 0x1010},
        {"many leading spaces", "        0002:000001A0       _u", "_u", 0x31A0},
        {"lower-case hex", " 0002:000001a0       _x", "_x", 0x31A0},
        {"address in no list", " 0001:0000001A       _x", "", 0},
        {"trailing columns kept", " 0001:00000020       _g 10001020 f   a.obj  ", "_g 10001020 f   a.obj  ", 0x1020},
        {"8 spaces: the eighth begins the name", " 0001:00000000        _h", " _h", 0x1000},
        {"6 spaces", " 0001:00000010      _f", "", 0},
        {"tab after the offset", " 0001:00000010\t      _f", "", 0},
        {"tab among the 7 spaces", " 0001:00000010   \t   _f", "", 0},
        {"tab before the segment", "\t0001:00000010       _f", "", 0},
        {"segment 0", " 0000:00001010       _f", "", 0},
        {"segment 26", " 001A:00000010       _f", "", 0},
        {"segment of an empty entry", " 0003:00000010       _f", "", 0},
        {"offset FFFFFFFF", " 0001:FFFFFFFF       _f", "", 0},
        {"offset with a space", " 0001:0000 010       _f", "", 0},
        {"no colon", " 0001-00000010       _f", "", 0},
        {"empty name", " 0001:00000010       ", "", 0},
        {"3-digit segment", " 001:00000010       _f", "", 0},
    };
    for (const auto& c : cases) {
        // Restores empty comments; with replace off, a cell filled by an earlier case would refuse
        // the name.
        SetUp();
        const MapImportCounts counts = Import(Publics(c.line + "\r\n"));
        // The sum tells an accepted line from a skipped one without the case having to name its
        // list.
        const unsigned total = counts.matched + counts.levenshtein + counts.unmatched1;
        EXPECT_EQ(total, c.name.empty() ? 0u : 1u) << c.what;
        if (c.name.empty()) {
            continue;
        }
        // The fixture has each address in one list only, so at most one of the three loops finds
        // the row. Levenshtein comments are read from column 3.
        std::string got;
        for (const auto& row : matched.rows) if (row[0] == Key(c.rva)) got = row[2];
        for (const auto& row : levenshtein.rows) if (row[0] == Key(c.rva)) got = row[3];
        for (const auto& row : unmatched1.rows) if (row[0] == Key(c.rva)) got = row[2];
        EXPECT_EQ(got, c.name) << c.what;
    }
}

TEST_F(MapLists3, OnlyCrLfEndsALineAndOnlyTextAfterTheMarkerCounts) {
    // Before the marker, a perfect symbol line is ignored.
    MapImportCounts counts = Import(" 0001:00000000       _before\r\n" + Publics(" 0001:00000010       _after\r\n"));
    // Only the line behind the marker is counted; the row 0x1000, named before the marker, stays
    // empty.
    EXPECT_EQ(counts.matched, 1u);
    EXPECT_EQ(matched.rows[0][2], "");

    SetUp();
    // LF-only line ends: no candidate lines at all.
    const std::string lfOnly = "\n  Address         Publics by Value\n\n 0001:00000000       _a\n 0001:00000010       _b\n";
    // Import still expects true here: the marker is found, but without a CR LF there is no
    // complete line to read.
    counts = Import(lfOnly);
    EXPECT_EQ(counts.matched, 0u);
    // The check needs both the marker and the absence of CR LF after it. An ordinary map fails the
    // second condition, and a text without the marker fails the first.
    EXPECT_TRUE(MapTextHasOnlyLfLineEnds(lfOnly));
    EXPECT_FALSE(MapTextHasOnlyLfLineEnds(Publics(" 0001:00000000       _a\r\n")));
    EXPECT_FALSE(MapTextHasOnlyLfLineEnds("no marker\n"));

    SetUp();
    // A final line without CR LF is not read; a lone CR or LF stays inside the name.
    counts = Import(Publics(" 0001:00000000       _a\rb\n\r\n 0001:00000010       _last"));
    EXPECT_EQ(counts.matched, 1u);
    EXPECT_EQ(matched.rows[0][2], "_a\rb\n");
    EXPECT_EQ(matched.rows[1][2], "");
}

TEST_F(MapLists3, TheMarkerIsFoundInAnyCaseAndItsOwnLineIsACandidate) {
    for (const char* marker : {"Publics by Value", "PUBLICS BY VALUE", "publics BY value"}) {
        SetUp();
        // The marker need not start its line. What remains of that line is an empty candidate and
        // is skipped, and the symbol line follows.
        const MapImportCounts counts = Import(std::string("x ") + marker + "\r\n 0001:00000000       _a\r\n");
        EXPECT_EQ(counts.matched, 1u) << marker;
    }
    SetUp();
    // The rest of the marker's line is the first candidate line.
    MapImportCounts counts = Import("Publics by Value0001:00000020       _same_line\r\n");
    EXPECT_EQ(counts.matched, 1u);
    EXPECT_EQ(matched.rows[2][2], "_same_line");

    SetUp();
    // The marker is one letter short, so the symbol line below it is not read and the call reports
    // false.
    counts = Import("Publics by Valu\r\n 0001:00000000       _a\r\n", false, false);
    EXPECT_EQ(counts.matched, 0u);
    EXPECT_FALSE(ParseMapSymbols("", spans, lists, false, counts));
}

// Reading goes on after blank lines and headings. The entry point line is no symbol, though it
// contains a segment and offset, because text stands before them.
TEST_F(MapLists3, LaterListsOfTheSameLayoutAreReadToo) {
    const std::string text = Publics(" 0001:00000000       _a\r\n\r\n entry point at        0001:00000000\r\n\r\n"
                                     " Static symbols\r\n\r\n 0002:000001a0       _static\r\n");
    const MapImportCounts counts = Import(text);
    EXPECT_EQ(counts.matched, 1u);
    EXPECT_EQ(counts.unmatched1, 1u);
    EXPECT_EQ(unmatched1.rows[1][2], "_static");
}

// Both names point at 0x1100. With replace off the second finds a filled cell and is not counted;
// with it on both writes count, so the total can exceed the number of rows changed.
TEST_F(MapLists3, DuplicateAddressesWithReplaceOffAndOn) {
    const std::string text = Publics(" 0001:00000100       _first\r\n 0001:00000100       _second\r\n");
    MapImportCounts counts = Import(text, false);
    EXPECT_EQ(counts.levenshtein, 1u);
    EXPECT_EQ(levenshtein.rows[0][3], "_first");

    SetUp();
    counts = Import(text, true);
    EXPECT_EQ(counts.levenshtein, 2u);
    EXPECT_EQ(levenshtein.rows[0][3], "_second");

    // A typed comment survives an import with replace off and is overwritten with it on.
    SetUp();
    matched.rows[0][2] = "typed";
    counts = Import(Publics(" 0001:00000000       _imported\r\n"), false);
    EXPECT_EQ(counts.matched, 0u);
    EXPECT_EQ(matched.rows[0][2], "typed");
    counts = Import(Publics(" 0001:00000000       _imported\r\n"), true);
    EXPECT_EQ(counts.matched, 1u);
    EXPECT_EQ(matched.rows[0][2], "_imported");
}

// The marker alone makes the import succeed; empty lists give zeros, not an error.
TEST_F(MapLists3, EmptyListsReadAValidMapAndCountNothing) {
    matched.rows.clear();
    levenshtein.rows.clear();
    unmatched1.rows.clear();
    MapImportCounts counts = Import(Publics(" 0001:00000000       _a\r\n 0002:00000000       _b\r\n"));
    EXPECT_EQ(FormatImportSummary(counts),
              "Done:\r\n\r\nImported comments: 0\r\nMatched: 0\r\nLevenshtein: 0\r\nUnmatched1: 0");
}

// A map whose line ends were converted to LF still reports its zeros, and one line more says why.
TEST_F(MapLists3, ImportSummaryOfAnLfOnlyMapSaysWhyItHasNoLines) {
    const std::string lfOnly = "Publics by Value\n 0001:00000000       _a\n 0002:00000000       _b\n";
    // The import itself reports no reason for the zeros. The caller tests the text separately and
    // passes the answer to the summary.
    const MapImportCounts counts = Import(lfOnly);
    EXPECT_EQ(FormatImportSummary(counts, MapTextHasOnlyLfLineEnds(lfOnly)),
              "Done:\r\n\r\nImported comments: 0\r\nMatched: 0\r\nLevenshtein: 0\r\nUnmatched1: 0\r\n\r\n"
              "Note: the file has LF-only line ends, but map lines must end with CR LF.");
}

TEST_F(MapLists3, ImportSummaryAddsTheThreeCounts) {
    // The offsets lead to 0x1000 and 0x1010 in matched, 0x3000 in levenshtein and 0x1200 in
    // unmatched 1. The last, 0x1999, lies in the section but in no list, so the total is 2 + 1 + 1
    // = 4.
    const MapImportCounts counts =
        Import(Publics(" 0001:00000000       _a\r\n 0001:00000010       _b\r\n 0002:00000000       _c\r\n"
                       " 0001:00000200       _d\r\n 0001:00000999       _none\r\n"));
    EXPECT_EQ(FormatImportSummary(counts),
              "Done:\r\n\r\nImported comments: 4\r\nMatched: 2\r\nLevenshtein: 1\r\nUnmatched1: 1");
}

TEST_F(MapLists3, ExportWritesCommentedPairsMatchedFirst) {
    // Rows left without a comment are not exported, so the matched row 1 and the levenshtein row 1
    // leave no line. An unmatched row has no partner address to export, whatever its comment.
    matched.rows[0][2] = "m0";
    matched.rows[2][2] = "m2";
    levenshtein.rows[0][3] = "l0";
    unmatched1.rows[0][2] = "never";
    // Partners: matched rows at 0x5000.., levenshtein at 0x6100 and 0x8000; the second module has
    // segment 1 at 0x5000 and segment 2 at 0x6000.
    const SectionSpanTable second = SecondModule({{0x5000, 0x1000}, {0x6000, 0x1000}});
    MapExportCounts counts;
    // The two flags choose the matched and the levenshtein rows. The partner 0x5020 gives
    // 0001:00000020, and 0x6100 gives 0002:00000100.
    std::string text = WriteRemappedMap(second, lists, true, true, counts);
    EXPECT_EQ(text, std::string(kMapHeader) + " 0001:00000000       m0\r\n 0001:00000020       m2\r\n"
                                              " 0002:00000100       l0\r\n");
    EXPECT_EQ(counts.matched, 2u);
    EXPECT_EQ(counts.levenshtein, 1u);
    EXPECT_EQ(FormatExportSummary(counts), "Done:\r\n\r\nExported functions: 3\r\nMatched: 2\r\nLevenshtein: 1");

    // The same counts object is passed again; a list that is switched off must show zero and not
    // the count of the previous call.
    text = WriteRemappedMap(second, lists, false, true, counts);
    EXPECT_EQ(text, std::string(kMapHeader) + " 0002:00000100       l0\r\n");
    EXPECT_EQ(counts.matched, 0u);
    text = WriteRemappedMap(second, lists, true, false, counts);
    EXPECT_EQ(counts.levenshtein, 0u);
    EXPECT_EQ(counts.matched, 2u);
}

TEST_F(MapLists3, ExportSkipsRowsWithoutCommentPartnerOrSection) {
    // Each row but the last fails for one reason: an empty partner, an address before the first
    // section, a cell without a number, and 0x9000 behind a section that ends at 0x6000. The last
    // is accepted, since only the number at the start of "0x00005004 tail" is read.
    matched.rows[0][2] = "no_partner";
    matched.rows[0][3] = "";
    matched.rows[1][2] = "in_headers";
    matched.rows[1][3] = "0x00000400";
    matched.rows[2][2] = "garbage_rva";
    matched.rows[2][3] = "zz";
    levenshtein.rows[0][3] = "beyond";
    levenshtein.rows[0][4] = "0x00009000";
    levenshtein.rows[1][3] = std::string(300, 'c');
    levenshtein.rows[1][4] = "0x00005004 tail";
    const SectionSpanTable second = SecondModule({{0x5000, 0x1000}});
    MapExportCounts counts;
    const std::string text = WriteRemappedMap(second, lists, true, true, counts);
    // The long comment is cut to 256 characters, a smaller limit than the one for names on import.
    EXPECT_EQ(text, std::string(kMapHeader) + " 0001:00000004       " + std::string(256, 'c') + "\r\n");
    EXPECT_EQ(counts.matched, 0u);
    EXPECT_EQ(counts.levenshtein, 1u);

    matched.rows.clear();
    levenshtein.rows.clear();
    EXPECT_EQ(WriteRemappedMap(second, lists, true, true, counts), kMapHeader);
    // sizeof counts the NUL that ends the literal, hence the 1 taken off.
    EXPECT_EQ(sizeof kMapHeader - 1, 42u);
    EXPECT_EQ(FormatExportSummary(counts), "Done:\r\n\r\nExported functions: 0\r\nMatched: 0\r\nLevenshtein: 0");
}

// Unlike ParseMapHex, this reads as far as the digits go, with or without the "0x", and ignores
// the rest. At least one digit must be there, and a leading space is refused. Nine digits are held
// at 0xFFFFFFFF instead of wrapping.
TEST(ParseLeadingHex, ReadsTheNumberAtTheStartOfACell) {
    const struct {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {{"0x00001234", true, 0x1234}, {"0X00ab", true, 0xAB},     {"1234", true, 0x1234},
                 {"0x12zz", true, 0x12},       {"", false, 0},            {"0x", false, 0},
                 {"zz", false, 0},             {"0x123456789", true, 0xFFFFFFFFu}, {" 0x10", false, 0}};
    for (const auto& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(ParseLeadingHex(c.text, value), c.ok) << c.text;
        // The value is compared only after success; nothing is required of it when the parse
        // fails.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(MapLists3, AnExportedMapReadsBackWithEveryLineAccepted) {
    // Comments of every shape an import can produce, including spaces at both ends.
    matched.rows[0][2] = "_plain@8";
    matched.rows[1][2] = " leading and trailing ";
    matched.rows[2][2] = "?name@@YAXH@Z 10001020 f   obj.obj";
    levenshtein.rows[0][3] = "x";
    levenshtein.rows[1][3] = "_lev";
    // The second module's sections as the partner addresses need them.
    const SectionSpanTable second = SecondModule({{0x5000, 0x1000}, {0x6000, 0x3000}});
    MapExportCounts exported;
    // The last partner address, 0x8000, needs the second section to reach beyond 0x2000 bytes;
    // with 0x3000 it becomes 0002:00002000.
    const std::string text = WriteRemappedMap(second, lists, true, true, exported);
    ASSERT_EQ(exported.matched + exported.levenshtein, 5u);

    // Read back into lists of the second module's addresses.
    MemoryRows back1;
    // These are the partner addresses of the five commented rows, in ascending order.
    for (std::uint32_t rva : {0x5000u, 0x5010u, 0x5020u, 0x6100u, 0x8000u}) {
        back1.rows.push_back({Key(rva), "", ""});
    }
    MemoryRows emptyRows;
    const MapLists backLists{MemoryRowList(back1), MemoryRowList(emptyRows), MemoryRowList(emptyRows)};
    MapImportCounts imported;
    // The table used for writing is also used for reading, so each segment and offset returns to
    // the address it came from. The other two lists are empty, so all five names must land in the
    // first.
    ASSERT_TRUE(ParseMapSymbols(text, second, backLists, false, imported));
    EXPECT_EQ(imported.matched, 5u);
    EXPECT_EQ(back1.rows[0][2], "_plain@8");
    EXPECT_EQ(back1.rows[1][2], " leading and trailing ");
    EXPECT_EQ(back1.rows[2][2], "?name@@YAXH@Z 10001020 f   obj.obj");
    EXPECT_EQ(back1.rows[3][2], "x");
    EXPECT_EQ(back1.rows[4][2], "_lev");
}

// The last dot of the whole path counts, even one in a folder name, so "C:\my.dir\v1" loses the
// folder's ending and the file name. Without a dot there is no proposal and the result is empty.
TEST(MapFileNames, ProposedNameReplacesEverythingFromTheLastDot) {
    const struct {
        const char* module;
        const char* proposed;
    } cases[] = {{"C:\\b\\v1.dll", "C:\\b\\v1.map"},
                 {"C:\\b\\v1.dll.old", "C:\\b\\v1.dll.map"},
                 {"C:\\my.dir\\v1", "C:\\my.map"},
                 {"C:\\b\\v1", ""},
                 {"v.", "v.map"}};
    for (const auto& c : cases) {
        // The old content makes sure that an empty proposal is really written and not just left
        // over.
        char out[260] = "junk";
        ProposeMapFileName(c.module, out, sizeof out);
        EXPECT_STREQ(out, c.proposed) << c.module;
    }
    char small[8] = "junk";
    ProposeMapFileName("abcd.dll", small, sizeof small);  // "abcd.map" needs 9
    // A name that does not fit gives an empty text, not a shortened path that would point to
    // another file.
    EXPECT_STREQ(small, "");
}

TEST(MapFileRead, TheSizeLimitIsExactAndFailuresGiveTheDocumentedMessages) {
    std::string text;
    EXPECT_EQ(ReadMapFile((varbek::test::temp_dir() + "/absent.map").c_str(), text), MapFileReadResult::CantOpen);
    EXPECT_STREQ(MapFileReadMessage(MapFileReadResult::CantOpen), "Can't open file specified");
    // A folder has its own result code but shows the user the same message as a file that cannot
    // be opened.
    EXPECT_EQ(ReadMapFile(varbek::test::temp_dir().c_str(), text), MapFileReadResult::NotRegular) << "a folder";
    EXPECT_STREQ(MapFileReadMessage(MapFileReadResult::NotRegular), "Can't open file specified");
#ifndef _WIN32
    // A FIFO without a writer would hold a plain open for ever.
    const std::string fifo = varbek::test::temp_dir() + "/fifo.map";
    // mkfifo fails if the path already exists, so a leftover from an earlier run is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadMapFile(fifo.c_str(), text), MapFileReadResult::NotRegular);
    std::remove(fifo.c_str());
#endif

    const std::string atLimit = varbek::test::temp_dir() + "/limit.map";
    {
        // The inner block closes the stream and so writes out its buffer before the file is read.
        std::ofstream out(atLimit, std::ios::binary);
        const std::string body = Publics(" 0001:00000000       _a\r\n");
        // Spaces fill the file up to exactly the limit, which must still load.
        out << body << std::string(kMapFileSizeLimit - body.size(), ' ');
    }
    ASSERT_EQ(ReadMapFile(atLimit.c_str(), text), MapFileReadResult::Loaded);
    EXPECT_EQ(text.size(), 10485760u);
    {
        // Appending one byte makes the file just too large.
        std::ofstream out(atLimit, std::ios::binary | std::ios::app);
        out << ' ';
    }
    EXPECT_EQ(ReadMapFile(atLimit.c_str(), text), MapFileReadResult::TooLarge);
    // The text held the ten megabytes of the previous read; a refused file must not leave them
    // behind.
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(MapFileReadMessage(MapFileReadResult::TooLarge), "File is too large");
    std::remove(atLimit.c_str());

    const std::string empty = varbek::test::write_temp_file("empty.map", {});
    // An empty file is a success with empty text, so callers have to look at the result code to
    // tell it from a failure.
    ASSERT_EQ(ReadMapFile(empty.c_str(), text), MapFileReadResult::Loaded);
    EXPECT_TRUE(text.empty());
}

}  // namespace

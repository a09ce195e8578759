/*
 * Feeds ParseArguments argument lists held in tables and compares what comes back: the returned
 * status, the error text and the fields of DiffOptions. The lists hold no program name, so their
 * first element is already a real argument. Nearly all cases are rows run by a loop, and each row
 * gets its own options and error string so that no result can leak into the next. The file names
 * are only words to the parser here; nothing in these tests creates them.
 */
#include "options/arguments.h"

#include <gtest/gtest.h>

namespace {

// One command line and its expected result. The last two fields are compared only when the status
// is kOk, so in the kUsage rows their false and 0 are fillers.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    ParseStatus status;
    const char* error;  // substring of the error text; "" for none
    bool listing;
    // Stays 0 in accepted rows without --listing, which also fixes the default value of
    // listing_rva.
    std::uint32_t rva;
};

TEST(Arguments, TableOfCommandLines) {
    // Several rows stand in pairs on either side of a limit: FFFFFFFF has 8 digits and is
    // accepted, 100000000 has 9 and is refused; 604800 seconds are 7 * 24 * 3600, so 604801 is one
    // too many; 4294967296 is 2^32, the first number that 32 bits cannot hold.
    const std::vector<ArgumentCase> cases = {
        {"two files", {"a.dll", "b.dll"}, ParseStatus::kOk, "", false, 0},
        {"listing first", {"--listing", "0x1000", "a.dll", "b.dll"}, ParseStatus::kOk, "", true, 0x1000},
        {"listing last, bare hex", {"a.dll", "b.dll", "--listing", "1a2B"}, ParseStatus::kOk, "", true, 0x1A2B},
        {"listing 8 digits", {"--listing", "FFFFFFFF", "a", "b"}, ParseStatus::kOk, "", true, 0xFFFFFFFF},
        {"file named like an option after --", {"--", "-a.dll", "b.dll"}, ParseStatus::kOk, "", false, 0},
        {"a lone dash is a file", {"-", "b.dll"}, ParseStatus::kOk, "", false, 0},
        {"no arguments", {}, ParseStatus::kUsage, "", false, 0},
        {"one file", {"a.dll"}, ParseStatus::kUsage, "two files are needed", false, 0},
        {"three files", {"a", "b", "c"}, ParseStatus::kUsage, "too many files", false, 0},
        {"unknown option", {"--fast", "a", "b"}, ParseStatus::kUsage, "unknown option --fast", false, 0},
        {"listing without value", {"a", "b", "--listing"}, ParseStatus::kUsage, "--listing needs an RVA", false, 0},
        {"listing not hex", {"--listing", "12g", "a", "b"}, ParseStatus::kUsage, "not a hexadecimal RVA: 12g", false,
         0},
        {"listing 9 digits", {"--listing", "100000000", "a", "b"}, ParseStatus::kUsage, "not a hexadecimal", false,
         0},
        {"listing 0x alone", {"--listing", "0x", "a", "b"}, ParseStatus::kUsage, "not a hexadecimal", false, 0},
        {"pair timeout", {"--pair-timeout", "30", "a", "b"}, ParseStatus::kOk, "", false, 0},
        {"pair timeout 0", {"--pair-timeout", "0", "a", "b"}, ParseStatus::kUsage, "from 1 to 604800", false, 0},
        {"pair timeout past a week", {"--pair-timeout", "604801", "a", "b"}, ParseStatus::kUsage, "from 1", false, 0},
        {"plan", {"--plan", "d1", "d2"}, ParseStatus::kOk, "", false, 0},
        {"plan of one folder", {"--plan", "d1"}, ParseStatus::kUsage, "--plan needs two folders", false, 0},
        {"plan as csv", {"--plan", "--format", "csv", "d1", "d2"}, ParseStatus::kUsage, "takes no --format", false, 0},
        {"plan line", {"--plan-line", "12", "plan.jsonl"}, ParseStatus::kOk, "", false, 0},
        {"plan line 0", {"--plan-line", "0", "plan.jsonl"}, ParseStatus::kUsage, "a line number from 1", false, 0},
        {"plan line past 32 bits", {"--plan-line", "4294967296", "p"}, ParseStatus::kUsage, "a line number", false, 0},
        {"plan line of two plans", {"--plan-line", "1", "p", "q"}, ParseStatus::kUsage, "one plan file", false, 0},
        {"summarize", {"--summarize", "--format", "csv", "p", "r1", "r2", "r3"}, ParseStatus::kOk, "", false, 0},
        {"summarize as json", {"--summarize", "--format", "json", "p", "r"}, ParseStatus::kUsage, "text or csv", false,
         0},
        {"plan and summarize", {"--plan", "--summarize", "p", "r"}, ParseStatus::kUsage, "exclude each other", false,
         0},
        {"plan line with maps", {"--plan-line", "1", "--import-map", "m.map", "p"}, ParseStatus::kUsage,
         "take no --listing, map options", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiffOptions options;
        std::string error;
        EXPECT_EQ(ParseArguments(c.args, options, error), c.status);
        // An empty string is found in every text, so a search would accept any error here. Rows
        // that expect none therefore demand an exactly empty text, which includes the kUsage row
        // without arguments.
        if (c.error[0] == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // What a refused command line leaves in the options is not fixed by this table.
        if (c.status == ParseStatus::kOk) {
            EXPECT_EQ(options.listing, c.listing);
            EXPECT_EQ(options.listing_rva, c.rva);
        }
    }
}

// Every option that takes a value says what it needs when the value is missing, and so do those
// that name a file or a list when the value is empty; an empty value of the others is a bad value.
TEST(Arguments, AnOptionWithoutItsValueSaysWhatItNeeds) {
    const struct {
        const char* option;
        const char* needs;
        // Null where an empty value gives the same message as a missing one.
        const char* empty;  // the error for an empty value
    } cases[] = {
        {"--listing", "--listing needs an RVA", "--listing: not a hexadecimal RVA: "},
        {"--mode", "--mode needs normal, noaddr, hex or masked", "--mode: not normal, noaddr, hex or masked: "},
        {"--format", "--format needs text, json or csv", "--format: not text, json or csv: "},
        {"--output", "--output needs a file name", nullptr},
        {"--html", "--html needs a file or folder name", nullptr},
        {"--jobs", "--jobs needs a number from 1 to 1000", nullptr},
        {"--import-map", "--import-map needs a file name", nullptr},
        {"--export-map", "--export-map needs a file name", nullptr},
        {"--remap", "--remap needs matched, levenshtein or both", nullptr},
        {"--pairing", "--pairing needs standard or extended", "--pairing: not standard or extended: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        DiffOptions options;
        std::string error;
        // The option stands last, behind two valid files, so the missing value is the only fault
        // in the line.
        EXPECT_EQ(ParseArguments({"a.dll", "b.dll", c.option}, options, error), ParseStatus::kUsage);
        EXPECT_EQ(error, c.needs);
        // Reuses the error string of the call before. As the comparison is exact, the parser has
        // to replace the old text and not append to it.
        EXPECT_EQ(ParseArguments({c.option, "", "a.dll", "b.dll"}, options, error), ParseStatus::kUsage);
        // For --listing the expected text ends in "RVA: " with nothing behind it, because the
        // refused value that would be quoted there is empty.
        EXPECT_EQ(error, c.empty != nullptr ? c.empty : c.needs);
    }
}

TEST(Arguments, PairingIsStandardUnlessExtendedIsAsked) {
    const struct {
        std::vector<std::string> args;
        ParseStatus status;
        // Compared for the refused row as well: the wrongly capitalised "Extended" must not switch
        // extended pairing on.
        bool extended;
    } cases[] = {
        {{"a.dll", "b.dll"}, ParseStatus::kOk, false},
        {{"--pairing", "standard", "a.dll", "b.dll"}, ParseStatus::kOk, false},
        {{"--pairing", "extended", "a.dll", "b.dll"}, ParseStatus::kOk, true},
        {{"--pairing", "extended", "--listing", "1000", "a.dll", "b.dll"}, ParseStatus::kOk, true},
        {{"--pairing", "Extended", "a.dll", "b.dll"}, ParseStatus::kUsage, false},
    };
    for (const auto& c : cases) {
        DiffOptions options;
        std::string error;
        EXPECT_EQ(ParseArguments(c.args, options, error), c.status) << c.args[1];
        // The second argument serves as the row's label, so each row needs at least two arguments.
        EXPECT_EQ(options.extended_pairing, c.extended) << c.args[1];
    }
}

TEST(Arguments, FilesKeepTheirOrderAroundOptions) {
    DiffOptions options;
    std::string error;
    // The 10 has to be taken as the value of --listing; otherwise it would become the second file
    // and second.dll a third.
    ASSERT_EQ(ParseArguments({"first.dll", "--listing", "10", "second.dll"}, options, error), ParseStatus::kOk);
    EXPECT_EQ(options.file1, "first.dll");
    EXPECT_EQ(options.file2, "second.dll");
    // Help is accepted without the two files that other command lines need.
    ASSERT_EQ(ParseArguments({"--help"}, options, error), ParseStatus::kOk);
    EXPECT_TRUE(options.help);
}

}  // namespace

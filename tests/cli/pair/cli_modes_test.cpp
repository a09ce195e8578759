// varbek-diff --listing RVA --mode: the four listing modes of the program's lower pane, on the
// sample pair.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "options/arguments.h"
#include "support/test_files.h"
#include "varbek_diff.h"

namespace {

using varbek::test::sample_file;
using varbek::test::split_lines;

// Checks the --mode option first through ParseArguments alone and then through whole runs of
// RunVarbekDiff on the two sample modules. The fixture's Run passes a report to ListingColumns,
// which cuts it into two columns of equal length, so the modes can be compared by line index. The
// normal listing is the yardstick: the noaddr lines must follow from it and the masked lines from
// noaddr, while the hex dump is checked by its line count and line width.
TEST(ListingModeOption, AcceptsTheFourModesOnlyWithListing) {
    struct Case {
        std::vector<std::string> args;
        ParseStatus status;
        ListingMode mode;
        const char* error;
    };
    // The rows cover the default without --mode, options before and between the two files, a value
    // in the wrong letter case, a --mode with nothing after it, and a --mode without --listing.
    const Case cases[] = {
        {{"--listing", "1000", "a", "b"}, ParseStatus::kOk, ListingMode::Normal, ""},
        {{"--listing", "1000", "--mode", "normal", "a", "b"}, ParseStatus::kOk, ListingMode::Normal, ""},
        {{"--mode", "noaddr", "--listing", "1000", "a", "b"}, ParseStatus::kOk, ListingMode::WithoutAddress, ""},
        {{"--listing", "1000", "--mode", "hex", "a", "b"}, ParseStatus::kOk, ListingMode::HexBytes, ""},
        {{"a", "--listing", "1000", "--mode", "masked", "b"}, ParseStatus::kOk, ListingMode::WithoutAddressMasked, ""},
        {{"--listing", "1000", "--mode", "Hex", "a", "b"}, ParseStatus::kUsage, ListingMode::Normal,
         "--mode: not normal, noaddr, hex or masked: Hex"},
        {{"--listing", "1000", "a", "b", "--mode"}, ParseStatus::kUsage, ListingMode::Normal,
         "--mode needs normal, noaddr, hex or masked"},
        {{"--mode", "hex", "a", "b"}, ParseStatus::kUsage, ListingMode::HexBytes, "--mode needs --listing"},
    };
    for (const auto& c : cases) {
        DiffOptions options;
        std::string error;
        // The failure message reads args[0] and args[1], so a new row needs at least two
        // arguments.
        EXPECT_EQ(ParseArguments(c.args, options, error), c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(error, c.error);
        // The mode is compared only after a successful parse, so the mode column of a kUsage row
        // has no effect on the test.
        if (c.status == ParseStatus::kOk) {
            EXPECT_EQ(options.listing_mode, c.mode) << error;
        }
    }
}

std::string TrimRight(std::string text) {
    // The empty test must come first, because back() on an empty string is undefined; a line of
    // blanks ends as an empty string.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The two columns of the listing part of a --listing report (after the first empty line).
struct Columns {
    std::vector<std::string> left;
    std::vector<std::string> right;
};

// Skips the report head up to and including the first empty line. Later empty lines count as rows,
// and each row adds one entry to both columns, which keeps their indexes in step.
Columns ListingColumns(const std::string& report) {
    Columns columns;
    bool body = false;
    for (const std::string& line : split_lines(report)) {
        if (!body) {
            body = line.empty();
            continue;
        }
        const std::size_t bar = line.find(" | ");
        // Cuts at the first separator and drops the blanks that pad the left column. From "push
        // ebp   | pop ebp" the cut is at 10, which leaves "push ebp" after trimming, and the right
        // text starts at 13. Without a separator the whole line goes left and the right entry is
        // empty.
        columns.left.push_back(TrimRight(line.substr(0, bar)));
        columns.right.push_back(bar == std::string::npos ? "" : line.substr(bar + 3));
    }
    return columns;
}

class ListingModesOnSamplePair : public testing::Test {
protected:
    void SetUp() override {
        v1_ = sample_file("sample_v1.dll");
        v2_ = sample_file("sample_v2.dll");
        VARBEK_SKIP_IF_MISSING(v1_, "sample_v1.dll");
        VARBEK_SKIP_IF_MISSING(v2_, "sample_v2.dll");
    }

    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failed run the columns still come back, so callers check
    // sizes themselves.
    Columns Run(const char* rva, const char* mode) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff({"--listing", rva, "--mode", mode, v1_, v2_}, out, err, false), kExitOk) << err;
        return ListingColumns(out);
    }

    std::string v1_;
    std::string v2_;
};

TEST_F(ListingModesOnSamplePair, ModesAgreeWithEachOtherLineByLine) {
    // A matched function of 0xA0 bytes that begins with the gcc prologue.
    const Columns normal = Run("0x1040", "normal");
    const Columns noaddr = Run("0x1040", "noaddr");
    const Columns masked = Run("0x1040", "masked");
    const Columns hex = Run("0x1040", "hex");
    // A listing that came back empty ends the test here, before its lines are read by index.
    ASSERT_GT(normal.left.size(), 3u);

    EXPECT_EQ(normal.left[0], "00001040: push ebp");
    EXPECT_EQ(noaddr.left[0], "push ebp");
    EXPECT_EQ(masked.left[0], "push $$$");
    EXPECT_EQ(masked.left[1], "mov $$$, $$$");
    // The same code as in the lines above: 55 is push ebp and 89 E5 is mov ebp, esp.
    EXPECT_EQ(hex.left[0], "55 89 E5 83 EC 0C 8B 45 10 8B 45 0C 8B 45 08 C7");

    // Without addresses: every line is the normal line without its 10-character prefix.
    ASSERT_EQ(noaddr.left.size(), normal.left.size());
    ASSERT_EQ(masked.left.size(), normal.left.size());
    for (std::size_t i = 0; i < normal.left.size(); ++i) {
        // The prefix is eight hex digits, a colon and a blank. substr throws on a line shorter
        // than 10 characters, so both columns need a full entry in each row.
        EXPECT_EQ(noaddr.left[i], normal.left[i].substr(10)) << i;
        EXPECT_EQ(noaddr.right[i], normal.right[i].substr(10)) << i;
        // Masking keeps the length and only ever writes '$' and '#'.
        ASSERT_EQ(masked.left[i].size(), noaddr.left[i].size()) << i;
        for (std::size_t k = 0; k < masked.left[i].size(); ++k) {
            if (masked.left[i][k] != noaddr.left[i][k]) {
                EXPECT_TRUE(masked.left[i][k] == '$' || masked.left[i][k] == '#') << masked.left[i];
            }
        }
        EXPECT_EQ(masked.left[i].find("eax"), std::string::npos) << masked.left[i];
        EXPECT_EQ(masked.left[i].find("ebp"), std::string::npos) << masked.left[i];
    }

    // 0xA0 bytes: ten full lines of 16 groups.
    ASSERT_EQ(hex.left.size(), 10u);
    for (const std::string& line : hex.left) {
        // 16 groups of two digits with 15 blanks between them make 47 characters.
        EXPECT_EQ(line.size(), 16u * 3u - 1u) << line;
    }
    // Identical functions: identical dumps and masked texts on both sides, though their addresses
    // differ.
    EXPECT_EQ(hex.left, hex.right);
    EXPECT_EQ(masked.left, masked.right);
    EXPECT_NE(normal.left, normal.right);
}

TEST_F(ListingModesOnSamplePair, UnknownRvaFailsInEveryMode) {
    // The mode must not turn a failed lookup into an empty listing with a good exit code.
    for (const char* mode : {"normal", "noaddr", "hex", "masked"}) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff({"--listing", "0x7FFFFFF0", "--mode", mode, v1_, v2_}, out, err, false), kExitFailure)
            << mode;
    }
}

}  // namespace

/*
 * Checks the text helpers that prepare the launch of an external differ: finding the temp folder,
 * naming the files in it, putting their quoted paths into a parameter template and joining the
 * result to the program's path. The outputs chain, so the folder text one test expects is the
 * prefix another passes in, and that file name has the form of the two shared path constants.
 * Refusals follow two conventions: placeholder expansion returns 0 and keeps the caller's text,
 * while the path and command line builders return 0 or false and leave an empty string. The tests
 * share only constants, so they run in any order.
 */
#include "inspection/differ_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char kPathA[] = "C:\\Tools\\Temp\\12A.txt";
const char kPathB[] = "C:\\Tools\\Temp\\12B.txt";

struct ExpandCase {
    const char* name;
    const char* params;
    // Bit 0 stands for a replaced %%1 and bit 1 for a replaced %%2, so 3 means both were found, in
    // whichever order they stand.
    unsigned expectedBits;
    const char* expected;
};

// In "%%%1" the match starts at the second percent sign, so the first one stays in front of the
// quoted path.
TEST(ExpandDifferParams, ReplacesTheFirstOfEachPlaceholderByAQuotedPath) {
    const ExpandCase cases[] = {
        {"both", "%%1  %%2", 3, "\"C:\\Tools\\Temp\\12A.txt\"  \"C:\\Tools\\Temp\\12B.txt\""},
        {"only the first", "/diff %%1", 1, "/diff \"C:\\Tools\\Temp\\12A.txt\""},
        {"only the second", "%%2 -x", 2, "\"C:\\Tools\\Temp\\12B.txt\" -x"},
        {"reversed order", "%%2 %%1", 3, "\"C:\\Tools\\Temp\\12B.txt\" \"C:\\Tools\\Temp\\12A.txt\""},
        {"none", "/auto", 0, "/auto"},
        {"empty", "", 0, ""},
        {"single percent signs", "%1 %2", 0, "%1 %2"},
        {"later occurrences stay", "%%1 %%1 %%2 %%2", 3,
         "\"C:\\Tools\\Temp\\12A.txt\" %%1 \"C:\\Tools\\Temp\\12B.txt\" %%2"},
        {"three percent signs", "%%%1", 1, "%\"C:\\Tools\\Temp\\12A.txt\""},
    };
    for (const auto& c : cases) {
        char params[kDifferParamsSize];
        // The expansion edits its buffer in place, so each case works on a fresh writable copy of
        // the literal.
        std::snprintf(params, sizeof(params), "%s", c.params);
        EXPECT_EQ(ExpandDifferParams(params, sizeof(params), kPathA, kPathB), c.expectedBits) << c.name;
        EXPECT_STREQ(params, c.expected) << c.name;
    }
}

TEST(ExpandDifferParams, MissingArgumentsGiveZero) {
    char params[kDifferParamsSize] = "%%1 %%2";
    EXPECT_EQ(ExpandDifferParams(nullptr, sizeof(params), kPathA, kPathB), 0u);
    EXPECT_EQ(ExpandDifferParams(params, sizeof(params), nullptr, kPathB), 0u);
    EXPECT_EQ(ExpandDifferParams(params, sizeof(params), kPathA, nullptr), 0u);
    // The two calls that had a template but lacked a path must not have replaced the placeholder
    // whose path was given.
    EXPECT_STREQ(params, "%%1 %%2");
}

TEST(ExpandDifferParams, PlaceholdersInsideTheProgramFolderStayInThePaths) {
    // The temp files lie in the program's folder, whose name may hold either placeholder.
    const char* const folders[] = {"C:\\a%%2b\\", "C:\\a%%1b\\", "C:\\%%1%%2\\", "C:\\%%2%%1\\"};
    const struct {
        const char* params;
        bool aFirst;  // whether path A comes first in the result
    } templates[] = {{"%%1 %%2", true}, {"%%2 %%1", false}};
    for (const char* folder : folders) {
        const std::string pathA = std::string(folder) + "Temp\\12A.txt";
        const std::string pathB = std::string(folder) + "Temp\\12B.txt";
        for (const auto& t : templates) {
            char params[kDifferParamsSize];
            std::snprintf(params, sizeof(params), "%s", t.params);
            EXPECT_EQ(ExpandDifferParams(params, sizeof(params), pathA.c_str(), pathB.c_str()), 3u)
                << folder << " " << t.params;
            const std::string& first = t.aFirst ? pathA : pathB;
            const std::string& second = t.aFirst ? pathB : pathA;
            EXPECT_EQ(std::string(params), "\"" + first + "\" \"" + second + "\"") << folder << " " << t.params;
        }
    }
}

TEST(ExpandDifferParams, LongestInputsFitTheProgramsBuffer) {
    // 511 characters of template with both placeholders and two 255-character paths.
    const std::string pathA(255, 'a');
    const std::string pathB(255, 'b');
    // 3 + 505 + 3 = 511 characters.
    std::string templ = "%%1" + std::string(505, '-') + "%%2";
    ASSERT_EQ(templ.size(), 511u);
    char params[kDifferParamsSize];
    std::memcpy(params, templ.c_str(), templ.size() + 1);
    EXPECT_EQ(ExpandDifferParams(params, sizeof(params), pathA.c_str(), pathB.c_str()), 3u);
    EXPECT_EQ(std::string(params), "\"" + pathA + "\"" + std::string(505, '-') + "\"" + pathB + "\"");
    // The 505 dashes stay and each path gains two quotes: 505 + 2 * 257 = 1019, so the buffer
    // needs at least 1020 bytes with the NUL.
    EXPECT_EQ(std::strlen(params), 1019u);
}

// The expansion is all or nothing. At capacity 30 the first path alone would fit, 23 + 4
// characters and the NUL making 28, yet the template must come back whole with neither bit set.
TEST(ExpandDifferParams, OverlongResultIsRefusedAndLeavesTheTextAsTyped) {
    struct Case {
        const char* name;
        std::size_t capacity;
        unsigned expectedBits;
    };
    // "%%1 %%2" with kPathA and kPathB expands to 2 * 23 + 1 = 47 characters.
    const Case cases[] = {
        {"fits with its NUL", 48, 3},
        {"one short", 47, 0},
        {"room for the first only", 30, 0},
        {"no room at all", 8, 0},
    };
    for (const auto& c : cases) {
        char params[64];
        // The fill makes a stray write visible: the byte at index capacity must still be 'Z'
        // afterwards. The array is larger than the largest capacity, so that index is valid.
        std::memset(params, 'Z', sizeof(params));
        std::strcpy(params, "%%1 %%2");
        const unsigned bits = ExpandDifferParams(params, c.capacity, kPathA, kPathB);
        EXPECT_EQ(bits, c.expectedBits) << c.name;
        if (bits == 0) {
            EXPECT_STREQ(params, "%%1 %%2") << c.name;
        }
        EXPECT_LT(std::strlen(params), c.capacity) << c.name;
        EXPECT_EQ(params[c.capacity], 'Z') << c.name << ": nothing written past the buffer";
    }
}

// No NUL lies within the given capacity, so the scan has to stop at the size and refuse, even
// though a complete %%1 is present.
TEST(ExpandDifferParams, UnterminatedParamsAreRefused) {
    char params[4] = {'%', '%', '1', 'x'};
    EXPECT_EQ(ExpandDifferParams(params, sizeof(params), kPathA, kPathB), 0u);
}

TEST(TempPaths, DirectoryIsTheProgramsFolderWithTemp) {
    char out[kTempPathSize];
    EXPECT_EQ(BuildTempDirectoryPath("C:\\Tools\\VarBekEr.exe", out), 14u);
    EXPECT_STREQ(out, "C:\\Tools\\Temp\\");
    // A program path without a backslash has no folder to build on, which gives length 0 and an
    // empty string.
    EXPECT_EQ(BuildTempDirectoryPath("VarBekEr.exe", out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(TempPaths, OverlongDirectoryIsRefused) {
    // The function is given no size and has to keep to kTempPathSize by itself; the 8 extra bytes
    // let the test look just past that limit.
    char out[kTempPathSize + 8];
    std::memset(out, 'Z', sizeof(out));
    // Folder of 250 characters with its backslash: 250 + 5 = 255 fits, 251 + 5 does not.
    const std::string fits = std::string(249, 'd') + "\\VarBekEr.exe";
    EXPECT_EQ(BuildTempDirectoryPath(fits.c_str(), out), 255u);
    const std::string tooLong = std::string(250, 'd') + "\\VarBekEr.exe";
    EXPECT_EQ(BuildTempDirectoryPath(tooLong.c_str(), out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[kTempPathSize], 'Z');
}

// The number is the millisecond count divided by 128, cut to 16 bits: 12 * 128 + 5 = 1541 gives
// 12. It returns to 0 after 65536 * 128 = 8388608 ms, about 2 hours 20 minutes, so numbers repeat
// in a long session.
TEST(TempPaths, FileNumberAdvancesEvery128MillisecondsAndWraps) {
    EXPECT_EQ(TempFileNumber(0), 0u);
    EXPECT_EQ(TempFileNumber(127), 0u);
    EXPECT_EQ(TempFileNumber(128), 1u);
    EXPECT_EQ(TempFileNumber(12 * 128 + 5), 12u);
    EXPECT_EQ(TempFileNumber(0xFFFFFFFFu), 0xFFFFu);
    EXPECT_EQ(TempFileNumber(65536u * 128u), 0u);
}

TEST(TempPaths, FileNamesAndTheirLimit) {
    char out[kTempPathSize];
    ASSERT_TRUE(BuildTempFilePath("C:\\Tools\\Temp\\", 12, 'A', out));
    EXPECT_STREQ(out, "C:\\Tools\\Temp\\12A.txt");
    // 65535 is the largest number TempFileNumber yields, hence the longest file name.
    ASSERT_TRUE(BuildTempFilePath("C:\\Tools\\Temp\\", 65535, 'B', out));
    EXPECT_STREQ(out, "C:\\Tools\\Temp\\65535B.txt");
    // 245 + "65535A.txt" = 255 fits; one more character does not.
    EXPECT_TRUE(BuildTempFilePath(std::string(245, 't').c_str(), 65535, 'A', out));
    EXPECT_FALSE(BuildTempFilePath(std::string(246, 't').c_str(), 65535, 'A', out));
    EXPECT_STREQ(out, "");
}

TEST(DifferCommandLine, QuotesThePathAndAppendsTheParameters) {
    char out[1100];
    ASSERT_TRUE(BuildDifferCommandLine("C:\\Program Files\\Differ\\differ.exe", "\"a.txt\" \"b.txt\"", out,
                                       sizeof(out)));
    EXPECT_STREQ(out, "\"C:\\Program Files\\Differ\\differ.exe\" \"a.txt\" \"b.txt\"");
    ASSERT_TRUE(BuildDifferCommandLine("C:\\d.exe", "", out, sizeof(out)));
    // The separating space is written even when there are no parameters.
    EXPECT_STREQ(out, "\"C:\\d.exe\" ");
    // The quoted path, the space and the NUL take exactly 12 bytes, so only the parameters fail to
    // fit; the result must be empty rather than a command cut short.
    EXPECT_FALSE(BuildDifferCommandLine("C:\\d.exe", "0123456789", out, 12));
    EXPECT_STREQ(out, "");
}

}  // namespace

// The similarity of a row and of a pair: the distance over the longer compared length, rounded in
// integers, 1 only for identical fingerprints (or, for a pair, when every function is paired).
#include "report/comparison_result.h"

#include <gtest/gtest.h>

#include "hand_made_result.h"

namespace {

// Pins the integer arithmetic behind the similarity of a row and of a whole comparison. The tests
// build rows by hand, ask RowSimilarity, RowDistance or OverallSimilarity for a value, and compare
// similarities as text through FormatSimilarity. Similarity travels as units of one
// ten-thousandth, so 10000 stands for 1. The scoring functions return false where there is no
// value to give, and the tests read the result only after a true.
struct SimilarityCase {
    const char* name;
    std::uint32_t count1;
    std::uint32_t count2;
    std::uint32_t distance;
    const char* similarity;
};

TEST(RowSimilarity, OneMinusDistanceOverTheLongerComparedLength) {
    // The divisor is the larger opcode count, limited to 255. For 1000 and 300 with distance 51
    // that gives 1 - 51/255 = 0.8. A levenshtein row with distance 0 is held at 0.9999.
    const SimilarityCase cases[] = {
        {"a few edits", 50, 54, 5, "0.9074"},             // 1 - 5/54
        {"all different", 30, 24, 30, "0"},
        {"counts past 255 compare 255", 1000, 300, 51, "0.8"},  // 1 - 51/255
        {"one side past 255", 100, 400, 5, "0.9804"},     // 1 - 5/255
        {"rounded half up", 8, 8, 1, "0.875"},
        {"a distance of 0 still below 1", 40, 40, 0, "0.9999"},
        {"equal first 255 opcodes, more beyond", 300, 280, 0, "0.9999"},
        {"1/255 rounds to 0.9961", 255, 200, 1, "0.9961"},
        {"2/3 rounds to 0.3333", 3, 2, 2, "0.3333"},
        {"1/3 rounds to 0.6667", 3, 3, 1, "0.6667"},
    };
    for (const SimilarityCase& test : cases) {
        varbek::test::HandMadeResult made;
        ResultRow row;
        // The distance of a pair is kept in its first record; the second keeps the default 0.
        row.function1 = made.Record(0x1000, 0x40, test.count1, test.distance);
        row.function2 = made.Record(0x2000, 0x40, test.count2);
        std::uint32_t units = 0;
        ASSERT_TRUE(RowSimilarity(kListLevenshtein, row, units)) << test.name;
        EXPECT_EQ(FormatSimilarity(units), test.similarity) << test.name;
    }
}

TEST(RowSimilarity, MatchedScoresOneAndUnmatchedHasNone) {
    varbek::test::HandMadeResult made;
    ResultRow row;
    row.function1 = made.Record(0x1000, 0x40, 20);
    row.function2 = made.Record(0x2000, 0x40, 20);
    std::uint32_t units = 0;
    // Starts at a value other than 0, so a RowDistance that returned true without writing would be
    // noticed.
    std::uint32_t distance = 7;
    ASSERT_TRUE(RowSimilarity(kListMatched, row, units));
    EXPECT_EQ(FormatSimilarity(units), "1");
    ASSERT_TRUE(RowDistance(kListMatched, row, distance));
    EXPECT_EQ(distance, 0u);
    row.function2 = nullptr;
    EXPECT_FALSE(RowSimilarity(kListUnmatched1, row, units));
    EXPECT_FALSE(RowDistance(kListUnmatched1, row, distance));
    EXPECT_FALSE(RowSimilarity(kListLevenshtein, row, units)) << "a levenshtein row without its partner";
}

TEST(FormatSimilarity, AtMostFourPlacesWithoutTrailingZeros) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0"}, {1, "0.0001"}, {10, "0.001"}, {5000, "0.5"}, {9999, "0.9999"}, {10000, "1"}, {12345, "1"},
    };
    // Values above 10000 print as 1, and 10 units, 0.0010, lose the last zero.
    for (const auto& [units, text] : cases) {
        EXPECT_EQ(FormatSimilarity(units), text) << units;
    }
}

TEST(OverallSimilarity, PairedShareOfModule1KeptBelowOneUntilAllArePaired) {
    varbek::test::HandMadeResult made;
    std::uint32_t units = 0;
    EXPECT_FALSE(OverallSimilarity(made.result, units)) << "no function in module 1";
    // The first counter of module 1 is the divisor of the overall figure. Until it is set it is 0,
    // which is the case without a value checked above.
    made.result.modules[0].counters[0].value = 20000;
    // Rows without records are enough, since the figure depends on how many rows the matched and
    // levenshtein lists hold together. 19,999 / 20,000 is 0.99995, which would round up to 1.
    for (int i = 0; i < 19999; ++i) {
        made.Add(i % 2 == 0 ? kListMatched : kListLevenshtein, nullptr, nullptr, "");
    }
    ASSERT_TRUE(OverallSimilarity(made.result, units));
    EXPECT_EQ(FormatSimilarity(units), "0.9999") << "19,999 of 20,000 rounds to 1";
    made.Add(kListMatched, nullptr, nullptr, "");
    ASSERT_TRUE(OverallSimilarity(made.result, units));
    EXPECT_EQ(FormatSimilarity(units), "1");
}

}  // namespace

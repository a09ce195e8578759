#include "workbench/run_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr ProgressShares kShares{60, 10, 20, 10};  // round figures for the arithmetic below

// One reading of the run: the engine's word at a time, or (fill >= 0) rows handed over of 100.
struct Reading {
    unsigned word;
    unsigned elapsedMs;
    int fill = -1;
};

std::vector<unsigned> ShownDuring(const std::vector<Reading>& readings, unsigned expectedMs = 1000) {
    RunProgress progress(expectedMs, kShares);
    std::vector<unsigned> shown;
    for (const Reading& r : readings) {
        shown.push_back(r.fill >= 0 ? progress.SeeFilling(static_cast<std::size_t>(r.fill), 100)
                                    : progress.SeeEngine(r.word, r.elapsedMs));
    }
    return shown;
}

TEST(RunProgress, EachPhaseFillsItsOwnShareOfOneScale) {
    const std::vector<unsigned> shown = ShownDuring({
        {0, 0}, {0, 500}, {0, 1000},        // discovery: up to nine tenths of its 60
        {50, 1100}, {100, 1200},            // exact pass: 60..70
        {0, 1300}, {50, 1400}, {100, 1500}, // similarity pass: 70..90
        {0, 0, 50}, {0, 0, 100},            // filling: 90..100
    });
    EXPECT_EQ(shown, (std::vector<unsigned>{0, 27, 54, 65, 70, 70, 80, 90, 95, 100}));
}

TEST(RunProgress, NeverGoesBackAndNeverPassesADiscoveryShareThatTheEstimateMissed) {
    // Discovery takes ten times the estimate: the caption still moves, but stays inside its share.
    std::vector<Reading> readings;
    for (unsigned t = 0; t <= 10000; t += 250) {
        readings.push_back({0, t});
    }
    const std::vector<unsigned> shown = ShownDuring(readings);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], shown[i - 1]);
    }
    EXPECT_LT(shown.back(), kShares.discovery);
    EXPECT_GT(shown.back(), shown[4]);  // still moving after the estimate ran out
}

TEST(RunProgress, APassSeenLateOrAFallingWordDoesNotMoveTheCaptionBack) {
    // The exact pass was never seen (a small pair): the similarity pass's word counts from where
    // the caption stands, and the later fall to its start keeps the caption.
    const std::vector<unsigned> shown = ShownDuring({{0, 900}, {30, 950}, {10, 960}, {5, 970}, {100, 980}, {0, 0, 0}});
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], shown[i - 1]) << i;
    }
    EXPECT_EQ(shown.back(), 90u);
}

TEST(RunProgress, NoRowsToHandOverIsTheWholeScale) {
    RunProgress progress(1000, kShares);
    EXPECT_EQ(progress.SeeFilling(0, 0), 100u);
    EXPECT_EQ(progress.SeeEngine(5, 10), 100u);
}

TEST(RunProgress, TheDefaultSharesAddUpToTheScale) {
    EXPECT_EQ(kProgressShares.discovery + kProgressShares.exact + kProgressShares.similarity + kProgressShares.filling,
              100u);
}

TEST(RunProgress, ExpectedDiscoveryGrowsWithTheModulesAndIsNeverZero) {
    EXPECT_GE(ExpectedDiscoveryMs(0, 0), 1u);
    EXPECT_LT(ExpectedDiscoveryMs(1 << 20, 1 << 20), ExpectedDiscoveryMs(50u << 20, 50u << 20));
}

}  // namespace

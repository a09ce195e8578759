// The main window's layout arithmetic: minimum size, splitter reset, lists, boxes and drag limits.
#include <gtest/gtest.h>

#include "workbench/layout.h"

namespace {

// A 801 x 700 window whose client area is 785 x 641, lists at y 95, splitter at 300.
LayoutInput Window() {
    LayoutInput in;
    in.clientWidth = 785;
    in.clientHeight = 641;
    in.outerWidth = 801;
    in.outerHeight = 700;
    in.listsLeft = 4;
    in.listsTop = 95;
    in.splitter = {4, 300, 779, 10};
    return in;
}

TEST(Layout, MinimumOuterSizeIsRestoredOneDirectionAtATime) {
    const struct {
        int width;
        int height;
        bool resize;
        int expectWidth;
        int expectHeight;
    } cases[] = {
        {604, 700, true, 605, 700}, {605, 495, true, 605, 496}, {300, 200, true, 605, 200},
        {605, 496, false, 0, 0},    {2000, 1500, false, 0, 0},
    };
    for (const auto& c : cases) {
        LayoutInput in = Window();
        in.outerWidth = c.width;
        in.outerHeight = c.height;
        const Layout out = ComputeLayout(in);
        EXPECT_EQ(out.resizeWindow, c.resize) << c.width << "x" << c.height;
        if (c.resize) {
            EXPECT_EQ(out.outerWidth, c.expectWidth);
            EXPECT_EQ(out.outerHeight, c.expectHeight);
        }
    }
}

TEST(Layout, AMinimizedWindowIsLeftAlone) {
    LayoutInput in = Window();
    in.clientWidth = 0;
    in.clientHeight = 0;
    in.outerWidth = 160;  // a minimized frame is far below the minimum size
    in.outerHeight = 28;
    const Layout out = ComputeLayout(in);
    EXPECT_TRUE(out.skip);
    EXPECT_FALSE(out.resizeWindow);
    EXPECT_FALSE(out.splitterReset);
}

TEST(Layout, PairListsShareTheBoxesAndUnmatchedListsUseOne) {
    LayoutInput in = Window();
    Layout out = ComputeLayout(in);
    ASSERT_FALSE(out.resizeWindow);
    EXPECT_FALSE(out.splitterReset);
    EXPECT_EQ(out.lists, (LayoutRect{4, 95, 779, 300 - 95 - 1}));
    EXPECT_EQ(out.splitter, (LayoutRect{4, 300, 779, 10}));
    EXPECT_TRUE(out.splitterShown);
    // half = 779 / 2 = 389; the right box is 3 pixels wider than the left one.
    EXPECT_EQ(out.leftBox, (LayoutRect{3, 311, 386, 641 - 310 - 4}));
    EXPECT_EQ(out.rightBox, (LayoutRect{392, 311, 389, 641 - 310 - 4}));
    EXPECT_TRUE(out.leftBoxShown && out.rightBoxShown);

    in.pairListVisible = false;
    out = ComputeLayout(in);
    EXPECT_EQ(out.leftBox, (LayoutRect{3, 311, 779, 327}));
    EXPECT_TRUE(out.leftBoxShown);
    EXPECT_FALSE(out.rightBoxShown);
}

TEST(Layout, HiddenLowerPaneGivesTheListsTheWholeHeight) {
    LayoutInput in = Window();
    in.lowerPaneShown = false;
    in.splitter = {4, 700, 779, 10};  // wherever it is, it is not reset while hidden
    const Layout out = ComputeLayout(in);
    EXPECT_EQ(out.lists.height, 641 - 95 - 3);
    EXPECT_FALSE(out.splitterShown);
    EXPECT_FALSE(out.splitterReset);
    EXPECT_FALSE(out.leftBoxShown || out.rightBoxShown);
    EXPECT_EQ(out.splitter.y, 700);
}

TEST(Layout, SplitterIsResetWhenItNoLongerFits) {
    const struct {
        const char* name;
        int top;
        int height;  // the splitter's height before this layout
        bool reset;
    } cases[] = {
        {"3 pixels left below", 641 - 13, 10, false},
        {"2 pixels left below", 641 - 12, 10, true},
        {"the template's 6-pixel bar near the bottom", 641 - 9, 6, false},
        {"at the lists' top", 95, 10, false},
        {"above the lists' top", 94, 10, true},
        {"below the client area", 900, 10, true},
    };
    for (const auto& c : cases) {
        LayoutInput in = Window();
        in.splitter = {3, c.top, 779, c.height};
        const Layout out = ComputeLayout(in);
        EXPECT_EQ(out.splitterReset, c.reset) << c.name;
        EXPECT_EQ(out.splitter.y, c.reset ? 641 - 150 : c.top) << c.name;
        EXPECT_EQ(out.splitter.height, 10) << c.name;
        if (c.reset) {
            EXPECT_EQ(out.splitter.x, 3) << c.name;
            EXPECT_EQ(out.lists.height, 641 - 150 - 95 - 1) << c.name;
            EXPECT_EQ(out.leftBox.y, 641 - 150 + c.height + 1) << c.name;
        }
    }
}

// A client area so low that the reset position lies above the lists must not reset for ever: the
// splitter is placed once just below the lists' top, and laying out again keeps it there.
TEST(Layout, ResetInAVeryLowWindowSettlesAtOnce) {
    LayoutInput in = Window();
    in.clientHeight = 200;
    in.splitter = {3, 195, 779, 10};
    const Layout first = ComputeLayout(in);
    EXPECT_TRUE(first.splitterReset);
    EXPECT_EQ(first.splitter.y, 95 + 6);
    EXPECT_GE(first.lists.height, 0);
    EXPECT_GE(first.leftBox.height, 0);
    in.splitter = first.splitter;
    const Layout second = ComputeLayout(in);
    EXPECT_FALSE(second.splitterReset);
    EXPECT_EQ(second.splitter.y, first.splitter.y);
}

TEST(Layout, SplitterDragLimitsAndButtons) {
    const int h = 641;
    const int l = 95;
    const unsigned left = 0x1;
    const struct {
        unsigned keys;
        int pointerMove;
        int expected;
    } cases[] = {
        {left, 10, 310},                  // plain drag down
        {left, -20, 280},                 // and up
        {left, (l + 6) - 300, l + 6},     // the highest top accepted
        {left, (l + 5) - 300, -1},        // one more is refused
        {left, (h - 16) - 300, h - 16},   // the lowest top accepted
        {left, (h - 15) - 300, -1},       // one more is refused
        {left | 0x4, 10, -1},             // Shift
        {left | 0x8, 10, -1},             // Ctrl
        {left | 0x2, 10, -1},             // right button too
        {left | 0x10, 10, -1},            // middle button too
        {0, 10, -1},                      // no button
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitterDragTop(c.keys, 300, 500, 500 + c.pointerMove, h, l), c.expected)
            << c.keys << " " << c.pointerMove;
    }
}

}  // namespace

namespace {

TEST(Layout, AWindowIsClampedIntoTheWorkArea) {
    const LayoutRect work{0, 30, 1024, 738};  // a taskbar above the work area
    const struct {
        const char* name;
        LayoutRect window;
        LayoutRect expected;
    } cases[] = {
        {"inside stays", {100, 100, 700, 600}, {100, 100, 700, 600}},
        {"right edge", {900, 100, 700, 600}, {324, 100, 700, 600}},
        {"below", {100, 700, 700, 600}, {100, 168, 700, 600}},
        {"left and above", {-500, -200, 700, 600}, {0, 30, 700, 600}},
        {"far away on a monitor that is gone", {5000, 3000, 700, 600}, {324, 168, 700, 600}},
        {"wider and higher than the area", {-10, 0, 1600, 1200}, {0, 30, 1024, 738}},
        {"exactly the area", {0, 30, 1024, 738}, {0, 30, 1024, 738}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampToWorkArea(c.window, work), c.expected) << c.name;
    }
    // A second monitor to the left of the first.
    EXPECT_EQ(ClampToWorkArea({-1900, 10, 800, 600}, {-1920, 0, 1920, 1040}), (LayoutRect{-1900, 10, 800, 600}));
}

}  // namespace

TEST(Layout, TheFileBoxesTakeTheGrowthAndTheButtonsKeepToTheRightEdge) {
    TopRowInput in;
    in.templateClientWidth = 589;
    in.fileBoxes[0] = {40, 11, 304, 20};
    in.fileBoxes[1] = {40, 37, 304, 20};
    for (int i = 0; i < 6; ++i) {
        in.rightControls[i] = {352 + 20 * i, 10, 40, 21};
    }
    const struct {
        int clientWidth;
        int grow;
    } cases[] = {{589, 0}, {1000, 411}, {590, 1}, {500, 0}};
    for (const auto& c : cases) {
        const TopRow out = ComputeTopRow(in, c.clientWidth);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out.fileBoxes[i].x, in.fileBoxes[i].x) << c.clientWidth;
            EXPECT_EQ(out.fileBoxes[i].width, in.fileBoxes[i].width + c.grow) << c.clientWidth;
            // The box still ends where its button begins, less the template's gap.
            EXPECT_EQ(out.rightControls[0].x - (out.fileBoxes[i].x + out.fileBoxes[i].width),
                      in.rightControls[0].x - (in.fileBoxes[i].x + in.fileBoxes[i].width));
        }
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(out.rightControls[i].x, in.rightControls[i].x + c.grow) << c.clientWidth;
            EXPECT_EQ(out.rightControls[i].width, in.rightControls[i].width);
            EXPECT_EQ(out.rightControls[i].y, in.rightControls[i].y);
        }
    }
}

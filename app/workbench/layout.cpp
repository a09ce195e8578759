#include "layout.h"

#include <algorithm>

namespace {

constexpr unsigned kLeftButtonFlag = 0x0001;

// The splitter belongs between the lists' top and the client area's bottom, with 3 pixels left below it.
bool SplitterFits(int top, int bottom, int listsTop, int clientHeight) {
    return top >= listsTop && bottom + kLayoutMargin <= clientHeight;
}

}  // namespace

Layout ComputeLayout(const LayoutInput& in) {
    Layout out;
    // A minimized window reports a client area of 0 by 0; neither the minimum size nor the splitter
    // rule applies to it, or restoring it would find the splitter moved or the window enlarged.
    if (in.clientWidth <= 0 || in.clientHeight <= 0) {
        out.skip = true;
        return out;
    }
    if (in.outerWidth < kMinimumOuterWidth) {
        out.resizeWindow = true;
        out.outerWidth = kMinimumOuterWidth;
        out.outerHeight = in.outerHeight;
        return out;
    }
    if (in.outerHeight < kMinimumOuterHeight) {
        out.resizeWindow = true;
        out.outerWidth = in.outerWidth;
        out.outerHeight = kMinimumOuterHeight;
        return out;
    }

    const int width = in.clientWidth;
    const int height = in.clientHeight;
    const int listsTop = in.listsTop;
    LayoutRect splitter = in.splitter;
    int listsHeight = height - listsTop - kLayoutMargin;
    if (in.lowerPaneShown) {
        if (!SplitterFits(splitter.y, splitter.y + splitter.height, listsTop, height)) {
            splitter.x = kLayoutMargin;
            splitter.y = height - kSplitterResetDistance;
            out.splitterReset = true;
            // In a client area too low for the reset position the splitter goes just below the
            // lists' top and stays there: a second reset would only repeat the first.
            if (splitter.y < listsTop) {
                splitter.y = listsTop + 6;
            }
        }
        listsHeight = splitter.y - listsTop - 1;
    }
    const int boxesTop = splitter.y + splitter.height + 1;
    const int boxesHeight = std::max(0, height - (splitter.y + splitter.height) - 4);

    out.lists = {in.listsLeft, listsTop, width - 2 * kLayoutMargin, std::max(0, listsHeight)};
    out.splitter = {splitter.x, splitter.y, width - 2 * kLayoutMargin, kSplitterHeight};
    out.splitterShown = in.lowerPaneShown;
    if (!in.lowerPaneShown) {
        return out;
    }
    if (in.pairListVisible) {
        const int half = (width - 2 * kLayoutMargin) / 2;
        out.leftBox = {kLayoutMargin, boxesTop, half - kLayoutMargin, boxesHeight};
        out.rightBox = {half + kLayoutMargin, boxesTop, half, boxesHeight};
        out.leftBoxShown = true;
        out.rightBoxShown = true;
    } else {
        out.leftBox = {kLayoutMargin, boxesTop, width - 2 * kLayoutMargin, boxesHeight};
        out.leftBoxShown = true;
    }
    return out;
}

int SplitterDragTop(unsigned keyState, int topAtPress, int screenYAtPress, int screenYNow, int clientHeight,
                    int listsTop) {
    if (keyState != kLeftButtonFlag) {
        return -1;
    }
    const int top = topAtPress + (screenYNow - screenYAtPress);
    if (top < clientHeight - 15 && top > listsTop + 5) {
        return top;
    }
    return -1;
}

TopRow ComputeTopRow(const TopRowInput& in, int clientWidth) {
    const int grow = std::max(0, clientWidth - in.templateClientWidth);
    TopRow out;
    for (int i = 0; i < 2; ++i) {
        out.fileBoxes[i] = in.fileBoxes[i];
        out.fileBoxes[i].width += grow;
    }
    for (int i = 0; i < 6; ++i) {
        out.rightControls[i] = in.rightControls[i];
        out.rightControls[i].x += grow;
    }
    return out;
}

LayoutRect ClampToWorkArea(const LayoutRect& window, const LayoutRect& workArea) {
    LayoutRect out = window;
    out.width = std::min(window.width, workArea.width);
    out.height = std::min(window.height, workArea.height);
    out.x = std::clamp(window.x, workArea.x, workArea.x + workArea.width - out.width);
    out.y = std::clamp(window.y, workArea.y, workArea.y + workArea.height - out.height);
    return out;
}

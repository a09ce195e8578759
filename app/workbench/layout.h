// The main window's layout arithmetic: minimum size, the result lists, the splitter bar and the
// lower pane's two listing boxes, in client pixels. The window code only applies what this computes.
#pragma once

inline constexpr int kMinimumOuterWidth = 605;
inline constexpr int kMinimumOuterHeight = 496;
inline constexpr int kLayoutMargin = 3;
inline constexpr int kSplitterHeight = 10;
// The splitter's reset position lies this far above the client area's bottom.
inline constexpr int kSplitterResetDistance = 150;

struct LayoutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const LayoutRect&) const = default;
};

struct LayoutInput {
    int clientWidth = 0;
    int clientHeight = 0;
    int outerWidth = 0;
    int outerHeight = 0;
    int listsLeft = 0;
    int listsTop = 0;
    LayoutRect splitter;        // its current place; its top is the only value kept between layouts
    bool lowerPaneShown = true;
    bool pairListVisible = true;  // "matched" or "levenshtein" is the visible list
};

struct Layout {
    // The window is below its minimum outer size: resize it to this and lay out nothing else (the
    // resize brings a new layout).
    bool resizeWindow = false;
    int outerWidth = 0;
    int outerHeight = 0;
    // Nothing to arrange: the window is minimized (client area 0 by 0).
    bool skip = false;

    LayoutRect lists;
    LayoutRect splitter;
    bool splitterShown = false;
    bool splitterReset = false;  // the splitter's top was moved to its reset position
    LayoutRect leftBox;
    bool leftBoxShown = false;
    LayoutRect rightBox;
    bool rightBoxShown = false;
};

Layout ComputeLayout(const LayoutInput& in);

// The splitter's new top for a drag, or -1 when the move is refused. A move is refused unless the
// left button alone is down (no other button, no Shift or Ctrl); `keyState` holds the mouse-message
// flags of the move (left 0x1, right 0x2, Shift 0x4, Ctrl 0x8, middle 0x10, X buttons 0x20, 0x40).
int SplitterDragTop(unsigned keyState, int topAtPress, int screenYAtPress, int screenYNow, int clientHeight,
                    int listsTop);

// The controls above the lists as the template places them, and the client width they were placed
// for: the file boxes take what the window grows by, and the buttons right of them keep their
// distance from the right edge.
struct TopRowInput {
    int templateClientWidth = 0;
    LayoutRect fileBoxes[2];
    LayoutRect rightControls[6];  // the two "..." buttons, Compare, Close, About and "text compare"
};

struct TopRow {
    LayoutRect fileBoxes[2];
    LayoutRect rightControls[6];
};

// The top row for a client area `clientWidth` wide; a window narrower than the template's keeps
// the template's places (the minimum size keeps it about that wide).
TopRow ComputeTopRow(const TopRowInput& in, int clientWidth);

// A window rectangle brought into a work area: no larger than the area, and moved as little as
// needed to lie inside it.
LayoutRect ClampToWorkArea(const LayoutRect& window, const LayoutRect& workArea);

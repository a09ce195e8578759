// The lower pane's two listing boxes scroll together, so that paired lines stay side by side: when
// one box has moved, the other follows it by whole lines and whole characters (the boxes share one
// fixed-pitch font). The window code reads the positions and applies the step.
#pragma once

// Where a box is scrolled to: its first visible line and its horizontal offset in pixels.
struct BoxScroll {
    int firstLine = 0;
    int x = 0;
    bool operator==(const BoxScroll&) const = default;
};

// How far a box scrolls, as the edit control's line scroll takes it: characters and lines.
struct ScrollStep {
    int characters = 0;
    int lines = 0;
    bool operator==(const ScrollStep&) const = default;
};

// The step that brings `other` to where `moved` is, with characters `charWidth` pixels wide (the
// horizontal difference rounded to the nearest character; none when the width is unknown).
ScrollStep FollowStep(const BoxScroll& moved, const BoxScroll& other, int charWidth);

/*
 * Checks the step that brings one scrolled box to another's position: lines as a plain difference,
 * pixels divided by the character width and rounded to the nearest character.
 */
#include "workbench/pane_scroll.h"

#include <gtest/gtest.h>

namespace {

// A position holds line, then pixel; a step holds characters, then lines. From {2, 64} to {7, 16}
// that is (16 - 64) / 8 = -6 characters and 7 - 2 = 5 lines.
TEST(PaneScroll, TheOtherBoxFollowsByWholeLinesAndCharacters) {
    const struct {
        const char* name;
        BoxScroll moved;
        BoxScroll other;
        int charWidth;
        ScrollStep step;
    } cases[] = {
        {"same place", {12, 40}, {12, 40}, 8, {0, 0}},
        {"down a page", {30, 0}, {0, 0}, 8, {0, 30}},
        {"back up", {3, 0}, {30, 0}, 8, {0, -27}},
        {"right five characters", {0, 40}, {0, 0}, 8, {5, 0}},
        {"left to the start", {0, 0}, {0, 40}, 8, {-5, 0}},
        // A thumb dragged to a pixel between characters: the nearest whole character.
        {"between characters, nearer the next", {0, 45}, {0, 0}, 8, {6, 0}},
        {"between characters, nearer the last", {0, 43}, {0, 0}, 8, {5, 0}},
        {"between characters to the left", {0, 0}, {0, 45}, 8, {-6, 0}},
        {"both ways at once", {7, 16}, {2, 64}, 8, {-6, 5}},
        {"no character width", {4, 80}, {0, 0}, 0, {0, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FollowStep(c.moved, c.other, c.charWidth), c.step) << c.name;
    }
}

}  // namespace

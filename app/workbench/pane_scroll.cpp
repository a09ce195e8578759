/*
 * Computes the scroll step by which one box follows the other.
 */
#include "pane_scroll.h"

ScrollStep FollowStep(const BoxScroll& moved, const BoxScroll& other, int charWidth) {
    ScrollStep step;
    step.lines = moved.firstLine - other.firstLine;
    if (charWidth > 0) {
        const int pixels = moved.x - other.x;
        // At width 8, 12 gives 2 and -12 gives -2.
        step.characters = (pixels >= 0 ? pixels + charWidth / 2 : pixels - charWidth / 2) / charWidth;
    }
    return step;
}

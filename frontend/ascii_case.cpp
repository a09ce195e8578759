/*
 * Applies the header's single-byte fold to whole texts: one function returns a folded copy, the
 * other two compare in place and allocate nothing.
 */
#include "ascii_case.h"

std::string FoldAsciiCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        c = FoldAscii(c);
    }
    return folded;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(FoldAscii(*a));
        const auto y = static_cast<unsigned char>(FoldAscii(*b));
        if (x != y) {
            return x < y ? -1 : 1;
        }
        // Both bytes are equal here, so one NUL means both texts ended together.
        if (x == '\0') {
            return 0;
        }
    }
}

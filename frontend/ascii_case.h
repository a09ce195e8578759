// Letter case as both front ends ignore it: "A" to "Z" fold to "a" to "z" and every other byte
// stays as it is, whatever the locale or code page, so that a search, a map's address, a settings
// key and a path compare alike on every system. Bytes compare as unsigned values.
#pragma once

#include <string>
#include <string_view>

inline char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its letters folded.
std::string FoldAsciiCase(std::string_view text);

bool EqualNoCase(std::string_view a, std::string_view b);

// Below 0, 0 or above 0 as `a` sorts before, with or after `b` once folded (NUL-terminated texts).
int CompareNoCase(const char* a, const char* b);

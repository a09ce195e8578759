// Names and paths as the reports show them. They arrive as bytes: UTF-8 from most systems, an 8-bit
// Windows code page from maps written on Windows. One rule turns them into UTF-8 for every
// machine-readable format, and one rule keeps control characters from acting on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are none (overlong
// forms, surrogates and code points past U+10FFFF are not valid). ASCII counts as a sequence of 1.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// Appends `text` as UTF-8: valid UTF-8 as it is, every other byte decoded as Windows-1252, whose five
// undefined bytes 81, 8D, 8F, 90 and 9D become U+0081, U+008D, U+008F, U+0090 and U+009D.
void AppendAsUtf8(std::string& out, std::string_view text);
std::string AsUtf8(std::string_view text);

// The longest prefix of `text` of at most `limit` bytes that ends between two characters: it never
// ends inside a valid UTF-8 sequence (any other byte is a character of its own).
std::string_view CutAtCharacter(std::string_view text, std::size_t limit);

// `text` with its control characters (below 0x20, and 0x7F) shown as "\xHH", so that a name cannot
// move the cursor, recolour a terminal or start a line of its own. Other bytes stay as they are.
std::string ShowControlCharacters(std::string_view text);

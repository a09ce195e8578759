/*
 * Converts byte strings of uncertain encoding to UTF-8, and cuts or escapes them for display.
 * Utf8SequenceLength decides what one character is; AppendAsUtf8 and CutAtCharacter advance by its
 * answer and take 0 as a single stray byte, so both split a text at the same places.
 * ShowControlCharacters needs no decoding, since multi-byte sequences hold no byte below 0x80.
 */
#include "text_encoding.h"

#include <cstdint>

namespace {

// Windows-1252 at 80h to 9Fh; from A0h on it is Latin-1.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Has no four-byte form, so code must not exceed 0xFFFF; the table's values and Latin-1 bytes stay
// below that. 0x20AC becomes E2 82 AC.
void AppendCodePoint(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// The caller must keep i below text.size(), as the lead byte is read unchecked.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned min_second = 0x80;
    unsigned max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a lower second byte would be an overlong form; after ED a higher one would
        // encode a surrogate.
        min_second = lead == 0xE0 ? 0xA0 : 0x80;
        max_second = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min_second = lead == 0xF0 ? 0x90 : 0x80;
        max_second = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first so that byte(i + 1) is read only when it exists.
    if (text.size() - i < length || byte(i + 1) < min_second || byte(i + 1) > max_second) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void AppendAsUtf8(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length != 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i++]);
        // ASCII never gets here, so the index cannot be negative: 0x93 picks entry 19, U+201C.
        AppendCodePoint(out, byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte);
    }
}

std::string AsUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendAsUtf8(out, text);
    return out;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = 0;
    for (std::size_t i = 0; i < limit;) {
        const std::size_t length = Utf8SequenceLength(text, i);
        i += length == 0 ? 1 : length;
        // With limit 4, "abc" and a two-byte character, i goes from 3 to 5 and end stays 3.
        if (i <= limit) {
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string ShowControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would otherwise compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += "0123456789ABCDEF"[byte >> 4];
            out += "0123456789ABCDEF"[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

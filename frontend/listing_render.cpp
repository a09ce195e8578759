/*
 * Rewrites an engine listing, in its own buffer, into the text of a listing mode.
 * RenderEngineListing first judges from the call's result and the text's length whether there is
 * anything to show and whether it was cut; RenderListing then runs the passes of the mode, and the
 * cut note goes on last. That order matters, because the passes shorten or replace the text whose
 * length is the only sign of a cut.
 */
#include "listing_render.h"

#include <cstring>

namespace {

constexpr const char* kRegisters32[] = {"eax", "ebx", "ecx", "edx", "esp", "ebp", "esi", "edi", "eip"};
// The general registers only 64-bit code names, in every width. PE32 listings contain none of them.
constexpr const char* kRegisters64[] = {
    "rax",  "rbx",  "rcx",  "rdx",  "rsp",  "rbp",  "rsi",  "rdi",  "r8",   "r9",   "r10",  "r11",
    "r12",  "r13",  "r14",  "r15",  "r8d",  "r9d",  "r10d", "r11d", "r12d", "r13d", "r14d", "r15d",
    "r8w",  "r9w",  "r10w", "r11w", "r12w", "r13w", "r14w", "r15w", "r8b",  "r9b",  "r10b", "r11b",
    "r12b", "r13b", "r14b", "r15b", "spl",  "bpl",  "sil",  "dil"};
constexpr const char* kRegisters16And8[] = {"ax", "al", "ah", "bx", "bl", "bh", "cx", "cl", "ch",
                                            "dx", "dl", "dh", "sp", "bp", "si", "di", "ip"};

// Hexadecimal numbers of these widths are masked: the engine writes 8-bit, 16-bit and 32-bit values
// and addresses, and in 64-bit code 64-bit immediates and moffs addresses, zero-padded to their
// width. Counting stops one past the widest, so a longer run is never taken for one of them.
constexpr std::size_t kLongestMaskedNumber = 16;

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Puts a NUL into the last byte when the buffer has none, so that the later passes can rely on
// strlen. A terminated text is left unchanged.
std::size_t BoundedLength(char* buffer) {
    std::size_t length = strnlen(buffer, kListingCapacity);
    if (length == kListingCapacity) {
        length = kListingCapacity - 1;
        buffer[length] = '\0';
    }
    return length;
}

// Replaces every occurrence of name that has no ASCII letter on either side by '$', one a character.
void MaskName(char* text, const char* name) {
    const std::size_t width = std::strlen(name);
    char* found = std::strstr(text, name);
    while (found != nullptr) {
        // The start of the text and the NUL behind it count as no letter, so a name at either end
        // is masked too. In "[eax+4]" the name becomes "$$$", while the "ax" in "eax" or "max"
        // stays.
        const bool letterBefore = found != text && IsAsciiLetter(found[-1]);
        const bool letterAfter = IsAsciiLetter(found[width]);
        if (!letterBefore && !letterAfter) {
            std::memset(found, '$', width);
        }
        // The search resumes a full name's width on, also after an occurrence that stayed.
        found = std::strstr(found + width, name);
    }
}

void MaskHexNumbers(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != 'h') {
            continue;
        }
        std::size_t digits = 0;
        // Counts backwards from the 'h'; digits < i keeps the index from running below the start
        // of the text. For "0040h" the count is 4, so the result is "####h".
        while (digits <= kLongestMaskedNumber && digits < i && IsHexDigit(text[i - 1 - digits])) {
            ++digits;
        }
        if (digits == 2 || digits == 4 || digits == 8 || digits == 16) {
            std::memset(text + i - digits, '#', digits);
        }
    }
}

}  // namespace

// Compacts the text in place by moving each line down over the prefixes dropped so far. Prefixes
// are skipped by width and not checked, so a second call would eat ten more characters of each
// line. A text no longer than one prefix stays as it is.
void StripListingAddresses(char* text) {
    const std::size_t length = std::strlen(text);
    if (length <= kAddressPrefixLength) {
        return;
    }
    std::size_t read = kAddressPrefixLength;
    std::size_t write = 0;
    while (read < length) {
        const char* lineEnd = nullptr;
        for (std::size_t i = read; i + 1 < length; ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') {
                lineEnd = text + i;
                break;
            }
        }
        if (lineEnd == nullptr) {
            const std::size_t rest = length - read;
            std::memmove(text + write, text + read, rest);
            write += rest;
            text[write] = '\0';
            return;
        }
        // The count includes the line end. With "00401000: ret\r\n" first, read is 10 and the CR
        // is at 13, so 5 characters move to the front and read becomes 25, the second line's text.
        const std::size_t count = static_cast<std::size_t>(lineEnd - text) + 2 - read;
        std::memmove(text + write, text + read, count);
        write += count;
        // Needed because the loop can end without the branch above once the last line had its CR
        // LF. Here write trails the end of the copied line by at least one prefix, so the NUL
        // never lands on unread text.
        text[write] = '\0';
        read += count + kAddressPrefixLength;
    }
}

void MaskRegistersAndNumbers(char* text) {
    // Masking replaces one character by one, so this length still holds after the name passes.
    const std::size_t length = std::strlen(text);
    for (const char* name : kRegisters32) {
        MaskName(text, name);
    }
    for (const char* name : kRegisters64) {
        MaskName(text, name);
    }
    for (const char* name : kRegisters16And8) {
        MaskName(text, name);
    }
    MaskHexNumbers(text, length);
}

void WriteHexDump(char* buffer, const std::uint8_t* code, std::uint32_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t out = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        // A full line of 16 bytes takes 50 characters. A large function's dump ends after 335543
        // bytes: 20971 full lines make 1048550 characters, and seven more groups reach 1048571,
        // past the stop.
        if (out >= kHexDumpStop) {
            break;
        }
        buffer[out++] = kDigits[code[i] >> 4];
        buffer[out++] = kDigits[code[i] & 0x0F];
        buffer[out++] = ' ';
        if ((i + 1) % 16 == 0) {
            buffer[out++] = '\r';
            buffer[out++] = '\n';
        }
    }
    buffer[out] = '\0';
}

void RenderListing(char* buffer, ListingMode mode, const std::uint8_t* code, std::uint32_t size) {
    switch (mode) {
    case ListingMode::Normal:
        BoundedLength(buffer);
        break;
    case ListingMode::WithoutAddress:
        BoundedLength(buffer);
        StripListingAddresses(buffer);
        break;
    case ListingMode::HexBytes:
        // A null code pointer counts as size 0 and gives an empty dump.
        WriteHexDump(buffer, code, code == nullptr ? 0 : size);
        break;
    case ListingMode::WithoutAddressMasked:
        BoundedLength(buffer);
        StripListingAddresses(buffer);
        MaskRegistersAndNumbers(buffer);
        break;
    }
}

bool ListingWasCut(const char* buffer) {
    // A buffer without a NUL yields the full capacity and so counts as cut as well.
    const std::size_t length = strnlen(buffer, kListingCapacity);
    return length + kLongestListingLine >= kListingCapacity;
}

void AppendListingCutNote(char* buffer) {
    constexpr std::size_t noteLength = sizeof(kListingCutNote) - 1;
    // Room for the note, a line end before it, and the NUL.
    constexpr std::size_t maxText = kListingCapacity - noteLength - 3;
    std::size_t length = BoundedLength(buffer);
    if (length > maxText) {
        std::size_t keep = 0;
        // Here i is a length to keep, tried downwards until the two characters before it are a
        // line end. Without any line end the text is cut at maxText, within a line.
        for (std::size_t i = maxText; i >= 2; --i) {
            if (buffer[i - 2] == '\r' && buffer[i - 1] == '\n') {
                keep = i;
                break;
            }
        }
        length = keep != 0 ? keep : maxText;
        buffer[length] = '\0';
    }
    // An empty text gets no line end, so the note is then its only line.
    if (length > 0 && !(length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n')) {
        buffer[length++] = '\r';
        buffer[length++] = '\n';
    }
    std::memcpy(buffer + length, kListingCutNote, noteLength + 1);
}

bool RenderEngineListing(char* buffer, std::uint32_t result, ListingMode mode, const std::uint8_t* code,
                         std::uint32_t size) {
    // A result of 0 can mean a failure or a full buffer, and only the unrendered text tells them
    // apart.
    const bool cut = result == 0 && ListingWasCut(buffer);
    if (result == 0 && !cut) {
        return false;
    }
    RenderListing(buffer, mode, code, size);
    if (cut && mode != ListingMode::HexBytes) {
        AppendListingCutNote(buffer);
    }
    return true;
}

/*
 * Builds the texts needed to start a text differ, by string work alone and without touching a
 * file. The temp folder comes from the program's own path, a file name from that folder, a tick
 * number and a letter, and the command line from the differ's path and the expanded template.
 * Results go into the caller's buffers, and nothing is kept between calls.
 */
#include "differ_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kPlaceholderA = "%%1";
constexpr std::string_view kPlaceholderB = "%%2";

}  // namespace

unsigned ExpandDifferParams(char* params, std::size_t capacity, const char* pathA, const char* pathB) {
    // strnlen gives capacity itself when the buffer holds no terminator, so an unterminated
    // template is refused before it is read as a string.
    if (params == nullptr || pathA == nullptr || pathB == nullptr || capacity == 0 ||
        strnlen(params, capacity) == capacity) {
        return 0;
    }
    // Both placeholders are looked for in the template as typed, never in a path already put in:
    // a program folder may itself hold "%%2".
    const std::string_view typed(params);
    struct Insert {
        std::size_t at;
        const char* path;
        unsigned bit;
    } inserts[2] = {{typed.find(kPlaceholderA), pathA, kDifferFileA}, {typed.find(kPlaceholderB), pathB, kDifferFileB}};
    // The copy below runs left to right, so the earlier placeholder must come first: in "%%2 %%1"
    // the positions are 4 and 0 and get swapped. A missing one has npos, the largest value, and
    // sorts last.
    if (inserts[1].at < inserts[0].at) {
        std::swap(inserts[0], inserts[1]);
    }
    std::string expanded;
    unsigned replaced = 0;
    std::size_t from = 0;
    for (const Insert& insert : inserts) {
        if (insert.at == std::string_view::npos) {
            continue;
        }
        expanded.append(typed.substr(from, insert.at - from));
        expanded += '"';
        expanded += insert.path;
        expanded += '"';
        // Both placeholders are three characters long, so one size serves for either.
        from = insert.at + kPlaceholderA.size();
        replaced |= insert.bit;
    }
    expanded.append(typed.substr(from));
    if (expanded.size() >= capacity) {
        return 0;
    }
    std::memcpy(params, expanded.c_str(), expanded.size() + 1);
    return replaced;
}

std::size_t BuildTempDirectoryPath(const char* modulePath, char* out) {
    out[0] = '\0';
    if (modulePath == nullptr) {
        return 0;
    }
    const char* lastSlash = std::strrchr(modulePath, '\\');
    if (lastSlash == nullptr) {
        return 0;
    }
    // The count includes the backslash: for "C:\App\x.exe" it is 7, and with "Temp\" the length
    // becomes 12.
    const std::size_t folderLength = static_cast<std::size_t>(lastSlash - modulePath) + 1;
    static constexpr char kTemp[] = "Temp\\";
    const std::size_t length = folderLength + sizeof(kTemp) - 1;
    if (length > kTempPathSize - 1) {
        return 0;
    }
    std::memcpy(out, modulePath, folderLength);
    std::memcpy(out + folderLength, kTemp, sizeof(kTemp));
    return length;
}

unsigned TempFileNumber(std::uint32_t tickCount) {
    // Tick 1000000 gives 7812. The number starts again at 0 after 65536 steps of 128 ms, about 2.3
    // hours.
    return (tickCount >> 7) & 0xFFFFu;
}

bool BuildTempFilePath(const char* tempDirectory, unsigned number, char letter, char* out) {
    const int written = std::snprintf(out, kTempPathSize, "%s%u%c.txt", tempDirectory, number, letter);
    // snprintf returns the length the whole text would need, so a value of kTempPathSize or more
    // means the name was cut.
    if (written < 0 || static_cast<std::size_t>(written) >= kTempPathSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool BuildDifferCommandLine(const char* differPath, const char* params, char* out, std::size_t capacity) {
    const int written = std::snprintf(out, capacity, "\"%s\" %s", differPath, params);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) {
        if (capacity > 0) {
            out[0] = '\0';
        }
        return false;
    }
    return true;
}

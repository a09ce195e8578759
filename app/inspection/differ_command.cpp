#include "differ_command.h"

#include <cstdio>
#include <cstring>

namespace {

// Replaces oldLength characters at position by replacement; the caller has checked the room.
void ReplaceRange(char* text, std::size_t position, std::size_t oldLength, const char* replacement,
                  std::size_t newLength) {
    const std::size_t tail = std::strlen(text + position + oldLength);
    std::memmove(text + position + newLength, text + position + oldLength, tail + 1);
    std::memcpy(text + position, replacement, newLength);
}

// Replaces the first occurrence of placeholder by path in double quotes when the result fits in
// capacity. Returns the position of the quoted path, or -1 when there is no placeholder, or -2
// when it would not fit (text unchanged).
long ReplaceFirst(char* text, std::size_t capacity, const char* placeholder, const char* path) {
    char* found = std::strstr(text, placeholder);
    if (found == nullptr) {
        return -1;
    }
    const std::size_t pathLength = std::strlen(path);
    if (std::strlen(text) - 3 + pathLength + 2 >= capacity) {
        return -2;
    }
    const std::size_t position = static_cast<std::size_t>(found - text);
    ReplaceRange(text, position, 3, "\"", 1);
    ReplaceRange(text, position + 1, 0, path, pathLength);
    ReplaceRange(text, position + 1 + pathLength, 0, "\"", 1);
    return static_cast<long>(position);
}

}  // namespace

unsigned ExpandDifferParams(char* params, std::size_t capacity, const char* pathA, const char* pathB) {
    if (params == nullptr || pathA == nullptr || pathB == nullptr || capacity == 0 ||
        strnlen(params, capacity) == capacity) {
        return 0;
    }
    unsigned replaced = 0;
    const long positionA = ReplaceFirst(params, capacity, "%%1", pathA);
    if (positionA == -2) {
        return 0;
    }
    if (positionA >= 0) {
        replaced |= kDifferFileA;
    }
    const long positionB = ReplaceFirst(params, capacity, "%%2", pathB);
    if (positionB == -2) {
        if (positionA >= 0) {
            ReplaceRange(params, static_cast<std::size_t>(positionA), std::strlen(pathA) + 2, "%%1", 3);
        }
        return 0;
    }
    if (positionB >= 0) {
        replaced |= kDifferFileB;
    }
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
    return (tickCount >> 7) & 0xFFFFu;
}

bool BuildTempFilePath(const char* tempDirectory, unsigned number, char letter, char* out) {
    const int written = std::snprintf(out, kTempPathSize, "%s%u%c.txt", tempDirectory, number, letter);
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

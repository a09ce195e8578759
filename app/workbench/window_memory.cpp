#include "window_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A whole decimal number and nothing else, within an int.
bool ReadNumber(const char* key, int& value) {
    char text[16];
    if (ReadSetting(kWindowMemorySection, key, text, sizeof text) == 0) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || number < -1000000 || number > 1000000) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

void LoadWindowMemory(WindowMemory& memory) {
    memory = WindowMemory{};
    ReadSetting(kWindowMemorySection, "file1", memory.file1, sizeof memory.file1);
    ReadSetting(kWindowMemorySection, "file2", memory.file2, sizeof memory.file2);
    LayoutRect normal;
    memory.hasPlacement = ReadNumber("left", normal.x) && ReadNumber("top", normal.y) &&
                          ReadNumber("width", normal.width) && ReadNumber("height", normal.height) &&
                          normal.width > 0 && normal.height > 0;
    if (memory.hasPlacement) {
        memory.normal = normal;
        memory.maximized = ReadSettingSwitch(kWindowMemorySection, "maximized");
    }
}

bool SaveWindowMemory(const WindowMemory& memory) {
    const auto number = [](int value) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", value);
        return std::string(text);
    };
    const std::string left = number(memory.normal.x);
    const std::string top = number(memory.normal.y);
    const std::string width = number(memory.normal.width);
    const std::string height = number(memory.normal.height);
    IniValue entries[7] = {
        {kWindowMemorySection, "file1", memory.file1},
        {kWindowMemorySection, "file2", memory.file2},
    };
    std::size_t count = 2;
    if (memory.hasPlacement) {
        entries[count++] = {kWindowMemorySection, "left", left.c_str()};
        entries[count++] = {kWindowMemorySection, "top", top.c_str()};
        entries[count++] = {kWindowMemorySection, "width", width.c_str()};
        entries[count++] = {kWindowMemorySection, "height", height.c_str()};
        entries[count++] = {kWindowMemorySection, "maximized", memory.maximized ? "1" : "0"};
    }
    return WriteSettings(std::span<const IniValue>(entries, count));
}

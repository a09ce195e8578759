// The settings file beside the program: where it lies, and reading and writing one key of it.
#pragma once

#include <cstddef>

// Paths are at most 259 characters; buffers hold them with their terminator.
inline constexpr std::size_t kSettingsPathSize = 260;

// The settings file grows by a few lines per save; a file beyond this size is not a settings file
// the program wrote, so it is never read and never rewritten.
inline constexpr std::size_t kSettingsFileSizeLimit = 1048576;

// Forms the settings path from a program path: everything up to and including its last '.', then
// "ini". False, with `out` empty, when the path holds no '.' or the result would not fit in
// `outSize` characters including the terminator.
bool SettingsPathFromProgramPath(const char* programPath, char* out, std::size_t outSize);

// Replaces the program path that the settings location is derived from; nullptr restores the
// running executable's own path. Tests and tools use it to point the settings elsewhere.
void SetSettingsProgramPath(const char* programPath);

// Copies the value of `key` in `section` (nullptr: "Settings") into `buffer`, cut to `size` - 1
// characters, and returns the number of characters copied. A missing file, section or key gives
// the empty text and 0; without a key (or without a buffer) the result is 0 and the buffer is left
// as it was. The path of the file is formed anew at every call.
std::size_t ReadSetting(const char* section, const char* key, char* buffer, std::size_t size);

// Sets `key` in `section` (nullptr: "Settings") to `value`, creating the file, the section and the
// key as needed. False when a key or value is missing, when the program path holds no '.', or when
// the file could not be written; a failed write leaves the file as it was.
bool WriteSetting(const char* section, const char* key, const char* value);

// A switch is on when something was read and its first character is '1' ("10" and "1x" count as
// on; "0", "yes", an empty value and a missing key as off).
bool ReadSettingSwitch(const char* section, const char* key);

// The same rules on an explicitly named INI file.
std::size_t ReadIniValue(const char* iniPath, const char* section, const char* key, char* buffer,
                         std::size_t size);
bool WriteIniValue(const char* iniPath, const char* section, const char* key, const char* value);

// What the Settings dialog shows and saves, read and written by the dialog's rules: the two
// differ texts are saved only when not empty, the three switches always, as "1" or "0".
struct SettingsValues {
    char path[256] = {};    // at most 255 characters
    char params[256] = {};  // at most 255 characters
    bool replaceComment = false;
    bool remapMatched = false;
    bool remapLevenshtein = false;
};

void LoadSettingsValues(SettingsValues& values);
void SaveSettingsValues(const SettingsValues& values);

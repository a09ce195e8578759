// The settings file beside the program: where it lies, and reading and writing one key of it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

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
// the file could not be read whole or written; a failed write leaves the file as it was. The new
// text replaces the file only once it is complete on the disk.
bool WriteSetting(const char* section, const char* key, const char* value);

// A switch is on when something was read and its first character is '1' ("10" and "1x" count as
// on; "0", "yes", an empty value and a missing key as off).
bool ReadSettingSwitch(const char* section, const char* key);

// The same rules on an explicitly named INI file.
std::size_t ReadIniValue(const char* iniPath, const char* section, const char* key, char* buffer,
                         std::size_t size);
bool WriteIniValue(const char* iniPath, const char* section, const char* key, const char* value);

// Several keys set in one write, in order: the file gets all of them or keeps its old text. False,
// with nothing written, when any entry lacks its key or value.
struct IniValue {
    const char* section;  // nullptr: "Settings"
    const char* key;
    const char* value;
};
bool WriteIniValues(const char* iniPath, std::span<const IniValue> values);

// Several keys set in one write of the settings file beside the program; false, the file being as
// it was, when it could not be written or the program path gives no settings file.
bool WriteSettings(std::span<const IniValue> values);

// What the Settings dialog shows and saves, read and written by the dialog's rules: the two
// differ texts are saved only when not empty, the four switches always, as "1" or "0".
struct SettingsValues {
    char path[256] = {};    // at most 255 characters
    char params[256] = {};  // at most 255 characters
    bool replaceComment = false;
    bool remapMatched = false;
    bool remapLevenshtein = false;
    bool extendedPairing = false;  // "extended_pairing": Compare asks the engine for its extended pairing
};

void LoadSettingsValues(SettingsValues& values);

// Saves the values in one write of the settings file; false when it failed, the file then being
// as it was (also when the program path gives no settings file, or the file is over the limit).
bool SaveSettingsValues(const SettingsValues& values);

// The "extended_pairing" switch, read when a comparison starts.
bool ReadExtendedPairingSwitch();

// What the Settings dialog says when its OK could not save: naming the settings file, when the
// program path gives one.
std::string SettingsNotSavedMessage();

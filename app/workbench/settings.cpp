/*
 * Keeps settings as an INI text and parses it itself. A read or write first forms the file's path
 * from the program's path, then loads the whole file, splits it into lines and locates the key. A
 * read copies the value out; a write edits the text in memory and hands it over once, after the
 * last entry. Nothing of the file is kept between calls: the only shared state is the program path
 * override, so it has to be set before the calls it should steer.
 */
#include "settings.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_case.h"
#include "user_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* kDefaultSection = "Settings";
constexpr const char* kExtendedPairingKey = "extended_pairing";

// The flag is kept apart from the text, so an empty override still counts as one; holding no '.',
// it gives no settings path.
std::string g_programPathOverride;
bool g_hasProgramPathOverride = false;

bool ProgramPath(char* out, std::size_t outSize) {
    if (g_hasProgramPathOverride) {
        if (g_programPathOverride.size() + 1 > outSize) {
            return false;
        }
        std::memcpy(out, g_programPathOverride.c_str(), g_programPathOverride.size() + 1);
        return true;
    }
#ifdef _WIN32
    const DWORD length = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(outSize));
    // A result that fills the buffer is a cut path, which would name the wrong file.
    return length > 0 && length < outSize;
#else
    // readlink writes no terminator, so a length equal to the buffer is refused too: the path may
    // be cut, and there is no room for the NUL set below.
    const ssize_t length = readlink("/proc/self/exe", out, outSize);
    if (length <= 0 || static_cast<std::size_t>(length) >= outSize) {
        return false;
    }
    out[length] = '\0';
    return true;
#endif
}

bool CurrentSettingsPath(char* out, std::size_t outSize) {
    char program[kSettingsPathSize];
    return ProgramPath(program, sizeof program) && SettingsPathFromProgramPath(program, out, outSize);
}

// Gives a view into the same text, without a copy. A '\r' is not a blank here; SplitLines has
// already left it out of the line.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One line of the file: its text without the line end, and where the next line starts.
struct IniLine {
    // Offsets into the text, not views, so that SetIniValue can replace or insert at these places.
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

// "a=1\r\nb" gives {0, 3, 5} and {5, 6, 6}. A last line without a line end counts as a line; a
// text that ends in '\n' adds no empty one after it.
std::vector<IniLine> SplitLines(std::string_view text) {
    std::vector<IniLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        // The first test keeps the look back inside this line; at an empty line, end - 1 would be
        // the line before or lie ahead of the text.
        if (end > pos && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// A "[name]" line gives the section's name.
bool SectionName(std::string_view line, std::string_view& name) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return false;
    }
    // What follows the ']' is ignored: "[ TextDiff ] x" names TextDiff. Without a ']' the line is
    // no header, and Locate goes on to try it as a key line.
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    name = Trim(line.substr(1, close - 1));
    return true;
}

// A "key=value" line; the value loses its surrounding blanks and one pair of matching quotes, as
// the Windows profile functions read it.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    // The first '=' divides the line, so a value may hold more of them: path = "a=b" gives the key
    // path and the value a=b. A line ";path=x" has the key ";path" and so does not answer for
    // path.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    // Two characters at least, or a lone quote would be taken as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return !key.empty();
}

// `keyLine` and `value` mean something only with `keyFound`. `value` is a view into the searched
// text and ends with it.
struct KeyLocation {
    bool sectionFound = false;
    std::size_t sectionInsertAt = 0;  // after the section's last key line, or after its header
    bool keyFound = false;
    IniLine keyLine{};
    std::string_view value;
};

// Finds the first line with the key, letters folded in both names. Sections of the same name are
// searched one after the other, but the insertion point stays in the first of them. It follows
// that section's last key line, not its end, so blank lines before the next header stay below a
// new key.
KeyLocation Locate(std::string_view text, const std::vector<IniLine>& lines, std::string_view section,
                   std::string_view key) {
    KeyLocation where;
    bool inSection = false;
    bool firstSectionDone = false;
    for (const IniLine& line : lines) {
        const std::string_view body = text.substr(line.begin, line.end - line.begin);
        std::string_view name;
        if (SectionName(body, name)) {
            if (inSection) {
                // The header that ends a matching section closes it for insertion, even if the new
                // header has the same name.
                firstSectionDone = true;
            }
            inSection = EqualNoCase(name, section);
            if (inSection && !where.sectionFound) {
                where.sectionFound = true;
                where.sectionInsertAt = line.next;
            }
            continue;
        }
        std::string_view lineKey;
        std::string_view value;
        if (inSection && KeyValue(body, lineKey, value)) {
            if (!firstSectionDone) {
                where.sectionInsertAt = line.next;
            }
            if (EqualNoCase(lineKey, key)) {
                where.keyFound = true;
                where.keyLine = line;
                where.value = value;
                return where;
            }
        }
    }
    return where;
}

// A missing file is told from a failed read because the writer starts a new file for the one and
// must stop at the other.
enum class IniFileRead { kRead, kMissing, kFailed };

// Reads the whole file. kFailed when it is unreadable, not a regular file, or too large to be a
// settings file.
IniFileRead ReadWholeFile(const char* path, std::string& text) {
    switch (ReadRegularFile(path, kSettingsFileSizeLimit, text)) {
    case FileReadResult::kRead:
        return IniFileRead::kRead;
    case FileReadResult::kMissing:
        return IniFileRead::kMissing;
    default:
        return IniFileRead::kFailed;
    }
}

// Sets one key in the text of a whole file, adding its section at the end when there is none.
void SetIniValue(std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    // The lines are found anew for each key, as the offsets of an earlier call no longer fit once
    // the text has changed.
    const std::vector<IniLine> lines = SplitLines(text);
    const KeyLocation where = Locate(text, lines, section, key);
    std::string keyLine(key);
    keyLine += '=';
    keyLine += value;

    if (where.keyFound) {
        // Only the line's text is replaced; its own line end stays, whether "\n" or "\r\n". Blanks
        // and quotes around the old value go.
        text.replace(where.keyLine.begin, where.keyLine.end - where.keyLine.begin, keyLine);
    } else if (where.sectionFound) {
        std::string insert;
        // The insertion point can be the end of a file whose last line has no line end. After
        // "[Settings]\na=1" it is 14 and the character before it is '1', so without a break first
        // the new key would be glued to a=1.
        if (where.sectionInsertAt > 0 && text[where.sectionInsertAt - 1] != '\n') {
            insert += "\r\n";
        }
        insert += keyLine;
        insert += "\r\n";
        text.insert(where.sectionInsertAt, insert);
    } else {
        if (!text.empty() && text.back() != '\n') {
            text += "\r\n";
        }
        text += '[';
        text += section;
        text += "]\r\n";
        text += keyLine;
        text += "\r\n";
    }
}

}  // namespace

bool SettingsPathFromProgramPath(const char* programPath, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return false;
    }
    // Emptied before the remaining checks, so each later failure leaves an empty text.
    out[0] = '\0';
    if (programPath == nullptr) {
        return false;
    }
    const char* dot = std::strrchr(programPath, '.');
    if (dot == nullptr) {
        return false;
    }
    // The '.' is kept: "C:\a\app.exe" keeps 9 characters and becomes "C:\a\app.ini", which needs
    // 13 with the terminator.
    const std::size_t keep = static_cast<std::size_t>(dot - programPath) + 1;
    if (keep + 3 + 1 > outSize) {
        return false;
    }
    std::memcpy(out, programPath, keep);
    // Four bytes, the terminator included.
    std::memcpy(out + keep, "ini", 4);
    return true;
}

void SetSettingsProgramPath(const char* programPath) {
    // The text is copied, so the caller's string need not outlive the call.
    g_hasProgramPathOverride = programPath != nullptr;
    g_programPathOverride = programPath != nullptr ? programPath : "";
}

std::size_t ReadIniValue(const char* iniPath, const char* section, const char* key, char* buffer,
                         std::size_t size) {
    if (key == nullptr || buffer == nullptr || size == 0) {
        return 0;
    }
    // From here on each failure gives the empty text. An unreadable file looks the same to the
    // caller as a missing key.
    buffer[0] = '\0';
    std::string text;
    if (iniPath == nullptr || ReadWholeFile(iniPath, text) != IniFileRead::kRead) {
        return 0;
    }
    const KeyLocation where = Locate(text, SplitLines(text), section != nullptr ? section : kDefaultSection, key);
    if (!where.keyFound) {
        return 0;
    }
    // One place is kept for the terminator: "12345" read into 4 characters gives "123" and 3.
    std::size_t length = where.value.size() < size - 1 ? where.value.size() : size - 1;
    // A stray NUL in the file ends the value, as it would end any C text.
    const std::size_t nul = where.value.substr(0, length).find('\0');
    if (nul != std::string_view::npos) {
        length = nul;
    }
    std::memcpy(buffer, where.value.data(), length);
    buffer[length] = '\0';
    return length;
}

bool WriteIniValues(const char* iniPath, std::span<const IniValue> values) {
    if (iniPath == nullptr) {
        return false;
    }
    // Every entry is checked before the file is read, so one bad entry stops them all. An empty
    // key is refused because KeyValue would not find its line again, and each save would add
    // another.
    for (const IniValue& entry : values) {
        if (entry.key == nullptr || entry.value == nullptr || entry.key[0] == '\0') {
            return false;
        }
    }
    std::string text;
    // A missing file goes on and is created by the write. After a failed read, going on would
    // replace the file with a text that lacks its other keys.
    if (ReadWholeFile(iniPath, text) == IniFileRead::kFailed) {
        return false;
    }
    // Each entry works on the text the one before it left, so of two entries for the same key the
    // later one holds.
    for (const IniValue& entry : values) {
        // A line break inside the value would start a new line of the file, so the value ends there.
        std::string_view value(entry.value);
        value = value.substr(0, value.find_first_of("\r\n"));
        SetIniValue(text, entry.section != nullptr ? entry.section : kDefaultSection, entry.key, value);
    }
    return WriteFileSafely(iniPath, text) == SafeWriteResult::kWritten;
}

bool WriteIniValue(const char* iniPath, const char* section, const char* key, const char* value) {
    const IniValue entry{section, key, value};
    return WriteIniValues(iniPath, std::span<const IniValue>(&entry, 1));
}

bool WriteSettings(std::span<const IniValue> values) {
    char path[kSettingsPathSize];
    return CurrentSettingsPath(path, sizeof path) && WriteIniValues(path, values);
}

std::size_t ReadSetting(const char* section, const char* key, char* buffer, std::size_t size) {
    // Checked here as well as in ReadIniValue, because the branch for a missing path writes to the
    // buffer itself.
    if (key == nullptr || buffer == nullptr || size == 0) {
        return 0;
    }
    char path[kSettingsPathSize];
    if (!CurrentSettingsPath(path, sizeof path)) {
        buffer[0] = '\0';
        return 0;
    }
    return ReadIniValue(path, section, key, buffer, size);
}

bool WriteSetting(const char* section, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        return false;
    }
    char path[kSettingsPathSize];
    if (!CurrentSettingsPath(path, sizeof path)) {
        return false;
    }
    return WriteIniValue(path, section, key, value);
}

bool ReadSettingSwitch(const char* section, const char* key) {
    char value[16];
    // The count is tested first: without a key the buffer is left unset. A value cut to 15
    // characters does no harm, as only the first one decides.
    return ReadSetting(section, key, value, sizeof value) != 0 && value[0] == '1';
}

void LoadSettingsValues(SettingsValues& values) {
    values = SettingsValues{};
    values.replaceComment = ReadSettingSwitch(nullptr, "replace_comment");
    ReadSetting("TextDiff", "path", values.path, sizeof values.path);
    ReadSetting("TextDiff", "params", values.params, sizeof values.params);
    values.remapMatched = ReadSettingSwitch(nullptr, "remap_matched");
    values.remapLevenshtein = ReadSettingSwitch(nullptr, "remap_levenshtein");
    values.extendedPairing = ReadExtendedPairingSwitch();
}

bool ReadExtendedPairingSwitch() {
    return ReadSettingSwitch(nullptr, kExtendedPairingKey);
}

bool SaveSettingsValues(const SettingsValues& values) {
    // The boxes hold at most 255 characters; a longer text is cut, an empty one keeps the stored value.
    const auto boxText = [](const char (&box)[256]) {
        // The view stops at 255 characters, so a box without a terminator is not read past its
        // end.
        const std::string_view text(box, sizeof box - 1);
        return std::string(text.substr(0, text.find('\0')));
    };
    // The entries hold only pointers, so these copies have to live until WriteSettings returns.
    const std::string path = boxText(values.path);
    const std::string params = boxText(values.params);
    // One write for all of them: the file gets every value or keeps every old one.
    IniValue entries[6];
    std::size_t count = 0;
    if (!path.empty()) {
        entries[count++] = {"TextDiff", "path", path.c_str()};
    }
    if (!params.empty()) {
        entries[count++] = {"TextDiff", "params", params.c_str()};
    }
    entries[count++] = {nullptr, "replace_comment", values.replaceComment ? "1" : "0"};
    entries[count++] = {nullptr, "remap_matched", values.remapMatched ? "1" : "0"};
    entries[count++] = {nullptr, "remap_levenshtein", values.remapLevenshtein ? "1" : "0"};
    entries[count++] = {nullptr, kExtendedPairingKey, values.extendedPairing ? "1" : "0"};
    return WriteSettings(std::span<const IniValue>(entries, count));
}

std::string SettingsNotSavedMessage() {
    char file[kSettingsPathSize];
    // Forms the path by the same steps as WriteSettings, so the message names the file the save
    // tried.
    if (!CurrentSettingsPath(file, sizeof file)) {
        return "The settings were not saved: the program's path gives no settings file name.";
    }
    return std::string("The settings were not saved: can't write the settings file\r\n") + file;
}

// What every room of varbek-diff may include: its name and version as its reports give them, its
// exit codes, and its error lines, written and read back in one place.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kToolName = "varbek-diff";

// The version the reports name.
inline constexpr char kVarbekDiffVersion[] = "1.0";

enum DiffExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // a file is missing or not a PE image the engine compares, the engine failed,
                       // or a pair of two folders failed
    kExitUsage = 2,
};

// Appends the error line "varbek-diff: TEXT": every error line starts with the tool's name.
inline void AppendError(std::string& err, std::string_view text) {
    err += kToolName;
    err += ": ";
    err += text;
    err += '\n';
}

// The TEXT of an error line "varbek-diff: TEXT" (given without its line end); false for any other
// line.
inline bool ErrorLineText(std::string_view line, std::string_view& text) {
    if (line.size() < kToolName.size() + 2 || line.substr(0, kToolName.size()) != kToolName ||
        line.substr(kToolName.size(), 2) != ": ") {
        return false;
    }
    text = line.substr(kToolName.size() + 2);
    return true;
}

// The files varbek-diff writes (--output, --html, --export-map): all checked before the comparison
// starts, so that none lands on an input or on another output, and written with the program's safe
// write, so a failed write leaves an older file as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "user_files.h"

// A file the command reads.
struct CheckedInput {
    std::string what;  // "the module", "the map file"
    std::string path;
    PathIdentity identity;
};

CheckedInput MakeCheckedInput(std::string what, const std::string& path);

// A file the command writes.
struct CheckedOutput {
    std::string option;    // "--output", named when two outputs clash
    std::string path;
    std::string refusal;   // the words after the path in a refusal: "not written"
    std::string as_folder; // the whole reason when the path names a folder
    std::string no_folder; // the whole reason when the folder it would be in does not exist
};

CheckedOutput MakeCheckedOutput(std::string option, const std::string& path);

// False, with one error line, when an output names a folder, lies in a folder that does not exist,
// or is, by identity, one of `inputs` or another output. Devices and pipes (/dev/null, a piped
// /dev/stdout) may be named by several outputs: nothing written there replaces anything.
bool CheckOutputTargets(const std::vector<CheckedOutput>& outputs, const std::vector<CheckedInput>& inputs,
                        std::string& err);

// Writes `text` to `target` (WriteUserOutput's rules); false, with an error line, when it fails.
bool WriteOutputFile(const std::string& target, std::string_view text, std::string& err);
bool WriteOutputFile(const std::string& target, const SideFileWriter& writer, std::string& err);

// varbek-diff as a function: parses the arguments, checks both files, runs the comparison through the
// engine's exports and writes what the command prints. main() and the tests both call it.
#pragma once

#include <string>
#include <vector>

enum DiffExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // a file is missing or not a 32-bit PE image, or the engine failed
    kExitUsage = 2,
};

// args excludes the program name. Normal output goes to `out`, error lines and usage to `err`.
int RunVarbekDiff(const std::vector<std::string>& args, std::string& out, std::string& err, bool show_progress);

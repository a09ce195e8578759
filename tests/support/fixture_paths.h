// Where tests find the built sample pair and the real module pairs of the mingw runtime packages.
// Every lookup returns the path to open on the current platform, or "" when the file is absent, so
// a test can skip with a clear message instead of failing on a machine without the files.
#pragma once

#include <string>
#include <vector>

namespace varbek::test {

// A path of the build host as this process must open it: unchanged on POSIX; under Wine, where the
// host's root is drive Z:, "/a/b" becomes "Z:\a\b".
std::string platform_path(const std::string& host_path);

// platform_path(host_path) when that file exists, else "".
std::string existing_path(const std::string& host_path);

// The files of the sample pair (target sample_pair): "sample_v1.dll", "sample_v2.map",
// "sample_noentry.dll", ... from the fixture folder; "" when not built.
std::string sample_file(const std::string& name);

struct ModulePair {
    std::string name;   // e.g. "libstdc++-6.dll"
    std::string path1;  // the posix-threads build
    std::string path2;  // the win32-threads build
};

// The real pairs: each runtime DLL of gcc 12's posix-threads build against its win32-threads twin.
// Only pairs whose two files both exist are returned.
std::vector<ModulePair> mingw_runtime_pairs();

// One named pair of mingw_runtime_pairs(); both paths "" when either file is absent.
ModulePair mingw_runtime_pair(const std::string& name);

}  // namespace varbek::test

// Skips the running test, naming what is missing, when `path` is "".
#define VARBEK_SKIP_IF_MISSING(path, what)                                                         \
    do {                                                                                           \
        if ((path).empty()) {                                                                      \
            GTEST_SKIP() << (what) << " is not available (build target sample_pair, or install "  \
                            "the mingw runtime packages with scripts/setup.sh)";                   \
        }                                                                                          \
    } while (false)

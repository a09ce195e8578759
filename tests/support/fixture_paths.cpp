/*
 * Resolves the names of test inputs to files on disk, answering with an empty string where a file
 * cannot be found. Each lookup builds the path as the build host knows it and hands it to
 * existing_path, which converts it with platform_path before testing it, so the result can be
 * opened as it is.
 */
#include "fixture_paths.h"

#include <filesystem>
#include <system_error>

#ifndef VARBEK_FIXTURE_DIR
#error "VARBEK_FIXTURE_DIR must name the build's fixture folder"
#endif

namespace varbek::test {

namespace {

const char* const kMingwRuntimeDir = "/usr/lib/gcc/i686-w64-mingw32/12";
const char* const kMingwRuntimeNames[] = {"libstdc++-6.dll", "libgfortran-5.dll", "libgomp-1.dll"};

}  // namespace

std::string platform_path(const std::string& host_path) {
#if defined(_WIN32)
    if (!host_path.empty() && host_path[0] == '/') {
        std::string path = "Z:" + host_path;
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        return path;
    }
#endif
    return host_path;
}

std::string existing_path(const std::string& host_path) {
    std::string path = platform_path(host_path);
    // The error_code overload turns a failed lookup into false, where the other overload would
    // throw.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : std::string();
}

std::string sample_file(const std::string& name) {
    return existing_path(std::string(VARBEK_FIXTURE_DIR) + "/sample/" + name);
}

ModulePair mingw_runtime_pair(const std::string& name) {
    ModulePair pair{name, existing_path(std::string(kMingwRuntimeDir) + "-posix/" + name),
                    existing_path(std::string(kMingwRuntimeDir) + "-win32/" + name)};
    // A pair is usable only whole, so one missing file clears both paths; mingw_runtime_pairs
    // relies on this when it tests path1 alone.
    if (pair.path1.empty() || pair.path2.empty()) {
        pair.path1.clear();
        pair.path2.clear();
    }
    return pair;
}

std::vector<ModulePair> mingw_runtime_pairs() {
    std::vector<ModulePair> pairs;
    for (const char* name : kMingwRuntimeNames) {
        ModulePair pair = mingw_runtime_pair(name);
        if (!pair.path1.empty()) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

}  // namespace varbek::test

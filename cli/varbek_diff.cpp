#include "varbek_diff.h"

#include <filesystem>

#include "folders/folder_run.h"
#include "options/arguments.h"
#include "pair/pair_run.h"

namespace {

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

int RunVarbekDiff(const std::vector<std::string>& args, std::string& out, std::string& err, bool show_progress,
                  const std::string& program) {
    DiffOptions options;
    std::string error;
    if (ParseArguments(args, options, error) != ParseStatus::kOk) {
        if (!error.empty()) {
            AppendError(err, error);
        }
        err += UsageText();
        return kExitUsage;
    }
    if (options.help) {
        out += UsageText();
        return kExitOk;
    }
    if (IsFolder(options.file1) && IsFolder(options.file2)) {
        if (options.listing || options.map.Any()) {
            AppendError(err, "--listing and the map options need two module files, not two folders");
            err += UsageText();
            return kExitUsage;
        }
        return RunFolderComparison(options, program, out, err, show_progress);
    }
    if (options.jobs != 0) {
        AppendError(err, "--jobs needs two folders");
        err += UsageText();
        return kExitUsage;
    }
    return RunPairComparison(options, out, err, show_progress);
}

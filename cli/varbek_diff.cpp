/*
 * Parses the arguments and picks one mode to run, returning its exit code. The order of the tests
 * matters: help comes first, then the two modes that run before any path is looked at, then
 * planning, and last the choice between folders and a pair of modules.
 */
#include "varbek_diff.h"

#include <filesystem>

#include "folders/folder_run.h"
#include "folders/plan.h"
#include "options/arguments.h"
#include "pair/pair_run.h"

namespace {

bool IsFolder(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw; a missing or unreadable path counts as no folder.
    return std::filesystem::is_directory(path, error);
}

}  // namespace

int RunVarbekDiff(const std::vector<std::string>& args, std::string& out, std::string& err, bool show_progress,
                  const std::string& program, std::FILE* stream) {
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
    if (options.plan_line != 0) {
        return RunPlanLine(options, out, err);
    }
    if (options.summarize) {
        return RunSummarize(options, out, err);
    }
    if (options.plan) {
        if (!IsFolder(options.file1) || !IsFolder(options.file2)) {
            AppendError(err, "--plan needs two folders");
            return kExitUsage;
        }
        return RunPlan(options, out, err);
    }
    // Both paths must be folders; one folder and one file go on to the pair comparison.
    if (IsFolder(options.file1) && IsFolder(options.file2)) {
        if (options.listing || options.map.Any()) {
            AppendError(err, "--listing and the map options need two module files, not two folders");
            err += UsageText();
            return kExitUsage;
        }
        return RunFolderComparison(options, program, out, stream, err, show_progress);
    }
    // Reached only without two folders. If both options are set, the message names --jobs.
    if (options.jobs != 0 || options.pair_timeout != 0) {
        AppendError(err, std::string(options.jobs != 0 ? "--jobs" : "--pair-timeout") + " needs two folders");
        err += UsageText();
        return kExitUsage;
    }
    return RunPairComparison(options, out, err, show_progress);
}

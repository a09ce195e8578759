#include "varbek_diff.h"

#include "arguments.h"
#include "listing_command.h"
#include "progress.h"
#include "read_guard.h"
#include "report.h"
#include "varbek.h"
#include "workbench/module_file.h"

#include <cerrno>

namespace {

void AppendError(std::string& err, const std::string& text) {
    err += "varbek-diff: " + text + "\n";
}

// The program's module-file check, then the image kind: the engine would take a PE32+ file and find
// nothing in it, which on the command line is better refused with its reason.
bool CheckModuleFile(const std::string& path, std::string& err) {
    const ModuleFileStatus status = ExamineModuleFile(path.c_str());
    if (status == ModuleFileStatus::kPe32) {
        return true;
    }
    AppendError(err, path + ": " + ModuleFileStatusText(status));
    return false;
}

}  // namespace

int RunVarbekDiff(const std::vector<std::string>& args, std::string& out, std::string& err, bool show_progress) {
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
    if (!CheckModuleFile(options.file1, err) || !CheckModuleFile(options.file2, err) ||
        !CheckMapTargets(options.file1, options.file2, options.map, err)) {
        return kExitFailure;
    }

    errno = 0;
    CompareContext* context = varbek_compare_init(options.file1.c_str(), options.file2.c_str());
    if (context == nullptr) {
        AppendError(err, errno == ENOMEM ? std::string("out of memory")
                                         : "the engine cannot open " + options.file1 + " and " + options.file2);
        return kExitFailure;
    }
    const ReadGuard guard(*context, options.file1, options.file2);
    CompareWithProgress(context, show_progress);
    if (context->reserved1 == kAnalysisOutOfMemory) {
        AppendError(err, "out of memory");
        varbek_compare_close(context);
        return kExitFailure;
    }

    int code = kExitOk;
    if (options.listing) {
        if (!AppendPairListing(context, options.listing_rva, out, error, options.listing_mode)) {
            AppendError(err, options.file1 + ": " + error);
            code = kExitFailure;
        }
    } else if (options.map.Any()) {
        AppendModuleCounters(*context, options.file1, options.file2, out);
        code = RunMapOptions(context, options.file1, options.file2, options.map, out, err);
    } else {
        AppendModuleCounters(*context, options.file1, options.file2, out);
        AppendResultLists(context, out);
    }
    varbek_compare_close(context);
    return code;
}

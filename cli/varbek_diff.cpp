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

// The program's module-file check, then the image kind: a file the engine cannot read is refused with
// its reason rather than compared as an empty module.
bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err) {
    status = ExamineModuleFile(path.c_str());
    if (IsComparableModule(status)) {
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
    ModuleFileStatus kind1 = ModuleFileStatus::kMissing;
    ModuleFileStatus kind2 = ModuleFileStatus::kMissing;
    if (!CheckModuleFile(options.file1, kind1, err) || !CheckModuleFile(options.file2, kind2, err)) {
        return kExitFailure;
    }
    // Functions of 32-bit and 64-bit code share no opcode sequences worth pairing.
    if (const std::string mismatch =
            ModuleKindMismatchText(options.file1.c_str(), kind1, options.file2.c_str(), kind2);
        !mismatch.empty()) {
        AppendError(err, mismatch);
        return kExitFailure;
    }
    if (!CheckMapTargets(options.file1, options.file2, options.map, err)) {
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
        AppendModuleCounters(*context, options.file1, options.file2, kind1 == ModuleFileStatus::kPe32Plus, out);
        code = RunMapOptions(context, options.file1, options.file2, options.map, out, err);
    } else {
        AppendModuleCounters(*context, options.file1, options.file2, kind1 == ModuleFileStatus::kPe32Plus, out);
        AppendResultLists(context, out);
    }
    varbek_compare_close(context);
    return code;
}

#include "varbek_diff.h"

#include <cerrno>
#include <filesystem>

#include "folders/folder_run.h"
#include "options/arguments.h"
#include "pair/listing_command.h"
#include "pair/map_run.h"
#include "pair/module_check.h"
#include "pair/progress.h"
#include "pair/read_guard.h"
#include "report/comparison_result.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_files.h"
#include "report/text_report.h"
#include "varbek.h"

namespace {

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The import and export summaries of the machine-readable formats go to stderr as the plain report
// prints them, so that stdout holds the document alone.
void AppendNotes(const std::string& notes, std::string& err) {
    const std::size_t start = notes.find_first_not_of('\n');
    if (start != std::string::npos) {
        err += notes.substr(start);
    }
}

// What a finished comparison prints, in the asked format, and the HTML report.
int WriteResults(CompareContext* context, const DiffOptions& options, const ModuleFileStatus (&statuses)[2],
                 std::string& out, std::string& err) {
    if (options.listing) {
        std::string error;
        if (!AppendPairListing(context, options.listing_rva, out, error, options.listing_mode)) {
            AppendError(err, options.file1 + ": " + error);
            return kExitFailure;
        }
        return kExitOk;
    }
    const bool text = options.format == OutputFormat::kText;
    ComparisonResult result;
    if (!text || !options.html.empty()) {
        CollectComparison(context, options.file1, options.file2, ModuleImageKind(statuses[0]),
                          ModuleImageKind(statuses[1]), result);
    } else if (options.map.Any()) {
        CollectResultLists(context, result.lists);
    }
    if (text) {
        // The plain report walks the engine's lists itself, exactly as it always has.
        AppendModuleCounters(*context, options.file1, options.file2, ModuleImageKind(statuses[0]), out);
        if (!options.map.Any()) {
            AppendResultLists(context, out);
        } else if (RunMapOptions(result.lists, options.file1, options.file2, options.map, out, err) != kExitOk) {
            return kExitFailure;
        }
    } else {
        std::string notes;
        if (options.map.Any() &&
            !ApplyMapOptions(result.lists, options.file1, options.file2, options.map, notes, err)) {
            return kExitFailure;
        }
        AppendNotes(notes, err);
        if (options.format == OutputFormat::kJson) {
            AppendJsonReport(result, out);
        } else {
            AppendCsvReport(result, out);
            // A CSV file has no place for it, and the stop must never pass unsaid.
            if (result.not_searched != 0) {
                char stop[kSimilarityStopTextSize];
                FormatSimilarityStop(result.not_searched, stop, sizeof stop);
                AppendError(err, stop);
            }
        }
    }
    if (!options.html.empty() &&
        !WriteOutputFile(options.html, BuildHtmlReport(result, options.html_matched), err)) {
        return kExitFailure;
    }
    return kExitOk;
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
    ModuleFileStatus statuses[2] = {};
    const std::vector<std::string> inputs = {options.file1, options.file2};
    if (!CheckModuleFile(options.file1, statuses[0], err) || !CheckModuleFile(options.file2, statuses[1], err)) {
        return kExitFailure;
    }
    // Functions of 32-bit and 64-bit code share no opcode sequences worth pairing.
    if (const std::string mismatch =
            ModuleKindMismatchText(options.file1.c_str(), statuses[0], options.file2.c_str(), statuses[1]);
        !mismatch.empty()) {
        AppendError(err, mismatch);
        return kExitFailure;
    }
    if (!CheckMapTargets(options.file1, options.file2, options.map, err) ||
        (!options.output.empty() && !CheckOutputTarget(options.output, inputs, err)) ||
        (!options.html.empty() && !CheckOutputTarget(options.html, inputs, err))) {
        return kExitFailure;
    }

    errno = 0;
    CompareContext* context = varbek_compare_init(options.file1.c_str(), options.file2.c_str());
    if (context == nullptr) {
        AppendError(err, errno == ENOMEM ? std::string("out of memory")
                                         : "the engine cannot open " + options.file1 + " and " + options.file2);
        return kExitFailure;
    }
    int code = kExitOk;
    {
        const ReadGuard guard(*context, options.file1, options.file2);
        CompareWithProgress(context, show_progress);
        if (context->reserved1 == kAnalysisOutOfMemory) {
            AppendError(err, "out of memory");
            code = kExitFailure;
        } else {
            code = WriteResults(context, options, statuses, out, err);
        }
    }
    varbek_compare_close(context);
    if (!options.output.empty()) {
        if (code == kExitOk && !WriteOutputFile(options.output, out, err)) {
            code = kExitFailure;
        }
        out.clear();
    }
    return code;
}

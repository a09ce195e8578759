/*
 * Takes two module paths to a finished report and an exit code. Both files are checked, then their
 * kinds against each other, then the output targets, so that a refused run ends before the engine
 * starts. The engine's context then lives through the comparison and WriteResults, because the
 * collected rows point to its records. Report text gathers in out and errors in err; with --output
 * the text goes to its file only after the other steps have succeeded.
 */
#include "pair_run.h"

#include <cerrno>
#include <vector>

#include "listing_command.h"
#include "map_run.h"
#include "module_check.h"
#include "progress.h"
#include "read_guard.h"
#include "report/comparison_result.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/output_files.h"
#include "report/text_report.h"
#include "tool/tool.h"
#include "varbek.h"

namespace {

namespace pe = varbek::pe;

// The import and export summaries of the machine-readable formats go to stderr as the plain report
// prints them, so that stdout holds the document alone.
void AppendNotes(const std::string& notes, std::string& err) {
    // Empty notes give npos, which substr would answer with an exception. The line break before
    // the first summary is dropped, the one before a second stays.
    const std::size_t start = notes.find_first_not_of('\n');
    if (start != std::string::npos) {
        err += notes.substr(start);
    }
}

// What a finished comparison prints, in the asked format, and the HTML report.
int WriteResults(CompareContext* context, const DiffOptions& options, const pe::ImageKind (&kinds)[2],
                 std::string& out, std::string& err) {
    // A listing replaces the report, so neither the lists nor the HTML page are produced.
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
    CollectResultLists(context, result.lists);
    // Plain text without HTML needs no module facts, which spares hashing both files.
    if (!text || !options.html.empty()) {
        DescribeModules(*context, options.file1, options.file2, kinds[0], kinds[1], result);
    }
    if (text) {
        AppendModuleCounters(*context, options.file1, options.file2, kinds[0], out);
        // Without maps the plain report keeps the engine's order, as it always has.
        if (!options.map.Any()) {
            AppendTextLists(result.lists, false, out);
        }
    }
    // Comes after the plain lists are printed and before the rest, so that maps, JSON, CSV and
    // HTML share one order.
    SortAsListViews(result.lists);
    if (text) {
        // RunMapOptions prints the lists itself once the import is done, which is why they were
        // skipped above.
        if (options.map.Any() && RunMapOptions(result.lists, options.file1, options.file2, options.map, out, err) !=
                                     kExitOk) {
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
    // Written last, so the page can carry the imported comments; it is not written when a map step
    // fails.
    if (!options.html.empty() &&
        !WriteOutputFile(options.html, BuildHtmlReport(result, options.html_matched), err)) {
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

std::vector<CheckedOutput> PairOutputs(const DiffOptions& options) {
    std::vector<CheckedOutput> outputs;
    if (!options.output.empty()) {
        outputs.push_back(MakeCheckedOutput("--output", options.output));
    }
    if (!options.html.empty()) {
        outputs.push_back(MakeCheckedOutput("--html", options.html));
    }
    if (!options.map.export_map.empty()) {
        outputs.push_back(ExportMapOutput(options.map.export_map));
    }
    return outputs;
}

std::vector<CheckedInput> PairInputs(const DiffOptions& options) {
    std::vector<CheckedInput> inputs = {MakeCheckedInput("the module", options.file1),
                                        MakeCheckedInput("the module", options.file2)};
    if (!options.map.import_map.empty()) {
        inputs.push_back(MakeCheckedInput("the map file", options.map.import_map));
    }
    return inputs;
}

int RunPairComparison(const DiffOptions& options, std::string& out, std::string& err, bool show_progress) {
    ModuleFileStatus statuses[2] = {};
    // If the first file is refused, the second is not examined, so err gets a single line.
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
    if (!CheckOutputTargets(PairOutputs(options), PairInputs(options), err)) {
        return kExitFailure;
    }
    const pe::ImageKind kinds[2] = {ModuleImageKind(statuses[0]), ModuleImageKind(statuses[1])};

    // Cleared so that an ENOMEM left by an earlier call is not taken for the engine's.
    errno = 0;
    CompareContext* context = varbek_compare_init(options.file1.c_str(), options.file2.c_str());
    if (context == nullptr) {
        AppendError(err, errno == ENOMEM ? std::string("out of memory")
                                         : "the engine cannot open " + options.file1 + " and " + options.file2);
        return kExitFailure;
    }
    int code = kExitOk;
    {
        // Covers the report as well as the comparison, since the report still reads the mapped
        // files: the module hash, for one, is taken from the view. The block ends the guard before
        // the context is closed.
        const ReadGuard guard(*context, options.file1, options.file2);
        if (options.extended_pairing) {
            context->reserved1 |= kExtendedPairing;
        }
        CompareWithProgress(context, show_progress);
        // Running out of memory shows in the context, so it is asked before results are collected
        // from it.
        if (analysis_out_of_memory(*context)) {
            AppendError(err, "out of memory");
            code = kExitFailure;
        } else {
            code = WriteResults(context, options, kinds, out, err);
        }
    }
    varbek_compare_close(context);
    if (!options.output.empty()) {
        if (code == kExitOk && !WriteOutputFile(options.output, out, err)) {
            code = kExitFailure;
        }
        // Cleared on failure too, so with --output no part of the report is handed back in out.
        out.clear();
    }
    return code;
}

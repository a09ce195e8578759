/*
 * Splits the comparison of two folder trees into steps that share only text files. RunPlan lists
 * both trees and writes one JSON line per entry; RunPlanLine reads that plan back, compares the
 * pair of one line and writes a result line; RunSummarize reads the plan and files of result lines
 * and writes the summary. ReadPlan serves the last two, so what AppendPlanLine writes must stay
 * readable by it. Plan and result lines are joined by the entry's relative path, and one run holds
 * to one pairing.
 */
#include "plan.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "folder_pairs.h"
#include "folder_summary.h"
#include "pair/pair_run.h"
#include "report/comparison_result.h"
#include "report/json.h"
#include "report/json_report.h"
#include "report/output_files.h"
#include "tool/tool.h"
#include "user_files.h"

namespace fs = std::filesystem;

namespace {

// A plan line's word for the pairs the folder mode compares; the other statuses keep their words.
constexpr char kPlanPairWord[] = "pair";

// A plan, like a result line's members besides the lists, is small; a larger file is no plan.
constexpr std::size_t kPlanLimit = 1u << 30;

// A plan is written before anything is compared, so kCompared goes out under its own word here.
// ParsePlanStatus reverses this, and the two must change together.
const char* PlanStatusText(PairStatus status) {
    return status == PairStatus::kCompared ? kPlanPairWord : PairStatusText(status);
}

// Takes the plan's word for a pair first, then tries the status words in turn. `status` is left
// untouched when false is returned.
bool ParsePlanStatus(const std::string& text, PairStatus& status) {
    if (text == kPlanPairWord) {
        status = PairStatus::kCompared;
        return true;
    }
    for (int i = 0; i < kPairStatusCount; ++i) {
        // Compared, failed and missing are outcomes of a run, so a plan line that carries one of
        // their words is refused. ReadResultLine relies on this too: it handles compared and
        // failed itself before it falls back to this function.
        if (text == PairStatusText(static_cast<PairStatus>(i)) && static_cast<PairStatus>(i) != PairStatus::kCompared &&
            static_cast<PairStatus>(i) != PairStatus::kFailed && static_cast<PairStatus>(i) != PairStatus::kMissing) {
            status = static_cast<PairStatus>(i);
            return true;
        }
    }
    return false;
}

// Writes an empty text as a bare null. MemberText turns null back into an empty string, so the
// value survives the trip through the plan file.
void AppendNullableString(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, text);
    }
}

// Leaves the object open and writes no trailing comma: the caller starts its next member with one
// and closes the brace.
void AppendDocumentStart(std::string& out) {
    out += "{\"tool\":";
    AppendJsonString(out, kToolName);
    out += ",\"version\":";
    AppendJsonString(out, kVarbekDiffVersion);
    out += ",\"format_version\":" + std::to_string(kReportFormatVersion);
}

// One plan line: the pairing its comparison runs, the folders, the entry's place, status, files, kinds
// and reason.
void AppendPlanLine(std::size_t number, const std::string& folder1, const std::string& folder2,
                    const SummaryEntry& entry, bool extended_pairing, std::string& out) {
    AppendDocumentStart(out);
    out += ",\"pairing\":";
    AppendJsonString(out, extended_pairing ? "extended" : "standard");
    // The number counts from 1 and has to equal the line's position in the file, which ReadPlan
    // checks.
    out += ",\"plan_line\":" + std::to_string(number) + ",\"folders\":[";
    AppendJsonString(out, folder1);
    out += ',';
    AppendJsonString(out, folder2);
    out += "],\"path\":";
    AppendJsonString(out, entry.relative);
    out += ",\"status\":";
    AppendJsonString(out, PlanStatusText(entry.status));
    for (int side = 0; side < 2; ++side) {
        out += side == 0 ? ",\"file1\":" : ",\"file2\":";
        AppendNullableString(out, entry.paths[side]);
    }
    for (int side = 0; side < 2; ++side) {
        out += side == 0 ? ",\"kind1\":" : ",\"kind2\":";
        AppendNullableString(out, ImageKindName(entry.kinds[side]));
    }
    out += ",\"reason\":";
    AppendNullableString(out, entry.reason);
    out += "}\n";
}

// A member that is absent, null or of another type reads as "", so callers can't tell these cases
// apart from an empty string.
std::string MemberText(const JsonValue& document, const char* name) {
    const JsonValue* value = document.Find(name);
    return value != nullptr && value->type == JsonValue::Type::kString ? value->string : std::string();
}

// The reverse of ImageKindName for the two PE kinds; any other text, including the "" that
// MemberText gives for null, becomes kNone.
varbek::pe::ImageKind KindOf(const std::string& name) {
    for (varbek::pe::ImageKind kind : {varbek::pe::ImageKind::kPe32, varbek::pe::ImageKind::kPe32Plus}) {
        if (name == ImageKindName(kind)) {
            return kind;
        }
    }
    return varbek::pe::ImageKind::kNone;
}

// The pairing a document names, "" when it names none.
std::string PairingOf(const JsonValue& document) {
    return MemberText(document, "pairing");
}

struct Plan {
    std::string folders[2];
    std::string pairing;
    std::vector<SummaryEntry> entries;
};

// Reads a plan file into entries; false with an error line when it is none.
bool ReadPlan(const std::string& path, Plan& plan, std::string& err) {
    std::string text;
    const FileReadResult read = ReadRegularFile(path.c_str(), kPlanLimit, text);
    if (read != FileReadResult::kRead) {
        AppendError(err, path + ": " + (read == FileReadResult::kNotRegular ? kNotRegularFileText
                                        : read == FileReadResult::kMissing  ? "no such file"
                                                                            : "cannot be read"));
        return false;
    }
    std::size_t start = 0;
    // The loop ends once `start` reaches the size, so a final newline opens no further line:
    // "a\nb\n" has size 4, `start` goes 0, 2, 4, and two lines are read. A blank line between
    // others is still parsed, and refused.
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        JsonValue document;
        std::string error;
        const JsonValue* folders = nullptr;
        const JsonValue* line_number = nullptr;
        SummaryEntry entry;
        // The order of these tests matters: `folders` and `line_number` are assigned inside the
        // condition, and each is used only after its null check. Comparing the number with the
        // position refuses a plan whose lines were reordered, or which lost a line before its end.
        if (!ParseJson(line, document, error) || (folders = document.Find("folders")) == nullptr ||
            folders->array.size() != 2 || (line_number = document.Find("plan_line")) == nullptr ||
            line_number->number != static_cast<double>(number) ||
            !ParsePlanStatus(MemberText(document, "status"), entry.status)) {
            AppendError(err, path + ": line " + std::to_string(number) + " is not a plan line of varbek-diff --plan");
            return false;
        }
        for (int side = 0; side < 2; ++side) {
            const std::string folder = folders->array[static_cast<std::size_t>(side)].string;
            if (number == 1) {
                plan.folders[side] = folder;
            } else if (folder != plan.folders[side]) {
                AppendError(err, path + ": line " + std::to_string(number) + " plans other folders than line 1");
                return false;
            }
            entry.paths[side] = MemberText(document, side == 0 ? "file1" : "file2");
            entry.kinds[side] = KindOf(MemberText(document, side == 0 ? "kind1" : "kind2"));
        }
        if (number == 1) {
            plan.pairing = PairingOf(document);
        }
        entry.relative = MemberText(document, "path");
        entry.reason = MemberText(document, "reason");
        plan.entries.push_back(std::move(entry));
    }
    if (plan.entries.empty()) {
        AppendError(err, path + ": an empty plan");
        return false;
    }
    return true;
}

// The output: --output when given, else `out`.
int Deliver(const DiffOptions& options, std::string& text, int code, std::string& out, std::string& err) {
    // `code` passes through unchanged unless the output file can't be written, which turns even a
    // successful run into a failure.
    if (options.output.empty()) {
        out += text;
        return code;
    }
    return WriteOutputFile(options.output, text, err) ? code : kExitFailure;
}

}  // namespace

// Compares nothing: it lists both trees, pairs them and writes a line per entry. A tree that can't
// be listed ends the run with no plan written.
int RunPlan(const DiffOptions& options, std::string& out, std::string& err) {
    TreeListing trees[2];
    const std::string* folders[2] = {&options.file1, &options.file2};
    for (int side = 0; side < 2; ++side) {
        std::string error;
        if (!ListTree(*folders[side], trees[side], error)) {
            AppendError(err, error);
            return kExitFailure;
        }
    }
    // The output is checked against every listed module of both trees before the plan is built, so
    // a refused target ends the run while nothing has been written.
    if (!options.output.empty()) {
        std::vector<CheckedInput> modules;
        for (const TreeListing& tree : trees) {
            for (const TreeFile& file : tree.files) {
                modules.push_back(MakeCheckedInput("the module", file.path));
            }
        }
        if (!CheckOutputTargets({MakeCheckedOutput("--output", options.output)}, modules, err)) {
            return kExitFailure;
        }
    }
    const std::vector<FolderPair> pairs = PairTrees(trees[0], trees[1]);
    // SummaryEntries wants an outcome for each pair, so default ones are passed; AppendPlanLine
    // reads none of them. The entries point into `trees`' listings and `outcomes`, which therefore
    // stay alive to the end of the function.
    const std::vector<PairOutcome> outcomes(pairs.size());
    const std::vector<SummaryEntry> entries = SummaryEntries(trees, pairs, outcomes, options.file1, options.file2);
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        AppendPlanLine(i + 1, options.file1, options.file2, entries[i], options.extended_pairing, text);
    }
    return Deliver(options, text, kExitOk, out, err);
}

// Runs the one comparison a plan line asks for and writes its result line. A failed or unreadable
// entry gives a failure code but still gets its line, because RunSummarize needs an answer for
// each plan line.
int RunPlanLine(const DiffOptions& options, std::string& out, std::string& err) {
    Plan plan;
    if (!ReadPlan(options.file1, plan, err)) {
        return kExitFailure;
    }
    if (options.plan_line > plan.entries.size()) {
        AppendError(err, options.file1 + ": no line " + std::to_string(options.plan_line) + " (the plan has " +
                             std::to_string(plan.entries.size()) + ")");
        return kExitFailure;
    }
    // A copy, since a failed comparison changes its status and reason. Plan lines count from 1,
    // entries from 0.
    SummaryEntry entry = plan.entries[options.plan_line - 1];
    PairOutcome outcome;
    std::string text;
    int code = entry.status == PairStatus::kUnreadable ? kExitFailure : kExitOk;
    if (entry.status == PairStatus::kCompared) {
        DiffOptions pair;
        pair.file1 = entry.paths[0];
        pair.file2 = entry.paths[1];
        // JSON whatever format was asked for, because the report itself becomes the start of the
        // result line.
        pair.format = OutputFormat::kJson;
        // The plan says which pairing its lines run; a plan that names none runs the one asked.
        pair.extended_pairing = plan.pairing.empty() ? options.extended_pairing : plan.pairing == "extended";
        if (!options.html.empty()) {
            // The page mirrors the entry's place in the trees: with "out" and "bin/a.dll" it is
            // out/pairs/bin/a.dll.html. The index page links reports under pairs/, so this layout
            // has to match it.
            pair.html = (fs::path(options.html) / "pairs" / fs::path(entry.relative + ".html")).string();
            pair.html_matched = options.html_matched;
            std::error_code made;
            fs::create_directories(fs::path(pair.html).parent_path(), made);
        }
        std::string report;
        std::string pair_err;
        const auto started = std::chrono::steady_clock::now();
        code = RunPairComparison(pair, report, pair_err, false);
        outcome.timed = true;
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The last brace closes the report. Cutting there drops it along with anything after it,
        // and the comma makes room for one more member: {"a":1} becomes {"a":1, and then gets the
        // "pair" member and a new closing brace below.
        const std::size_t brace = report.rfind('}');
        if (code == kExitOk && brace != std::string::npos) {
            text.assign(report, 0, brace);
            text += ',';
        } else {
            outcome.failed = true;
            entry.status = PairStatus::kFailed;
            std::string_view reason;
            for (std::size_t start = 0; start < pair_err.size();) {
                std::size_t end = pair_err.find('\n', start);
                end = end == std::string::npos ? pair_err.size() : end;
                std::string_view line(pair_err.data() + start, end - start);
                if (ErrorLineText(line, reason)) {
                    // Each error line overwrites the one before, so the last one becomes the
                    // reason; the full error text still goes to `err`.
                    entry.reason = reason;
                }
                start = end + 1;
            }
            if (entry.reason.empty()) {
                entry.reason = "the comparison printed no report";
            }
            err += pair_err;
            code = kExitFailure;
        }
    }
    // `text` is still empty for an entry that was not to be compared and for a comparison that
    // failed; both get a document of their own instead of a report.
    if (text.empty()) {
        // A line with no comparison still says the plan's pairing, so that --summarize can hold every
        // line of a run to one pairing.
        AppendDocumentStart(text);
        if (!plan.pairing.empty()) {
            text += ",\"pairing\":";
            AppendJsonString(text, plan.pairing);
        }
        text += ',';
    }
    // `outcome` is a local, so the entry may be used only within this function.
    entry.outcome = &outcome;
    AppendPairMember(entry, text);
    text += "}\n";
    return Deliver(options, text, code, out, err);
}

namespace {

// What --summarize takes from one result line.
struct Result {
    // The key that finds the plan entry; a result line's position in its file plays no part.
    std::string path;
    std::string pairing;
    // Kept beside `pairing`, because a line without the member and one with an empty value both
    // read as "".
    bool has_pairing = false;
    PairOutcome outcome;
    PairStatus status = PairStatus::kFailed;
};

// Works on a scanner already fed one whole line. The lists were only counted on the way, so the
// document parsed here is small even when the report is large.
bool ReadResultLine(const PairCountScanner& scanner, Result& result) {
    JsonValue document;
    if (!scanner.Document(document)) {
        return false;
    }
    const JsonValue* pair = document.Find("pair");
    if (pair == nullptr) {
        return false;
    }
    result.path = MemberText(*pair, "path");
    result.has_pairing = document.Find("pairing") != nullptr;
    result.pairing = PairingOf(document);
    const std::string status = MemberText(*pair, "status");
    if (status == PairStatusText(PairStatus::kCompared)) {
        result.status = PairStatus::kCompared;
        // Only a compared pair carries a report, so the counts and similarity are taken for this
        // status alone; a line that claims to be compared but yields no counts is refused.
        if (!scanner.Finish(result.outcome)) {
            return false;
        }
    } else if (status == PairStatusText(PairStatus::kFailed)) {
        result.status = PairStatus::kFailed;
        result.outcome.failed = true;
        result.outcome.reason = MemberText(*pair, "reason");
    } else if (!ParsePlanStatus(status, result.status)) {
        return false;
    }
    // Optional: without a numeric value the outcome counts as not timed.
    const JsonValue* seconds = pair->Find("seconds");
    result.outcome.timed = seconds != nullptr && seconds->type == JsonValue::Type::kNumber;
    result.outcome.seconds = result.outcome.timed ? seconds->number : 0;
    return true;
}

}  // namespace

// The first file is the plan, the others hold result lines in any order and split. A line that is
// malformed, of another pairing or not in the plan ends the run before any summary is written,
// while a plan line nobody answered only shows as missing.
int RunSummarize(const DiffOptions& options, std::string& out, std::string& err) {
    Plan plan;
    if (!ReadPlan(options.files.front(), plan, err)) {
        return kExitFailure;
    }
    std::map<std::string, std::size_t> by_path;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        by_path.emplace(plan.entries[i].relative, i);
    }
    std::vector<PairOutcome> outcomes(plan.entries.size());
    std::vector<bool> answered(plan.entries.size(), false);
    bool pairing_known = !plan.pairing.empty();
    std::string pairing = plan.pairing;
    for (std::size_t f = 1; f < options.files.size(); ++f) {
        const std::string& path = options.files[f];
        std::FILE* file = nullptr;
        if (OpenRegularFile(path.c_str(), file) != FileOpenStatus::kOk) {
            AppendError(err, path + ": cannot be read");
            return kExitFailure;
        }
        // Lines are read as they come: a line carries a whole report, whose lists are only counted.
        PairCountScanner scanner;
        bool empty = true;
        std::size_t number = 1;
        bool ok = true;
        // Runs at each newline and once more at the end of the file. Lines with no bytes are
        // passed over but still counted in `number`; an error clears `ok`, which stops both
        // reading loops.
        const auto end_line = [&] {
            if (empty) {
                return;
            }
            Result result;
            if (!ReadResultLine(scanner, result)) {
                AppendError(err, path + ": line " + std::to_string(number) + " is not a result line of varbek-diff --plan-line");
                ok = false;
                return;
            }
            // A plan that names a pairing binds every result. Otherwise the first result naming
            // one sets it: after "standard", a line with "extended" is refused, and so is one with
            // no pairing, as it reads as "". Lines without one pass only while none is known.
            if (result.has_pairing || pairing_known) {
                if (!pairing_known) {
                    pairing_known = true;
                    pairing = result.pairing;
                } else if (result.pairing != pairing) {
                    AppendError(err, path + ": line " + std::to_string(number) +
                                         ": results of mixed pairings cannot be summed up");
                    ok = false;
                    return;
                }
            }
            const auto found = by_path.find(result.path);
            if (found == by_path.end()) {
                AppendError(err, path + ": line " + std::to_string(number) + ": " + result.path +
                                     " is not in the plan");
                ok = false;
                return;
            }
            outcomes[found->second] = result.outcome;
            answered[found->second] = true;
            // Other results leave the entry's status and reason as the plan gave them.
            if (result.status == PairStatus::kFailed) {
                plan.entries[found->second].status = PairStatus::kFailed;
                plan.entries[found->second].reason = result.outcome.reason;
            }
        };
        char chunk[65536];
        // A line may span many chunks, and a chunk may hold many lines. With "ab\ncd", "ab" is fed
        // and its line ended, then "cd" is fed and the inner loop breaks, leaving that line open
        // for the next chunk.
        for (std::size_t got; ok && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            std::string_view rest(chunk, got);
            while (ok && !rest.empty()) {
                const std::size_t newline = rest.find('\n');
                const std::string_view piece = rest.substr(0, newline);
                if (!piece.empty()) {
                    scanner.Feed(piece);
                    empty = false;
                }
                if (newline == std::string_view::npos) {
                    break;
                }
                end_line();
                // The scanner gathers state over a line, so each line needs a fresh one, or its
                // counts would mix with those of the line before.
                scanner = PairCountScanner();
                empty = true;
                ++number;
                rest.remove_prefix(newline + 1);
            }
        }
        // The last line may lack a newline; if the file ended with one, `empty` is true and this
        // does nothing.
        if (ok) {
            end_line();
        }
        std::fclose(file);
        if (!ok) {
            return kExitFailure;
        }
    }
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        SummaryEntry& entry = plan.entries[i];
        // The pointers stay valid because `outcomes` got its full size at the start and never
        // grows.
        entry.outcome = &outcomes[i];
        // This holds for skipped entries as well: they too need a result line, which RunPlanLine
        // writes for them without comparing.
        if (!answered[i]) {
            entry.status = PairStatus::kMissing;
            entry.reason = "no result line answers plan line " + std::to_string(i + 1);
        }
    }
    const std::vector<SummaryEntry>& entries = plan.entries;
    int code = SummaryExitCode(entries);
    if (!options.html.empty()) {
        std::error_code made;
        fs::create_directories(options.html, made);
        // index.html sits beside the pairs folder that RunPlanLine fills, so its links work when
        // both steps are given the same HTML folder. A failed write changes the exit code, but the
        // summary below is still delivered.
        if (!WriteOutputFile((fs::path(options.html) / "index.html").string(),
                             SummaryIndexPage(entries, plan.folders[0], plan.folders[1]), err)) {
            code = kExitFailure;
        }
    }
    std::string text;
    // Every format other than CSV gives the text table.
    if (options.format == OutputFormat::kCsv) {
        AppendSummaryCsv(entries, text);
    } else {
        AppendSummaryText(entries, plan.folders[0], plan.folders[1], text);
    }
    return Deliver(options, text, code, out, err);
}

#include "folder_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "folder_pairs.h"
#include "report/comparison_result.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json.h"
#include "report/json_report.h"
#include "report/output_files.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

// The counts of the summary's columns, from a pair's JSON report.
enum SummaryCount { kFunctions1, kFunctions2, kMatched, kLevenshtein, kUnmatched1, kUnmatched2, kSummaryCounts };

struct PairOutcome {
    bool failed = false;
    bool timed = false;  // ran as a child: compared or failed
    double seconds = 0;
    std::string report;  // the child's JSON document, when compared
    std::string reason;  // why it failed or was skipped
    std::uint64_t counts[kSummaryCounts] = {};
    bool has_similarity = false;
    double similarity = 0;
};

// One line of the summary: a pair of the trees, or a link the walk did not follow.
struct SummaryEntry {
    std::string relative;
    std::string status;  // "compared", "failed", "added", "removed", "kinds differ", "skipped"
    std::string paths[2];
    varbek::pe::ImageKind kinds[2] = {varbek::pe::ImageKind::kNone, varbek::pe::ImageKind::kNone};
    const PairOutcome* outcome = nullptr;
    std::string reason;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The last error line of a child, without the program's name.
std::string FailureReason(const std::string& err_text, const ChildExit& how) {
    std::istringstream lines(err_text);
    std::string reason;
    for (std::string line; std::getline(lines, line);) {
        std::string_view text;
        if (ErrorLineText(line, text)) {
            reason = text;
        }
    }
    if (!reason.empty()) {
        return reason;
    }
    if (!how.exited) {
        return "the comparison ended abnormally (" + std::to_string(how.code) + ")";
    }
    return "the comparison ended with exit code " + std::to_string(how.code);
}

bool ReadCounts(const std::string& report, PairOutcome& outcome) {
    JsonValue document;
    std::string error;
    if (!ParseJson(report, document, error)) {
        return false;
    }
    const JsonValue* modules = document.Find("modules");
    const JsonValue* lists = document.Find("lists");
    if (modules == nullptr || modules->array.size() != 2 || lists == nullptr) {
        return false;
    }
    for (int side = 0; side < 2; ++side) {
        const JsonValue* counters = modules->array[static_cast<std::size_t>(side)].Find("counters");
        const JsonValue* functions = counters != nullptr ? counters->Find("function_count") : nullptr;
        if (functions == nullptr) {
            return false;
        }
        outcome.counts[side == 0 ? kFunctions1 : kFunctions2] = static_cast<std::uint64_t>(functions->number);
    }
    const char* names[] = {"matched", "levenshtein", "unmatched 1", "unmatched 2"};
    for (int i = 0; i < 4; ++i) {
        const JsonValue* rows = lists->Find(names[i]);
        if (rows == nullptr) {
            return false;
        }
        outcome.counts[kMatched + i] = rows->array.size();
    }
    const JsonValue* similarity = document.Find("similarity");
    outcome.has_similarity = similarity != nullptr && similarity->type == JsonValue::Type::kNumber;
    outcome.similarity = outcome.has_similarity ? similarity->number : 0;
    return true;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string Percent(const PairOutcome& outcome) {
    if (!outcome.has_similarity) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", outcome.similarity * 100);
    return text;
}

std::string KindText(const SummaryEntry& entry) {
    const std::string kinds[2] = {ImageKindName(entry.kinds[0]), ImageKindName(entry.kinds[1])};
    if (kinds[0].empty() || kinds[1].empty() || kinds[0] == kinds[1]) {
        return kinds[0].empty() ? kinds[1] : kinds[0];
    }
    return kinds[0] + "/" + kinds[1];
}

bool Counted(const SummaryEntry& entry) {
    return entry.outcome != nullptr && !entry.outcome->failed && entry.status == "compared";
}

class FolderRun {
public:
    FolderRun(const DiffOptions& options, const std::string& program, bool show_progress)
        : options_(options), program_(program), show_progress_(show_progress) {}

    int Run(std::string& out, std::string& err);

private:
    bool Prepare(std::string& err);
    void RunPairs(std::string& err);
    void Finish(std::size_t index, const ChildExit& how, double seconds);
    std::vector<SummaryEntry> Entries() const;
    void AppendText(const std::vector<SummaryEntry>& entries, std::string& out) const;
    void AppendJsonLines(const std::vector<SummaryEntry>& entries, std::string& out) const;
    void AppendCsv(const std::vector<SummaryEntry>& entries, std::string& out) const;
    std::string IndexPage(const std::vector<SummaryEntry>& entries) const;
    std::string ReportPath(const std::string& relative) const;

    const DiffOptions& options_;
    const std::string& program_;
    bool show_progress_;
    TreeListing trees_[2];
    std::vector<FolderPair> pairs_;
    std::vector<PairOutcome> outcomes_;
    std::string scratch_;
};

std::string FolderRun::ReportPath(const std::string& relative) const {
    return (fs::path(options_.html) / "pairs" / fs::path(relative + ".html")).string();
}

bool FolderRun::Prepare(std::string& err) {
    if (program_.empty()) {
        AppendError(err, "the folder mode cannot find the varbek-diff program to run for each pair");
        return false;
    }
    const std::string* folders[2] = {&options_.file1, &options_.file2};
    for (int side = 0; side < 2; ++side) {
        std::string error;
        if (!ListTree(*folders[side], trees_[side], error)) {
            AppendError(err, error);
            return false;
        }
    }
    std::vector<std::string> modules;
    for (const TreeListing& tree : trees_) {
        for (const TreeFile& file : tree.files) {
            modules.push_back(file.path);
        }
    }
    if (!options_.output.empty() && !CheckOutputTarget(options_.output, modules, err)) {
        return false;
    }
    if (!options_.html.empty()) {
        for (const std::string* folder : folders) {
            std::error_code code;
            if (fs::equivalent(options_.html, *folder, code)) {
                AppendError(err, options_.html + ": not written: it is the compared folder " + *folder);
                return false;
            }
        }
        std::error_code code;
        fs::create_directories(options_.html, code);
        if (code || !fs::is_directory(options_.html, code)) {
            AppendError(err, options_.html + ": cannot make the report folder");
            return false;
        }
    }
    pairs_ = PairTrees(trees_[0], trees_[1]);
    outcomes_.assign(pairs_.size(), PairOutcome{});
    return true;
}

void FolderRun::Finish(std::size_t index, const ChildExit& how, double seconds) {
    PairOutcome& outcome = outcomes_[index];
    const std::string base = scratch_ + "/" + std::to_string(index);
    const std::string report = ReadWholeFile(base + ".out");
    const std::string errors = ReadWholeFile(base + ".err");
    std::error_code code;
    fs::remove(base + ".out", code);
    fs::remove(base + ".err", code);
    outcome.timed = true;
    outcome.seconds = seconds;
    if (how.exited && how.code == kExitOk && ReadCounts(report, outcome)) {
        outcome.report = report;
        while (!outcome.report.empty() && (outcome.report.back() == '\n' || outcome.report.back() == '\r')) {
            outcome.report.pop_back();
        }
        return;
    }
    outcome.failed = true;
    outcome.reason = how.exited && how.code == kExitOk ? "the comparison printed no report" : FailureReason(errors, how);
}

void FolderRun::RunPairs(std::string& err) {
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].status == PairStatus::kCompare) {
            queue.push_back(i);
        }
    }
    if (queue.empty()) {
        return;
    }
    scratch_ = MakeScratchFolder();
    if (scratch_.empty()) {
        for (std::size_t index : queue) {
            outcomes_[index].failed = true;
            outcomes_[index].reason = "no scratch folder for the comparison's output";
        }
        AppendError(err, "cannot make a scratch folder in the temporary folder");
        return;
    }
    unsigned jobs = options_.jobs != 0 ? options_.jobs : ProcessorCount();
    jobs = std::min(jobs, kMaxRunningChildren);
    using Clock = std::chrono::steady_clock;
    std::vector<ChildProcess> running;
    std::vector<std::size_t> running_pairs;
    std::vector<Clock::time_point> started;
    std::size_t next = 0;
    std::size_t done = 0;
    const auto show = [&] {
        if (show_progress_) {
            std::fprintf(stderr, "\r%zu/%zu pairs", done, queue.size());
            std::fflush(stderr);
        }
    };
    show();
    while (done < queue.size()) {
        while (next < queue.size() && running.size() < jobs) {
            const std::size_t index = queue[next++];
            const FolderPair& pair = pairs_[index];
            std::vector<std::string> args = {"--format", "json"};
            if (!options_.html.empty()) {
                const std::string report = ReportPath(pair.relative);
                std::error_code code;
                fs::create_directories(fs::path(report).parent_path(), code);
                args.insert(args.end(), {"--html", report});
                if (options_.html_matched) {
                    args.emplace_back("--html-matched");
                }
            }
            args.insert(args.end(), {"--", pair.file1->path, pair.file2->path});
            const std::string base = scratch_ + "/" + std::to_string(index);
            ChildProcess child;
            std::string error;
            if (StartChild(program_, args, base + ".out", base + ".err", child, error)) {
                running.push_back(child);
                running_pairs.push_back(index);
                started.push_back(Clock::now());
            } else {
                outcomes_[index].failed = true;
                outcomes_[index].reason = error;
                ++done;
                show();
            }
        }
        if (running.empty()) {
            continue;
        }
        ChildExit how;
        const std::size_t slot = WaitForAnyChild(running, how);
        const double seconds = std::chrono::duration<double>(Clock::now() - started[slot]).count();
        Finish(running_pairs[slot], how, seconds);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(slot));
        running_pairs.erase(running_pairs.begin() + static_cast<std::ptrdiff_t>(slot));
        started.erase(started.begin() + static_cast<std::ptrdiff_t>(slot));
        ++done;
        show();
    }
    if (show_progress_) {
        std::fputs("\r                              \r", stderr);
        std::fflush(stderr);
    }
    std::error_code code;
    fs::remove_all(scratch_, code);
}

std::vector<SummaryEntry> FolderRun::Entries() const {
    std::vector<SummaryEntry> entries;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const FolderPair& pair = pairs_[i];
        SummaryEntry entry;
        entry.relative = pair.relative;
        entry.outcome = &outcomes_[i];
        const TreeFile* files[2] = {pair.file1, pair.file2};
        for (int side = 0; side < 2; ++side) {
            if (files[side] != nullptr) {
                entry.paths[side] = files[side]->path;
                entry.kinds[side] = files[side]->kind;
            }
        }
        entry.status = outcomes_[i].failed ? "failed" : PairStatusText(pair.status);
        entry.reason = outcomes_[i].reason;
        if (pair.status == PairStatus::kSkipped) {
            const TreeFile* file = pair.file1 != nullptr ? pair.file1 : pair.file2;
            entry.reason = file->status == ModuleFileStatus::kNotPeModule ? "not a PE image"
                                                                          : ModuleFileStatusText(file->status);
        }
        entries.push_back(std::move(entry));
    }
    for (int side = 0; side < 2; ++side) {
        for (const TreeSkip& skip : trees_[side].skipped) {
            SummaryEntry entry;
            entry.relative = skip.relative;
            entry.status = "skipped";
            entry.paths[side] = (fs::path(side == 0 ? options_.file1 : options_.file2) / skip.relative).string();
            entry.reason = std::string("in folder ") + (side == 0 ? "1" : "2") + ": " + skip.reason;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

void FolderRun::AppendText(const std::vector<SummaryEntry>& entries, std::string& out) const {
    out += "folder 1: " + options_.file1 + "\n";
    out += "folder 2: " + options_.file2 + "\n\n";
    std::size_t path_width = 4;
    std::size_t kind_width = 4;
    for (const SummaryEntry& entry : entries) {
        if (entry.status != "skipped") {
            path_width = std::max(path_width, entry.relative.size());
            kind_width = std::max(kind_width, KindText(entry).size());
        }
    }
    char line[512];
    const auto pad = [](std::string text, std::size_t width) {
        text.resize(std::max(text.size(), width), ' ');
        return text;
    };
    std::snprintf(line, sizeof line, "  %-12s  %s  %11s  %11s  %8s  %11s  %11s  %11s  %10s  %s\n", "status",
                  pad("kind", kind_width).c_str(), "functions 1", "functions 2", "matched", "levenshtein",
                  "unmatched 1", "unmatched 2", "similarity", "time");
    out += pad("path", path_width) + line;
    std::size_t counts[6] = {};
    const char* kStatuses[] = {"compared", "failed", "added", "removed", "kinds differ", "skipped"};
    for (const SummaryEntry& entry : entries) {
        for (int i = 0; i < 6; ++i) {
            counts[i] += entry.status == kStatuses[i] ? 1 : 0;
        }
        if (entry.status == "skipped") {
            continue;
        }
        std::string row = pad(entry.relative, path_width);
        if (Counted(entry)) {
            const PairOutcome& outcome = *entry.outcome;
            std::snprintf(line, sizeof line, "  %-12s  %s  %11llu  %11llu  %8llu  %11llu  %11llu  %11llu  %10s  %s s",
                          entry.status.c_str(), pad(KindText(entry), kind_width).c_str(),
                          static_cast<unsigned long long>(outcome.counts[kFunctions1]),
                          static_cast<unsigned long long>(outcome.counts[kFunctions2]),
                          static_cast<unsigned long long>(outcome.counts[kMatched]),
                          static_cast<unsigned long long>(outcome.counts[kLevenshtein]),
                          static_cast<unsigned long long>(outcome.counts[kUnmatched1]),
                          static_cast<unsigned long long>(outcome.counts[kUnmatched2]), Percent(outcome).c_str(),
                          Seconds(outcome.seconds).c_str());
        } else {
            std::snprintf(line, sizeof line, "  %-12s  %s", entry.status.c_str(), KindText(entry).c_str());
        }
        row += line;
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        out += row + "\n";
    }
    for (const char* section : {"failed", "skipped"}) {
        std::string lines;
        for (const SummaryEntry& entry : entries) {
            if (entry.status == section) {
                lines += entry.relative + ": " + entry.reason + "\n";
            }
        }
        if (!lines.empty()) {
            out += std::string("\n") + section + ":\n" + lines;
        }
    }
    std::snprintf(line, sizeof line,
                  "\n%zu paths: %zu compared, %zu failed, %zu added, %zu removed, %zu kinds differ, %zu skipped\n",
                  entries.size(), counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
    out += line;
}

void AppendPairMember(const SummaryEntry& entry, std::string& out) {
    out += "\"pair\":{\"path\":";
    AppendJsonString(out, entry.relative);
    out += ",\"status\":";
    AppendJsonString(out, entry.status);
    for (const char* name : {"files", "kinds"}) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (int side = 0; side < 2; ++side) {
            const std::string value = name[0] == 'f' ? entry.paths[side] : ImageKindName(entry.kinds[side]);
            out += side == 0 ? "" : ",";
            if (value.empty()) {
                out += "null";
            } else {
                AppendJsonString(out, value);
            }
        }
        out += ']';
    }
    out += ",\"seconds\":";
    out += entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds) : std::string("null");
    out += ",\"reason\":";
    if (entry.reason.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, entry.reason);
    }
    out += '}';
}

void FolderRun::AppendJsonLines(const std::vector<SummaryEntry>& entries, std::string& out) const {
    for (const SummaryEntry& entry : entries) {
        if (Counted(entry)) {
            // The pair's own report, with the pair's place in the trees added as its last member.
            const std::string& report = entry.outcome->report;
            out.append(report, 0, report.rfind('}'));
            out += ',';
        } else {
            out += "{\"tool\":";
            AppendJsonString(out, kToolName);
            out += ",\"version\":";
            AppendJsonString(out, kVarbekDiffVersion);
            out += ",\"format_version\":" + std::to_string(kReportFormatVersion) + ",";
        }
        AppendPairMember(entry, out);
        out += "}\n";
    }
}

void FolderRun::AppendCsv(const std::vector<SummaryEntry>& entries, std::string& out) const {
    AppendCsvRecord(out, {"path", "status", "kind1", "kind2", "function_count1", "function_count2", "matched",
                          "levenshtein", "unmatched1", "unmatched2", "similarity", "seconds", "reason"});
    for (const SummaryEntry& entry : entries) {
        std::vector<std::string> fields = {entry.relative, entry.status, ImageKindName(entry.kinds[0]),
                                           ImageKindName(entry.kinds[1])};
        if (Counted(entry)) {
            for (std::uint64_t count : entry.outcome->counts) {
                fields.push_back(std::to_string(count));
            }
            char similarity[32];
            std::snprintf(similarity, sizeof similarity, "%.4f", entry.outcome->similarity);
            fields.emplace_back(entry.outcome->has_similarity ? similarity : "");
        } else {
            fields.resize(fields.size() + kSummaryCounts + 1);
        }
        fields.push_back(entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds) : "");
        fields.push_back(entry.reason);
        AppendCsvRecord(out, fields);
    }
}

// A relative path as a URL path: every byte but letters, digits, "-._~" and '/' percent-encoded.
std::string UrlPath(const std::string& relative) {
    std::string url;
    for (char c : relative) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += c;
        } else {
            url += '%';
            url += "0123456789ABCDEF"[byte >> 4];
            url += "0123456789ABCDEF"[byte & 0xF];
        }
    }
    return url;
}

std::string FolderRun::IndexPage(const std::vector<SummaryEntry>& entries) const {
    std::string page = HtmlPageStart(std::string(kToolName) + ": " + options_.file1 + " / " + options_.file2);
    page += "<h1>" + EscapeHtml(options_.file1) + " / " + EscapeHtml(options_.file2) + "</h1>\n";
    page += "<p class=\"tool\">" + std::string(kToolName) + " " + kVarbekDiffVersion + "</p>\n";
    page += "<table class=\"index\">\n<tr><th>path</th><th>status</th><th>kind</th><th>functions 1</th>"
            "<th>functions 2</th><th>matched</th><th>levenshtein</th><th>unmatched 1</th><th>unmatched 2</th>"
            "<th>similarity</th><th>time</th></tr>\n";
    for (const SummaryEntry& entry : entries) {
        if (entry.status == "skipped") {
            continue;
        }
        page += entry.status == "failed" ? "<tr class=\"failed\"><td>" : "<tr><td>";
        if (Counted(entry) && !options_.html.empty()) {
            page += "<a href=\"pairs/" + EscapeHtml(UrlPath(entry.relative)) + ".html\">" + EscapeHtml(entry.relative) +
                    "</a>";
        } else {
            page += EscapeHtml(entry.relative);
        }
        page += "</td><td>" + EscapeHtml(entry.status) + "</td><td>" + EscapeHtml(KindText(entry)) + "</td>";
        if (Counted(entry)) {
            for (std::uint64_t count : entry.outcome->counts) {
                page += "<td class=\"number\">" + std::to_string(count) + "</td>";
            }
            page += "<td class=\"number\">" + EscapeHtml(Percent(*entry.outcome)) + "</td><td class=\"number\">" +
                    Seconds(entry.outcome->seconds) + " s</td>";
        } else {
            page += "<td colspan=\"8\">" + EscapeHtml(entry.reason) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</table>\n";
    std::string skipped;
    for (const SummaryEntry& entry : entries) {
        if (entry.status == "skipped") {
            skipped += "<li>" + EscapeHtml(entry.relative) + ": " + EscapeHtml(entry.reason) + "</li>\n";
        }
    }
    if (!skipped.empty()) {
        page += "<h2>skipped</h2>\n<ul>\n" + skipped + "</ul>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

int FolderRun::Run(std::string& out, std::string& err) {
    if (!Prepare(err)) {
        return kExitFailure;
    }
    RunPairs(err);
    std::vector<SummaryEntry> entries = Entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SummaryEntry& a, const SummaryEntry& b) { return PathOrderLess(a.relative, b.relative); });
    std::string text;
    switch (options_.format) {
    case OutputFormat::kText: AppendText(entries, text); break;
    case OutputFormat::kJson: AppendJsonLines(entries, text); break;
    case OutputFormat::kCsv: AppendCsv(entries, text); break;
    }
    int code = kExitOk;
    for (const PairOutcome& outcome : outcomes_) {
        code = outcome.failed ? kExitFailure : code;
    }
    if (!options_.html.empty() &&
        !WriteOutputFile((fs::path(options_.html) / "index.html").string(), IndexPage(entries), err)) {
        code = kExitFailure;
    }
    if (options_.output.empty()) {
        out += text;
    } else if (!WriteOutputFile(options_.output, text, err)) {
        code = kExitFailure;
    }
    return code;
}

}  // namespace

int RunFolderComparison(const DiffOptions& options, const std::string& program, std::string& out, std::string& err,
                        bool show_progress) {
    return FolderRun(options, program, show_progress).Run(out, err);
}

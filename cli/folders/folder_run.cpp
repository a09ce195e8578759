#include "folder_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "folder_pairs.h"
#include "folder_summary.h"
#include "report/output_files.h"
#include "tool/tool.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text of a child's last error line.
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
    if (how.exited && how.code == kExitOk && ReadPairCounts(report, outcome)) {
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
        if (pairs_[i].status == PairStatus::kCompared) {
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
            if (options_.extended_pairing) {
                args.insert(args.end(), {"--pairing", "extended"});
            }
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
        entry.status = outcomes_[i].failed ? PairStatus::kFailed : pair.status;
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
            entry.status = PairStatus::kSkipped;
            entry.paths[side] = (fs::path(side == 0 ? options_.file1 : options_.file2) / skip.relative).string();
            entry.reason = std::string("in folder ") + (side == 0 ? "1" : "2") + ": " + skip.reason;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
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
    case OutputFormat::kText: AppendSummaryText(entries, options_.file1, options_.file2, text); break;
    case OutputFormat::kJson: AppendSummaryJsonLines(entries, text); break;
    case OutputFormat::kCsv: AppendSummaryCsv(entries, text); break;
    }
    int code = kExitOk;
    for (const PairOutcome& outcome : outcomes_) {
        code = outcome.failed ? kExitFailure : code;
    }
    if (!options_.html.empty() &&
        !WriteOutputFile((fs::path(options_.html) / "index.html").string(),
                         SummaryIndexPage(entries, options_.file1, options_.file2), err)) {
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

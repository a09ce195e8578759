/*
 * Compares two folder trees by running the varbek-diff program as a child process for each pair of
 * modules. Run() drives it in a fixed order: Prepare() lists and pairs the trees and refuses
 * outputs that would land on an input, RunPairs() keeps children running and fills outcomes_,
 * Entries() joins pairs and outcomes, and the summary is written before CleanUp() deletes the
 * scratch folder. One index ties it all together: it selects the pair in pairs_, its result in
 * outcomes_ and its child's .out and .err files. Failures of single pairs are recorded in their
 * outcomes and do not stop the run.
 */
#include "folder_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "child_process.h"
#include "folder_pairs.h"
#include "folder_summary.h"
#include "report/output_files.h"
#include "tool/tool.h"
#include "user_files.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A child's error output is read for its last error line; a child that printed more than this is
// summed up without it.
constexpr std::size_t kErrorTextLimit = 1u << 20;

// How often a run with children looks for an interrupt or a pair past its time.
constexpr unsigned kWaitSliceMs = 50;

// Given to the queued pairs that have neither a time nor a failure when an interrupt stops the
// run.
constexpr char kInterruptedReason[] = "not compared: the run was interrupted";

// The text of a child's last error line.
std::string FailureReason(const std::string& err_path, const ChildExit& how) {
    // The result of the read is not checked: when it leaves no text, the loop finds no error line
    // and the reason falls back to the exit code.
    std::string err_text;
    ReadRegularFile(err_path.c_str(), kErrorTextLimit, err_text);
    std::istringstream lines(err_text);
    std::string reason;
    // A later match overwrites an earlier one, so of two error lines the second is reported.
    for (std::string line; std::getline(lines, line);) {
        std::string_view text;
        if (ErrorLineText(line, text)) {
            reason = text;
        }
    }
    if (!reason.empty()) {
        return reason;
    }
    // Without an error line the message rests on how the child ended: one that exited with code 3
    // gives "the comparison ended with exit code 3".
    if (!how.exited) {
        return "the comparison ended abnormally (" + std::to_string(how.code) + ")";
    }
    return "the comparison ended with exit code " + std::to_string(how.code);
}

// A child that was started and has no outcome yet. The index refers to pairs_ and outcomes_ and
// also names the child's scratch files; the start time comes from a steady clock, so a change of
// the system time cannot trip the timeout.
struct RunningPair {
    ChildProcess child;
    std::size_t index = 0;
    Clock::time_point started;
};

// The state of one run. It cannot be copied because its destructor ends children and deletes the
// scratch folder, which a second owner would do to the first one's.
class FolderRun {
public:
    FolderRun(const DiffOptions& options, const std::string& program, bool show_progress)
        : options_(options), program_(program), show_progress_(show_progress) {}
    // Repeats the CleanUp() at the end of Run() without effect, and does the work when an
    // exception leaves Run() early.
    ~FolderRun() { CleanUp(); }
    FolderRun(const FolderRun&) = delete;
    FolderRun& operator=(const FolderRun&) = delete;

    int Run(std::string& out, std::FILE* stream, std::string& err);

private:
    bool Prepare(std::string& err);
    bool CheckReportTargets(const std::vector<CheckedInput>& modules, std::string& err) const;
    void RunPairs(std::string& err);
    // `next` is the first queue position not tried yet; `done` counts the pairs that have their
    // outcome, including those whose child could not be started.
    void StartPairs(const std::vector<std::size_t>& queue, std::size_t& next, unsigned jobs, std::size_t& done);
    void EndOverdueChildren(std::size_t& done);
    void Finish(std::size_t index, const ChildExit& how, double seconds);
    void DiscardChildOutput(std::size_t index);
    void CleanUp();
    std::vector<SummaryEntry> Entries() const;
    std::string ReportPath(const std::string& relative) const;
    bool WriteSummary(const std::vector<SummaryEntry>& entries, const TextSink& sink) const;

    // Both are references, so the caller's options and program path must outlive the run.
    const DiffOptions& options_;
    const std::string& program_;
    bool show_progress_;
    // pairs_ points into these listings, so they must not change once PairTrees() has run.
    TreeListing trees_[2];
    std::vector<FolderPair> pairs_;
    // One outcome per element of pairs_, at the same index. The summary entries point into it, so
    // it must keep its size while they are in use.
    std::vector<PairOutcome> outcomes_;
    std::vector<RunningPair> running_;
    // Empty until RunPairs() makes the folder, and again after CleanUp(); empty means there is
    // nothing to delete.
    std::string scratch_;
};

std::string FolderRun::ReportPath(const std::string& relative) const {
    // With --html out, the pair bin/a.dll gets out/pairs/bin/a.dll.html. The module's own
    // extension stays, so a.dll and a.exe do not share a page. SummaryIndexPage() builds its links
    // by the same scheme, so the two must change together.
    return (fs::path(options_.html) / "pairs" / fs::path(relative + ".html")).string();
}

// No report page the run writes may stand where a module of either tree is: the page would replace it.
bool FolderRun::CheckReportTargets(const std::vector<CheckedInput>& modules, std::string& err) const {
    // Modules are matched by volume and file index, not by the spelling of their paths. The set
    // makes each report a single lookup instead of a pass over all modules.
    std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
    for (const CheckedInput& module : modules) {
        if (module.identity.exists) {
            identities.emplace(module.identity.volume, module.identity.index);
        }
    }
    for (const FolderPair& pair : pairs_) {
        // Only these pairs are queued for a child, so only they get a page.
        if (pair.status != PairStatus::kCompared) {
            continue;
        }
        const std::string report = ReportPath(pair.relative);
        const PathIdentity identity = IdentifyPath(report.c_str());
        if (identity.directory) {
            AppendError(err, report + ": not written: it is a folder");
            return false;
        }
        if (identity.exists && identities.count({identity.volume, identity.index}) != 0) {
            // The set holds no paths; after a hit the modules are searched once more to name the
            // one in the way.
            for (const CheckedInput& module : modules) {
                if (SameIdentity(identity, module.identity)) {
                    AppendError(err, report + ": not written: it is the module " + module.path);
                    return false;
                }
            }
        }
    }
    return true;
}

// Everything that can refuse the run comes before the first write: the report folder is made last,
// once all checks have passed.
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
    pairs_ = PairTrees(trees_[0], trees_[1]);
    // Pairs that are never compared get a default outcome too, since SummaryEntries() reads one
    // for every pair.
    outcomes_.assign(pairs_.size(), PairOutcome{});
    std::vector<CheckedInput> modules;
    // All listed files count as inputs here, also those without a partner in the other tree, so no
    // output may replace them either.
    for (const TreeListing& tree : trees_) {
        for (const TreeFile& file : tree.files) {
            modules.push_back(MakeCheckedInput("the module", file.path));
        }
    }
    std::vector<CheckedOutput> outputs;
    if (!options_.output.empty()) {
        outputs.push_back(MakeCheckedOutput("--output", options_.output));
    }
    if (!options_.html.empty()) {
        for (const std::string* folder : folders) {
            std::error_code code;
            // With an error code, equivalent() returns false when a path does not exist, so a
            // report folder still to be made passes. Only the tree roots are refused here; pages
            // that would hit a module deeper down are found by CheckReportTargets().
            if (fs::equivalent(options_.html, *folder, code)) {
                AppendError(err, options_.html + ": not written: it is the compared folder " + *folder);
                return false;
            }
        }
        const PathIdentity folder = IdentifyPath(options_.html.c_str());
        if (folder.exists && !folder.directory) {
            AppendError(err, options_.html + ": not written: the report folder is a file");
            return false;
        }
        // A report folder made by this run holds nothing that could clash.
        if (folder.exists) {
            outputs.push_back(MakeCheckedOutput("--html", (fs::path(options_.html) / "index.html").string()));
        }
    }
    // CheckReportTargets() walks pairs_, so the pairing has to be done by now. It is skipped
    // without --html, as there are no pages then.
    if (!CheckOutputTargets(outputs, modules, err) || (!options_.html.empty() && !CheckReportTargets(modules, err))) {
        return false;
    }
    if (!options_.html.empty()) {
        std::error_code code;
        // create_directories() also returns false for a folder that already exists, so success is
        // judged by the error code and by what stands there afterwards.
        fs::create_directories(options_.html, code);
        if (code || !fs::is_directory(options_.html, code)) {
            AppendError(err, options_.html + ": cannot make the report folder");
            return false;
        }
    }
    return true;
}

// Leaves the outcome untouched: being neither timed nor failed, the pair is then marked as
// interrupted at the end of RunPairs().
void FolderRun::DiscardChildOutput(std::size_t index) {
    const std::string base = scratch_ + "/" + std::to_string(index);
    std::error_code code;
    fs::remove(base + ".out", code);
    fs::remove(base + ".err", code);
}

// Turns an ended child into the pair's outcome. Success needs a normal exit, the exit code kExitOk
// and a report whose counts can be read; anything else is a failure. The time is recorded in both
// cases.
void FolderRun::Finish(std::size_t index, const ChildExit& how, double seconds) {
    PairOutcome& outcome = outcomes_[index];
    const std::string base = scratch_ + "/" + std::to_string(index);
    std::error_code code;
    outcome.timed = true;
    outcome.seconds = seconds;
    if (how.exited && how.code == kExitOk && ReadPairCountsFromFile(base + ".out", outcome)) {
        // Only the JSON lines copy the report; it stays on disk until then.
        if (options_.format == OutputFormat::kJson) {
            outcome.report_file = base + ".out";
        } else {
            fs::remove(base + ".out", code);
        }
    } else {
        // This flag keeps Counted() from using the counts, which a report refused halfway may have
        // filled in part.
        outcome.failed = true;
        outcome.reason = how.exited && how.code == kExitOk ? "the comparison printed no report"
                                                           : FailureReason(base + ".err", how);
        fs::remove(base + ".out", code);
    }
    // Removed last, because FailureReason() above still reads it.
    fs::remove(base + ".err", code);
}

// Fills the free slots: with 4 jobs and 3 children running it starts one more. A child that cannot
// be started takes no slot, so the loop goes straight on to the next pair.
void FolderRun::StartPairs(const std::vector<std::size_t>& queue, std::size_t& next, unsigned jobs,
                           std::size_t& done) {
    while (next < queue.size() && running_.size() < jobs) {
        const std::size_t index = queue[next++];
        const FolderPair& pair = pairs_[index];
        // Children print JSON whatever --format says: the counts are read from it, and the JSON
        // lines copy it.
        std::vector<std::string> args = {"--format", "json"};
        if (options_.extended_pairing) {
            args.insert(args.end(), {"--pairing", "extended"});
        }
        if (!options_.html.empty()) {
            const std::string report = ReportPath(pair.relative);
            std::error_code code;
            // The pages mirror the tree, so bin/a.dll needs the folder pairs/bin before its child
            // runs.
            fs::create_directories(fs::path(report).parent_path(), code);
            args.insert(args.end(), {"--html", report});
            if (options_.html_matched) {
                args.emplace_back("--html-matched");
            }
        }
        // The "--" ends the options, so that a path starting with '-' is taken as a path.
        args.insert(args.end(), {"--", pair.file1->path, pair.file2->path});
        const std::string base = scratch_ + "/" + std::to_string(index);
        RunningPair running;
        running.index = index;
        std::string error;
        if (StartChild(program_, args, base + ".out", base + ".err", running.child, error)) {
            running.started = Clock::now();
            running_.push_back(running);
        } else {
            // Marked failed but not timed, so the reports show no seconds for a pair that never
            // ran.
            outcomes_[index].failed = true;
            outcomes_[index].reason = error;
            ++done;
        }
    }
}

// Runs only after a wait in which no child ended, so a child may outlive its limit by a little. A
// limit of 0 means none.
void FolderRun::EndOverdueChildren(std::size_t& done) {
    if (options_.pair_timeout == 0) {
        return;
    }
    const auto limit = std::chrono::seconds(options_.pair_timeout);
    // The index moves on only past a child that stays. With A, B and C running and B overdue,
    // erasing B puts C in its place, which is looked at next.
    for (std::size_t i = 0; i < running_.size();) {
        const auto elapsed = Clock::now() - running_[i].started;
        if (elapsed < limit) {
            ++i;
            continue;
        }
        EndChild(running_[i].child);
        const std::size_t index = running_[i].index;
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        // An exit that is not `exited` sends Finish() down its failure branch, which also deletes
        // the child's files.
        Finish(index, ChildExit{false, 0}, std::chrono::duration<double>(elapsed).count());
        // Set after Finish(), whose own reason it replaces.
        outcomes_[index].reason = "ended after " + std::to_string(options_.pair_timeout) + " s (--pair-timeout)";
        ++done;
    }
}

// Gives each queued pair an outcome, whether its child succeeds, fails, runs out of time, cannot
// start or is cut off by an interrupt.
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
        // The pairs are marked failed rather than the run given up, so a summary is still written
        // and its exit code reports the failure.
        for (std::size_t index : queue) {
            outcomes_[index].failed = true;
            outcomes_[index].reason = "no scratch folder for the comparison's output";
        }
        AppendError(err, "cannot make a scratch folder in the temporary folder");
        return;
    }
    // A --jobs of 0 takes the number of processors; either number is capped at what
    // WaitForAnyChild() is used with here.
    unsigned jobs = options_.jobs != 0 ? options_.jobs : ProcessorCount();
    jobs = std::min(jobs, kMaxRunningChildren);
    std::size_t next = 0;
    std::size_t done = 0;
    // A value `done` can never reach, so that the first call prints "0/n pairs".
    std::size_t shown = queue.size() + 1;
    const auto show = [&] {
        if (show_progress_ && shown != done) {
            std::fprintf(stderr, "\r%zu/%zu pairs", done, queue.size());
            std::fflush(stderr);
            shown = done;
        }
    };
    while (done < queue.size() && InterruptExitCode() == 0) {
        StartPairs(queue, next, jobs, done);
        show();
        // Nothing runs only when the rest of the queue failed to start. Then `done` has reached
        // the queue's size and the loop ends, without waiting on an empty list.
        if (running_.empty()) {
            continue;
        }
        ChildExit how;
        std::size_t slot = 0;
        // Copied in the order of running_, so the slot the wait gives back is also the index
        // there.
        std::vector<ChildProcess> children;
        for (const RunningPair& running : running_) {
            children.push_back(running.child);
        }
        if (!WaitForAnyChild(children, kWaitSliceMs, slot, how)) {
            EndOverdueChildren(done);
            continue;
        }
        // Copied out first, because erasing the slot would leave a reference to another pair.
        const RunningPair ended = running_[slot];
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(slot));
        // A child that exited by itself still gets its outcome, even when an interrupt is pending.
        if (!how.exited && InterruptExitCode() != 0) {
            // Ended by the same interrupt (Ctrl+C reaches the whole process group): it was not
            // compared, whatever the signal did to it.
            DiscardChildOutput(ended.index);
            break;
        }
        Finish(ended.index, how, std::chrono::duration<double>(Clock::now() - ended.started).count());
        ++done;
    }
    show();
    if (show_progress_) {
        std::fputs("\r                              \r", stderr);
        std::fflush(stderr);
    }
    if (InterruptExitCode() != 0) {
        for (std::size_t i = 0; i < queue.size(); ++i) {
            PairOutcome& outcome = outcomes_[queue[i]];
            // Pairs that ended or failed to start keep their own outcome; the rest were waiting or
            // still running.
            if (!outcome.timed && !outcome.failed) {
                outcome.failed = true;
                outcome.reason = kInterruptedReason;
            }
        }
        for (const RunningPair& running : running_) {
            EndChild(running.child);
        }
        running_.clear();
    }
}

// Children go first, as they write into the scratch folder. Both members are cleared, which makes
// a second call harmless, and the error code keeps a failed removal from throwing out of the
// destructor.
void FolderRun::CleanUp() {
    for (const RunningPair& running : running_) {
        EndChild(running.child);
    }
    running_.clear();
    if (!scratch_.empty()) {
        std::error_code code;
        fs::remove_all(scratch_, code);
        scratch_.clear();
    }
}

std::vector<SummaryEntry> FolderRun::Entries() const {
    return SummaryEntries(trees_, pairs_, outcomes_, options_.file1, options_.file2);
}

// Text and CSV are built whole and handed over in one piece; the JSON lines go out piece by piece,
// since they contain the full reports. False when the sink refuses or a report cannot be copied.
bool FolderRun::WriteSummary(const std::vector<SummaryEntry>& entries, const TextSink& sink) const {
    std::string text;
    switch (options_.format) {
    case OutputFormat::kText: AppendSummaryText(entries, options_.file1, options_.file2, text); break;
    case OutputFormat::kCsv: AppendSummaryCsv(entries, text); break;
    case OutputFormat::kJson:
        return WriteSummaryJsonLines(entries, options_.extended_pairing ? "extended" : "standard", sink);
    }
    return sink(text);
}

// The exit code is settled in rising priority: the pairs' result, then a failed write, then an
// interrupt, which replaces both.
int FolderRun::Run(std::string& out, std::FILE* stream, std::string& err) {
    if (!Prepare(err)) {
        return kExitFailure;
    }
    // Held to the end: an interrupt while the summary is written still leaves no scratch behind.
    const InterruptWatch watch;
    RunPairs(err);
    const std::vector<SummaryEntry> entries = Entries();
    int code = SummaryExitCode(entries);
    // A page that cannot be written makes the run fail, yet the summary itself is still written.
    if (!options_.html.empty() &&
        !WriteOutputFile((fs::path(options_.html) / "index.html").string(),
                         SummaryIndexPage(entries, options_.file1, options_.file2), err)) {
        code = kExitFailure;
    }
    bool written = true;
    if (!options_.output.empty()) {
        written = WriteOutputFile(
            options_.output,
            [&](SideFile& side) {
                return WriteSummary(entries, [&](std::string_view piece) {
                    return WriteToSideFile(side, piece.data(), piece.size());
                });
            },
            err);
    } else if (stream != nullptr) {
        written = WriteSummary(entries, [&](std::string_view piece) {
            return std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size();
        });
        // The flush comes first in the condition so that it runs in any case: buffered output may
        // fail only here, after each fwrite() has reported success.
        written = std::fflush(stream) == 0 && written;
        if (!written) {
            AppendError(err, "cannot write the summary to the standard output");
        }
    } else {
        written = WriteSummary(entries, [&](std::string_view piece) {
            out += piece;
            return true;
        });
    }
    if (!written) {
        code = kExitFailure;
    }
    // Not before this point, because the JSON lines copy the children's reports out of the scratch
    // folder; and before the interrupt is acknowledged, so that none is left behind.
    CleanUp();
    if (const int interrupted = InterruptExitCode(); interrupted != 0) {
        AppendError(err, "interrupted: the pairs compared so far are summed up");
        InterruptHandled();
        return interrupted;
    }
    return code;
}

}  // namespace

int RunFolderComparison(const DiffOptions& options, const std::string& program, std::string& out,
                        std::FILE* stream, std::string& err, bool show_progress) {
    return FolderRun(options, program, show_progress).Run(out, stream, err);
}

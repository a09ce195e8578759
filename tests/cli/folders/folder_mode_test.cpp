// varbek-diff DIR1 DIR2 on a small generated tree: pairs, one-side-only modules, a text file, a pair
// that fails and a link out of the tree. The program runs itself once per pair, so these tests run
// the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixture_paths.h"
#include "report/json.h"
#include "support/pe_writer.h"
#include "support/diff_run.h"
#include "support/temp_files_environment.h"
#include "support/test_files.h"
#include "varbek_diff.h"

namespace {

namespace fs = std::filesystem;
using varbek::test::read_file;
using varbek::test::sample_file;

using varbek::test::DiffRun;

// Builds two small module trees for each test and lets the test run the real program on them.
// SetUp makes one path for every outcome the tests look for, such as compared, failed, added,
// removed and skipped, and the tests read the program's output back as text, CSV, JSON or HTML.
// The expected numbers depend on these exact files, so a file added to the trees also changes the
// row lists, the totals and the number of plan lines.
class FolderMode : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string v1 = sample_file("sample_v1.dll");
        const std::string v2 = sample_file("sample_v2.dll");
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no test sees
        // half-built trees.
        if (v1.empty()) {
            GTEST_SKIP() << "the sample pair is not built (target sample_pair)";
        }
        // The test's name goes into the path but its suite's does not. Tests that share a
        // temp_dir() therefore need different names, because copy_file below throws when its
        // target already exists.
        base_ = varbek::test::temp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        one_ = base_ + "/one";
        two_ = base_ + "/two";
        // "Sub" here and "sub" in the other tree differ on purpose: letter case must be ignored in
        // folder names too, not just in file names.
        fs::create_directories(one_ + "/Sub");
        fs::create_directories(two_ + "/sub");
        fs::copy_file(v1, one_ + "/a.dll");
        fs::copy_file(v2, two_ + "/A.DLL");  // the same module on Windows
        // The same file on both sides gives a pair in which all 37 functions match.
        fs::copy_file(v1, one_ + "/Sub/same.dll");
        fs::copy_file(v1, two_ + "/sub/same.dll");
        fs::copy_file(v1, one_ + "/gone.dll");
        fs::copy_file(v2, two_ + "/new.dll");
        fs::copy_file(v1, one_ + "/broken.dll");
        // 1002 bytes that start with "MZ" but hold no PE header. The other side is a real module,
        // so the path stays a pair and its comparison fails, where a text file would be skipped.
        std::ofstream(two_ + "/broken.dll", std::ios::binary) << "MZ" << std::string(1000, '\0');
        std::ofstream(one_ + "/notes.txt") << "not a module\n";
        std::ofstream(two_ + "/notes.txt") << "not a module either\n";
#if !defined(_WIN32)
        // The link's target lies outside folder 1, so the path must show up as skipped. Windows
        // builds make no link and expect one path fewer.
        fs::create_symlink(v1, one_ + "/elsewhere.dll");
#endif
    }

    // Passes the program's path along because the folder mode starts that program once for each
    // pair.
    DiffRun Diff(const std::vector<std::string>& args) { return varbek::test::run_diff(args, VARBEK_DIFF_PROGRAM); }

    // Holds both trees and whatever the tests write, such as reports, summaries and plans. Outputs
    // go beside one_ and two_, not into them, or a later run would list them as files of the tree.
    std::string base_;
    // Folder 1, the old side: a module found only here counts as removed, and one found only in
    // two_ as added.
    std::string one_;
    std::string two_;
};

// The summary without its last column, the time a pair took.
std::string WithoutTimes(const std::string& summary) {
    // The two leading spaces are the gap between columns, and the " s" before the line end keeps
    // the match off the similarity: "94.59 %  0.12 s" becomes "94.59 %".
    return std::regex_replace(summary, std::regex("  [0-9]+\\.[0-9]{2} s\n"), "\n");
}

// Runs the same trees with one job and with two. With two jobs the pairs may finish in another
// order, so equal output shows that rows follow the paths and not the finishing times.
TEST_F(FolderMode, SummarySameWithOneJobOrTwoApartFromTheTimes) {
    const DiffRun one_job = Diff({"--jobs", "1", one_, two_});
    const DiffRun two_jobs = Diff({"--jobs", "2", one_, two_});
    EXPECT_EQ(one_job.code, kExitFailure) << "one pair failed";
    EXPECT_EQ(two_jobs.code, kExitFailure);
    // A failed pair is a result, told in the summary and by the exit code, so nothing goes to the
    // error stream.
    EXPECT_EQ(one_job.err, "");
    EXPECT_EQ(WithoutTimes(one_job.out), WithoutTimes(two_jobs.out));
    // Guards the helper: if its pattern stopped matching, the comparison above would be between
    // raw times and would pass or fail by chance.
    EXPECT_NE(WithoutTimes(one_job.out), one_job.out) << "the compared pairs have times";

    const std::string expected_head = "folder 1: " + one_ + "\nfolder 2: " + two_ + "\n\n";
    // rfind with position 0 can only match at the very start, so a result of 0 means that the text
    // begins with the head. The substr below cuts off that same length.
    EXPECT_EQ(one_job.out.rfind(expected_head, 0), 0u) << one_job.out;
    std::istringstream lines(WithoutTimes(one_job.out).substr(expected_head.size()));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    // Rows sort without regard to case, which puts "Sub/same.dll" after "new.dll". In the a.dll
    // row each side adds up: 29 matched + 6 levenshtein + 2 unmatched = 37 functions, and 29 + 6 +
    // 3 = 38. The totals add up as well: 2 + 1 + 1 + 1 + 2 skipped = 7 paths, with notes.txt
    // counted once although both trees have it.
    const std::vector<std::string> expected = {
        "path          status        kind  functions 1  functions 2   matched  levenshtein  unmatched 1  unmatched 2  "
        "similarity  time",
        "a.dll         compared      PE32           37           38        29            6            2            3  "
        "   94.59 %",
        "broken.dll    failed        PE32",
        "gone.dll      removed       PE32",
        "new.dll       added         PE32",
        "Sub/same.dll  compared      PE32           37           37        37            0            0            0  "
        "  100.00 %",
        "",
        "failed:",
        "broken.dll: " + two_ + "/broken.dll: not a PE image (no PE header in its first 4 KB)",
        "",
        "skipped:",
#if !defined(_WIN32)
        "elsewhere.dll: in folder 1: a link out of the folder, not followed",
#endif
        "notes.txt: not a PE image",
        "",
#if !defined(_WIN32)
        "7 paths: 2 compared, 1 failed, 1 added, 1 removed, 0 kinds differ, 2 skipped, 0 unreadable",
#else
        "6 paths: 2 compared, 1 failed, 1 added, 1 removed, 0 kinds differ, 1 skipped, 0 unreadable",
#endif
    };
    EXPECT_EQ(rows, expected);
}

// Parses each output line as a document of its own and files it under its path, then checks one
// path per outcome. The a.dll line is also held against a separate comparison of the same two
// files.
TEST_F(FolderMode, JsonLinesHoldEachPairsFullReport) {
    const DiffRun run = Diff({"--format", "json", one_, two_});
    EXPECT_EQ(run.code, kExitFailure);
    std::istringstream lines(run.out);
    std::map<std::string, JsonValue> documents;
    for (std::string line; std::getline(lines, line);) {
        JsonValue document;
        std::string error;
        ASSERT_TRUE(ParseJson(line, document, error)) << error << ": " << line;
        // Has to be an ASSERT, as the next line dereferences what Find returns.
        ASSERT_NE(document.Find("pair"), nullptr) << line;
        documents[document.Find("pair")->Find("path")->string] = document;
    }
    ASSERT_EQ(documents.count("a.dll"), 1u);
    // The reference stays valid during the lookups below, since inserting into a std::map does not
    // move its other elements.
    const JsonValue& pair = documents["a.dll"];
    EXPECT_EQ(pair.Find("pair")->Find("status")->string, "compared");
    // The path key has folder 1's spelling "a.dll", while the file entry keeps the name as it is
    // in folder 2.
    EXPECT_EQ(pair.Find("pair")->Find("files")->array.at(1).string, two_ + "/A.DLL");
    // The pair's line is what comparing the two files alone prints, plus its place in the trees.
    std::string alone;
    std::string err;
    // Runs inside the test process and without a program path, which two single files do not need.
    ASSERT_EQ(RunVarbekDiff({"--format", "json", one_ + "/a.dll", two_ + "/A.DLL"}, alone, err, false), kExitOk);
    JsonValue alone_document;
    ASSERT_TRUE(ParseJson(alone, alone_document, err)) << err;
    JsonValue without_pair = pair;
    // "pair" is the one key that the folder mode adds; with it gone both documents must have the
    // same number of keys. The 6 below is the levenshtein count from the summary row.
    without_pair.object.erase("pair");
    EXPECT_EQ(without_pair.object.size(), alone_document.object.size());
    EXPECT_EQ(without_pair.Find("lists")->Find("levenshtein")->array.size(), 6u);
    EXPECT_EQ(without_pair.Find("similarity")->number, alone_document.Find("similarity")->number);

    EXPECT_EQ(documents["broken.dll"].Find("pair")->Find("status")->string, "failed");
    // A failed pair has no report, hence no "modules". The pairing test below uses that key to
    // pick out the compared lines.
    EXPECT_EQ(documents["broken.dll"].Find("modules"), nullptr);
    EXPECT_NE(documents["broken.dll"].Find("pair")->Find("reason")->string.find("not a PE image"),
              std::string::npos);
    EXPECT_EQ(documents["new.dll"].Find("pair")->Find("status")->string, "added");
    // A missing side keeps its slot as null, so index 0 stays folder 1 and index 1 folder 2.
    EXPECT_EQ(documents["new.dll"].Find("pair")->Find("files")->array.at(0).type, JsonValue::Type::kNull);
    EXPECT_EQ(documents["gone.dll"].Find("pair")->Find("status")->string, "removed");
    EXPECT_EQ(documents["notes.txt"].Find("pair")->Find("status")->string, "skipped");
}

// --pairing reaches every pair's comparison, which runs in a process of its own.
TEST_F(FolderMode, EveryPairRunsThePairingAsked) {
    // Both names are tried because one of them could be the default: if the option got lost on the
    // way to the pair's process, the other name would still expose it.
    for (const char* pairing : {"standard", "extended"}) {
        const DiffRun run = Diff({"--pairing", pairing, "--format", "json", one_, two_});
        std::istringstream lines(run.out);
        int compared = 0;
        for (std::string line; std::getline(lines, line);) {
            JsonValue document;
            std::string error;
            ASSERT_TRUE(ParseJson(line, document, error)) << error;
            if (document.Find("modules") != nullptr) {
                EXPECT_EQ(document.Find("pairing")->string, pairing);
                ++compared;
            }
        }
        // a.dll and Sub/same.dll. Without this count the loop would also pass when no line had a
        // report to check.
        EXPECT_EQ(compared, 2) << pairing;
    }
}

// One run writes both an HTML folder and a CSV file. The index may link only to reports that
// exist, so the failed pair must be absent from the index and from the disk.
TEST_F(FolderMode, HtmlFolderHoldsAnIndexLinkingOneReportPerComparedPair) {
    const std::string html = base_ + "/reports";
    const DiffRun run = Diff({"--html", html, "--format", "csv", "--output", base_ + "/summary.csv", one_, two_});
    EXPECT_EQ(run.code, kExitFailure);
    // --output sends the summary to the file, which leaves standard output empty.
    EXPECT_EQ(run.out, "");
    const std::string index = read_file(html + "/index.html");
    EXPECT_NE(index.find("<a href=\"pairs/a.dll.html\">a.dll</a>"), std::string::npos) << index;
    // A report's path is "pairs/", the pair's path with its subfolder and folder 1's spelling, and
    // ".html".
    EXPECT_NE(index.find("<a href=\"pairs/Sub/same.dll.html\">Sub/same.dll</a>"), std::string::npos);
    EXPECT_EQ(index.find("pairs/broken.dll.html"), std::string::npos) << "a failed pair has no report";
    EXPECT_NE(read_file(html + "/pairs/a.dll.html").find("id=\"report-data\""), std::string::npos);
    EXPECT_TRUE(fs::exists(html + "/pairs/Sub/same.dll.html"));
    EXPECT_FALSE(fs::exists(html + "/pairs/broken.dll.html"));

    const std::string csv = read_file(base_ + "/summary.csv");
    EXPECT_EQ(csv.rfind("path,status,kind1,kind2,function_count1,function_count2,matched,levenshtein,unmatched1,"
                        "unmatched2,similarity,seconds,reason\r\n",
                        0),
              0u)
        << csv;
    // The leading line break pins the match to the start of a row, and the text stops before the
    // seconds, which change from run to run. Similarity is a fraction here: 0.9459 for the 94.59 %
    // of the text form.
    EXPECT_NE(csv.find("\r\na.dll,compared,PE32,PE32,37,38,29,6,2,3,0.9459,"), std::string::npos) << csv;
    // A removed module fills path, status and kind1; the ten columns after them stay empty but
    // keep their commas, so that every row has the header's 13 columns.
    EXPECT_NE(csv.find("\r\ngone.dll,removed,PE32,,,,,,,,,,\r\n"), std::string::npos) << csv;
}

TEST_F(FolderMode, EveryPairComparedExitsWith0) {
    // Both copies go, so the path is gone from both trees. The added, removed and skipped paths
    // remain, and they must not turn the exit code into a failure.
    fs::remove(one_ + "/broken.dll");
    fs::remove(two_ + "/broken.dll");
    const DiffRun run = Diff({one_, two_});
    EXPECT_EQ(run.code, kExitOk) << run.out << run.err;
    EXPECT_NE(run.out.find("0 failed"), std::string::npos);
}

// Covers two kinds of refusal with different exit codes: an output that would land on an input
// gives kExitFailure, while options that do not fit two folders give kExitUsage.
TEST_F(FolderMode, RefusesWhatWouldWriteOverItsInputsOrCannotApply) {
    DiffRun run = Diff({"--html", one_, one_, two_});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_EQ(run.err, "varbek-diff: " + one_ + ": not written: it is the compared folder " + one_ + "\n");
    // new.dll is in folder 2 only, so this shows that the check covers unpaired modules too.
    run = Diff({"--output", two_ + "/new.dll", one_, two_});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_EQ(run.err.rfind("varbek-diff: " + two_ + "/new.dll: not written: it is the module ", 0), 0u) << run.err;
    run = Diff({"--listing", "1000", one_, two_});
    EXPECT_EQ(run.code, kExitUsage);
    EXPECT_EQ(run.err.rfind("varbek-diff: --listing and the map options need two module files, not two folders\n", 0),
              0u);
    std::string out;
    std::string err;
    // Calls the function directly and leaves out the program path that Diff always passes.
    EXPECT_EQ(RunVarbekDiff({one_, two_}, out, err, false), kExitFailure) << "no program to run per pair";
    EXPECT_EQ(err, "varbek-diff: the folder mode cannot find the varbek-diff program to run for each pair\n");
}

// The seconds a pair took, in every form: text "0.01 s", CSV ",0.01,", JSON "seconds":0.01.
std::string WithoutSeconds(const std::string& text) {
    // The group keeps what follows the number: "0.01 s" becomes "T s" and ",0.01," becomes ",T,".
    // Similarities survive, as "94.59 %" has no matching follower and in "0.9459," more digits
    // come after the second decimal.
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{2}( s|,|})"), "T$1");
}

// Many machines' way: the plan, each line compared on its own, the results summed up.
class PlannedRun : public FolderMode {
protected:
    // Must run before RunLines, since it sets the line count that RunLines loops over. The check
    // is an EXPECT because gtest's ASSERT macros need a function that returns void.
    std::string WritePlan() {
        const DiffRun plan = Diff({"--plan", one_, two_});
        EXPECT_EQ(plan.code, kExitOk) << plan.err;
        const std::string path = base_ + "/plan.jsonl";
        // The unnamed stream closes at the end of this statement, so the plan is complete on disk
        // before a later run reads it.
        std::ofstream(path, std::ios::binary) << plan.out;
        plan_lines_ = varbek::test::split_lines(plan.out).size();
        return path;
    }

    // Each line's result, in the order of the lines, and the line's exit code.
    std::vector<DiffRun> RunLines(const std::string& plan, const std::vector<std::string>& extra = {}) {
        std::vector<DiffRun> results;
        for (std::size_t line = 1; line <= plan_lines_; ++line) {
            std::vector<std::string> args = {"--plan-line", std::to_string(line)};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(plan);
            results.push_back(Diff(args));
        }
        return results;
    }

    // Joins the outputs without adding a separator, so each output has to end its own line.
    std::string WriteResults(const std::vector<DiffRun>& results, const std::string& name) {
        std::string lines;
        for (const DiffRun& result : results) {
            lines += result.out;
        }
        const std::string path = base_ + "/" + name;
        std::ofstream(path, std::ios::binary) << lines;
        return path;
    }

    // Zero until WritePlan runs, and with zero RunLines would return no results.
    std::size_t plan_lines_ = 0;
};

// Goes through the whole planned way, from plan to single lines to summary, and compares each
// stage with what the folder mode prints for the same trees.
TEST_F(PlannedRun, PlanLinesAndTheirSummaryGiveTheFolderModesOutputsApartFromTimes) {
    const std::string plan = WritePlan();
    ASSERT_EQ(plan_lines_, 7u) << "five paths of pairs, the text file and the link out of the tree";
    // Each line's run puts its pair's report into "planned". The summary below gets the same
    // folder and is checked for the index there.
    const std::vector<DiffRun> results = RunLines(plan, {"--html", base_ + "/planned"});
    // Each line is the folder mode's JSON line for its path.
    const DiffRun folder_json = Diff({"--format", "json", one_, two_});
    std::string lines;
    for (const DiffRun& result : results) {
        // Only a failed comparison makes a line's run exit with 1; added, removed and skipped
        // paths exit with 0.
        EXPECT_EQ(result.code, result.out.find("\"status\":\"failed\"") != std::string::npos ? 1 : 0) << result.out;
        lines += result.out;
    }
    EXPECT_EQ(WithoutSeconds(lines), WithoutSeconds(folder_json.out));
    // Results may come in any order and in any number of files.
    const std::vector<DiffRun> first(results.begin(), results.begin() + 3);
    const std::vector<DiffRun> rest(results.rbegin(), results.rend() - 3);
    const std::string a = WriteResults(first, "a.jsonl");
    const std::string b = WriteResults(rest, "b.jsonl");
    // The empty list stands for the default text summary. The second pass writes into HTML folders
    // that the first has already filled.
    for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"--format", "csv"}}) {
        std::vector<std::string> args = {"--summarize"};
        args.insert(args.end(), format.begin(), format.end());
        // The plan comes first, then any number of result files.
        args.insert(args.end(), {"--html", base_ + "/planned", plan, a, b});
        const DiffRun summary = Diff(args);
        std::vector<std::string> folder_args = format;
        folder_args.insert(folder_args.end(), {"--html", base_ + "/folder", one_, two_});
        const DiffRun folder = Diff(folder_args);
        EXPECT_EQ(summary.code, folder.code);
        EXPECT_EQ(summary.code, kExitFailure) << "broken.dll failed";
        EXPECT_EQ(WithoutSeconds(summary.out), WithoutSeconds(folder.out));
        EXPECT_EQ(WithoutSeconds(read_file(base_ + "/planned/index.html")),
                  WithoutSeconds(read_file(base_ + "/folder/index.html")));
    }
    EXPECT_TRUE(fs::exists(base_ + "/planned/pairs/Sub/same.dll.html"));
}

TEST_F(PlannedRun, APlanLineWithoutAResultIsMissingAndMixedPairingsAreRefused) {
    const std::string plan = WritePlan();
    std::vector<DiffRun> results = RunLines(plan);
    results.erase(results.begin());  // a.dll's machine never answered
    const DiffRun summary = Diff({"--summarize", "--format", "csv", plan, WriteResults(results, "some.jsonl")});
    EXPECT_EQ(summary.code, kExitFailure);
    // No result tells the kinds of this pair, so the two PE32 entries must come from the plan
    // itself.
    EXPECT_NE(summary.out.find("\r\na.dll,missing,PE32,PE32,,,,,,,,,no result line answers plan line 1\r\n"), std::string::npos)
        << summary.out;

    // A plan made for the extended pairing runs it on every line, and its results cannot be summed up
    // with the standard plan's.
    const DiffRun extended_plan = Diff({"--plan", "--pairing", "extended", one_, two_});
    ASSERT_EQ(extended_plan.code, kExitOk) << extended_plan.err;
    const std::string extended_path = base_ + "/extended.jsonl";
    std::ofstream(extended_path, std::ios::binary) << extended_plan.out;
    // Uses the line count of the first plan, which holds here because both plans list the same two
    // trees.
    const std::vector<DiffRun> extended = RunLines(extended_path);
    for (const DiffRun& result : extended) {
        // RunLines passes no --pairing, so the value can only come from the plan. Lines for
        // skipped or one-sided paths carry it too.
        EXPECT_NE(result.out.find("\"pairing\":\"extended\""), std::string::npos) << result.out;
    }
    // Both are the result of the last plan line, so one answer changes its pairing and the set of
    // answered lines stays the same.
    results.back() = extended.back();
    const DiffRun mixed = Diff({"--summarize", plan, WriteResults(results, "mixed.jsonl")});
    EXPECT_EQ(mixed.code, kExitFailure);
    // The exit code alone would prove little, as a.dll's missing result already makes a summary
    // fail; the message shows the real cause.
    EXPECT_NE(mixed.err.find("results of mixed pairings cannot be summed up"), std::string::npos) << mixed.err;

    const DiffRun beyond = Diff({"--plan-line", "99", plan});
    EXPECT_EQ(beyond.code, kExitFailure);
    EXPECT_EQ(beyond.err, "varbek-diff: " + plan + ": no line 99 (the plan has 7)\n");
    // A results file is made of JSON lines as well, so being valid JSON is not enough to pass as a
    // plan.
    const DiffRun not_a_plan = Diff({"--plan-line", "1", WriteResults(results, "results.jsonl")});
    EXPECT_EQ(not_a_plan.code, kExitFailure);
    EXPECT_NE(not_a_plan.err.find("line 1 is not a plan line"), std::string::npos) << not_a_plan.err;
}

#if defined(VARBEK_REAL_PAIRS)
// The two builds of gcc's mingw runtime folder, headers, objects and host programs among the DLLs:
// every DLL pair compares, and each line holds what comparing its two files alone gives.
TEST(FolderModeRealPairs, MingwRuntimeFoldersCompareEveryDll) {
    const auto pairs = varbek::test::mingw_runtime_pairs();
    if (pairs.empty()) {
        GTEST_SKIP() << "the mingw runtime packages are not installed (scripts/setup.sh installs them)";
    }
    // The first pair stands for all: every pair must lie in these same two folders, or the count
    // check below fails for it.
    const std::string one = fs::path(pairs[0].path1).parent_path().string();
    const std::string two = fs::path(pairs[0].path2).parent_path().string();
    DiffRun run;
    run.code = RunVarbekDiff({"--format", "json", one, two}, run.out, run.err, false, VARBEK_DIFF_PROGRAM);
    // kExitOk means that no pair failed, although the folders also hold files that are not DLLs.
    ASSERT_EQ(run.code, kExitOk) << run.err;
    std::map<std::string, JsonValue> compared;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        JsonValue document;
        std::string error;
        ASSERT_TRUE(ParseJson(line, document, error)) << error;
        const JsonValue* pair = document.Find("pair");
        if (pair->Find("status")->string == "compared") {
            compared[pair->Find("path")->string] = document;
        }
    }
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        // Stops before compared[pair.name] could insert an empty document, on which Find would
        // have nothing to return.
        ASSERT_EQ(compared.count(pair.name), 1u);
        std::string alone;
        std::string err;
        ASSERT_EQ(RunVarbekDiff({"--format", "json", pair.path1, pair.path2}, alone, err, false), kExitOk) << err;
        JsonValue expected;
        ASSERT_TRUE(ParseJson(alone, expected, err)) << err;
        const JsonValue& found = compared[pair.name];
        EXPECT_EQ(found.Find("similarity")->number, expected.Find("similarity")->number);
        // Compares how many entries each list has, not the entries themselves.
        for (const char* list : {"matched", "levenshtein", "unmatched 1", "unmatched 2"}) {
            EXPECT_EQ(found.Find("lists")->Find(list)->array.size(), expected.Find("lists")->Find(list)->array.size())
                << list;
        }
    }
}
#endif

}  // namespace

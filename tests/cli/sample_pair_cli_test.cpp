// varbek-diff on the sample pair: the report agrees with the engine's counters and the map files,
// and matches the golden output recorded from it (the same file in every build, so the 32-bit and
// 64-bit builds must produce identical tables).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fixture_paths.h"
#include "plain_report.h"
#include "test_files.h"
#include "varbek_diff.h"

namespace {

using varbek::test::platform_path;
using varbek::test::read_file;
using varbek::test::sample_file;
using varbek::test::split_lines;

// The code publics of a map ("0001:" addresses) with their RVAs, from the Rva+Base column.
std::map<std::string, std::uint32_t> MapFunctions(const std::string& map_path) {
    std::map<std::string, std::uint32_t> functions;
    for (const std::string& line : split_lines(read_file(map_path))) {
        std::istringstream fields(line);
        std::string address;
        std::string name;
        std::string rva_base;
        // Three conditions pick the lines: at least three fields, an address in section 1, and a
        // third field of exactly 16 characters. The length keeps out lines that begin with "0001:"
        // but have something else in third place, such as the section table at the top of a map.
        if (fields >> address >> name >> rva_base && address.rfind("0001:", 0) == 0 && rva_base.size() == 16) {
            // The column holds RVA plus image base, and the sample is linked at 0x10000000:
            // "0000000010001010" gives 0x1010. A map of a module with another base would give
            // wrong RVAs here. stoull is used because unsigned long may have only 32 bits.
            functions[name] = static_cast<std::uint32_t>(std::stoull(rva_base, nullptr, 16) - 0x10000000u);
        }
    }
    return functions;
}

// Drops the names, so several publics at one address count once. The set is ordered, which the
// lower_bound search in the list test relies on.
std::set<std::uint32_t> MapFunctionRvas(const std::string& map_path) {
    std::set<std::uint32_t> rvas;
    for (const auto& [name, rva] : MapFunctions(map_path)) {
        rvas.insert(rva);
    }
    return rvas;
}

// Holds the paths of the 32-bit pair, and Report() turns a run on them into text that does not
// depend on where the files lie.
class SamplePairCli : public ::testing::Test {
protected:
    void SetUp() override {
        v1_ = sample_file("sample_v1.dll");
        v2_ = sample_file("sample_v2.dll");
    }

    // The report with the two paths shown as the files' names, as in the golden file.
    std::string Report() {
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff({v1_, v2_}, out, err, false), kExitOk);
        EXPECT_EQ(err, "");
        // Both path lines must open the report exactly in this form. They are cut off by length
        // and replaced with bare file names, since the full paths differ from one machine to the
        // next and would never equal the golden file.
        const std::string first = "module 1: " + v1_ + "\n";
        const std::string second = "module 2: " + v2_ + "\n";
        EXPECT_EQ(out.rfind(first + second, 0), 0u);
        return "module 1: sample_v1.dll\nmodule 2: sample_v2.dll\n" + out.substr(first.size() + second.size());
    }

    std::string v1_;
    std::string v2_;
};

TEST_F(SamplePairCli, ListsAgreeWithTheCountersAndTheMapFiles) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const varbek::test::PlainReport report = varbek::test::parse_plain_report(Report());
    ASSERT_EQ(report.counters.size(), 7u);
    // NumberOfFunctions, lld-link's unused slot 0 included, although that slot gives no function.
    EXPECT_EQ(report.counters.at("export_count"), std::make_pair(9u, 9u));
    const auto& counters = report.counters;
    // A matched row holds one function of each module, so both values of matched_count must equal
    // the one caption. The unmatched functions have a list for each module, so there each caption
    // is compared with its own side.
    EXPECT_EQ(report.caption_counts.at("matched"), counters.at("matched_count").first);
    EXPECT_EQ(report.caption_counts.at("matched"), counters.at("matched_count").second);
    EXPECT_EQ(report.caption_counts.at("levenshtein"), counters.at("levenshtein_count").first);
    EXPECT_EQ(report.caption_counts.at("unmatched 1"), counters.at("unmatched_count").first);
    EXPECT_EQ(report.caption_counts.at("unmatched 2"), counters.at("unmatched_count").second);
    // The caption's number is text printed by the report, so it is also held against the rows that
    // were really listed.
    for (const auto& [list, rows] : report.rows) {
        EXPECT_EQ(rows.size(), report.caption_counts.at(list)) << list;
    }

    // Every function the engine reports starts where the linker placed a function, and the lists
    // are in ascending RVA order.
    const std::set<std::uint32_t> rvas1 = MapFunctionRvas(sample_file("sample_v1.map"));
    const std::set<std::uint32_t> rvas2 = MapFunctionRvas(sample_file("sample_v2.map"));
    // With an empty set every row would be reported as no function start, which would hide that
    // the map could not be read.
    ASSERT_FALSE(rvas1.empty());
    // Says which cell of a list's rows holds an RVA and which module's map that RVA belongs to.
    struct Column {
        const char* list;
        std::size_t cell;
        const std::set<std::uint32_t>* rvas;
    };
    // The partner's RVA is cell 2 in "matched" (rva1, size1, rva2, size2) but cell 3 in
    // "levenshtein", where the distance comes before it.
    const Column columns[] = {{"matched", 0, &rvas1}, {"matched", 2, &rvas2},     {"levenshtein", 0, &rvas1},
                              {"levenshtein", 3, &rvas2}, {"unmatched 1", 0, &rvas1}, {"unmatched 2", 0, &rvas2}};
    for (const Column& column : columns) {
        std::uint32_t previous = 0;
        for (const auto& row : report.rows.at(column.list)) {
            SCOPED_TRACE(std::string(column.list) + ": " + row[0]);
            ASSERT_GT(row.size(), column.cell);
            const auto rva = static_cast<std::uint32_t>(std::stoul(row[column.cell], nullptr, 16));
            // The gap search may start a function in the alignment padding before it (clang's
            // prologue is not the one it looks for), never further away.
            const auto start = column.rvas->lower_bound(rva);
            EXPECT_TRUE(start != column.rvas->end() && *start - rva < 16)
                << row[column.cell] << " is no function start";
            // Only the first cell is in order. The partners in module 2 follow from the pairing
            // and may jump back and forth.
            if (column.cell == 0) {
                EXPECT_GE(rva, previous);
                previous = rva;
            }
        }
    }
}

TEST_F(SamplePairCli, ReportEqualsTheGoldenOutput) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const std::string golden_path = platform_path(VARBEK_SOURCE_DIR "/tests/cli/golden/sample_pair.txt");
    const std::string report = Report();
    // Being set is enough, whatever the value. The file is written in binary mode so that its line
    // ends stay as the report has them, and the test is then skipped, so a recording run does not
    // count as a successful comparison.
    if (std::getenv("VARBEK_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden_path, std::ios::binary) << report;
        GTEST_SKIP() << "recorded " << golden_path;
    }
    const std::string golden = read_file(golden_path);
    // An empty result skips the test instead of failing it, so without a recorded file nothing is
    // compared.
    if (golden.empty()) {
        GTEST_SKIP() << "no golden output yet; record it with VARBEK_UPDATE_GOLDEN=1";
    }
    EXPECT_EQ(report, golden);
}

TEST_F(SamplePairCli, ListingOfEveryModule1FunctionNamesItAndItsPartner) {
    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const varbek::test::PlainReport report = varbek::test::parse_plain_report(Report());
    // "unmatched 2" is left out because --listing looks up its RVA in module 1.
    for (const char* list : {"matched", "levenshtein", "unmatched 1"}) {
        for (const auto& row : report.rows.at(list)) {
            SCOPED_TRACE(std::string(list) + " " + row[0]);
            std::string out;
            std::string err;
            ASSERT_EQ(RunVarbekDiff({"--listing", row[0], v1_, v2_}, out, err, false), kExitOk) << err;
            // The space after the size matters: without it a listing with size 0x1A would also
            // satisfy a row whose size is 0x1.
            EXPECT_EQ(out.rfind("module 1: " + row[0] + " size " + row[1] + " ", 0), 0u) << out;
            const std::string partner_line = split_lines(out).at(1);
            if (std::string(list) == "unmatched 1") {
                EXPECT_EQ(partner_line, "module 2: no partner");
            } else {
                // The partner's RVA is taken from the same row of the plain report, so the listing
                // and the report must agree on the pairing.
                const std::string& rva2 = row[std::string(list) == "matched" ? 2 : 3];
                EXPECT_EQ(partner_line.rfind("module 2: " + rva2 + " ", 0), 0u) << partner_line;
            }
        }
    }
    std::string out;
    std::string err;
    EXPECT_EQ(RunVarbekDiff({"--listing", "0x7FFFFFF0", v1_, v2_}, out, err, false), kExitFailure);
    EXPECT_EQ(err, "varbek-diff: " + v1_ + ": no function at RVA 0x7FFFFFF0 in module 1\n");
}

// Linked with /noentry, version 1 has AddressOfEntryPoint 0: no entry point, so no function there
// (not the headers at file offset 0), and the real entry of the other build finds no partner.
TEST_F(SamplePairCli, EntryPointZeroOffersNoFunction) {
    const std::string noentry = sample_file("sample_noentry.dll");
    VARBEK_SKIP_IF_MISSING(noentry, "the sample pair");
    std::string out;
    std::string err;
    // The module without an entry point is module 1 here, so the entry of the normal build must
    // turn up as the single row of "unmatched 2".
    ASSERT_EQ(RunVarbekDiff({noentry, v1_}, out, err, false), kExitOk) << err;
    const varbek::test::PlainReport report = varbek::test::parse_plain_report(out);
    EXPECT_EQ(report.rows.at("unmatched 1").size(), 0u) << out;
    EXPECT_EQ(report.caption_counts.at("levenshtein"), 0u);
    ASSERT_EQ(report.rows.at("unmatched 2").size(), 1u) << out;
    const auto v1_functions = MapFunctions(sample_file("sample_v1.map"));
    // The name is the decorated stdcall form: a leading underscore and the 12 bytes of its three
    // 4-byte arguments. The check comes before at(), which would throw on a missing name.
    ASSERT_EQ(v1_functions.count("_sample_entry@12"), 1u);
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", static_cast<unsigned>(v1_functions.at("_sample_entry@12")));
    EXPECT_EQ(report.rows.at("unmatched 2")[0][0], entry) << "sample_entry of version 1";

    out.clear();
    err.clear();
    // RVA 0 is where the file headers are mapped. Their first bytes, "MZ" or 4D 5A, would decode
    // as "dec ebp" and "pop edx" in 32-bit code, so that text in the output would show the headers
    // had been taken for a function.
    EXPECT_EQ(RunVarbekDiff({"--listing", "0", noentry, v1_}, out, err, false), kExitFailure);
    EXPECT_EQ(out.find("dec ebp"), std::string::npos) << "\"MZ\" decoded as code";
}

// The x64 build of the sample compared with itself: every function it finds is matched, and the
// functions of its exception directory are all among them.
TEST(SamplePair64Cli, ComparedWithItselfEveryFunctionIsMatched) {
    const std::string v1 = sample_file("sample64_v1.dll");
    VARBEK_SKIP_IF_MISSING(v1, "the x64 sample pair");
    std::string out;
    std::string err;
    ASSERT_EQ(RunVarbekDiff({v1, v1}, out, err, false), kExitOk) << err;
    const varbek::test::PlainReport report = varbek::test::parse_plain_report(out);
    const auto functions = report.counters.at("function_count");
    // The lower bound keeps the next check from passing on a run that found nothing, where 0
    // matched of 0 functions would also be equal.
    EXPECT_GE(functions.first, 30u);
    // Compares the values of both modules at once, as each counter is a pair.
    EXPECT_EQ(report.counters.at("matched_count"), functions);
    EXPECT_EQ(report.caption_counts.at("levenshtein"), 0u);
    EXPECT_EQ(report.caption_counts.at("unmatched 1"), 0u);
    EXPECT_EQ(report.caption_counts.at("unmatched 2"), 0u);
    EXPECT_EQ(report.counters.count("exception_count"), 1u);
}

#if defined(VARBEK_REAL_PAIRS)
// The real runtime pairs: thousands of records, every one listed once, in order, as counted.
TEST(RealPairsCli, ListsHoldEveryRecordOnceInAscendingOrder) {
    const auto pairs = varbek::test::mingw_runtime_pairs();
    if (pairs.empty()) {
        GTEST_SKIP() << "the mingw runtime pairs are not installed (scripts/setup.sh installs them)";
    }
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        std::string out;
        std::string err;
        ASSERT_EQ(RunVarbekDiff({pair.path1, pair.path2}, out, err, false), kExitOk) << err;
        const varbek::test::PlainReport report = varbek::test::parse_plain_report(out);
        const auto& counters = report.counters;
        EXPECT_GT(counters.at("function_count").first, 100u);
        EXPECT_EQ(report.caption_counts.at("matched"), counters.at("matched_count").first);
        EXPECT_EQ(report.caption_counts.at("levenshtein"), counters.at("levenshtein_count").first);
        EXPECT_EQ(report.caption_counts.at("unmatched 1"), counters.at("unmatched_count").first);
        EXPECT_EQ(report.caption_counts.at("unmatched 2"), counters.at("unmatched_count").second);
        // A function of module 1 is matched, paired by distance or unmatched, and exactly one of
        // these, so the three counts must add up to all of them.
        EXPECT_EQ(counters.at("matched_count").first + counters.at("levenshtein_count").first +
                      counters.at("unmatched_count").first,
                  counters.at("function_count").first);
        // Both sets live across all lists of a pair, so a function that appears in two different
        // lists is caught as well as one repeated within a list.
        std::set<std::string> seen1;
        std::set<std::string> seen2;
        for (const auto& [list, rows] : report.rows) {
            EXPECT_EQ(rows.size(), report.caption_counts.at(list)) << list;
            // Comparing as text works because the RVAs are padded to eight digits: "0x00000FF0"
            // sorts before "0x00001000", while "0xFF0" would sort after "0x1000". The empty string
            // is below every RVA, so the first row passes.
            std::string previous;
            for (const auto& row : rows) {
                EXPECT_GT(row[0], previous) << list;
                previous = row[0];
                // The first cell belongs to module 1 in every list but "unmatched 2". insert()
                // reports false in second when the RVA was there already.
                EXPECT_TRUE((list == "unmatched 2" ? seen2 : seen1).insert(row[0]).second) << row[0] << " twice";
                if (list == "matched" || list == "levenshtein") {
                    ASSERT_EQ(row.size(), list == "matched" ? 4u : 5u) << "a paired row without its partner";
                    const std::string& rva2 = row[list == "matched" ? 2 : 3];
                    EXPECT_TRUE(seen2.insert(rva2).second) << rva2 << " paired twice";
                }
            }
        }
        // No RVA was entered twice, so sets as large as the function counts mean that no function
        // was left out of the lists.
        EXPECT_EQ(seen1.size(), counters.at("function_count").first);
        EXPECT_EQ(seen2.size(), counters.at("function_count").second);
    }
}
#endif

#if defined(VARBEK_DIFF_PROGRAM)
// The program itself: streams and exit codes as a shell sees them.
struct ProgramRun {
    // The program's exit code, or -1 if it could not be started or did not end through a normal
    // exit.
    int code;
    std::string out;
    std::string err;
};

// popen hands back only stdout, so the shell sends stderr to a file that is read afterwards. The
// arguments go into the shell command as they are, so callers must quote paths themselves.
ProgramRun RunProgram(const std::string& arguments) {
    const std::string err_path = ::testing::TempDir() + "varbek_diff_stderr.txt";
    const std::string command = std::string("'") + VARBEK_DIFF_PROGRAM + "' " + arguments + " 2>'" + err_path + "'";
    ProgramRun run{-1, {}, {}};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, n);
    }
    // pclose waits for the command to end, so the error file is complete when it is read below.
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file(err_path);
    std::remove(err_path.c_str());
    return run;
}

TEST_F(SamplePairCli, ProgramWritesTheReportToStdoutAndErrorsToStderr) {
    // The runs that need no sample files come before the skip, so usage and missing files are
    // tested even where the pair is absent. The codes are given as plain numbers, as a shell would
    // see them.
    const ProgramRun usage = RunProgram("");
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err.rfind("usage: varbek-diff ", 0), 0u);

    const ProgramRun missing = RunProgram("/nonexistent/a.dll /nonexistent/b.dll");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    // Both files are missing, but only the first one is reported.
    EXPECT_EQ(missing.err, "varbek-diff: /nonexistent/a.dll: no such file\n");

    VARBEK_SKIP_IF_MISSING(v1_, "the sample pair");
    const ProgramRun run = RunProgram("'" + v1_ + "' '" + v2_ + "'");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "") << "no progress line when stderr is not a terminal";
    std::string out;
    std::string err;
    // The same comparison run in-process supplies the expected text, so the program must add
    // nothing to what RunVarbekDiff puts in out.
    RunVarbekDiff({v1_, v2_}, out, err, false);
    EXPECT_EQ(run.out, out);
}
#endif

}  // namespace

// varbek-diff in-process: refusals with their exit codes and lines, and the exact report format on a
// hand-made comparison, so the format is pinned whatever the engine finds.
#include "varbek_diff.h"

#include <gtest/gtest.h>

#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crafted_pairs.h"
#include "pair/listing_command.h"
#include "pair/read_guard.h"
#include "pe_writer.h"
#include "temp_files_environment.h"
#include "report/text_report.h"

namespace {

using varbek::test::build_pe;
using varbek::test::PeLayout;
using varbek::test::SectionLayout;
using varbek::test::temp_dir;
using varbek::test::write_temp_file;

// Writes a small module whose single section starts with push ebp; mov ebp, esp; pop ebp; ret, and
// returns the path of the file. The pe32plus flag changes the layout only, so a 32-bit and a
// 64-bit module made here differ in kind and not in code.
std::string Pe32File(const std::string& name, bool pe32plus = false) {
    PeLayout pe_layout;
    pe_layout.pe32plus = pe32plus;
    SectionLayout text;
    text.data = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
    // Growing to 0x200 bytes keeps the five code bytes and fills the other 507 with 0xCC, which
    // decodes as int3.
    text.data.resize(0x200, 0xCC);
    pe_layout.sections = {text};
    pe_layout.entry_point_rva = 0x1000;
    return write_temp_file(name, build_pe(pe_layout));
}

// 4,000 bytes whose NT headers stop right after the optional header's magic: the quick module
// check passes it, the engine cannot read it.
std::vector<std::uint8_t> CutAfterMagic() {
    std::vector<std::uint8_t> bytes(4000, 0);
    // The last 26 bytes are the 4-byte signature, the 20-byte file header and the 2-byte magic. So
    // nt is 3974, and the magic at nt + 24 = 3998 takes up the final two bytes. With a larger
    // number bytes would follow the magic; with a smaller one it would no longer fit.
    const std::uint32_t nt = 4000 - 26;
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 0x3C of the DOS header holds the file offset of the NT headers.
    varbek::test::put_u32(bytes, 0x3C, nt);
    // Stored little-endian, 0x00004550 becomes 'P', 'E', 0, 0.
    varbek::test::put_u32(bytes, nt, 0x00004550);
    // 0x10B is the magic of a 32-bit optional header. The file header between the signature and
    // this field stays zero.
    varbek::test::put_u16(bytes, nt + 24, 0x10B);
    return bytes;
}

// One bad file and the text that has to follow its path on stderr. The path is a std::string
// because it is put together at run time; the other two members point to literals.
struct RefusalCase {
    const char* name;
    std::string path;  // the bad file
    const char* reason;
};

// Tries each case once as FILE1 and once as FILE2 beside a good module, so a check applied to one
// position only would fail here.
TEST(VarbekDiff, RefusesEachBadFileWithOneLineAndExitCode1) {
    const std::string good = Pe32File("good.dll");
    // Has the MZ mark, the offset 0x80 at 0x3C and the letters PE at 0x80, with zeros elsewhere.
    // It is refused in the same words as a file without any header.
    std::vector<std::uint8_t> header_only(512, 0);
    header_only[0] = 'M';
    header_only[1] = 'Z';
    header_only[0x3C] = 0x80;
    header_only[0x80] = 'P';
    header_only[0x81] = 'E';
    // The last entry expects the shorter reason, without the words about the first 4 KB, because
    // that file is turned down at a later stage than the three before it.
    std::vector<RefusalCase> cases = {
        {"missing", temp_dir() + "/missing.dll", "no such file"},
        {"directory", temp_dir(), "is a directory"},
        {"empty", write_temp_file("empty.dll", {}), "not a PE image (no PE header in its first 4 KB)"},
        {"text", write_temp_file("text.dll", std::vector<std::uint8_t>(600, 'x')),
         "not a PE image (no PE header in its first 4 KB)"},
        {"512 bytes", write_temp_file("short.dll", header_only),
         "not a PE image (no PE header in its first 4 KB)"},
        {"NT headers stop after the magic", write_temp_file("cut.dll", CutAfterMagic()), "not a PE image"},
    };
#if !defined(_WIN32)
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The file's
    // type has to be looked at before such an open, or this case would hang instead of failing.
    const std::string fifo = temp_dir() + "/pipe.dll";
    // Where no FIFO can be made the case is left out and the others still run.
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        cases.push_back({"FIFO", fifo, "not a regular file"});
    }
#endif
    for (const auto& c : cases) {
        for (int position = 0; position < 2; ++position) {
            SCOPED_TRACE(std::string(c.name) + (position == 0 ? " as FILE1" : " as FILE2"));
            std::string out;
            std::string err;
            const std::vector<std::string> args =
                position == 0 ? std::vector<std::string>{c.path, good} : std::vector<std::string>{good, c.path};
            EXPECT_EQ(RunVarbekDiff(args, out, err, false), kExitFailure);
            EXPECT_EQ(out, "");
            // Compared as a whole, so there is exactly one line and it names the bad file in
            // either position, not the good one beside it.
            EXPECT_EQ(err, "varbek-diff: " + c.path + ": " + c.reason + "\n");
        }
    }
}

#if !defined(_WIN32)
// Reading a page of a mapped file that another process cut off raises SIGBUS: the guard turns it
// into one line and exit code 1.
TEST(VarbekDiffDeathTest, ModuleTruncatedWhileMappedEndsWithExit1) {
    // In the fast style the child is forked at the EXPECT_EXIT and goes on with the files and
    // paths made above it. The threadsafe style would start the program again and run the test
    // from its top.
    GTEST_FLAG_SET(death_test_style, "fast");
    PeLayout pe_layout;
    SectionLayout text;
    // 64 KB of nop closed by one ret spans sixteen 4 KB pages, so reading the code after the cut
    // has to touch pages the file no longer backs.
    text.data.assign(0x10000, 0x90);
    text.data.back() = 0xC3;
    pe_layout.sections = {text};
    pe_layout.entry_point_rva = 0x1000;
    const std::string path = write_temp_file("shrinking.dll", build_pe(pe_layout));
    const std::string other = Pe32File("steady.dll");
    // The order inside the child matters: init opens the modules, the guard needs the context that
    // init returns, and only then is the file cut, so that start meets the missing pages. The
    // shrinking file is module 2, so the expected message also proves that the guard names the
    // right one of its two paths.
    EXPECT_EXIT(
        {
            CompareContext* context = varbek_compare_init(other.c_str(), path.c_str());
            const ReadGuard guard(*context, other, path);
            if (truncate(path.c_str(), 0) == 0) {
                // This call is expected not to return. If it does, or if the cut fails, the exit
                // with 0 below makes the test fail.
                varbek_compare_start(context);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "varbek-diff: .*/shrinking\\.dll changed while reading");
}
#endif

// A 32-bit and a 64-bit module are refused together, naming both kinds; two 64-bit modules compare,
// with the count of functions their exception directories added.
TEST(VarbekDiff, ModulesOfOneKindCompareAndMixedKindsAreRefused) {
    const std::string narrow = Pe32File("narrow.dll");
    const std::string wide = Pe32File("wide.dll", true);
    std::string out;
    std::string err;
    EXPECT_EQ(RunVarbekDiff({narrow, wide}, out, err, false), kExitFailure);
    EXPECT_EQ(err, "varbek-diff: " + narrow + " is a 32-bit and " + wide + " a 64-bit module\n");
    EXPECT_EQ(out, "");
    // Emptied so that the next check sees the text of the second run alone.
    err.clear();
    // With the arguments swapped the message swaps too: it follows the order of the command line,
    // not a fixed order of kinds.
    EXPECT_EQ(RunVarbekDiff({wide, narrow}, out, err, false), kExitFailure);
    EXPECT_EQ(err, "varbek-diff: " + wide + " is a 64-bit and " + narrow + " a 32-bit module\n");
    err.clear();
    ASSERT_EQ(RunVarbekDiff({wide, wide}, out, err, false), kExitOk) << err;
    // The row is printed even when both counts are 0. Searching for it together with the row above
    // pins its place in the table as well.
    EXPECT_NE(out.find("\ncall_target_count              0           0\nexception_count                0           0\n"),
              std::string::npos)
        << out;
    out.clear();
    ASSERT_EQ(RunVarbekDiff({narrow, narrow}, out, err, false), kExitOk) << err;
    // For 32-bit modules the row is missing altogether rather than shown as zeros.
    EXPECT_EQ(out.find("exception_count"), std::string::npos) << out;
}

// Each case pairs the arguments with the line expected before the usage text. With no arguments
// that line is empty and stderr starts with the usage itself.
TEST(VarbekDiff, UsageErrorsExitWith2AndPrintTheUsage) {
    const std::string good = Pe32File("good.dll");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{good}, "varbek-diff: two files are needed\n"},
        {{good, good, good}, "varbek-diff: too many files\n"},
        {{"--bogus", good, good}, "varbek-diff: unknown option --bogus\n"},
        {{good, good, "--listing"}, "varbek-diff: --listing needs an RVA\n"},
        // Usage is judged before the files: a missing file does not hide a bad option.
        {{"--listing", "xyz", temp_dir() + "/missing.dll", good}, "varbek-diff: --listing: not a hexadecimal RVA: xyz\n"},
    };
    for (const auto& [args, first_line] : cases) {
        SCOPED_TRACE(first_line);
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff(args, out, err, false), kExitUsage);
        EXPECT_EQ(out, "");
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // rest of the usage text may change without breaking it.
        EXPECT_EQ(err.rfind(first_line + "usage: varbek-diff ", 0), 0u) << err;
    }
    std::string out;
    std::string err;
    // Usage that was asked for goes to stdout with exit code 0; after an error it goes to stderr
    // with kExitUsage.
    EXPECT_EQ(RunVarbekDiff({"--help"}, out, err, false), kExitOk);
    EXPECT_EQ(out.rfind("usage: varbek-diff ", 0), 0u);
    EXPECT_EQ(err, "");
}

TEST(VarbekDiff, ComparesTwoGoodFilesAndPrintsAllFourLists) {
    const std::string a = Pe32File("a.dll");
    const std::string b = Pe32File("b.dll");
    std::string out;
    std::string err;
    ASSERT_EQ(RunVarbekDiff({a, b}, out, err, false), kExitOk) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.rfind("module 1: " + a + "\nmodule 2: " + b + "\n", 0), 0u);
    std::size_t at = 0;
    // The search resumes at the previous title, so the four lists must come in this order. The
    // leading line break ties each title to the start of a line.
    for (const char* title : {"\nmatched (", "\nlevenshtein (", "\nunmatched 1 (", "\nunmatched 2 ("}) {
        at = out.find(title, at);
        ASSERT_NE(at, std::string::npos) << title;
    }
}

// A comparison whose tables are filled by hand: a real context of the engine (which keeps state of
// its own beside it) over two small files, never started, with test-made records in its tables. The
// report reads only the records, so its text can be pinned exactly.
struct FakeComparison {
    // Records point into these two arrays, and their addresses serve as the keys by which partners
    // refer to each other.
    std::uint8_t code1[64] = {};
    std::uint8_t code2[64] = {};
    // Module and Add follow this pointer without checking it, so the tests assert that it is not
    // null before they add records.
    CompareContext* context =
        varbek_compare_init(Pe32File("fake1.dll").c_str(), Pe32File("fake2.dll").c_str());

    FakeComparison() = default;
    // A copy would close the same context twice, and its records would still point into the first
    // object's arrays.
    FakeComparison(const FakeComparison&) = delete;
    FakeComparison& operator=(const FakeComparison&) = delete;
    ~FakeComparison() { varbek_compare_close(context); }

    // Counts from 0, unlike the report: 0 is module 1, and another value gives module 2.
    ModuleRecord* Module(int which) { return which == 0 ? context->module1 : context->module2; }

    // Adds a record to a module's table; the zero-filled block keeps the end mark after it.
    FunctionRecord* Add(int which, std::uint32_t offset, std::uint32_t rva, std::uint32_t size, std::uint8_t kind) {
        ModuleRecord* module = Module(which);
        // The old count is the index and is then raised, so records stand in the order of the Add
        // calls and function_count stays in step with the table.
        FunctionRecord* record = &module_functions(module)[module->function_count++];
        // Different offsets give different keys, so records of one module need distinct ones below
        // 64. The size is not held against the array: the list tests use sizes such as 0x10000
        // that are printed but not read.
        record->code_ptr = (which == 0 ? code1 : code2) + offset;
        record->file_offset = offset;
        record->rva = rva;
        record->size = size;
        record->kind = kind;
        return record;
    }
    static void Pair(FunctionRecord* a, FunctionRecord* b, std::uint32_t distance) {
        // A partner is the other function's code address, not a pointer to its record, so the
        // report has to look the record up. The distance is stored on both sides and reads the
        // same from either.
        a->partner = b->code_ptr;
        b->partner = a->code_ptr;
        a->distance = distance;
        b->distance = distance;
    }
};

TEST(VarbekDiffReport, ListsShowEveryRecordInItsColumns) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    FunctionRecord* m1 = fake.Add(0, 0, 0x1000, 0x2A, kMatched);
    FunctionRecord* l1 = fake.Add(0, 8, 0x1030, 0x10000, kLevenshtein);
    // The highest RVA here fills all eight digits, and size 0 must still print as 0x0.
    fake.Add(0, 16, 0xFFFFFFF0, 0, kUnmatched);
    FunctionRecord* m2 = fake.Add(1, 0, 0x2000, 0x2A, kMatched);
    FunctionRecord* l2 = fake.Add(1, 8, 0x2040, 0xFFFF, kLevenshtein);
    fake.Add(1, 16, 0x2100, 0x5, kUnmatched);
    fake.Add(1, 24, 0x2200, 0x6, kUnmatched);
    FakeComparison::Pair(m1, m2, 0);
    FakeComparison::Pair(l1, l2, 123);
    ModuleRecord* module1 = fake.Module(0);
    ModuleRecord* module2 = fake.Module(1);
    module1->export_count = 2;
    module1->call_target_count = 1;
    // The largest 32-bit value has ten digits and shows that the column holds it without shifting.
    module2->gap_count = 4294967295u;
    for (ModuleRecord* module : {module1, module2}) {
        module->matched_count = 1;
        module->levenshtein_count = 1;
        // The engine was not started, so the counters are set by hand: 3 - 2 = 1 for module 1 and
        // 4 - 2 = 2 for module 2.
        module->unmatched_count = module->function_count - 2;
    }

    std::string out;
    // Both functions append to the same string, so their order here is the order of the report.
    // The two names are only printed and need no files.
    AppendModuleCounters(*fake.context, "one.dll", "two.dll", varbek::pe::ImageKind::kPe32, out);
    AppendResultLists(fake.context, out);
    EXPECT_EQ(out,
              "module 1: one.dll\n"
              "module 2: two.dll\n"
              "\n"
              "                        module 1    module 2\n"
              "function_count                 3           4\n"
              "export_count                   2           0\n"
              "call_target_count              1           0\n"
              "gap_count                      0  4294967295\n"
              "matched_count                  1           1\n"
              "levenshtein_count              1           1\n"
              "unmatched_count                1           2\n"
              "\n"
              "matched (1)\n"
              "RVA 1       size        RVA 2       size\n"
              "0x00001000  0x2A        0x00002000  0x2A\n"
              "\n"
              "levenshtein (1)\n"
              "RVA 1       size        LD          RVA 2       size\n"
              "0x00001030  0x10000     123         0x00002040  0xFFFF\n"
              "\n"
              "unmatched 1 (1)\n"
              "RVA         size\n"
              "0xFFFFFFF0  0x0\n"
              "\n"
              "unmatched 2 (2)\n"
              "RVA         size\n"
              "0x00002100  0x5\n"
              "0x00002200  0x6\n");
}

TEST(VarbekDiffReport, AStoppedSimilarityPassAddsItsLineAfterTheCounters) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    fake.Add(0, 0, 0x1000, 0x10, kUnmatched);
    fake.Module(0)->unmatched_count = 1;
    // This field carries the number of functions left unsearched. The value 1 also picks the
    // singular wording, "1 function ... was not searched"; the plural is checked by the budget
    // test.
    fake.context->reserved0 = 1;
    std::string out;
    AppendModuleCounters(*fake.context, "one.dll", "two.dll", varbek::pe::ImageKind::kPe32, out);
    // Cutting from the last counter to the end proves that the notice follows it directly and that
    // nothing comes after.
    EXPECT_EQ(out.substr(out.find("unmatched_count")),
              "unmatched_count                1           0\n"
              "\n"
              "The similarity pass stopped at its work budget: 1 function of module 1 was not searched; it is "
              "listed in \"unmatched 1\".\n");
}

#if defined(VARBEK_BUDGET_PAIR)
// Thousands of functions that no bound tells apart: the engine's pass stops at its budget, and the
// command line says so and still reports everything with exit code 0.
TEST(VarbekDiff, ReportsASimilarityPassStoppedByItsBudgetAndExitsWith0) {
    const varbek::test::ImagePair pair = varbek::test::permuted_opcodes_pair(16000);
    const std::string a = write_temp_file("permuted1.dll", pair.first);
    const std::string b = write_temp_file("permuted2.dll", pair.second);
    std::string out;
    std::string err;
    ASSERT_EQ(RunVarbekDiff({a, b}, out, err, false), kExitOk) << err;
    EXPECT_EQ(err, "");
    const std::string prefix = "\nThe similarity pass stopped at its work budget: ";
    const std::size_t at = out.find(prefix);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 800);
    EXPECT_LT(at, out.find("\nmatched ("));
    // stoul reads the digits right after the prefix and stops at the blank that follows.
    const unsigned long not_searched = std::stoul(out.substr(at + prefix.size()));
    EXPECT_GT(not_searched, 0u);
    EXPECT_LT(not_searched, 16000u) << "the pass searched some functions before it stopped";
    EXPECT_NE(out.find(" functions of module 1 were not searched; they are listed in \"unmatched 1\".\n", at),
              std::string::npos);
    EXPECT_NE(out.find("\nunmatched 1 ("), std::string::npos);
}
#endif

TEST(VarbekDiffReport, PairedRecordWithoutPartnerRecordKeepsOnlyItsOwnCells) {
    // A partner that no table holds: the engine's lookup yields nothing and the partner cells stay empty.
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    FunctionRecord* lonely = fake.Add(0, 0, 0x1000, 0x10, kLevenshtein);
    // No record was added to module 2, so this address is a valid pointer that matches no entry.
    lonely->partner = fake.code2 + 40;
    lonely->distance = 7;
    std::string out;
    AppendResultLists(fake.context, out);
    // The heading says 1 although the test sets no counter, so the list counts the records
    // themselves. The row ends right after the distance, without trailing blanks.
    EXPECT_NE(out.find("levenshtein (1)\nRVA 1       size        LD          RVA 2       size\n"
                       "0x00001000  0x10        7\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("matched (0)\nRVA 1       size        RVA 2       size\n\n"), std::string::npos);
}

TEST(VarbekDiffReport, EmptyComparisonStillTitlesEveryList) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    std::string out;
    AppendResultLists(fake.context, out);
    // Each section opens with an empty line, which also sets the first list apart from whatever
    // was appended before it.
    EXPECT_EQ(out,
              "\nmatched (0)\nRVA 1       size        RVA 2       size\n"
              "\nlevenshtein (0)\nRVA 1       size        LD          RVA 2       size\n"
              "\nunmatched 1 (0)\nRVA         size\n"
              "\nunmatched 2 (0)\nRVA         size\n");
}

TEST(VarbekDiffListing, ShowsBothListingsSideBySide) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    // push ebp; mov ebp, esp; ret  /  push ebp; mov ebp, esp; pop ebp; ret
    const std::uint8_t left[] = {0x55, 0x8B, 0xEC, 0xC3};
    // The left code has three instructions of 1, 2 and 1 bytes, the right one four of 1, 2, 1 and
    // 1. That gives the start offsets 0, 1, 3 and 0, 1, 3, 4 expected below.
    const std::uint8_t right[] = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
    std::memcpy(fake.code1, left, sizeof left);
    std::memcpy(fake.code2, right, sizeof right);
    FunctionRecord* a = fake.Add(0, 0, 0x1000, sizeof left, kLevenshtein);
    FunctionRecord* b = fake.Add(1, 0, 0x2000, sizeof right, kLevenshtein);
    FakeComparison::Pair(a, b, 1);

    std::string out;
    std::string error;
    ASSERT_TRUE(AppendPairListing(fake.context, 0x1000, out, error));
    EXPECT_EQ(out.rfind("module 1: 0x00001000 size 0x4 levenshtein, distance 1\n"
                        "module 2: 0x00002000 size 0x5 levenshtein, distance 1\n\n",
                        0),
              0u)
        << out;
    std::vector<std::string> rows;
    // The first empty line ends the two header lines; adding 2 skips both line breaks and lands on
    // the first listing row.
    for (std::size_t start = out.find("\n\n") + 2, end; start < out.size(); start = end + 1) {
        end = out.find('\n', start);
        rows.push_back(out.substr(start, end - start));
    }
    // The longer side sets the number of rows.
    ASSERT_EQ(rows.size(), 4u) << out;
    const char* const left_addresses[] = {"00001000: ", "00001001: ", "00001003: ", nullptr};
    const char* const right_addresses[] = {"00002000: ", "00002001: ", "00002003: ", "00002004: "};
    const std::size_t bar = rows[0].find(" | ");
    ASSERT_NE(bar, std::string::npos);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        if (left_addresses[i] != nullptr) {
            EXPECT_EQ(rows[i].rfind(left_addresses[i], 0), 0u);
        } else {
            // The separator starts with a blank, so in a row with an empty left cell the first
            // visible character is the bar itself, one column after the match.
            EXPECT_EQ(rows[i].find_first_not_of(' '), bar + 1) << "an empty left cell keeps the right one in place";
        }
        EXPECT_EQ(rows[i].find(" | "), bar);
        // Skipping the three characters of the separator leaves the right address: eight digits, a
        // colon and a blank.
        EXPECT_EQ(rows[i].substr(bar + 3, 10), right_addresses[i]);
    }
}

TEST(VarbekDiffListing, UnpairedEmptyAndMissingFunctions) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    fake.code1[0] = 0xC3;
    fake.Add(0, 0, 0x1000, 1, kUnmatched);
    // Found by its RVA but empty, so the call below succeeds and puts a note where the listing
    // would be.
    fake.Add(0, 4, 0x1010, 0, kUnmatched);

    std::string out;
    std::string error;
    ASSERT_TRUE(AppendPairListing(fake.context, 0x1000, out, error));
    EXPECT_EQ(out.rfind("module 1: 0x00001000 size 0x1 unmatched\nmodule 2: no partner\n\n", 0), 0u) << out;
    EXPECT_EQ(out.find(" | "), std::string::npos) << "no right column without a partner";

    // AppendPairListing adds to the string, so the earlier listing has to go first.
    out.clear();
    ASSERT_TRUE(AppendPairListing(fake.context, 0x1010, out, error));
    EXPECT_NE(out.find("[no listing: size 0"), std::string::npos) << out;

    out.clear();
    EXPECT_FALSE(AppendPairListing(fake.context, 0x1020, out, error));
    // The message comes without program name or line break, and the output stays untouched on
    // failure.
    EXPECT_EQ(error, "no function at RVA 0x00001020 in module 1");
    EXPECT_EQ(out, "");
}

// 65,536 one-byte string moves list to far more than the 1 MiB the engine may write: the listing
// shows what fits and then says that it was cut.
TEST(VarbekDiffListing, ListingLongerThanTheBufferEndsWithACutMark) {
    FakeComparison fake;
    ASSERT_NE(fake.context, nullptr);
    std::vector<std::uint8_t> code(65536 + 15, 0xA4);  // movsb; 15 bytes more for the last read
    FunctionRecord* record = fake.Add(0, 0, 0x1000, 65536, kUnmatched);
    // The 64-byte array of the fixture is too small for this function, so the record is pointed at
    // the local vector, which has to live until the listing is done.
    record->code_ptr = code.data();

    std::string out;
    std::string error;
    ASSERT_TRUE(AppendPairListing(fake.context, 0x1000, out, error));
    // The extra 200 bytes leave room for the header lines and the cut mark.
    EXPECT_LT(out.size(), kListingCapacity + 200);
    // Starting two characters from the end steps over the final line break and finds the one
    // before the last line.
    const std::size_t last = out.rfind('\n', out.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(out.substr(last + 1, 13), "[listing cut:") << out.substr(last + 1);
    // Every line before the mark is a whole listing line.
    const std::size_t before = out.rfind('\n', last - 1);
    // Compares ten characters with their own first eight plus a colon and a blank, so only the
    // last two are really tested: the line must begin like an address.
    EXPECT_EQ(out.substr(before + 1, 10), out.substr(before + 1, 8) + ": ");
}

}  // namespace

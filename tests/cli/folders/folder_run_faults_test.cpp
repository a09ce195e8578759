// The folder mode against what used to sink it, run as the real program: one huge pair under an
// address-space limit, SIGTERM and SIGINT with children running, a pair past --pair-timeout, scratch
// folders a killed run left, a report page that would replace a module, unreadable folders and
// files, and names with control characters and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_paths.h"
#include "folders/folder_summary.h"
#include "report/json.h"
#include "support/crafted_modules.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "text_encoding.h"
#include "varbek_diff.h"

namespace {

namespace fs = std::filesystem;
using varbek::test::read_file;
using varbek::test::sample_file;
using varbek::test::split_lines;

// Only a hang reaches it; each case ends in seconds.
constexpr auto kCeiling = std::chrono::seconds(120);

// Every line of the text summary of these trees fits in this many bytes: the path column is bounded.
constexpr std::size_t kSummaryWidthBound = 200;

using Spawned = varbek::test::StartedProgram;
using Ended = varbek::test::ProgramRun;

// One module of a million functions, each called once: about 10 s and 400 MB to compare with
// itself, and a JSON report of well over 100 MB.
const std::string& HugeModuleBytes() {
    static const std::string bytes = [] {
        const std::vector<std::uint8_t> module = varbek::test::many_sections_and_call_targets(1, 1000000);
        return std::string(module.begin(), module.end());
    }();
    return bytes;
}

class FolderRunFaults : public ::testing::Test {
protected:
    void SetUp() override {
        small_ = sample_file("sample_v1.dll");
        if (small_.empty()) {
            GTEST_SKIP() << "the sample pair is not built (target sample_pair)";
        }
        base_ = (fs::temp_directory_path() /
                 ("varbek-faults-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove_all(base_);
        for (const char* folder : {"one", "two", "tmp"}) {
            fs::create_directories(Path(folder));
        }
        // Open to everybody, for the case run as an unprivileged user.
        for (const std::string& folder : {base_, Path("one"), Path("two"), Path("tmp")}) {
            fs::permissions(folder, fs::perms::all);
        }
    }
    void TearDown() override {
        std::error_code code;
        for (const auto& entry : fs::recursive_directory_iterator(base_, code)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, code);
        }
        fs::remove_all(base_, code);
    }

    std::string Path(const std::string& relative) const { return base_ + "/" + relative; }

    void Put(const std::string& relative, const std::string& bytes) const {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }

    // Starts varbek-diff with TMPDIR in the case's own folder, in a process group of its own as a
    // shell starts a command; `limit_kb` limits its address space, `user` runs it as that user.
    Spawned Start(const std::vector<std::string>& args, std::optional<rlim_t> limit_kb = {},
                  std::optional<uid_t> user = {}) const {
        const std::string tmp = Path("tmp");
        return varbek::test::start_program(VARBEK_DIFF_PROGRAM, args, Path("stdout.txt"), Path("stderr.txt"), [&] {
            setenv("TMPDIR", tmp.c_str(), 1);
            setpgid(0, 0);
            if (limit_kb) {
                const rlimit limit{*limit_kb * 1024, *limit_kb * 1024};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (user && (setgid(*user) != 0 || setuid(*user) != 0)) {
                _exit(126);
            }
        });
    }

    static Ended Wait(const Spawned& spawned) { return varbek::test::wait_program(spawned, kCeiling); }

    std::vector<std::string> Names(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(relative))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string base_;
    std::string small_;
};

// The process ids of `parent`'s children.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> children;
    for (pid_t pid = 0; file >> pid;) {
        children.push_back(pid);
    }
    return children;
}

// Gone, or ended and waiting to be collected.
bool HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0);
}

// The summary's row of `path` in the CSV form, split at its commas (no field here holds one).
std::vector<std::string> CsvRow(const std::string& csv, const std::string& path) {
    for (const std::string& line : split_lines(csv)) {
        if (line.rfind(path + ",", 0) == 0) {
            std::vector<std::string> fields;
            std::stringstream row(line.substr(0, line.find('\r')));
            for (std::string field; std::getline(row, field, ',');) {
                fields.push_back(field);
            }
            return fields;
        }
    }
    return {};
}

#if !defined(VARBEK_SANITIZE)

// The parent keeps a pair's counts, not its report: under a limit that the huge pair alone passes,
// the run gives its row and the small pair's, where the parent once ran out of memory reading the
// child's report.
TEST_F(FolderRunFaults, OneHugePairUnderAnAddressSpaceLimitIsOneRowAmongTheOthers) {
    Put("one/huge.dll", HugeModuleBytes());
    Put("two/huge.dll", HugeModuleBytes());
    fs::copy_file(small_, Path("one/small.dll"));
    fs::copy_file(small_, Path("two/small.dll"));
    const Ended run = Wait(Start({"--jobs", "1", "--format", "csv", Path("one"), Path("two")}, 1600000));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> huge = CsvRow(run.out, "huge.dll");
    ASSERT_GE(huge.size(), 10u) << run.out;
    EXPECT_EQ(huge[1], "compared");
    EXPECT_EQ(huge[4], huge[5]) << "the same module on both sides";
    EXPECT_GT(std::stoul(huge[4]), 1000000u);
    EXPECT_EQ(CsvRow(run.out, "small.dll").at(1), "compared");
    EXPECT_TRUE(Names("tmp").empty()) << "the scratch folder was left";
}

#endif

// SIGTERM and SIGINT while two children compare, to the run alone or, as Ctrl+C does, to its whole
// process group: the children are ended, the scratch folder goes, the summary still comes, and the
// exit code names the signal.
TEST_F(FolderRunFaults, SigtermAndSigintEndTheChildrenAndLeaveNoScratch) {
    Put("one/huge1.dll", HugeModuleBytes());
    Put("two/huge1.dll", HugeModuleBytes());
    Put("one/huge2.dll", HugeModuleBytes());
    Put("two/huge2.dll", HugeModuleBytes());
    const struct {
        int signal;
        bool group;
        int code;
    } cases[] = {{SIGTERM, false, 143}, {SIGINT, false, 130}, {SIGINT, true, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.group ? " to the group" : ""));
        const Spawned spawned = Start({"--jobs", "2", "--format", "csv", Path("one"), Path("two")});
        std::vector<pid_t> children;
        for (int tries = 0; tries < 3000 && children.size() < 2; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = ChildrenOf(spawned.pid);
        }
        ASSERT_EQ(children.size(), 2u) << "the children never started";
        kill(c.group ? -spawned.pid : spawned.pid, c.signal);
        const Ended run = Wait(spawned);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.code, c.code) << run.err;
        for (pid_t child : children) {
            EXPECT_TRUE(HasEnded(child)) << "child " << child << " still runs";
        }
        EXPECT_TRUE(Names("tmp").empty()) << "the scratch folder was left";
        EXPECT_NE(run.err.find("varbek-diff: interrupted"), std::string::npos) << run.err;
        for (const char* path : {"huge1.dll", "huge2.dll"}) {
            const std::vector<std::string> row = CsvRow(run.out, path);
            ASSERT_FALSE(row.empty()) << run.out;
            EXPECT_EQ(row[1], "failed");
            EXPECT_EQ(row.back(), "not compared: the run was interrupted");
        }
    }
}

// A pair past --pair-timeout is ended and is one failed row; the run goes on with the others.
TEST_F(FolderRunFaults, APairPastItsTimeoutIsOneFailedRow) {
    Put("one/huge.dll", HugeModuleBytes());
    Put("two/huge.dll", HugeModuleBytes());
    fs::copy_file(small_, Path("one/small.dll"));
    fs::copy_file(small_, Path("two/small.dll"));
    const Ended run = Wait(Start({"--pair-timeout", "1", "--format", "csv", Path("one"), Path("two")}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(CsvRow(run.out, "huge.dll").back(), "ended after 1 s (--pair-timeout)") << run.out;
    EXPECT_EQ(CsvRow(run.out, "small.dll").at(1), "compared");
    EXPECT_TRUE(Names("tmp").empty());
}

// A scratch folder whose process is gone (a run killed with SIGKILL) is removed by the next run; one
// whose process lives is left alone.
TEST_F(FolderRunFaults, TheNextRunRemovesTheScratchOfAKilledRun) {
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    const std::string left = "varbek-diff-" + std::to_string(gone) + "-0";
    const std::string alive = "varbek-diff-" + std::to_string(::getpid()) + "-7";
    Put("tmp/" + left + "/3.out", "a report nobody reads");
    Put("tmp/" + alive + "/1.out", "a report still being written");
    fs::copy_file(small_, Path("one/small.dll"));
    fs::copy_file(small_, Path("two/small.dll"));
    const Ended run = Wait(Start({Path("one"), Path("two")}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Names("tmp"), std::vector<std::string>{alive});
}

// A report page of --html DIR that would replace a module of a tree is refused before any pair is
// compared, and the module stays.
TEST_F(FolderRunFaults, AReportPageThatIsAModuleIsRefusedBeforeTheComparison) {
    fs::create_directories(Path("one/pairs"));
    fs::copy_file(small_, Path("one/pairs/a.dll"));
    fs::copy_file(small_, Path("two/a.dll"));
    fs::copy_file(small_, Path("one/pairs/a.dll.html"));
    const std::string module = read_file(Path("one/pairs/a.dll.html"));
    std::string out;
    std::string err;
    const int code = RunVarbekDiff({"--html", Path("one"), Path("one/pairs"), Path("two")}, out, err, false,
                                   VARBEK_DIFF_PROGRAM);
    EXPECT_EQ(code, kExitFailure);
    EXPECT_EQ(err, "varbek-diff: " + Path("one/pairs/a.dll.html") + ": not written: it is the module " +
                       Path("one/pairs/a.dll.html") + "\n");
    EXPECT_EQ(read_file(Path("one/pairs/a.dll.html")), module);
    EXPECT_FALSE(fs::exists(Path("one/index.html")));
}

// A sub-folder and a file that cannot be read are rows of their own and fail the run; the modules
// the other tree has there are not "added". Run as an unprivileged user: permissions bind root
// nowhere.
TEST_F(FolderRunFaults, UnreadableFoldersAndFilesAreRowsOfTheirOwn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "skipped: needs root (to run the program as an unprivileged user)";
    }
    for (const char* side : {"one", "two"}) {
        fs::copy_file(small_, Path(std::string(side) + "/fine.dll"));
        fs::copy_file(small_, Path(std::string(side) + "/locked.dll"));
    }
    fs::create_directories(Path("one/shut"));
    fs::copy_file(small_, Path("one/shut/inner.dll"));
    fs::create_directories(Path("two/shut"));
    fs::copy_file(small_, Path("two/shut/inner.dll"));
    for (const auto& entry : fs::recursive_directory_iterator(base_)) {
        fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(Path("one/shut"), fs::perms::none);
    fs::permissions(Path("one/locked.dll"), fs::perms::none);
    const Ended run = Wait(Start({"--format", "csv", Path("one"), Path("two")}, {}, 65534));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(CsvRow(run.out, "fine.dll").at(1), "compared") << run.out;
    const std::vector<std::string> locked = CsvRow(run.out, "locked.dll");
    ASSERT_FALSE(locked.empty()) << run.out;
    EXPECT_EQ(locked[1], "unreadable");
    EXPECT_EQ(locked.back(), "in folder 1: Permission denied");
    const std::vector<std::string> shut = CsvRow(run.out, "shut");
    ASSERT_FALSE(shut.empty()) << run.out;
    EXPECT_EQ(shut[1], "unreadable");
    EXPECT_EQ(shut.back(), "in folder 1: the folder cannot be read: Permission denied");
    EXPECT_EQ(CsvRow(run.out, "shut/inner.dll").at(1), "unreadable") << "not added: folder 1 may hold it";
}

bool IsValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Names with an escape sequence, a line feed and a Windows-1252 byte, and a very long path, through
// every form of the summary: the text shows control characters as \xHH and keeps its path column
// narrow; JSON, CSV and HTML are UTF-8 with the byte decoded as Windows-1252.
TEST_F(FolderRunFaults, HostileNamesCannotForgeLinesOrBreakTheEncoding) {
    const std::string escape = "esc\x1B[2J.dll";
    const std::string forged = "two\nfailed:.dll";
    const std::string latin = "caf\xE9\x80.dll";
    const std::string deep = std::string(40, 'd') + "/" + std::string(40, 'e') + "/" + std::string(40, 'f') + ".dll";
    for (const std::string& name : {escape, forged, latin, deep}) {
        for (const char* side : {"one/", "two/"}) {
            fs::create_directories(fs::path(Path(side + name)).parent_path());
            fs::copy_file(small_, Path(side + name));
        }
    }
    const auto diff = [&](std::vector<std::string> args) {
        args.insert(args.end(), {Path("one"), Path("two")});
        std::string out;
        std::string err;
        EXPECT_EQ(RunVarbekDiff(args, out, err, false, VARBEK_DIFF_PROGRAM), kExitOk) << err;
        return out;
    };

    const std::string text = diff({});
    for (const std::string& line : split_lines(text)) {
        EXPECT_EQ(line.find_first_of(std::string("\x1B\r\x7F", 3)), std::string::npos) << line;
        EXPECT_LT(line.size(), kSummaryWidthBound) << line;
    }
    const auto row_of = [&](const std::string& shown) {
        for (const std::string& line : split_lines(text)) {
            if (line.rfind(shown + " ", 0) == 0) {
                return line;
            }
        }
        return std::string();
    };
    EXPECT_NE(row_of("esc\\x1B[2J.dll").find(" compared "), std::string::npos) << text;
    EXPECT_NE(row_of("two\\x0Afailed:.dll").find(" compared "), std::string::npos) << text;
    const std::string shortened = std::string(28, 'd') + "..." + std::string(25, 'f') + ".dll";
    ASSERT_EQ(shortened.size(), kSummaryPathWidth);
    EXPECT_NE(row_of(shortened).find(" compared "), std::string::npos)
        << "the long path is shortened in its middle: " << text;
    EXPECT_NE(text.find("4 paths: 4 compared"), std::string::npos) << text;

    const std::string utf8_latin = "caf\xC3\xA9\xE2\x82\xAC.dll";
    std::map<std::string, std::string> seen;
    for (const std::string& line : split_lines(diff({"--format", "json"}))) {
        JsonValue document;
        std::string error;
        ASSERT_TRUE(ParseJson(line, document, error)) << error;
        const std::string path = document.Find("pair")->Find("path")->string;
        seen[path] = document.Find("pair")->Find("status")->string;
    }
    EXPECT_EQ(seen[utf8_latin], "compared");
    EXPECT_EQ(seen[forged], "compared");
    EXPECT_EQ(seen[deep], "compared") << "the full path stays";

    const std::string csv = diff({"--format", "csv"});
    EXPECT_TRUE(IsValidUtf8(csv));
    EXPECT_NE(csv.find("\r\n" + utf8_latin + ",compared,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n\"two\nfailed:.dll\",compared,"), std::string::npos) << "quoted, whole";
    EXPECT_NE(csv.find("\r\n" + deep + ",compared,"), std::string::npos);

    diff({"--format", "csv", "--html", Path("reports")});
    const std::string index = read_file(Path("reports/index.html"));
    EXPECT_TRUE(IsValidUtf8(index));
    EXPECT_NE(index.find(">" + utf8_latin + "</a>"), std::string::npos);
}

}  // namespace

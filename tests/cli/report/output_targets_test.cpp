// Where varbek-diff's outputs (--output, --html, --export-map) may land: every target is checked
// before the comparison, none may be an input or another output under any name, a link is written
// through, a device or pipe is written directly, a folder is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixture_paths.h"
#include "support/diff_run.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using varbek::test::read_file;
using varbek::test::sample_file;

using varbek::test::DiffRun;

// Runs varbek-diff on copies of the sample modules and map, and checks where its outputs land,
// which targets are refused and what is left on disk. SetUp gives each test a folder of its own,
// Own builds paths in it, Diff returns the exit code and both output streams, and Names lists the
// folder afterwards. The refusals are tested on every platform, the NUL device on Windows, and
// symbolic links, /dev/null and a named pipe elsewhere.
class OutputTargets : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string v1 = sample_file("sample_v1.dll");
        const std::string v2 = sample_file("sample_v2.dll");
        const std::string map = sample_file("sample_v1.map");
        if (v1.empty() || map.empty()) {
            GTEST_SKIP() << "the sample pair is not built (target sample_pair)";
        }
        // The test name is part of the folder name, so different tests can run at the same time
        // without touching each other's files.
        own_ = (fs::temp_directory_path() / ("varbek-targets-" + std::string(::testing::UnitTest::GetInstance()
                                                                                   ->current_test_info()
                                                                                   ->name())))
                   .string();
        // Files left by an interrupted run must go first, because copy_file fails when its target
        // exists.
        fs::remove_all(own_);
        fs::create_directories(own_);
        a_ = Own("v1.dll");
        b_ = Own("v2.dll");
        map_ = Own("v1.map");
        fs::copy_file(v1, a_);
        fs::copy_file(v2, b_);
        fs::copy_file(map, map_);
    }
    void TearDown() override {
        // The error_code form does not throw when the removal fails. TearDown also runs after a
        // skip in SetUp, when own_ is still empty.
        std::error_code code;
        fs::remove_all(own_, code);
    }

    // Only builds the path and creates nothing, so it also serves for names that must not exist.
    std::string Own(const std::string& name) const { return (fs::path(own_) / name).string(); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(own_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator promises no order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    static DiffRun Diff(const std::vector<std::string>& args) { return varbek::test::run_diff(args); }

    std::string own_, a_, b_, map_;
};

// Each clash is refused with one line naming both files, before the comparison (nothing is
// imported, nothing printed), and every file stays as it was.
TEST_F(OutputTargets, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeTheComparison) {
    const std::string keep = Own("keep.txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // program runs.
    std::ofstream(keep, std::ios::binary) << "keep";
    // A hard link has a path of its own but is the same file as v2.dll, so comparing path texts
    // would not find this clash.
    fs::create_hard_link(b_, Own("linked.dll"));
    fs::create_directories(Own("folder"));
    const std::string map_text = read_file(map_);
    const std::string module_text = read_file(b_);
    // The odd spellings are joined as plain strings so that "/./" and "/../" reach the program as
    // written. new.json does not exist yet, so its two spellings have to be recognised without a
    // file to compare. An --export-map clash has its own wording, "Can't write file specified",
    // where the others say "not written".
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {"--output is the imported map", {"--output", map_, "--import-map", map_},
         map_ + ": not written: it is the map file " + map_},
        {"--export-map is the imported map", {"--export-map", map_, "--import-map", map_},
         map_ + ": Can't write file specified: it is the map file " + map_},
        {"--output and --html one file", {"--output", keep, "--html", keep},
         keep + ": not written: it is also the --output output"},
        {"--output and --export-map one file", {"--output", keep, "--export-map", keep, "--import-map", map_},
         keep + ": Can't write file specified: it is also the --output output"},
        {"--html is FILE2 through a hard link", {"--html", Own("linked.dll")},
         Own("linked.dll") + ": not written: it is the module " + b_},
        {"--output is FILE1 by another spelling", {"--output", own_ + "/./v1.dll"},
         own_ + "/./v1.dll: not written: it is the module " + a_},
        {"two spellings of one new file", {"--output", Own("new.json"), "--html", own_ + "/folder/../new.json"},
         own_ + "/folder/../new.json: not written: it is also the --output output"},
        {"--output is a folder", {"--output", Own("folder")}, Own("folder") + ": not written: it is a folder"},
        {"--html is a folder", {"--html", Own("folder")}, Own("folder") + ": not written: it is a folder"},
        {"--export-map is a folder", {"--export-map", Own("folder"), "--import-map", map_},
         Own("folder") + ": Can't create file specified: not a regular file"},
        {"--output in a folder that does not exist", {"--output", Own("absent/out.json")},
         Own("absent/out.json") + ": not written: its folder does not exist"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // The two modules follow the options in every run.
        args.insert(args.end(), {a_, b_});
        const DiffRun run = Diff(args);
        EXPECT_EQ(run.code, kExitFailure) << c.what;
        // The whole error stream is compared, so a second message or a progress line would fail
        // here too.
        EXPECT_EQ(run.err, "varbek-diff: " + c.line + "\n") << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
    EXPECT_EQ(read_file(map_), map_text);
    EXPECT_EQ(read_file(keep), "keep");
    EXPECT_EQ(read_file(b_), module_text);
    // The list also shows that the refused runs made neither new.json nor the absent folder.
    EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "keep.txt", "linked.dll", "v1.dll", "v1.map", "v2.dll"}));
}

#ifdef _WIN32

TEST_F(OutputTargets, NulTakesTheReportAsItIs) {
    // Both outputs name the same device, and this is not treated as a clash.
    const DiffRun run = Diff({"--format", "json", "--output", "NUL", "--html", "NUL", a_, b_});
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "");
}

#else

// A link is written through: the file it names gets the report and the link stays a link; a link to
// nothing yet makes the file it names.
TEST_F(OutputTargets, ALinkIsWrittenThroughForEveryOutput) {
    fs::create_directories(Own("keep"));
    // The report on standard output is the reference for the files written below, so its content
    // must not depend on where it goes.
    const std::string expected = Diff({"--format", "json", a_, b_}).out;
    ASSERT_FALSE(expected.empty());
    const struct {
        const char* option;
        const char* link;
        const char* real;
        const char* starts;
    } cases[] = {
        {"--output", "report.json", "keep/real.json", "{\"tool\":\"varbek-diff\""},
        {"--html", "report.html", "keep/real.html", "<!DOCTYPE html>"},
        {"--export-map", "v2.map", "keep/real.map", "\r\n"},
    };
    for (const auto& c : cases) {
        // The old text makes it visible if a run leaves the real file untouched.
        std::ofstream(Own(c.real), std::ios::binary) << "old";
        // The link text is relative and is resolved from the folder that holds the link, not from
        // the current one.
        fs::create_symlink(std::string("keep/") + fs::path(c.real).filename().string(), Own(c.link));
        std::vector<std::string> args = {"--format", "json", c.option, Own(c.link)};
        // As in the refusal cases, a run that exports a map also imports one.
        if (std::string(c.option) == "--export-map") {
            args.insert(args.end(), {"--import-map", map_});
        }
        args.insert(args.end(), {a_, b_});
        const DiffRun run = Diff(args);
        EXPECT_EQ(run.code, kExitOk) << c.option << ": " << run.err;
        EXPECT_TRUE(fs::is_symlink(Own(c.link))) << c.option;
        // rfind with position 0 matches only at the start of the file, so this tests a prefix.
        EXPECT_EQ(read_file(Own(c.real)).rfind(c.starts, 0), 0u) << c.option;
    }
    EXPECT_EQ(read_file(Own("keep/real.json")), expected);

    // The link exists but later.json does not, so the program has to create the file through the
    // link.
    fs::create_symlink("keep/later.json", Own("dangling.json"));
    EXPECT_EQ(Diff({"--format", "json", "--output", Own("dangling.json"), a_, b_}).code, kExitOk);
    EXPECT_EQ(read_file(Own("keep/later.json")), expected);
    EXPECT_TRUE(fs::is_symlink(Own("dangling.json")));
    std::vector<std::string> left;
    // A temporary file would be left beside the real file, so the folder behind the links is the
    // one listed.
    for (const auto& entry : fs::directory_iterator(Own("keep"))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"later.json", "real.html", "real.json", "real.map"}))
        << "no side file left";
}

// /dev/null and a pipe are written directly: no side file is made beside them, nothing replaces
// them, and /dev/null may take several outputs at once.
TEST_F(OutputTargets, DevicesAndPipesAreWrittenDirectly) {
    const DiffRun quiet = Diff({"--format", "json", "--output", "/dev/null", "--html", "/dev/null", a_, b_});
    EXPECT_EQ(quiet.code, kExitOk) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    struct stat null_status {};
    // If an output had replaced the device with a regular file, the type test after this would
    // fail.
    ASSERT_EQ(::stat("/dev/null", &null_status), 0);
    EXPECT_TRUE(S_ISCHR(null_status.st_mode));

    const std::string fifo = Own("pipe.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading blocks until a writer comes, so the reader needs a thread of its
    // own.
    auto reader = std::async(std::launch::async, [&] { return read_file(fifo); });
    // The reader must have its end open first (a pipe nobody reads is refused at once); this writer
    // waits for it and holds the pipe open until the report is in, so the reader sees no early end.
    int holder = -1;
    // Opening for writing with O_NONBLOCK fails while there is no reader, so this tries again
    // every 10 ms, for about 30 seconds at most.
    for (int tries = 0; tries < 3000 && holder < 0; ++tries) {
        holder = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (holder < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GE(holder, 0) << "the reader never opened the pipe";
    // The order is run, close, wait. While holder is open the reader sees no end of file even
    // after the program has closed its own end; closing holder removes the last writer and lets
    // read_file finish.
    const DiffRun piped = Diff({"--format", "json", "--output", fifo, a_, b_});
    ::close(holder);
    EXPECT_EQ(piped.code, kExitOk) << piped.err;
    // The wait has a limit, so get() below is called only once the reader is done.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reader.get(), Diff({"--format", "json", a_, b_}).out);
    struct stat fifo_status {};
    // The path must still name a pipe; a report moved into its place would be a regular file.
    ASSERT_EQ(::stat(fifo.c_str(), &fifo_status), 0);
    EXPECT_TRUE(S_ISFIFO(fifo_status.st_mode)) << "the pipe was replaced";
}

#endif

}  // namespace

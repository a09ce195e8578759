// varbek-diff run as a program on hostile modules: each must end with its exit code well within a
// ceiling that only a hang or a runaway of work could reach (speed itself is measured by the
// benchmark, not here), and never by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crafted_modules.h"
#include "pe_writer.h"
#include "program_run.h"
#include "temp_files_environment.h"
#include "test_files.h"

namespace {

using varbek::test::temp_dir;
using varbek::test::write_temp_file;

// Each case takes a few seconds at most on a loaded machine; the unindexed section walk took over
// 30 s on the worst one, a quadratic table sort far more.
constexpr auto kCeiling = std::chrono::seconds(60);

using Outcome = varbek::test::ProgramRun;

Outcome RunVarbekDiff(const std::vector<std::string>& args) {
    return varbek::test::wait_program(
        varbek::test::start_program(VARBEK_DIFF_PROGRAM, args, "/dev/null", temp_dir() + "/stderr.txt"), kCeiling);
}

void ExpectOutcome(const std::vector<std::string>& args, int code, const std::string& err_part) {
    const Outcome outcome = RunVarbekDiff(args);
    ASSERT_TRUE(outcome.finished) << "still running after " << kCeiling.count() << " s";
    ASSERT_TRUE(outcome.exited) << "ended by signal " << -outcome.code << "\n" << outcome.err;
    EXPECT_EQ(outcome.code, code) << outcome.err;
    EXPECT_NE(outcome.err.find(err_part), std::string::npos) << outcome.err;
}

TEST(HostileModules, EachComparesWithTheSmallModuleWithinTheCeiling) {
    const std::vector<varbek::test::CraftedModule> modules = varbek::test::crafted_modules();
    const std::string small = write_temp_file("small.dll", modules.front().bytes);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(modules[i].name);
        const std::string path = write_temp_file("crafted" + std::to_string(i) + ".dll", modules[i].bytes);
        ExpectOutcome({path, small}, 0, "");
        // Matched against itself as well, but for the table of a million records, which would only
        // repeat the cost of its discovery.
        if (modules[i].bytes.size() < 4 * 1024 * 1024) {
            ExpectOutcome({path, path}, 0, "");
        }
    }
}

// A module cut anywhere: a cut inside the headers the engine reads is refused; anything after them
// compares whatever is left. The NT headers start past the 512 bytes the quick check wants.
TEST(HostileModules, CutModulesAreRefusedOrCompared) {
    varbek::test::PeLayout layout;
    layout.e_lfanew = 0x400;
    varbek::test::SectionLayout text;
    text.data.assign(0x400, 0x90);
    text.data.back() = 0xC3;
    layout.sections = {text};
    layout.entry_point_rva = 0x1000;
    const std::vector<std::uint8_t> whole = varbek::test::build_pe(layout);
    const std::string small = write_temp_file("small.dll", varbek::test::crafted_modules().front().bytes);
    const std::size_t nt = layout.e_lfanew;
    struct Cut {
        std::size_t length;
        int code;
        const char* err;
    };
    const Cut cuts[] = {
        {0x3E, 1, "no PE header in its first 4 KB"},
        {nt + 3, 1, "no PE header in its first 4 KB"},
        {nt + 26, 1, "not a PE image"},
        {nt + 123, 1, "not a PE image"},
        {nt + 124, 0, ""},
        {nt + 24 + 224 + 20, 0, ""},  // inside the first section header
        {whole.size() - 0x200, 0, ""},  // inside the code
        {whole.size() - 1, 0, ""},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.length);
        const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.length));
        const std::string path = write_temp_file("cut.dll", bytes);
        ExpectOutcome({path, small}, cut.code, cut.err);
    }
}

}  // namespace

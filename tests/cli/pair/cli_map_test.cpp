// varbek-diff's map options on the sample pair: version 1's map file, written by lld-link, is
// imported, remapped and exported for version 2, and the names land where version 2's own map file
// puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "options/arguments.h"
#include "section_spans.h"
#include "support/diff_run.h"
#include "support/file_size_limit.h"
#include "support/pe_writer.h"
#include "support/test_files.h"
#include "varbek_diff.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using varbek::test::read_file;
using varbek::test::sample_file;

// Binary mode keeps each CR LF as written on every platform. The stream is a temporary, so it is
// closed when the statement ends and the text is in the file before the next run reads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns only the pieces that a CR LF ends: "a\r\nb" gives just "a", and an empty line gives an
// empty string. Callers that care about an unfinished tail have to compare sizes themselves.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        lines.push_back(text.substr(pos, end - pos));
    }
    return lines;
}

// The public symbols of an lld-link map and their RVAs, from its Rva+Base column less the preferred
// load address (10000000 for the 32-bit DLLs, 180000000 for the x64 ones, whose column has 16 digits).
std::map<std::string, std::uint32_t> MapSymbols(const std::string& path) {
    std::map<std::string, std::uint32_t> symbols;
    std::istringstream lines(read_file(path));
    // Must be set by the load address line before the first symbol is reached, since each RVA is
    // computed as its line is read.
    std::uint64_t base = 0;
    const std::string preferred = "Preferred load address is ";
    for (std::string line; std::getline(lines, line);) {
        if (const std::size_t at = line.find(preferred); at != std::string::npos) {
            // The conversion stops at the first character that is no hexadecimal digit, so the CR
            // that getline leaves at the end of the line does no harm.
            base = std::stoull(line.substr(at + preferred.size()), nullptr, 16);
        }
        std::istringstream fields(line);
        std::string address, name, rvaBase;
        // Only symbol lines pass: an address such as 0001:00000000 has 4 + 1 + 8 = 13 characters
        // with the colon at index 4, and the third field has 16. Headings and the section table
        // fail one of these tests and are skipped.
        if (fields >> address >> name >> rvaBase && address.size() == 13 && address[4] == ':' &&
            rvaBase.size() == 16) {
            // For example 0000000010001040 less 10000000 gives RVA 0x1040. If a name occurs twice,
            // the later line wins.
            symbols[name] = static_cast<std::uint32_t>(std::stoull(rvaBase, nullptr, 16) - base);
        }
    }
    return symbols;
}

using varbek::test::DiffRun;

DiffRun Diff(const std::vector<std::string>& args) {
    return varbek::test::run_diff(args);
}

// The files of the sample pair or of its x64 build ("sample" or "sample64").
class SamplePairFiles {
protected:
    // The prefix picks the build. A skip inside this function does not stop the SetUp that called
    // it, so a SetUp with more work to do has to check IsSkipped() first, as OwnCopies does.
    void Load(const std::string& prefix) {
        v1_ = sample_file(prefix + "_v1.dll");
        v2_ = sample_file(prefix + "_v2.dll");
        map1_ = sample_file(prefix + "_v1.map");
        map2_ = sample_file(prefix + "_v2.map");
        VARBEK_SKIP_IF_MISSING(v1_, "sample_v1.dll");
        VARBEK_SKIP_IF_MISSING(v2_, "sample_v2.dll");
        VARBEK_SKIP_IF_MISSING(map1_, "sample_v1.map");
        VARBEK_SKIP_IF_MISSING(map2_, "sample_v2.map");
        dir_ = varbek::test::temp_dir();
    }
    std::string v1_, v2_, map1_, map2_, dir_;
};

// Runs each test once for every prefix given to INSTANTIATE_TEST_SUITE_P below. The tests use the
// same output names for both builds.
class SamplePairMaps : public ::testing::TestWithParam<const char*>, public SamplePairFiles {
protected:
    void SetUp() override { Load(GetParam()); }
    // A symbol's name in the build's map: 32-bit C names carry a leading underscore.
    std::string Symbol(const char* name) const {
        // With "sample", str_copy becomes _str_copy; with "sample64" it stays str_copy.
        return std::string(GetParam()) == "sample" ? std::string("_") + name : std::string(name);
    }
};

// Uses the linker's map of version 2 as an independent answer: each line exported by the program
// is turned back into an RVA and looked up there by name.
TEST_P(SamplePairMaps, RemappedNamesSitAtVersion2sOwnAddresses) {
    const std::string out = dir_ + "/remapped_v2.map";
    const DiffRun run = Diff({"--import-map", map1_, "--export-map", out, "--remap", "matched,levenshtein", v1_, v2_});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::map<std::string, std::uint32_t> v1 = MapSymbols(map1_);
    const std::map<std::string, std::uint32_t> v2 = MapSymbols(map2_);
    // Guards against a map that was read but not understood, which would leave nearly nothing to
    // compare with.
    ASSERT_GT(v1.size(), 20u);
    SectionSpanTable spans{};
    // Map lines give a section number and an offset, so version 2's own section table is needed to
    // get from them to RVAs.
    ASSERT_EQ(LoadSectionSpansFromFile(v2_.c_str(), spans), SectionSpansResult::Loaded);

    const std::string text = read_file(out);
    // The header takes 42 bytes: two line ends (4), the heading (34) and two more line ends (4).
    // The lines that name functions start right behind it.
    ASSERT_EQ(text.compare(0, 42, "\r\n\r\n  Address         Publics by Value\r\n\r\n"), 0);
    const std::vector<std::string> lines = SplitCrLf(text.substr(42));
    // SplitCrLf drops whatever follows the last CR LF. Adding up the lines with 2 bytes for each
    // line end shows whether anything was dropped.
    ASSERT_EQ(text.size() - 42, [&] {
        std::size_t total = 0;
        for (const auto& line : lines) total += line.size() + 2;
        return total;
    }()) << "nothing may follow the last line";

    int placed = 0;
    int renamed = 0;
    for (const std::string& line : lines) {
        // The columns are fixed: a space, 4 section digits at 1, a colon, 8 offset digits at 6, 7
        // spaces at 14 and the name from 21. This length check comes first because the substr
        // calls below would throw on a shorter line.
        ASSERT_GE(line.size(), 21u) << line;
        ASSERT_EQ(line.substr(0, 1), " ");
        ASSERT_EQ(line.substr(14, 7), "       ") << line;
        const auto segment = static_cast<unsigned>(std::stoul(line.substr(1, 4), nullptr, 16));
        const std::uint32_t offset = static_cast<std::uint32_t>(std::stoul(line.substr(6, 8), nullptr, 16));
        // Sections are numbered from 1 in the map but from 0 in the table. A zero would wrap
        // around in the unsigned subtraction below and index far outside it.
        ASSERT_GE(segment, 1u);
        const std::uint32_t rva = spans.entries[segment - 1].VirtualAddress + offset;
        // The name carries the map's further columns; its first word is the symbol.
        const std::string symbol = line.substr(21, line.find(' ', 21) - 21);
        // Each exported name must be one that came in with version 1's map; a cut or invented name
        // stops the test here.
        ASSERT_TRUE(v1.count(symbol)) << symbol;
        const auto found = v2.find(symbol);
        if (found != v2.end()) {
            EXPECT_EQ(rva, found->second) << symbol << " was exported at the wrong address";
            ++placed;
        } else {
            // A function renamed in version 2 (legacy_encode became sample_encode) carries its old
            // name to the function it was paired with, which version 2's map lists under its new one.
            bool atASymbol = false;
            // Version 2 does not know this name, so the address alone is judged: it must be the
            // start of some symbol there.
            for (const auto& [name, address] : v2) atASymbol = atASymbol || address == rva;
            EXPECT_TRUE(atASymbol) << symbol << " was exported between version 2's functions";
            ++renamed;
        }
    }
    // Every function that the comparison paired carries its name over.
    EXPECT_GE(placed, 30);
    // Caps the weaker check above, so that at most one name can pass without being found at its
    // own address.
    EXPECT_LE(renamed, 1);
    // The reported total must equal the number of lines just read from the file. The line end
    // after it keeps 3 from matching 35.
    EXPECT_NE(run.out.find("export " + out + ": Done:\n\nExported functions: " + std::to_string(placed + renamed) + "\n"),
              std::string::npos)
        << run.out;
}

// Round trip: the program must accept each line it has written itself. Without --remap both lists
// are exported.
TEST_P(SamplePairMaps, AnExportedMapIsReadBackWithEveryLineAccepted) {
    const std::string out = dir_ + "/readback_v2.map";
    const DiffRun exported = Diff({"--import-map", map1_, "--export-map", out, v1_, v2_});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const std::size_t lines = SplitCrLf(read_file(out)).size() - 4;  // the header holds 4 line ends

    // Version 2 as the first module now: every line names one of its functions.
    const DiffRun imported = Diff({"--import-map", out, v2_, v1_});
    ASSERT_EQ(imported.code, 0) << imported.err;
    // The count has to equal the number of exported lines, so a line that was skipped on the way
    // in shows as a difference.
    EXPECT_NE(imported.out.find("Imported comments: " + std::to_string(lines) + "\n"), std::string::npos)
        << imported.out;
}

// The fixed counts hold for both builds and add up: 29 matched, 6 by Levenshtein and 2 unmatched
// are the 37 imported names. A change in the sample or in the pairing changes them.
TEST_P(SamplePairMaps, TheListsShowTheImportedComments) {
    const DiffRun run = Diff({"--import-map", map1_, v1_, v2_});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Imported comments: 37\nMatched: 29\nLevenshtein: 6\nUnmatched1: 2\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("RVA 1       size        comment     RVA 2       size\n"), std::string::npos);
    const auto symbols = MapSymbols(map1_);
    char rva[16];
    // RVAs are searched for as the report prints them, padded to 8 digits: 0x1040 becomes
    // 0x00001040. A symbol that is absent from the map makes at() throw and fails the test.
    std::snprintf(rva, sizeof rva, "0x%08X", symbols.at(Symbol("str_copy")));
    EXPECT_NE(run.out.find(std::string(rva)), std::string::npos) << run.out;
    // The spaces on both sides make sure that the whole name is found and not a part of a longer
    // one.
    EXPECT_NE(run.out.find(" " + Symbol("str_copy") + " "), std::string::npos) << run.out;
}

// A name holding an escape sequence reaches the plain report as text: it cannot clear the screen or
// recolour the terminal.
TEST_P(SamplePairMaps, ControlCharactersInANameAreShownAsHexEscapes) {
    std::string map = read_file(map1_);
    const std::string name = Symbol("str_copy");
    // Searching with the spaces finds the name as a whole column; the replacement starts at + 1 so
    // that the space before it stays.
    const std::size_t at = map.find(" " + name + " ");
    ASSERT_NE(at, std::string::npos);
    // The new name holds no space, so it still reads as one field and the line stays a valid map
    // line.
    map.replace(at + 1, name.size(), "\x1B[2J\x1B[31mevil");
    const std::string hostile = dir_ + "/hostile.map";
    WriteText(hostile, map);
    const DiffRun run = Diff({"--import-map", hostile, v1_, v2_});
    ASSERT_EQ(run.code, 0) << run.err;
    // Searches the whole report and not just the name's column, as one raw escape byte anywhere
    // would reach the terminal.
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos);
    // The doubled backslash stands for the four visible characters \x1B. The rest of each sequence
    // is harmless without its escape byte and is printed unchanged.
    EXPECT_NE(run.out.find(" \\x1B[2J\\x1B[31mevil "), std::string::npos) << run.out;
}

TEST_P(SamplePairMaps, AnLfOnlyMapIsNamedAndNotCountedAsZero) {
    // Both builds use this one map: its line ends must cause the refusal whichever modules are
    // given.
    const std::string lf = sample_file("sample_v1.lf.map");
    VARBEK_SKIP_IF_MISSING(lf, "sample_v1.lf.map");
    const DiffRun run = Diff({"--import-map", lf, "--export-map", dir_ + "/never.map", v1_, v2_});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("LF-only line ends"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("CR LF"), std::string::npos) << run.err;
    // A count here would look like a successful import that found no names. The message about line
    // ends must take its place, and the export must not go ahead.
    EXPECT_EQ(run.out.find("Imported comments"), std::string::npos);
    EXPECT_EQ(read_file(dir_ + "/never.map"), "");
}

TEST_P(SamplePairMaps, DuplicateAddressesFollowTheReplaceSwitch) {
    const auto symbols = MapSymbols(map1_);
    char line[96];
    std::string text = "\r\n  Address         Publics by Value\r\n\r\n";
    // The text section of the samples starts at RVA 0x1000, so an RVA of 0x1040 is written as
    // 0001:00000040 in the lines below.
    const std::uint32_t offset = symbols.at(Symbol("str_copy")) - 0x1000;
    // Two lines that differ only in the name, so both claim the same function.
    for (const char* name : {"_first_name", "_second_name"}) {
        std::snprintf(line, sizeof line, " 0001:%08X       %s\r\n", static_cast<unsigned>(offset), name);
        text += line;
    }
    const std::string map = dir_ + "/dups.map";
    WriteText(map, text);

    // Without the switch the first name stays, and the second line is neither shown nor counted.
    const DiffRun keep = Diff({"--import-map", map, v1_, v2_});
    ASSERT_EQ(keep.code, 0) << keep.err;
    EXPECT_NE(keep.out.find("Imported comments: 1\n"), std::string::npos) << keep.out;
    EXPECT_NE(keep.out.find("_first_name"), std::string::npos);
    EXPECT_EQ(keep.out.find("_second_name"), std::string::npos);

    // With the switch the last name stays, but the count is 2: it counts accepted lines, not
    // functions that have a name in the end.
    const DiffRun replace = Diff({"--import-map", map, "--replace-comments", v1_, v2_});
    ASSERT_EQ(replace.code, 0) << replace.err;
    EXPECT_NE(replace.out.find("Imported comments: 2\n"), std::string::npos) << replace.out;
    EXPECT_EQ(replace.out.find("_first_name"), std::string::npos);
    EXPECT_NE(replace.out.find("_second_name"), std::string::npos);
}

TEST_P(SamplePairMaps, RemapChoosesTheListsWritten) {
    const std::string out = dir_ + "/levenshtein_only.map";
    const DiffRun run = Diff({"--import-map", map1_, "--export-map", out, "--remap", "levenshtein", v1_, v2_});
    ASSERT_EQ(run.code, 0) << run.err;
    // The 6 is the Levenshtein count of the list test above; the 29 matched functions are left out
    // and reported as 0.
    EXPECT_NE(run.out.find("Exported functions: 6\nMatched: 0\nLevenshtein: 6\n"), std::string::npos) << run.out;
    // The file must agree with the report: 4 header lines and one line for each of the 6
    // functions.
    EXPECT_EQ(SplitCrLf(read_file(out)).size(), 4u + 6u);
}

TEST_P(SamplePairMaps, FailuresGiveTheDocumentedMessages) {
    const std::string noMarker = dir_ + "/no_marker.map";
    // The symbol line itself is well formed; only the "Publics by Value" heading is absent, so
    // that alone causes the refusal.
    WriteText(noMarker, " 0001:00000000       _a\r\n");
    const std::string invalid = dir_ + "/invalid.dll";
    WriteText(invalid, std::string(4096, 'x'));
    const struct {
        const char* what;
        std::vector<std::string> args;
        // Starts with the end of the path, so the message must also name the file that failed.
        std::string message;
    } cases[] = {
        {"missing map", {"--import-map", dir_ + "/absent.map", v1_, v2_}, "absent.map: Can't open file specified"},
        {"no marker", {"--import-map", noMarker, v1_, v2_}, "no_marker.map: Error importing the file."},
        {"export into a missing folder",
         {"--export-map", dir_ + "/no/such/folder.map", v1_, v2_},
         "folder.map: Can't create file specified"},
    };
    for (const auto& c : cases) {
        const DiffRun run = Diff(c.args);
        EXPECT_EQ(run.code, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
}

// The values are the prefixes that Load puts before _v1.dll and the other names. The function
// gives the readable test name suffix, which GoogleTest requires to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(Builds, SamplePairMaps, ::testing::Values("sample", "sample64"),
                         [](const ::testing::TestParamInfo<const char*>& build) {
                             return std::string(build.param) == "sample" ? std::string("X86") : std::string("X64");
                         });

// The pair copied into a folder of the case's own, so that a fault could never harm the fixtures
// and left-over files can be seen.
class OwnCopies : public ::testing::Test, public SamplePairFiles {
protected:
    void SetUp() override {
        Load("sample");
        // Without this return, copy_file would throw on the missing samples and turn a skip into a
        // failure.
        if (IsSkipped()) {
            return;
        }
        // Named after the running test, so that no two cases of this fixture share a folder.
        own_ = (std::filesystem::path(dir_) / ::testing::UnitTest::GetInstance()->current_test_info()->name()).string();
        // Clears what an earlier run may have left, as Names() would report it as a file made by
        // this one.
        std::filesystem::remove_all(own_);
        std::filesystem::create_directories(own_);
        a_ = Own("v1.dll");
        b_ = Own("v2.dll");
        std::filesystem::copy_file(v1_, a_);
        std::filesystem::copy_file(v2_, b_);
    }
    std::string Own(const char* name) const { return (std::filesystem::path(own_) / name).string(); }
    // Lists everything in the folder, subfolders included. The iteration order of a directory is
    // unspecified, so the names are sorted to be comparable with a fixed list.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(own_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string own_, a_, b_;
};

// The refusal must rest on which file the target is, not on how its path is spelled, and must come
// before anything is imported or written.
TEST_F(OwnCopies, ExportOntoAnInputModuleIsRefusedHoweverItIsNamed) {
    const std::string moduleBytes = read_file(b_);
    const std::string link = Own("linked.map");
    // The link is a second name for the same file. Comparing paths, even normalised ones, cannot
    // reveal that writing to it would overwrite FILE2.
    std::filesystem::create_hard_link(b_, link);
    const struct {
        const char* what;
        // The path as given on the command line; the message must repeat it unchanged, including
        // the "/./".
        std::string target;
        // The input module that the target really is, which the message must name too.
        std::string module;
    } cases[] = {
        {"FILE2 itself", b_, b_},
        {"FILE2 by another spelling", own_ + "/./v2.dll", b_},
        {"a hard link to FILE2", link, b_},
        {"FILE1", a_, a_},
    };
    for (const auto& c : cases) {
        const DiffRun run = Diff({"--import-map", map1_, "--export-map", c.target, a_, b_});
        EXPECT_EQ(run.code, 1) << c.what;
        EXPECT_NE(run.err.find(c.target + ": Can't write file specified"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.module), std::string::npos) << c.what << ": the line names the module";
        EXPECT_EQ(run.out.find("Imported comments"), std::string::npos) << c.what << ": refused before the import";
    }
    EXPECT_EQ(read_file(b_), moduleBytes);
    // The link is still there and no temporary file was left beside the modules.
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked.map", "v1.dll", "v2.dll"}));
}

TEST_F(OwnCopies, ExportOntoAFolderSaysItIsNoRegularFile) {
    std::filesystem::create_directories(Own("folder.map"));
    const DiffRun run = Diff({"--import-map", map1_, "--export-map", Own("folder.map"), a_, b_});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("folder.map: Can't create file specified: not a regular file"), std::string::npos)
        << run.err;
    // The folder must survive the attempt and not be replaced by a map file.
    EXPECT_TRUE(std::filesystem::is_directory(Own("folder.map")));
}

#ifndef _WIN32

TEST_F(OwnCopies, AFullDiskLeavesTheOldMapWhole) {
    const std::string out = Own("v2.map");
    // At 42 + 1500 + 2 = 1544 bytes the old map is itself longer than the limit of 1024, so a map
    // rewritten in place could not come out equal to it.
    const std::string old = "\r\n\r\n  Address         Publics by Value\r\n\r\n" + std::string(1500, 'o') + "\r\n";
    WriteText(out, old);
    DiffRun run;
    {
        // The block confines the limit to this one run; the checks after it work without it.
        varbek::test::FileSizeLimit limit(1024);
        run = Diff({"--import-map", map1_, "--export-map", out, a_, b_});
    }
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("v2.map: Can't write file specified"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"v1.dll", "v2.dll", "v2.map"})) << "a side file was left";
}

TEST_F(OwnCopies, AFifoAsTheImportMapIsRefusedWithoutWaiting) {
    const std::string fifo = Own("pipe.map");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs on a thread of its own, because opening a FIFO for reading normally blocks until a
    // writer comes, and the test has to be able to notice that.
    auto running = std::async(std::launch::async, [&] { return Diff({"--import-map", fifo, a_, b_}); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A reader stuck in open() or read() is let go by a writer that opens and closes at once.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when nobody is reading, so there may be no
        // descriptor to close.
        if (writer >= 0) {
            ::close(writer);
        }
        // Records the failure without leaving the test: the future still has to be collected, and
        // that would wait forever if the reader had not been released first.
        ADD_FAILURE() << "varbek-diff waited on the FIFO";
    }
    const DiffRun run = running.get();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("pipe.map: not a regular file"), std::string::npos) << run.err;
}

#endif

TEST(MapArguments, MapOptionsAreCheckedWithTheCommandLine) {
    // Each refused row breaks a single rule in an otherwise valid line. In "matched," the comma
    // leaves an empty second word, which is refused like any unknown word, with nothing after the
    // colon.
    const struct {
        const char* what;
        std::vector<std::string> args;
        ParseStatus status;
        const char* error;
    } cases[] = {
        {"import", {"--import-map", "a.map", "a", "b"}, ParseStatus::kOk, ""},
        {"everything", {"a", "--import-map", "a.map", "--replace-comments", "--export-map", "b.map", "--remap",
                        "levenshtein,matched", "b"}, ParseStatus::kOk, ""},
        {"import without file", {"a", "b", "--import-map"}, ParseStatus::kUsage, "--import-map needs a file name"},
        {"export without file", {"--export-map", "", "a", "b"}, ParseStatus::kUsage, "--export-map needs a file name"},
        {"remap without export", {"--remap", "matched", "a", "b"}, ParseStatus::kUsage, "--remap needs --export-map"},
        {"remap of a wrong list", {"--export-map", "o.map", "--remap", "matched,unmatched", "a", "b"},
         ParseStatus::kUsage, "not matched or levenshtein: unmatched"},
        {"remap empty word", {"--export-map", "o.map", "--remap", "matched,", "a", "b"}, ParseStatus::kUsage,
         "not matched or levenshtein: "},
        {"replace without import", {"--replace-comments", "a", "b"}, ParseStatus::kUsage,
         "--replace-comments needs --import-map"},
        {"with --listing", {"--listing", "1000", "--import-map", "a.map", "a", "b"}, ParseStatus::kUsage,
         "--listing cannot be combined"},
    };
    for (const auto& c : cases) {
        DiffOptions options;
        std::string error;
        EXPECT_EQ(ParseArguments(c.args, options, error), c.status) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    DiffOptions options;
    std::string error;
    ASSERT_EQ(ParseArguments({"--export-map", "o.map", "--remap", "matched", "a", "b"}, options, error), ParseStatus::kOk);
    EXPECT_TRUE(options.map.remap_matched);
    EXPECT_FALSE(options.map.remap_levenshtein);
    // Parses into the options that the call above narrowed to matched only. Both lists must be on
    // again, so a parse may not keep choices from an earlier one.
    ASSERT_EQ(ParseArguments({"--export-map", "o.map", "a", "b"}, options, error), ParseStatus::kOk);
    EXPECT_TRUE(options.map.remap_matched && options.map.remap_levenshtein);
}

}  // namespace

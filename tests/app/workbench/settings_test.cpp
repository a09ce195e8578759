/*
 * Checks how single values are read from and written to an .ini file whose path follows from the
 * program's own path, and how a whole set of values is loaded and saved through the same file. The
 * fixture sets a program path that outlives the call, and the functions that take no path of their
 * own depend on it being set first. Some tests write through the functions and compare the raw
 * bytes; others put raw text on disk and read it back through the functions. The failure tests
 * also compare the file afterwards, since a refused write must leave it unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "workbench/settings.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include "support/file_size_limit.h"
#include "support/pe_writer.h"
#include "support/test_files.h"

namespace {

using varbek::test::read_file;

// Binary mode keeps "\n" and "\r\n" exactly as given on every platform, which the byte comparisons
// rely on. The stream is a temporary, so the file is flushed and closed before the function
// returns.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The buffer is filled with 'x' first, so the terminator has to come from ReadIniValue itself. The
// returned count must equal the text's length without the terminator, also when the value was cut.
// The size passed in must not exceed the 1024 bytes here.
std::string Read(const std::string& ini, const char* section, const char* key, std::size_t size = 256) {
    char buffer[1024];
    std::memset(buffer, 'x', sizeof buffer);
    const std::size_t got = ReadIniValue(ini.c_str(), section, key, buffer, size);
    EXPECT_EQ(got, std::strlen(buffer));
    return buffer;
}

// The last dot of the whole string counts, even when it stands in a folder name: "D:\my.tools\cmp"
// is cut after "my." and gives "D:\my.ini". With no dot at all there is no settings file.
TEST(SettingsPath, DerivedFromTheLastDotOfTheProgramPath) {
    const struct {
        const char* program;
        const char* expected;  // nullptr: no settings file
    } cases[] = {
        {"D:\\tools\\cmp.exe", "D:\\tools\\cmp.ini"},
        {"D:\\tools\\cmp.exe.bak", "D:\\tools\\cmp.exe.ini"},
        {"D:\\my.tools\\cmp", "D:\\my.ini"},
        {"/opt/tool.", "/opt/tool.ini"},
        {"D:\\tools\\cmp", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Starts with text in it, so the cases without a settings file prove that the output is
        // emptied and not just left alone.
        char out[kSettingsPathSize] = "junk";
        const bool ok = SettingsPathFromProgramPath(c.program, out, sizeof out);
        EXPECT_EQ(ok, c.expected != nullptr) << c.program;
        EXPECT_STREQ(out, c.expected != nullptr ? c.expected : "") << c.program;
    }
}

TEST(SettingsPath, RefusesAPathThatWouldNotFit) {
    const std::string program = std::string(255, 'a') + ".exe";  // 259 characters, ".ini" fits
    char out[kSettingsPathSize];
    EXPECT_TRUE(SettingsPathFromProgramPath(program.c_str(), out, sizeof out));
    // The limit applies to the result and not to the input: this path is one character shorter
    // than the accepted one above, but it grows by three while the other keeps its length.
    const std::string longer = std::string(257, 'a') + ".";  // 258 + "ini" = 261 > 259
    EXPECT_FALSE(SettingsPathFromProgramPath(longer.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
}

// Gives a test a program path in the temporary folder and the .ini path expected to follow from
// it. The tests use ini_ to look at the file directly, so both names must differ in their
// extension only.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = varbek::test::temp_dir();
        program_ = dir_ + "/VarBekEr.exe";
        ini_ = dir_ + "/VarBekEr.ini";
        // A file left by an earlier run would break the tests that expect none; removing a file
        // that does not exist is not an error.
        std::filesystem::remove(ini_);
        SetSettingsProgramPath(program_.c_str());
    }
    void TearDown() override {
        // The program path is shared state, so it is reset here to keep one test's folder from
        // reaching the next.
        SetSettingsProgramPath(nullptr);
        std::filesystem::remove(ini_);
    }
    std::string dir_;
    std::string program_;
    std::string ini_;
};

TEST_F(SettingsFile, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
    char buffer[16] = "untouched";
    EXPECT_EQ(ReadSetting(nullptr, "replace_comment", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "replace_comment"));

    ASSERT_TRUE(WriteSetting(nullptr, "replace_comment", "1"));
    ASSERT_TRUE(WriteSetting("TextDiff", "path", "C:\\Program Files\\Differ\\differ.exe"));
    ASSERT_TRUE(WriteSetting(nullptr, "remap_matched", "0"));
    // The third write goes to the end of [Settings], not to the end of the file, although
    // [TextDiff] was added in between. A null section name stands for "Settings".
    EXPECT_EQ(read_file(ini_),
              "[Settings]\r\nreplace_comment=1\r\nremap_matched=0\r\n"
              "[TextDiff]\r\npath=C:\\Program Files\\Differ\\differ.exe\r\n");
    EXPECT_TRUE(ReadSettingSwitch("Settings", "replace_comment"));
    EXPECT_EQ(Read(ini_, "TextDiff", "path"), "C:\\Program Files\\Differ\\differ.exe");
}

TEST_F(SettingsFile, ReplacingAValueKeepsEveryOtherLine) {
    // The text has bare "\n" line ends, blanks around one '=' and no line end after its last line,
    // so each of these meets a write below.
    WriteText(ini_, "; kept\n[TextDiff]\npath = old.exe\nparams=%1 %2\n\n[Other]\nx=1\n[Settings]\nremap_matched=1");
    ASSERT_TRUE(WriteSetting("TextDiff", "path", "new.exe"));
    ASSERT_TRUE(WriteSetting(nullptr, "remap_levenshtein", "1"));
    ASSERT_TRUE(WriteSetting(nullptr, "remap_matched", "0"));
    // The replaced path line loses its blanks but keeps its "\n". The added key first needs a line
    // end after "remap_matched=1", which is why that line now ends in "\r\n"; replacing its value
    // later keeps that ending.
    EXPECT_EQ(read_file(ini_),
              "; kept\n[TextDiff]\npath=new.exe\nparams=%1 %2\n\n[Other]\nx=1\n[Settings]\nremap_matched=0\r\n"
              "remap_levenshtein=1\r\n");
}

TEST_F(SettingsFile, NamesAreMatchedWithoutCaseAndOnlyInTheirSection) {
    WriteText(ini_, "[settings]\r\nREPLACE_COMMENT = 1 \r\n[TextDiff]\r\nremap_matched=1\r\n");
    EXPECT_TRUE(ReadSettingSwitch(nullptr, "replace_comment"));
    // The key exists, but under [TextDiff], so the lookup in [Settings] must not find it.
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "remap_matched"));
    EXPECT_EQ(Read(ini_, "TEXTDIFF", "remap_matched"), "1");
}

// Blanks before the value are dropped before the first character is looked at, so " 1" is on. Only
// '1' in that place counts: "10" and "1x" are on, while "01" and "true" are off.
TEST_F(SettingsFile, SwitchesAreReadByTheirFirstCharacter) {
    const struct {
        const char* stored;  // nullptr: key missing
        bool on;
    } cases[] = {{"1", true}, {"10", true}, {"1x", true}, {"0", false}, {"yes", false},
                 {"true", false}, {"", false}, {" 1", true}, {"01", false}, {nullptr, false}};
    for (const auto& c : cases) {
        WriteText(ini_, c.stored != nullptr ? std::string("[Settings]\r\nremap_matched=") + c.stored + "\r\n"
                                            : std::string("[Settings]\r\nother=1\r\n"));
        EXPECT_EQ(ReadSettingSwitch(nullptr, "remap_matched"), c.on) << (c.stored ? c.stored : "(missing)");
    }
}

// The size includes the terminator: 256 leaves room for 255 characters, and 1 leaves room for
// none, which gives an empty string. The file itself keeps all 600.
TEST_F(SettingsFile, LongValuesAreCutToTheBuffer) {
    const std::string value(600, 'p');
    ASSERT_TRUE(WriteSetting("TextDiff", "params", value.c_str()));
    EXPECT_EQ(Read(ini_, "TextDiff", "params", 256), std::string(255, 'p'));
    EXPECT_EQ(Read(ini_, "TextDiff", "params", 1), "");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // A buffer of 4 must get 3 characters and a terminator, and nothing beyond.
    EXPECT_EQ(ReadSetting("TextDiff", "params", buffer, 4), 3u);
    EXPECT_STREQ(buffer, "ppp");
    EXPECT_EQ(buffer[4], 'x');
}

TEST_F(SettingsFile, MissingKeyOrValueWritesNothing) {
    EXPECT_FALSE(WriteSetting(nullptr, nullptr, "1"));
    EXPECT_FALSE(WriteSetting(nullptr, "remap_matched", nullptr));
    EXPECT_FALSE(std::filesystem::exists(ini_));
    // A null key leaves the buffer as it was, unlike a key that is merely missing from the file,
    // which empties it.
    char buffer[8] = "keep";
    EXPECT_EQ(ReadSetting(nullptr, nullptr, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "keep");
}

// The value is cut at its first line break. Written out whole, its second line would be read back
// as a key of its own.
TEST_F(SettingsFile, ALineBreakInAValueCannotAddKeys) {
    ASSERT_TRUE(WriteSetting("TextDiff", "params", "%1 %2\r\nreplace_comment=1"));
    EXPECT_EQ(Read(ini_, "TextDiff", "params"), "%1 %2");
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "replace_comment"));
}

TEST_F(SettingsFile, ProgramPathWithoutDotMeansNoSettings) {
    WriteText(ini_, "[Settings]\r\nreplace_comment=1\r\n");
    const std::string noDot = dir_ + "/VarBekEr";
    // The folder's path is part of the program path, so a dot in it would be taken as the last dot
    // and a settings file would exist after all.
    if (noDot.find('.') != std::string::npos) {
        GTEST_SKIP() << "the temporary folder's path holds a '.'";
    }
    SetSettingsProgramPath(noDot.c_str());
    char buffer[16] = "x";
    EXPECT_EQ(ReadSetting(nullptr, "replace_comment", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(WriteSetting(nullptr, "replace_comment", "0"));
    EXPECT_EQ(read_file(ini_), "[Settings]\r\nreplace_comment=1\r\n");
    // Counting the folder's entries catches a write that lands under some other name, which
    // comparing ini_ alone would miss.
    const auto before = std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator());
    EXPECT_FALSE(WriteSetting(nullptr, "remap_matched", "1"));
    const auto after = std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator());
    EXPECT_EQ(before, after);
}

TEST_F(SettingsFile, OversizedOrUnwritableFilesAreLeftAsTheyWere) {
    // The filler alone is as long as the limit, so the 31 bytes before it put the file over. The
    // switch stands at the very start and still reads as off: the file is refused whole, not read
    // up to the limit.
    const std::string huge = "[Settings]\r\nreplace_comment=1\r\n" + std::string(kSettingsFileSizeLimit, ';');
    WriteText(ini_, huge);
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "replace_comment"));
    EXPECT_FALSE(WriteSetting(nullptr, "replace_comment", "0"));
    EXPECT_EQ(read_file(ini_), huge);

    // A missing file is created on the first write, but a missing folder is not.
    const std::string nowhere = dir_ + "/missing-folder/VarBekEr.ini";
    EXPECT_FALSE(WriteIniValue(nowhere.c_str(), nullptr, "replace_comment", "1"));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// Quotes around a value are taken off, and so are the blanks at its ends, while the two blanks
// inside "%1  %2" stay. A line without '=' is skipped and the keys after it are still found.
TEST_F(SettingsFile, ReadsValuesAsTheProfileFunctionsDo) {
    WriteText(ini_, "[TextDiff]\r\npath=\"C:\\Program Files\\d.exe\"\r\nparams=  %1  %2  \r\nbad line\r\n"
                    "empty=\r\n[Settings\r\nreplace_comment=1\r\n");
    EXPECT_EQ(Read(ini_, "TextDiff", "path"), "C:\\Program Files\\d.exe");
    EXPECT_EQ(Read(ini_, "TextDiff", "params"), "%1  %2");
    EXPECT_EQ(Read(ini_, "TextDiff", "empty"), "");
    // "[Settings" without its bracket opens no section.
    EXPECT_EQ(Read(ini_, "TextDiff", "replace_comment"), "1");
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "replace_comment"));
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own with the same set-up
// and clean-up.
class SettingsValuesFile : public SettingsFile {};

TEST_F(SettingsValuesFile, FreshStartShowsDefaultsAndSaveWritesTheSwitches) {
    SettingsValues values;
    // Values set beforehand show that loading overwrites them with the defaults when the file has
    // no such keys.
    values.replaceComment = true;
    std::strcpy(values.path, "stale");
    LoadSettingsValues(values);
    EXPECT_STREQ(values.path, "");
    EXPECT_STREQ(values.params, "");
    EXPECT_FALSE(values.replaceComment);
    EXPECT_FALSE(values.remapMatched);
    EXPECT_FALSE(values.remapLevenshtein);
    EXPECT_FALSE(values.extendedPairing);
    EXPECT_FALSE(ReadExtendedPairingSwitch());

    values.remapLevenshtein = true;
    SaveSettingsValues(values);
    // The switches are written even when off, but the empty path and params get no key.
    EXPECT_EQ(read_file(ini_), "[Settings]\r\nreplace_comment=0\r\nremap_matched=0\r\nremap_levenshtein=1\r\n"
                               "extended_pairing=0\r\n");

    values.extendedPairing = true;
    SaveSettingsValues(values);
    SettingsValues reread;
    LoadSettingsValues(reread);
    EXPECT_TRUE(reread.extendedPairing);
    EXPECT_TRUE(ReadExtendedPairingSwitch());
}

TEST_F(SettingsValuesFile, EmptyBoxesKeepTheStoredTextsAndLongOnesAreCut) {
    SettingsValues values;
    std::strcpy(values.path, "C:\\d\\differ.exe");
    // strcpy does no formatting, so both percent signs are part of the text and must come back
    // doubled.
    std::strcpy(values.params, "%%1 %%2");
    values.replaceComment = true;
    values.remapMatched = true;
    SaveSettingsValues(values);

    SettingsValues cleared;
    // An empty text means "keep what is stored", but a switch has no such state, so the two that
    // were on are now stored as off.
    SaveSettingsValues(cleared);
    SettingsValues reread;
    LoadSettingsValues(reread);
    EXPECT_STREQ(reread.path, "C:\\d\\differ.exe");
    EXPECT_STREQ(reread.params, "%%1 %%2");
    EXPECT_FALSE(reread.replaceComment);
    EXPECT_FALSE(reread.remapMatched);

    // A box filled to its last byte without a terminator still saves only 255 characters.
    SettingsValues full;
    std::memset(full.path, 'q', sizeof full.path);
    SaveSettingsValues(full);
    LoadSettingsValues(reread);
    EXPECT_EQ(std::string(reread.path), std::string(255, 'q'));
}

// A save is all or nothing: it returns false when it cannot be completed, and
// SettingsNotSavedMessage then gives the reason for the user.
TEST_F(SettingsValuesFile, AFailedSaveSaysSoAndLeavesTheWholeFile) {
    SettingsValues values;
    std::strcpy(values.path, "C:\\d\\differ.exe");
    values.remapMatched = true;

    // Over the size limit: every setting reads empty, and the OK must not pass for a save.
    const std::string huge = "[Settings]\r\nremap_matched=0\r\n" + std::string(kSettingsFileSizeLimit, ';');
    WriteText(ini_, huge);
    SettingsValues shown;
    LoadSettingsValues(shown);
    EXPECT_STREQ(shown.path, "");
    EXPECT_FALSE(SaveSettingsValues(values));
    EXPECT_EQ(read_file(ini_), huge);
    EXPECT_NE(SettingsNotSavedMessage().find(ini_), std::string::npos) << SettingsNotSavedMessage();
    std::filesystem::remove(ini_);

    // The first keys written would fit, the last would not: none of them may reach the file.
    const std::string stored = "[Settings]\r\nreplace_comment=1\r\n";
    WriteText(ini_, stored);
    SettingsValues large;
    std::memset(large.path, 'p', sizeof large.path - 1);
    std::memset(large.params, 'q', sizeof large.params - 1);
    // Lists the folder's file names, so that a helper file left behind by a failed save shows up
    // as a difference.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    };
    const std::vector<std::string> before = names();
#ifndef _WIN32
    {
        // The 31 stored bytes and the 255 of the path make 286, and the other keys push the file
        // past 300. The limit lives in its own block so that it ends before the checks.
        varbek::test::FileSizeLimit limit(300);
        EXPECT_FALSE(SaveSettingsValues(large));
    }
    EXPECT_EQ(read_file(ini_), stored);
    EXPECT_EQ(names(), before) << "a side file was left";
#endif
    // A program path without '.' has no settings file: nothing to save to, and that is said too.
    const std::string noDot = dir_ + "/VarBekEr";
    if (noDot.find('.') == std::string::npos) {
        SetSettingsProgramPath(noDot.c_str());
        EXPECT_FALSE(SaveSettingsValues(values));
        EXPECT_NE(SettingsNotSavedMessage().find("no settings file"), std::string::npos);
    }
}

#ifndef _WIN32
// Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
// the test here. The stat at the end shows that the write did not put a regular file in its place.
TEST_F(SettingsFile, ASettingsFileThatIsAFifoIsNeitherWaitedOnNorReplaced) {
    ASSERT_EQ(::mkfifo(ini_.c_str(), 0600), 0);
    EXPECT_FALSE(ReadSettingSwitch(nullptr, "replace_comment"));
    EXPECT_FALSE(WriteSetting(nullptr, "replace_comment", "1"));
    // The word struct is needed because stat is also the name of a function.
    struct stat status {};
    ASSERT_EQ(::stat(ini_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}
#endif

}  // namespace

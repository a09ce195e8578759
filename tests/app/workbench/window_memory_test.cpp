#include "workbench/window_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pe_writer.h"
#include "support/test_files.h"

namespace {

class WindowMemoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = varbek::test::temp_dir();
        ini_ = dir_ + "/VarBekEr.ini";
        std::filesystem::remove(ini_);
        program_ = dir_ + "/VarBekEr.exe";
        SetSettingsProgramPath(program_.c_str());
    }
    void TearDown() override {
        SetSettingsProgramPath(nullptr);
        std::filesystem::remove(ini_);
    }
    void Write(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
    std::string Read() { return varbek::test::read_file(ini_); }
    std::string dir_;
    std::string ini_;
    std::string program_;
};

TEST_F(WindowMemoryFile, PathsAndPlacementComeBackAsSavedInASectionOfTheirOwn) {
    Write("[TextDiff]\r\npath=C:\\d\\differ.exe\r\n[Settings]\r\nreplace_comment=1\r\n");
    WindowMemory saved;
    std::snprintf(saved.file1, sizeof saved.file1, "%s", "C:\\builds\\v1\\app.dll");
    std::snprintf(saved.file2, sizeof saved.file2, "%s", "C:\\builds\\v2\\app.dll");
    saved.hasPlacement = true;
    saved.normal = {-1200, 40, 900, 700};
    saved.maximized = true;
    ASSERT_TRUE(SaveWindowMemory(saved));
    // The dialog's keys are left as they were.
    EXPECT_EQ(Read(), "[TextDiff]\r\npath=C:\\d\\differ.exe\r\n[Settings]\r\nreplace_comment=1\r\n"
                      "[Window]\r\nfile1=C:\\builds\\v1\\app.dll\r\nfile2=C:\\builds\\v2\\app.dll\r\nleft=-1200\r\n"
                      "top=40\r\nwidth=900\r\nheight=700\r\nmaximized=1\r\n");
    WindowMemory loaded;
    LoadWindowMemory(loaded);
    EXPECT_STREQ(loaded.file1, saved.file1);
    EXPECT_STREQ(loaded.file2, saved.file2);
    EXPECT_TRUE(loaded.hasPlacement);
    EXPECT_EQ(loaded.normal, saved.normal);
    EXPECT_TRUE(loaded.maximized);

    // Emptied boxes are remembered empty; a window without a placement saves none.
    WindowMemory cleared;
    ASSERT_TRUE(SaveWindowMemory(cleared));
    LoadWindowMemory(loaded);
    EXPECT_STREQ(loaded.file1, "");
    EXPECT_STREQ(loaded.file2, "");
    EXPECT_TRUE(loaded.hasPlacement) << "the placement saved before stays";
}

TEST_F(WindowMemoryFile, NoFileOrAPlacementThatCannotBeReadGivesNoPlacement) {
    WindowMemory loaded;
    LoadWindowMemory(loaded);
    EXPECT_STREQ(loaded.file1, "");
    EXPECT_FALSE(loaded.hasPlacement);

    const struct {
        const char* name;
        const char* keys;
        bool placement;
    } cases[] = {
        {"all there", "left=10\r\ntop=20\r\nwidth=700\r\nheight=500\r\n", true},
        {"a key missing", "left=10\r\ntop=20\r\nwidth=700\r\n", false},
        {"not a number", "left=ten\r\ntop=20\r\nwidth=700\r\nheight=500\r\n", false},
        {"a number and more", "left=10\r\ntop=20px\r\nwidth=700\r\nheight=500\r\n", false},
        {"empty", "left=\r\ntop=20\r\nwidth=700\r\nheight=500\r\n", false},
        {"no width", "left=10\r\ntop=20\r\nwidth=0\r\nheight=500\r\n", false},
        {"negative height", "left=10\r\ntop=20\r\nwidth=700\r\nheight=-5\r\n", false},
        {"beyond any screen", "left=10\r\ntop=20\r\nwidth=99999999999\r\nheight=500\r\n", false},
    };
    for (const auto& c : cases) {
        Write(std::string("[Window]\r\n") + c.keys + "maximized=1\r\n");
        LoadWindowMemory(loaded);
        EXPECT_EQ(loaded.hasPlacement, c.placement) << c.name;
        EXPECT_EQ(loaded.maximized, c.placement) << c.name;
    }
    Write("[Window]\r\nleft=10\r\ntop=20\r\nwidth=700\r\nheight=500\r\n");
    LoadWindowMemory(loaded);
    EXPECT_FALSE(loaded.maximized);
    EXPECT_EQ(loaded.normal, (LayoutRect{10, 20, 700, 500}));
}

TEST_F(WindowMemoryFile, NothingIsSavedWithoutASettingsFile) {
    const std::string noDot = dir_ + "/program";
    if (noDot.find('.') != std::string::npos) {
        GTEST_SKIP() << "the temporary folder's path holds a '.'";
    }
    SetSettingsProgramPath(noDot.c_str());
    WindowMemory memory;
    memory.hasPlacement = true;
    memory.normal = {0, 0, 800, 600};
    EXPECT_FALSE(SaveWindowMemory(memory));
    LoadWindowMemory(memory);
    EXPECT_FALSE(memory.hasPlacement);
}

}  // namespace

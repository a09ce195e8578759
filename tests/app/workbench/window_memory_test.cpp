/*
 * Checks that the window's state (two file paths, placement, splitter, column widths and listing
 * mode) survives a save and a load through the [Window] section of the settings file. The fixture
 * sets the program path from which that file is found, so it must run before SaveWindowMemory and
 * LoadWindowMemory. Tests compare the saved bytes, or write broken text by hand and expect
 * defaults in place of half-read values. The column width parser and formatter are also tested
 * directly, without a file.
 */
#include "workbench/window_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pe_writer.h"
#include "support/test_files.h"

namespace {

// The program path is shared with the settings functions, so TearDown resets it; ini_ must match
// the path that follows from program_.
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
    // Binary mode keeps "\r\n" as given, and the temporary stream closes the file before the next
    // call reads it.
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
    // A negative left edge is valid, as on a monitor to the left of the main one, so only width
    // and height have to be positive.
    saved.normal = {-1200, 40, 900, 700};
    saved.maximized = true;
    ASSERT_TRUE(SaveWindowMemory(saved));
    // The dialog's keys are left as they were.
    EXPECT_EQ(Read(), "[TextDiff]\r\npath=C:\\d\\differ.exe\r\n[Settings]\r\nreplace_comment=1\r\n"
                      "[Window]\r\nfile1=C:\\builds\\v1\\app.dll\r\nfile2=C:\\builds\\v2\\app.dll\r\nleft=-1200\r\n"
                      "top=40\r\nwidth=900\r\nheight=700\r\nmaximized=1\r\nlisting_mode=normal\r\n");
    WindowMemory loaded;
    LoadWindowMemory(loaded);
    EXPECT_STREQ(loaded.file1, saved.file1);
    EXPECT_STREQ(loaded.file2, saved.file2);
    EXPECT_TRUE(loaded.hasPlacement);
    EXPECT_EQ(loaded.normal, saved.normal);
    EXPECT_TRUE(loaded.maximized);

    // Emptied boxes are remembered empty; a window without a placement saves none.
    WindowMemory cleared;
    // An empty path is written as an empty key and replaces the old one. Without a placement its
    // keys are not written at all, so those from the first save stay in the file and load again.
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

    // The four numbers count only together: one that is missing, malformed or out of range drops
    // the whole placement. "20px" fails because the entire text must be a number, and 99999999999
    // does not fit a 32-bit int.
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
    // The same object is loaded again and again, so a bad case after the good first one also shows
    // that the old placement is cleared. "maximized=1" is in every text but counts only along with
    // a valid placement.
    for (const auto& c : cases) {
        Write(std::string("[Window]\r\n") + c.keys + "maximized=1\r\n");
        LoadWindowMemory(loaded);
        EXPECT_EQ(loaded.hasPlacement, c.placement) << c.name;
        EXPECT_EQ(loaded.maximized, c.placement) << c.name;
    }
    // Without the maximized key the placement is still valid and the window is not maximized.
    Write("[Window]\r\nleft=10\r\ntop=20\r\nwidth=700\r\nheight=500\r\n");
    LoadWindowMemory(loaded);
    EXPECT_FALSE(loaded.maximized);
    EXPECT_EQ(loaded.normal, (LayoutRect{10, 20, 700, 500}));
}

TEST_F(WindowMemoryFile, SplitterColumnWidthsAndListingModeComeBackAsSaved) {
    WindowMemory saved;
    saved.splitterTop = 412;
    const int matched[5] = {80, 55, 300, 80, 55};
    const int unmatched2[3] = {90, 60, 500};
    // The lists have different numbers of columns, so only the first 5 or 3 entries of a row are
    // set.
    std::copy(std::begin(matched), std::end(matched), saved.columnWidths[kListMatched]);
    std::copy(std::begin(unmatched2), std::end(unmatched2), saved.columnWidths[kListUnmatched2]);
    saved.listingMode = ListingMode::HexBytes;
    ASSERT_TRUE(SaveWindowMemory(saved));
    // Lists without widths and a missing placement get no keys, while the paths and the listing
    // mode are written even when empty or default.
    EXPECT_EQ(Read(), "[Window]\r\nfile1=\r\nfile2=\r\nsplitter=412\r\ncolumns_matched=80,55,300,80,55\r\n"
                      "columns_unmatched2=90,60,500\r\nlisting_mode=hex_bytes\r\n");
    WindowMemory loaded;
    LoadWindowMemory(loaded);
    EXPECT_EQ(loaded.splitterTop, 412);
    EXPECT_EQ(std::vector<int>(loaded.columnWidths[kListMatched], loaded.columnWidths[kListMatched] + 5),
              std::vector<int>(std::begin(matched), std::end(matched)));
    EXPECT_EQ(loaded.columnWidths[kListLevenshtein][0], 0) << "a list without saved widths";
    EXPECT_EQ(loaded.columnWidths[kListUnmatched2][2], 500);
    EXPECT_EQ(loaded.listingMode, ListingMode::HexBytes);

    // Every mode by its name, and a name the program does not know reads as Normal.
    for (ListingMode mode : {ListingMode::Normal, ListingMode::WithoutAddress, ListingMode::HexBytes,
                             ListingMode::WithoutAddressMasked}) {
        EXPECT_EQ(ListingModeOfName(ListingModeName(mode)), mode);
    }
    // The stored name is "hex_bytes", so "Hex Bytes" is unknown. A negative splitter position
    // reads as -1, replacing the 412 loaded before.
    Write("[Window]\r\nlisting_mode=Hex Bytes\r\nsplitter=-3\r\n");
    LoadWindowMemory(loaded);
    EXPECT_EQ(loaded.listingMode, ListingMode::Normal);
    EXPECT_EQ(loaded.splitterTop, -1);
}

// Widths are taken all or none: the text must hold exactly count numbers, each above 0 and within
// an upper limit that 500 passes and 20000 does not. "75,50" for three columns therefore gives 0,
// 0, 0 and not 75, 50, 0.
TEST(WindowMemory, ColumnWidthsThatCannotBeReadGiveNone) {
    const struct {
        const char* text;
        int count;
        std::vector<int> widths;
    } cases[] = {
        {"75,50,290", 3, {75, 50, 290}},
        {"75,50", 3, {0, 0, 0}},
        {"75,50,290,4", 3, {0, 0, 0}},
        {"75,,290", 3, {0, 0, 0}},
        {"75,0,290", 3, {0, 0, 0}},
        {"75,-5,290", 3, {0, 0, 0}},
        {"75,50,20000", 3, {0, 0, 0}},
        {"75,50,290px", 3, {0, 0, 0}},
        {"", 3, {0, 0, 0}},
        {"1,2,3,4,5,6", 6, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        // The 9s show that a refused text sets the widths to 0 and does not just leave them alone.
        int widths[kMaxListColumns] = {9, 9, 9, 9, 9, 9};
        ParseColumnWidths(c.text, widths, c.count);
        EXPECT_EQ(std::vector<int>(widths, widths + c.count), c.widths) << c.text;
    }
    const int widths[3] = {75, 50, 290};
    EXPECT_EQ(FormatColumnWidths(widths, 3), "75,50,290");
}

TEST_F(WindowMemoryFile, NothingIsSavedWithoutASettingsFile) {
    const std::string noDot = dir_ + "/program";
    if (noDot.find('.') != std::string::npos) {
        GTEST_SKIP() << "the temporary folder's path holds a '.'";
    }
    SetSettingsProgramPath(noDot.c_str());
    WindowMemory memory;
    // Set before the load, so the last check proves that loading clears a placement even when
    // there is no settings file to read.
    memory.hasPlacement = true;
    memory.normal = {0, 0, 800, 600};
    EXPECT_FALSE(SaveWindowMemory(memory));
    LoadWindowMemory(memory);
    EXPECT_FALSE(memory.hasPlacement);
}

}  // namespace

// Drives the settings dialog, the import and the export through the main window's menu commands.
// The modal dialogs they open (file dialogs, message boxes, the settings dialog) are answered by a
// helper thread that finds them among this process's "#32770" windows.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_test_support.h"
#include "resource.h"
#include "support/pe_writer.h"
#include "support/test_files.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"
#include "workbench/settings.h"

namespace {

using guitest::kFileNameBox;
using varbek::test::read_file;
using guitest::WindowText;

// Runs the import, export and settings commands of the main window on temporary files and checks
// the messages, the list cells and the files written. A command blocks this thread inside its
// modal windows, so Answerer starts a helper thread that works through a list of Step entries: it
// finds each window by caption, records its text and answers it. MapCommands prepares the window,
// a module and a settings path for a test, and its Command method sends the menu command and
// returns what the helper saw. SettingsDialogTest uses the same path, with Inspect reading the
// open dialog from the helper.
void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps the line ends exactly as given, which the LF-only case depends on. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // command opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// `caption` may list alternatives separated by '|'; nullptr matches any caption.
bool CaptionMatches(const char* caption, const std::string& text) {
    if (caption == nullptr) {
        return true;
    }
    std::stringstream alternatives(caption);
    std::string one;
    while (std::getline(alternatives, one, '|')) {
        // An alternative must equal the whole caption: "Confirm Save As|Error" accepts "Error" but
        // not "Error 5".
        if (one == text) {
            return true;
        }
    }
    return false;
}

// The longest static text of a message box is its message.
BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    auto* text = reinterpret_cast<std::string*>(param);
    if (std::string(className) == "Static") {
        const std::string candidate = WindowText(child);
        // The icon of a message box is a Static too, with a shorter text or none, so the length
        // decides. On a tie the first one found stays.
        if (candidate.size() > text->size()) {
            *text = candidate;
        }
    }
    // TRUE continues the enumeration; FALSE would end it at the first child.
    return TRUE;
}

// One modal window the command is expected to open, and how to answer it.
struct Step {
    const char* caption;  // "VarBekEr" for a message, "Open", "Save As", "Settings"
    // Runs on the helper thread with the found window; it must end the window (post a command).
    std::function<void(HWND)> answer;
};

// Runs `command` on this thread while a helper answers the windows it opens, in order. Returns what
// the helper saw: for each step the message text (message boxes) or the proposed file name.
class Answerer {
public:
    Answerer(HWND main, std::vector<Step> steps) : main_(main), steps_(std::move(steps)) {}

    std::vector<std::string> Run(const std::function<void()>& command) {
        // The flags and the record are reset before the thread starts, while nothing else can
        // touch them.
        done_ = false;
        answered_ = false;
        seen_.clear();
        std::thread helper([this] { Answer(); });
        command();
        // Set only once the command has returned. It releases the helper from its closing loop,
        // which would otherwise keep the join below waiting forever.
        done_ = true;
        helper.join();
        // The helper alone writes seen_ while it runs, so after the join it can be read without a
        // lock.
        return seen_;
    }

    // The steps are all answered and their windows gone (for a command that returns before its
    // windows open).
    bool Answered() const { return answered_; }

private:
    HWND WaitForWindow(const char* caption) {
        // The wait also gets a look at done_, so that it can notice a command that has returned
        // without opening the window.
        return guitest::WaitForDialog(
            main_, [caption](const std::string& text) { return CaptionMatches(caption, text); },
            [this] { return done_.load(); });
    }

    void Answer() {
        for (const Step& step : steps_) {
            const HWND window = WaitForWindow(step.caption);
            // The remaining steps are given up, because they would be applied to the wrong
            // windows. The recorded text makes the test's comparison fail with a readable reason.
            if (window == nullptr) {
                seen_.push_back(std::string("(no window \"") + step.caption + "\")");
                break;
            }
            std::string text;
            EnumChildWindows(window, CollectStatic, reinterpret_cast<LPARAM>(&text));
            // A file dialog has a name box, and its content replaces the static text. It is read
            // before the answer runs, because PickFile overwrites it; the record therefore holds
            // the proposed name.
            if (HWND name = GetDlgItem(window, kFileNameBox); name != nullptr) {
                text = WindowText(name);
            }
            seen_.push_back(text);
            step.answer(window);
            // The answers only post their command, so the window can still be there when they
            // return. Without this wait the next step could find the same window again.
            guitest::WaitUntilAnswered(window);
        }
        // Also reached after a missing window, so a command that waits for Answered() is released
        // in that case too.
        answered_ = true;
        // Anything else the command shows is closed, so a fault ends the test instead of hanging it.
        while (!done_) {
            if (const HWND found = guitest::FindDialog(main_)) {
                std::string text;
                EnumChildWindows(found, CollectStatic, reinterpret_cast<LPARAM>(&text));
                seen_.push_back("(unexpected) " + WindowText(found) + ": " + text);
                PostMessageA(found, WM_COMMAND, IDCANCEL, 0);
                guitest::WaitUntilAnswered(found);
            }
            Sleep(10);
        }
    }

    HWND main_;
    std::vector<Step> steps_;
    // Both flags are written by one thread and read by the other while both run.
    std::atomic<bool> done_{false};
    std::atomic<bool> answered_{false};
    std::vector<std::string> seen_;
};

// Accepts a message box with the program's caption. Its text is in the record by the time OK is
// posted.
Step Message() {
    return {"VarBekEr", [](HWND w) { PostMessageA(w, WM_COMMAND, IDOK, 0); }};
}

// The path is copied into the answer, which runs later on another thread. The caption is kept as a
// pointer, so it has to outlive the step; the callers pass literals.
Step PickFile(const char* caption, const std::string& path) {
    return {caption, [path](HWND w) {
                SetDlgItemTextA(w, kFileNameBox, path.c_str());
                // Posted, not sent: OK may open the overwrite question from inside its handler,
                // and a sent message would hold the helper there, unable to answer that question.
                PostMessageA(w, WM_COMMAND, IDOK, 0);
            }};
}

Step CancelFile(const char* caption) {
    return {caption, [](HWND w) { PostMessageA(w, WM_COMMAND, IDCANCEL, 0); }};
}

// Notes the file dialog's file types (its type box, cmb1), then cancels it.
Step ReadFileTypesThenCancel(const char* caption, std::vector<std::string>* types) {
    return {caption, [types](HWND w) {
                const HWND box = GetDlgItem(w, 0x470);
                const auto count = static_cast<int>(SendMessageA(box, CB_GETCOUNT, 0, 0));
                for (int i = 0; i < count; ++i) {
                    char text[128] = {};
                    // 127 characters and the NUL fill the buffer. A type text that long or longer
                    // is not fetched and is noted as an empty string, so the number of entries
                    // still matches the box.
                    if (SendMessageA(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 127) {
                        SendMessageA(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                    }
                    // The vector belongs to the test and is filled on the helper thread, so it may
                    // be read only after Command has returned.
                    types->push_back(text);
                }
                PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            }};
}

// The overwrite question of the save dialog (Wine captions it "Error").
Step OverwriteYes() {
    return {"Confirm Save As|Error", [](HWND w) { PostMessageA(w, WM_COMMAND, IDYES, 0); }};
}

// Writes an address the way the lists show it, and the import matches rows by that address: 0x1000
// becomes "0x00001000", ten characters and a NUL.
std::string Key(std::uint32_t rva) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rva));
    return text;
}

// The main window with rows in its lists, a module of two sections (0x1000 and 0x3000) and a
// settings file of its own.
class MapCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory named after the test keeps the files of one test away from those of another.
        dir_ = varbek::test::temp_dir() + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
        // The settings file sits beside the program path, so this call makes the commands use
        // ini_. It comes before the dialog is created, so no other settings file is read on the
        // way.
        SetSettingsProgramPath((dir_ + "\\VarBekEr.exe").c_str());
        ini_ = dir_ + "\\VarBekEr.ini";

        varbek::test::PeLayout pe_layout;
        varbek::test::SectionLayout text;
        text.virtual_address = 0x1000;
        // The first section covers 0x1000 to 0x27FF, below the second one at 0x3000.
        text.data.assign(0x1800, 0xCC);
        varbek::test::SectionLayout data;
        data.name = ".data";
        data.virtual_address = 0x3000;
        data.data.assign(0x200, 0);
        // The order gives the section numbers used in a map, counted from 1: "0001:00000100" is
        // 0x1000 + 0x100 = 0x1100, and "0002:00000000" is 0x3000.
        pe_layout.sections = {text, data};
        module_ = dir_ + "\\module.dll";
        const std::vector<std::uint8_t> bytes = varbek::test::build_pe(pe_layout);
        std::ofstream(module_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));

        // The dialog contains list views, so the common control classes are registered before it
        // is created.
        InitCommonControls();
        main_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc,
                                   reinterpret_cast<LPARAM>(&state_));
        ASSERT_NE(main_, nullptr);
        ShowWindow(main_, SW_SHOW);
        // In the matched list column 2 is the name and column 3 the partner's address. The third
        // row has no partner, which the export test needs. The levenshtein list has one more
        // column, the distance in column 2, so its name is in column 3 and its partner in column
        // 4.
        AddRow(kMatchedRow, 0x1000, {{3, Key(0x5000)}});
        AddRow(kMatchedRow, 0x1010, {{3, Key(0x5010)}});
        AddRow(kMatchedRow, 0x1020, {});
        AddRow(kLevenshteinRow, 0x1100, {{2, "4"}, {4, Key(0x6100)}});
        AddRow(kUnmatched1Row, 0x3000, {});
        for (int list = 0; list < kResultListCount; ++list) {
            // The rows are moved into the lists, so rows_ is of no use after this loop. Lists
            // without prepared rows are shown empty.
            state_.lists[list].Show(std::move(rows_[list]));
        }
    }

    void TearDown() override {
        if (main_ != nullptr) {
            DestroyWindow(main_);
        }
        // The path is global to the process, so it is taken back for the tests that follow.
        SetSettingsProgramPath(nullptr);
    }

    // These index state_.lists and rows_ alike, so the two arrays must keep the same order.
    static constexpr int kMatchedRow = 0;
    static constexpr int kLevenshteinRow = 1;
    static constexpr int kUnmatched1Row = 2;

    // A row of the list's model without a record: its address and the other cells' texts.
    void AddRow(int list, std::uint32_t rva, std::vector<std::pair<int, std::string>> cells) {
        ModelRow row;
        // The copy is cut to the cell size and always ends in a NUL.
        lstrcpynA(row.cells.first, Key(rva).c_str(), kCellTextSize);
        for (const auto& [column, text] : cells) {
            // Cells are packed in the order given and carry their column number: columns 2 and 4
            // of the levenshtein row take slots 0 and 1. A column that is not listed has no cell.
            ListCell& cell = row.cells.cells[row.cells.cell_count++];
            cell.column = column;
            lstrcpynA(cell.text, text.c_str(), kCellTextSize);
        }
        rows_[list].push_back(row);
    }
    std::vector<ModelRow> rows_[kResultListCount];

    std::string Cell(int list, int row, int column) {
        // Zeroed first, so a cell without text reads as "". The row is a position in the list's
        // current view, which changes with sorting.
        char text[600] = {};
        state_.lists[list].GetCellText(row, column, text, sizeof text);
        return text;
    }

    std::vector<std::string> Command(int id, std::vector<Step> steps) {
        Answerer answerer(main_, std::move(steps));
        // SendMessage returns only when the command has been handled, modal windows included. The
        // helper's record is therefore complete when Run returns.
        return answerer.Run([&] { SendMessageA(main_, WM_COMMAND, id, 0); });
    }

    // Puts the heading of a linker map before the lines. The import needs it: the failure test
    // feeds in a line without it and gets an error.
    std::string Publics(const std::string& lines) {
        return "\r\n  Address         Publics by Value              Rva+Base       Lib:Object\r\n\r\n" + lines;
    }

    int FocusedControl() {
        // GetFocus knows only the windows of the calling thread, so this works on the test's own
        // thread, which created the window, and not inside an answer.
        HWND focus = GetFocus();
        return focus != nullptr ? GetDlgCtrlID(focus) : 0;
    }

    std::string dir_;
    std::string ini_;
    std::string module_;
    MainWindowState state_;
    HWND main_ = nullptr;
};

using Messages = std::vector<std::string>;

TEST_F(MapCommands, ImportPutsNamesIntoTheListsAndReportsTheCounts) {
    const std::string map = dir_ + "\\module.map";
    // With the module's sections, _first@4 lands on 0x1000, _lev on 0x1100, _data on 0x3000, and
    // both _dup and _dup2 on 0x1010. Section 3 does not exist in the module, so _nosection has no
    // row.
    WriteFile(map, Publics(" 0001:00000000       _first@4                   10001000 f   a.obj\r\n"
                           " 0001:00000100       _lev\r\n"
                           " 0002:00000000       _data\r\n"
                           " 0001:00000010       _dup\r\n 0001:00000010       _dup2\r\n"
                           " 0003:00000000       _nosection\r\n"));
    SetDlgItemTextA(main_, IDC_FILE1, module_.c_str());
    const Messages seen = Command(IDM_IMPORT_MAP, {PickFile("Open", map), Message()});
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    // The proposed name is the module's with ".map".
    EXPECT_NE(seen[0].find("module.map"), std::string::npos) << seen[0];
    // Four names, not five: without the replace setting, _dup2 finds its row already named and is
    // dropped.
    EXPECT_EQ(seen[1], "Done:\r\n\r\nImported comments: 4\r\nMatched: 2\r\nLevenshtein: 1\r\nUnmatched1: 1");
    // The name is everything up to the line end, including the columns after the symbol.
    EXPECT_EQ(Cell(kMatchedRow, 0, 2), "_first@4                   10001000 f   a.obj");
    EXPECT_EQ(Cell(kMatchedRow, 1, 2), "_dup");
    EXPECT_EQ(Cell(kLevenshteinRow, 0, 3), "_lev");
    EXPECT_EQ(Cell(kUnmatched1Row, 0, 2), "_data");

    // With replace on, the second import overwrites.
    WriteFile(ini_, "[Settings]\r\nreplace_comment=1\r\n");
    const Messages again = Command(IDM_IMPORT_MAP, {PickFile("Open", map), Message()});
    ASSERT_EQ(again.size(), 2u) << ::testing::PrintToString(again);
    // Every overwrite counts, so row 0x1010 is counted once for _dup and once for _dup2, which
    // makes 3 matched out of two rows. The later line wins.
    EXPECT_EQ(again[1], "Done:\r\n\r\nImported comments: 5\r\nMatched: 3\r\nLevenshtein: 1\r\nUnmatched1: 1");
    EXPECT_EQ(Cell(kMatchedRow, 1, 2), "_dup2");

    // The same map with its line ends converted to LF: zeros, and a line that says why.
    WriteFile(ini_, "");
    const std::string lfOnly = dir_ + "\\lf.map";
    std::string text = read_file(map);
    // Erases the CR of each pair and searches again from the start until no pair is left.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    WriteFile(lfOnly, text);
    const Messages converted = Command(IDM_IMPORT_MAP, {PickFile("Open", lfOnly), Message()});
    ASSERT_EQ(converted.size(), 2u) << ::testing::PrintToString(converted);
    EXPECT_EQ(converted[1], "Done:\r\n\r\nImported comments: 0\r\nMatched: 0\r\nLevenshtein: 0\r\nUnmatched1: 0\r\n\r\n"
                            "Note: the file has LF-only line ends, but map lines must end with CR LF.");
}

TEST_F(MapCommands, ImportFailuresShowTheirMessagesAndLeaveTheLists) {
    const std::string invalid = dir_ + "\\invalid.dll";
    // 600 bytes without an MZ signature: the file opens, but it is no PE module.
    WriteFile(invalid, std::string(600, 'x'));
    const std::string noMarker = dir_ + "\\nomarker.map";
    WriteFile(noMarker, " 0001:00000000       _a\r\n");
    const std::string large = dir_ + "\\large.map";
    // The heading and the line are valid, so only the size can be the reason for the refusal.
    WriteFile(large, Publics(" 0001:00000000       _a\r\n") + std::string(10485760, ' '));
    const std::string locked = dir_ + "\\locked.map";
    WriteFile(locked, Publics(" 0001:00000000       _a\r\n"));

    SetDlgItemTextA(main_, IDC_FILE1, "");
    // The focus starts elsewhere, so the check below shows that the refusal itself moved it to the
    // empty box.
    SetFocus(GetDlgItem(main_, IDC_COMPARE));
    EXPECT_EQ(Command(IDM_IMPORT_MAP, {Message()}), Messages{"First module is not specified"});
    EXPECT_EQ(FocusedControl(), IDC_FILE1);

    // This failure and the next come before the file dialog: the only step is the message, and an
    // earlier window would have left it unanswered.
    SetDlgItemTextA(main_, IDC_FILE1, (dir_ + "\\absent.dll").c_str());
    EXPECT_EQ(Command(IDM_IMPORT_MAP, {Message()}), Messages{"Can't open specified file."});

    SetDlgItemTextA(main_, IDC_FILE1, invalid.c_str());
    EXPECT_EQ(Command(IDM_IMPORT_MAP, {Message()}), Messages{"Invalid PE module."});

    SetDlgItemTextA(main_, IDC_FILE1, module_.c_str());
    const Messages cancelled = Command(IDM_IMPORT_MAP, {CancelFile("Open")});
    // The one entry is the dialog's proposed name. A message after the cancel would be closed by
    // the helper and add an "(unexpected)" entry.
    EXPECT_EQ(cancelled.size(), 1u) << "a cancelled dialog shows no message";

    EXPECT_EQ(Command(IDM_IMPORT_MAP, {PickFile("Open", noMarker), Message()})[1], "Error importing the file.");
    EXPECT_EQ(Command(IDM_IMPORT_MAP, {PickFile("Open", large), Message()})[1], "File is too large");

    // Share mode 0 makes every other open of the file fail for as long as this handle is held.
    const HANDLE hold = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Command(IDM_IMPORT_MAP, {PickFile("Open", locked), Message()})[1], "Can't open file specified");
    CloseHandle(hold);

    // None of the failures above may have put a name into a row.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Cell(kMatchedRow, row, 2), "") << row;
    }
    EXPECT_EQ(Cell(kUnmatched1Row, 0, 2), "");
}

TEST_F(MapCommands, ExportWritesTheRemappedMapForTheSecondModule) {
    // Only rows with both a name and a partner are exported. Row 0 has both, row 1 has a partner
    // but no name, row 2 a name but no partner, and an unmatched row has no partner at all.
    state_.lists[kMatchedRow].SetSubItemText(0, 2, "_first");
    state_.lists[kMatchedRow].SetSubItemText(2, 2, "_no_partner");
    state_.lists[kLevenshteinRow].SetSubItemText(0, 3, "_lev");
    state_.lists[kUnmatched1Row].SetSubItemText(0, 2, "_never");
    // The second module: sections at 0x5000 and 0x6000.
    varbek::test::PeLayout pe_layout;
    varbek::test::SectionLayout text;
    text.virtual_address = 0x5000;
    text.data.assign(0x200, 0xCC);
    varbek::test::SectionLayout more;
    more.virtual_address = 0x6000;
    more.data.assign(0x200, 0xCC);
    // The partners' addresses become offsets in these sections: 0x5000 is "0001:00000000", and
    // 0x6100 is 0x100 into the second, "0002:00000100".
    pe_layout.sections = {text, more};
    const std::string second = dir_ + "\\second.dll";
    const std::vector<std::uint8_t> bytes = varbek::test::build_pe(pe_layout);
    std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    SetDlgItemTextA(main_, IDC_FILE2, second.c_str());
    // A value of 10 is read as switched on, as the levenshtein count in the message shows.
    WriteFile(ini_, "[Settings]\r\nremap_matched=1\r\nremap_levenshtein=10\r\n");

    const std::string out = dir_ + "\\second.map";
    const Messages seen = Command(IDM_EXPORT_MAP, {PickFile("Save As", out), Message()});
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    // The proposed name is the second module's with ".map".
    EXPECT_NE(seen[0].find("second.map"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], "Done:\r\n\r\nExported functions: 2\r\nMatched: 1\r\nLevenshtein: 1");
    EXPECT_EQ(read_file(out), "\r\n\r\n  Address         Publics by Value\r\n\r\n"
                             " 0001:00000000       _first\r\n 0002:00000100       _lev\r\n");

    // An existing file is replaced only after the overwrite question is answered.
    WriteFile(ini_, "[Settings]\r\nremap_matched=0\r\nremap_levenshtein=1\r\n");
    // The question comes up after the name has been accepted and before the result message, so its
    // step stands between the two.
    const Messages replaced = Command(
        IDM_EXPORT_MAP, {PickFile("Save As", out),
                         OverwriteYes(),
                         Message()});
    ASSERT_EQ(replaced.size(), 3u) << ::testing::PrintToString(replaced);
    EXPECT_EQ(replaced[2], "Done:\r\n\r\nExported functions: 1\r\nMatched: 0\r\nLevenshtein: 1");
    EXPECT_EQ(read_file(out), "\r\n\r\n  Address         Publics by Value\r\n\r\n 0002:00000100       _lev\r\n");

    // A 64-bit second module: its longer optional header moves the section table, not the sections.
    pe_layout.pe32plus = true;
    const std::string wide = dir_ + "\\wide.dll";
    const std::vector<std::uint8_t> wideBytes = varbek::test::build_pe(pe_layout);
    std::ofstream(wide, std::ios::binary).write(reinterpret_cast<const char*>(wideBytes.data()),
                                                static_cast<std::streamsize>(wideBytes.size()));
    SetDlgItemTextA(main_, IDC_FILE2, wide.c_str());
    const std::string wideOut = dir_ + "\\wide.map";
    const Messages wideSeen = Command(IDM_EXPORT_MAP, {PickFile("Save As", wideOut), Message()});
    ASSERT_EQ(wideSeen.size(), 2u) << ::testing::PrintToString(wideSeen);
    EXPECT_EQ(wideSeen[1], "Done:\r\n\r\nExported functions: 1\r\nMatched: 0\r\nLevenshtein: 1");
    // Same text as from the 32-bit module, which shows that the sections were found behind the
    // longer header.
    EXPECT_EQ(read_file(wideOut), "\r\n\r\n  Address         Publics by Value\r\n\r\n 0002:00000100       _lev\r\n");
}

// A list sorted by a header click shows its rows in another order; the import still finds each
// row by its address, and its names land on the rows they belong to, wherever those now stand.
TEST_F(MapCommands, ImportFindsTheRowsOfAListSortedTheOtherWay) {
    const std::string map = dir_ + "\\module.map";
    WriteFile(map, Publics(" 0001:00000000       _first\r\n 0001:00000010       _second\r\n"
                           " 0001:00000020       _third\r\n"));
    ResultList& matched = state_.lists[kMatchedRow];
    // The first call sorts the addresses upward and the second turns the order round, so 0x1020
    // stands at the top.
    matched.SortByColumn(0);
    matched.SortByColumn(0);
    ASSERT_TRUE(matched.rows.Order().descending);
    ASSERT_EQ(Cell(kMatchedRow, 0, 0), Key(0x1020));
    SetDlgItemTextA(main_, IDC_FILE1, module_.c_str());
    const Messages seen = Command(IDM_IMPORT_MAP, {PickFile("Open", map), Message()});
    ASSERT_EQ(seen.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[1], "Done:\r\n\r\nImported comments: 3\r\nMatched: 3\r\nLevenshtein: 0\r\nUnmatched1: 0");
    // The view's order, top to bottom, as the list shows it.
    EXPECT_EQ(Cell(kMatchedRow, 0, 2), "_third");
    EXPECT_EQ(Cell(kMatchedRow, 1, 2), "_second");
    EXPECT_EQ(Cell(kMatchedRow, 2, 2), "_first");
    char shown[64] = {};
    LVITEMA item{};
    item.iSubItem = 2;
    item.pszText = shown;
    item.cchTextMax = sizeof shown;
    // Asks the list view itself instead of the model, so the text the user sees is checked as
    // well.
    SendMessageA(matched.hwnd, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(shown, "_third");

    // The export walks the model's order too: the same file whichever way the list is sorted.
    WriteFile(ini_, "[Settings]\r\nremap_matched=1\r\n");
    SetDlgItemTextA(main_, IDC_FILE2, module_.c_str());
    std::vector<std::string> mapTypes;
    // Only the collected types matter here; the dialog is cancelled and nothing is written.
    Command(IDM_EXPORT_MAP, {ReadFileTypesThenCancel("Save As", &mapTypes)});
    EXPECT_EQ(mapTypes, (std::vector<std::string>{"Map files (*.map)", "All files (*.*)"}));
    const std::string sortedOut = dir_ + "\\sorted.map";
    ASSERT_EQ(Command(IDM_EXPORT_MAP, {PickFile("Save As", sortedOut), Message()}).size(), 2u);
    // Turns the order again, so the second export runs with the list the other way up.
    matched.SortByColumn(0);
    const std::string plainOut = dir_ + "\\plain.map";
    ASSERT_EQ(Command(IDM_EXPORT_MAP, {PickFile("Save As", plainOut), Message()}).size(), 2u);
    EXPECT_EQ(read_file(sortedOut), read_file(plainOut));
}

// After a refused or failed run the lists are empty, and an export finds no rows to write.
TEST_F(MapCommands, ExportOfEmptyListsHasNothingToExport) {
    const std::string out = dir_ + "\\empty.map";
    // The first settings export both lists and the second only the levenshtein list, so emptiness
    // is judged with one list chosen as well as with two.
    for (const char* settings : {"[Settings]\r\nremap_matched=1\r\nremap_levenshtein=1\r\n",
                                 "[Settings]\r\nremap_levenshtein=1\r\n"}) {
        WriteFile(ini_, settings);
        state_.lists[kLevenshteinRow].Clear();
        // "remap_matched=1" contains the text looked for and the second settings do not. The
        // matched list is already empty by then, from the first pass.
        if (std::string(settings).find("matched=1") != std::string::npos) {
            state_.lists[kMatchedRow].Clear();
        }
        SetDlgItemTextA(main_, IDC_FILE2, module_.c_str());
        // The message is the only window: the refusal comes before a file name is asked for.
        EXPECT_EQ(Command(IDM_EXPORT_MAP, {Message()}),
                  Messages{"Nothing to export: the lists are empty. Compare two modules first."})
            << settings;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(MapCommands, ExportFailuresShowTheirMessages) {
    // No settings file: refused at once, even with the File2 box empty.
    SetDlgItemTextA(main_, IDC_FILE2, "");
    // The settings are checked before the File2 box. With the order reversed, the empty box would
    // give the other message.
    EXPECT_EQ(Command(IDM_EXPORT_MAP, {Message()}),
              Messages{"Nothing to export. Tick \"matched\" or \"levenshtein\" under \".Map exporting\" in File > "
                       "Settings."});

    WriteFile(ini_, "[Settings]\r\nremap_matched=1\r\n");
    // Moved away first, so that the focus check below has something to show.
    SetFocus(GetDlgItem(main_, IDC_COMPARE));
    EXPECT_EQ(Command(IDM_EXPORT_MAP, {Message()}), Messages{"Second module is not specified"});
    EXPECT_EQ(FocusedControl(), IDC_FILE2);

    SetDlgItemTextA(main_, IDC_FILE2, (dir_ + "\\absent.dll").c_str());
    EXPECT_EQ(Command(IDM_EXPORT_MAP, {Message()}), Messages{"Can't open specified file."});

    const std::string shortFile = dir_ + "\\short.dll";
    // The signature is right but the file ends after two bytes, before any header.
    WriteFile(shortFile, "MZ");
    SetDlgItemTextA(main_, IDC_FILE2, shortFile.c_str());
    EXPECT_EQ(Command(IDM_EXPORT_MAP, {Message()}), Messages{"Invalid PE module."});

    SetDlgItemTextA(main_, IDC_FILE2, module_.c_str());
    EXPECT_EQ(Command(IDM_EXPORT_MAP, {CancelFile("Save As")}).size(), 1u);

    const std::string locked = dir_ + "\\locked.map";
    // The content is a marker: the refused export must leave it as it is.
    WriteFile(locked, "keep");
    const HANDLE hold = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    const Messages refused = Command(
        IDM_EXPORT_MAP, {PickFile("Save As", locked),
                         OverwriteYes(),
                         Message()});
    // Released before the file is read back, because the handle shares nothing and read_file could
    // not open it.
    CloseHandle(hold);
    ASSERT_EQ(refused.size(), 3u) << ::testing::PrintToString(refused);
    EXPECT_EQ(refused[2], "Can't create file specified");
    EXPECT_EQ(read_file(locked), "keep");

    // The dialog lists modules too: neither compared module may be overwritten, by any of its names.
    const std::string moduleBytes = read_file(module_);
    const std::string link = dir_ + "\\module-link.map";
    // A hard link is a second name of the same file, so comparing path texts would not recognise
    // the module behind it.
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), module_.c_str(), nullptr));
    const std::string first = dir_ + "\\first.dll";
    // The export reads its sections from the second module, so this one only has to exist and keep
    // its bytes.
    WriteFile(first, "MZ first");
    SetDlgItemTextA(main_, IDC_FILE1, first.c_str());
    // The targets are the second module, its other name and the first module. Each exists, so the
    // overwrite question is answered with yes before the refusal comes.
    for (const std::string& target : {module_, link, first}) {
        const Messages onModule = Command(IDM_EXPORT_MAP, {PickFile("Save As", target), OverwriteYes(), Message()});
        ASSERT_EQ(onModule.size(), 3u) << target << ::testing::PrintToString(onModule);
        EXPECT_EQ(onModule[2], "Can't write file specified") << target;
    }
    EXPECT_EQ(read_file(module_), moduleBytes);
    EXPECT_EQ(read_file(first), "MZ first");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The complete directory is compared, so a temporary or partly written file left by a refused
    // export would show. Sorting is by character code, which puts the capital V first.
    EXPECT_EQ(names, (std::vector<std::string>{"VarBekEr.ini", "first.dll", "locked.map", "module-link.map",
                                               "module.dll", "short.dll"}));
}

// The settings dialog, opened through "&Settings".
class SettingsDialogTest : public MapCommands {
protected:
    // The answer runs on the helper thread while the dialog is open on the test's thread, and it
    // must end the dialog. It may capture the test's locals by reference, because Command returns
    // only after the helper has been joined.
    std::vector<std::string> OpenSettings(std::function<void(HWND)> answer) {
        return Command(IDM_SETTINGS, {{"Settings", std::move(answer)}});
    }
};

// A copy of what the dialog showed, so the expectations can be checked after it has closed.
struct DialogState {
    std::string path, params;
    bool replace = false, doNothing = false, matched = false, levenshtein = false, extended = false;
    int focus = 0;
};

DialogState Inspect(HWND dialog) {
    DialogState state;
    state.path = WindowText(GetDlgItem(dialog, IDC_SETTINGS_PATH));
    state.params = WindowText(GetDlgItem(dialog, IDC_SETTINGS_PARAMS));
    state.replace = SendDlgItemMessageA(dialog, IDC_SETTINGS_REPLACE, BM_GETCHECK, 0, 0) == BST_CHECKED;
    state.doNothing = SendDlgItemMessageA(dialog, IDC_SETTINGS_DO_NOTHING, BM_GETCHECK, 0, 0) == BST_CHECKED;
    state.matched = SendDlgItemMessageA(dialog, IDC_SETTINGS_REMAP_MATCHED, BM_GETCHECK, 0, 0) == BST_CHECKED;
    state.levenshtein = SendDlgItemMessageA(dialog, IDC_SETTINGS_REMAP_LEVENSHTEIN, BM_GETCHECK, 0, 0) == BST_CHECKED;
    state.extended = SendDlgItemMessageA(dialog, IDC_SETTINGS_EXTENDED_PAIRING, BM_GETCHECK, 0, 0) == BST_CHECKED;
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is filled in.
    info.cbSize = sizeof info;
    // The focus belongs to the dialog's thread, and GetFocus on the helper would not see it, so
    // that thread is asked for by id. Without a focused control the field stays 0.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus != nullptr) {
        state.focus = GetDlgCtrlID(info.hwndFocus);
    }
    return state;
}

TEST_F(SettingsDialogTest, FreshStartShowsDefaultsAndOkWritesTheFile) {
    DialogState opened;
    OpenSettings([&](HWND d) {
        opened = Inspect(d);
        SendDlgItemMessageA(d, IDC_SETTINGS_PATH, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\d\\differ.exe"));
        // BM_CLICK acts like the user's click, so the dialog also clears "do nothing", as the
        // second opening shows.
        SendDlgItemMessageA(d, IDC_SETTINGS_REPLACE, BM_CLICK, 0, 0);
        SendDlgItemMessageA(d, IDC_SETTINGS_REMAP_LEVENSHTEIN, BM_CLICK, 0, 0);
        SendDlgItemMessageA(d, IDC_SETTINGS_EXTENDED_PAIRING, BM_CLICK, 0, 0);
        PostMessageA(d, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(opened.path, "");
    EXPECT_EQ(opened.params, "");
    EXPECT_FALSE(opened.replace);
    // With no settings file the choice between replacing and doing nothing falls on the latter.
    EXPECT_TRUE(opened.doNothing);
    EXPECT_FALSE(opened.matched);
    EXPECT_FALSE(opened.levenshtein);
    EXPECT_FALSE(opened.extended);
    EXPECT_EQ(opened.focus, IDOK);
    // The whole file is compared. It has no params line, because that box was empty, while the
    // check boxes are written as 0 or 1 in either state.
    EXPECT_EQ(read_file(ini_), "[TextDiff]\r\npath=C:\\d\\differ.exe\r\n[Settings]\r\nreplace_comment=1\r\n"
                              "remap_matched=0\r\nremap_levenshtein=1\r\nextended_pairing=1\r\n");

    // The second opening takes its values from the file just written, which closes the round trip.
    DialogState reopened;
    OpenSettings([&](HWND d) {
        reopened = Inspect(d);
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(reopened.path, "C:\\d\\differ.exe");
    EXPECT_TRUE(reopened.replace);
    EXPECT_FALSE(reopened.doNothing);
    EXPECT_TRUE(reopened.levenshtein);
    EXPECT_TRUE(reopened.extended);
}

// Every one-line text of the dialog shows whole in the font the dialog gets.
TEST_F(SettingsDialogTest, NoTextIsCut) {
    // Starts with an entry, so the test fails if the dialog never opens and the answer never runs.
    std::vector<std::string> cut = {"not looked at"};
    OpenSettings([&](HWND d) {
        cut = guitest::CutTexts(d);
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

TEST_F(SettingsDialogTest, CancelWritesNothingAndEmptyBoxesKeepTheStoredTexts) {
    // The values are deliberately loose: 10 and 1x are shown as checked, yes as unchecked.
    const std::string stored = "[TextDiff]\r\npath=old.exe\r\nparams=%%1 %%2\r\n[Settings]\r\nreplace_comment=10\r\n"
                               "remap_matched=yes\r\nremap_levenshtein=1x\r\n";
    WriteFile(ini_, stored);
    DialogState opened;
    OpenSettings([&](HWND d) {
        opened = Inspect(d);
        SendDlgItemMessageA(d, IDC_SETTINGS_PATH, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed.exe"));
        SendDlgItemMessageA(d, IDC_SETTINGS_REMAP_MATCHED, BM_CLICK, 0, 0);
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(opened.path, "old.exe");
    EXPECT_EQ(opened.params, "%%1 %%2");
    EXPECT_TRUE(opened.replace);
    EXPECT_FALSE(opened.matched);
    EXPECT_TRUE(opened.levenshtein);
    // Byte for byte the same, so not even the loose values were tidied up by the cancel.
    EXPECT_EQ(read_file(ini_), stored);

    // The close box cancels as well.
    OpenSettings([&](HWND d) {
        SendDlgItemMessageA(d, IDC_SETTINGS_REMAP_MATCHED, BM_CLICK, 0, 0);
        PostMessageA(d, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(read_file(ini_), stored);

    // Longer than a stored text may be; the check below finds it cut to 255 characters.
    const std::string longParams(300, 'p');
    OpenSettings([&](HWND d) {
        // An emptied box does not erase the stored text: old.exe is still there after OK.
        SendDlgItemMessageA(d, IDC_SETTINGS_PATH, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
        SendDlgItemMessageA(d, IDC_SETTINGS_PARAMS, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longParams.c_str()));
        PostMessageA(d, WM_COMMAND, IDOK, 0);
    });
    char buffer[512];
    ReadSetting("TextDiff", "path", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "old.exe");
    ReadSetting("TextDiff", "params", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), std::string(255, 'p'));
    // OK writes the boxes as plain digits, so the stored yes has become 0 and, below, 1x has
    // become 1.
    ReadSetting(nullptr, "remap_matched", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "0");
    ReadSetting(nullptr, "remap_levenshtein", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "1");
}

TEST_F(SettingsDialogTest, AnOkThatCannotSaveSaysSoAndKeepsTheDialog) {
    // Over the size limit the file is never rewritten, so every save fails.
    const std::string huge = "[Settings]\r\nremap_matched=1\r\n" + std::string(kSettingsFileSizeLimit, ';');
    // The leading lines are valid and the rest is one long comment, so only the size stands in the
    // way of a save.
    WriteFile(ini_, huge);
    std::string message;
    bool stayedOpen = false;
    OpenSettings([&](HWND d) {
        SendDlgItemMessageA(d, IDC_SETTINGS_PATH, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\d\\differ.exe"));
        PostMessageA(d, WM_COMMAND, IDOK, 0);
        // This message opens over the settings dialog while that dialog's own step is still being
        // answered, so it is looked for here and not listed as another step.
        const HWND box =
            guitest::WaitForDialog(main_, [](const std::string& caption) { return caption == "VarBekEr"; });
        // Leaves message empty and stayedOpen false, so the checks below report the missing box.
        if (box == nullptr) {
            return;
        }
        message = guitest::ItemText(box, guitest::kMessageBoxText);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        guitest::WaitUntilAnswered(box);
        // Looked at after the message has gone: the dialog must still be visible and hold the path
        // typed before OK.
        stayedOpen = IsWindow(d) && IsWindowVisible(d) &&
                     WindowText(GetDlgItem(d, IDC_SETTINGS_PATH)) == "C:\\d\\differ.exe";
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(message, "The settings were not saved: can't write the settings file\r\n" + ini_);
    EXPECT_TRUE(stayedOpen) << "the values shown stay, to try again or cancel";
    EXPECT_EQ(read_file(ini_), huge);
}

TEST_F(SettingsDialogTest, TheChooserButtonFillsThePathBox) {
    std::vector<std::string> differTypes;
    std::string picked;
    std::string afterCancel;
    std::atomic<bool> finished{false};
    OpenSettings([&](HWND d) {
        SendDlgItemMessageA(d, IDC_SETTINGS_PATH, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("before.exe"));
        // The chooser is modal over the settings dialog: answer it from here, then read the box.
        Answerer chooser(d, {ReadFileTypesThenCancel("Open", &differTypes)});
        // A second Answerer, started on the helper thread with the settings dialog as its main
        // window. The posted command returns at once, so the function has to wait for Answered();
        // returning earlier would set done_ and make the inner helper give up before the chooser
        // opened.
        chooser.Run([&] {
            PostMessageA(d, WM_COMMAND, IDC_SETTINGS_BROWSE, 0);
            EXPECT_TRUE(guitest::WaitFor("the cancelled chooser", [&] { return chooser.Answered(); }));
        });
        afterCancel = WindowText(GetDlgItem(d, IDC_SETTINGS_PATH));
        Answerer pick(d, {PickFile("Open", module_)});
        pick.Run([&] {
            PostMessageA(d, WM_COMMAND, IDC_SETTINGS_BROWSE, 0);
            // An answered chooser is not enough: the dialog fills the box only after the chooser
            // has closed, so the wait also looks for a text other than the old one.
            EXPECT_TRUE(guitest::WaitFor("the picked file in the path box", [&] {
                return pick.Answered() && WindowText(GetDlgItem(d, IDC_SETTINGS_PATH)) != "before.exe";
            }));
        });
        picked = WindowText(GetDlgItem(d, IDC_SETTINGS_PATH));
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
        // Shows that the answer ran to its end and that the values checked below were really read.
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(afterCancel, "before.exe");
    // The differ is a program: its chooser lists programs, not modules.
    EXPECT_EQ(differTypes, (std::vector<std::string>{"Programs (*.exe)", "All files (*.*)"}));
    // Compares the last ten characters, the length of "module.dll", because the directory differs
    // from one machine to another.
    EXPECT_EQ(picked.empty() ? "" : picked.substr(picked.size() - 10), "module.dll") << picked;
}

}  // namespace

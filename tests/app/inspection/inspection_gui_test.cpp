// The inspection tools in the real main window, in-process, over the stand-in engine of
// listing_engine.cpp (copied beside this program as varbek.dll).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "inspection/differ_command.h"
#include "inspection/inspection_win32.h"
#include "listing_render.h"
#include "pe_writer.h"
#include "resource.h"
#include "test_files.h"
#include "workbench/commands.h"
#include "workbench/compare_run.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"
#include "workbench/settings.h"

namespace {

using guitest::DispatchPending;
using guitest::WaitFor;
using varbek::test::read_file;
using guitest::WindowText;
using guitest::WinPath;

// The main window, whose caption is also the message boxes' caption: never taken for one.
HWND g_mainWindowUnderTest = nullptr;

// A visible dialog or message box of this process with the title.
HWND WaitForDialog(const char* title) {
    // The shared helper also takes the main window so it can skip it: the message boxes carry the
    // same caption, and a match on the title alone could return the main window itself. A null
    // result means that no such dialog was found, which the scripts check before they touch
    // anything.
    return guitest::WaitForDialog(g_mainWindowUnderTest,
                                  [title](const std::string& caption) { return caption == title; });
}


// The text of a message box.
std::string BoxText(HWND box) {
    return guitest::ItemText(box, guitest::kMessageBoxText);
}

// Runs `script` on a second thread while the window thread runs `modal` (which opens a modal
// dialog), so the script can drive the dialog.
void DriveModal(const std::function<void()>& modal, std::function<void()> script) {
    // A thread procedure must be a plain function, so its lambda can capture nothing; the script
    // travels through the LPVOID argument inside this holder. The holder lives in this stack
    // frame, which is why the function waits for the thread before it returns.
    struct Holder {
        std::function<void()> run;
    } holder{std::move(script)};
    // The thread has to exist before modal() is called, because modal() does not return until the
    // dialog has been closed, and the script is what closes it.
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<Holder*>(p)->run();
            return 0;
        },
        &holder, 0, nullptr);
    modal();
    // Once this wait succeeds, whatever the script wrote into the caller's variables can be read
    // without a lock. A timeout is recorded as a failure of the test but does not throw.
    if (WaitForSingleObject(thread, guitest::kHungMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "hung: the script driving the dialog did not end";
    }
    CloseHandle(thread);
}

// The captions of the dialogs `commands` opened (each is cancelled, so none blocks the test).
std::vector<std::string> DialogsOpenedBy(const std::function<void()>& commands) {
    std::vector<std::string> opened;
    // Set by the window thread once `commands` has returned and polled by the script thread, which
    // would otherwise not know when to stop looking for further dialogs. Both sides use
    // interlocked calls; a compare-exchange of 0 with 0 is an atomic read that changes nothing.
    volatile LONG done = 0;
    DriveModal(
        [&] {
            commands();
            InterlockedExchange(&done, 1);
        },
        [&] {
            while (const HWND dialog = guitest::WaitForDialog(
                       g_mainWindowUnderTest, nullptr, [&] { return InterlockedCompareExchange(&done, 0, 0) != 0; })) {
                // The caption is read before the cancel is posted, while the window still exists.
                opened.push_back(WindowText(dialog));
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                // Without this wait the next turn of the loop could find the same dialog, still
                // closing, and list it twice.
                guitest::WaitUntilAnswered(dialog);
            }
        });
    return opened;
}

// Posts the click instead of sending it, so the script thread goes on at once. A handler may open
// a message box of its own, as Find does for "Text not found"; a sent message would then block the
// very script that has to answer that box.
void Click(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Test processes run in parallel on one display and share its clipboard; the cases that read it
// back hold this lock for their whole run.
class ClipboardLock {
public:
    // The name makes every process open the same mutex. It is created unowned, so the first
    // process and the later ones all take it in the same way, through the wait. A mutex belongs to
    // the thread that waited for it, so the lock must be released on that thread.
    ClipboardLock() : mutex_(CreateMutexA(nullptr, FALSE, "varbek-test-clipboard")) {
        WaitForSingleObject(mutex_, guitest::kHungMs);
    }
    ~ClipboardLock() {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    ClipboardLock(const ClipboardLock&) = delete;
    ClipboardLock& operator=(const ClipboardLock&) = delete;

private:
    HANDLE mutex_;
};

// Gives "" when the clipboard cannot be opened or holds no text, so a case that expects "nothing
// was copied" first puts a known text there. The bytes are copied before the unlock, since the
// pointer holds only until then, and the handle stays the clipboard's and is not freed.
std::string ClipboardText() {
    std::string text;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_TEXT)) {
            if (const char* bytes = static_cast<const char*>(GlobalLock(data))) {
                text = bytes;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    return text;
}

// The stand-in engine's listing of a function: 4-byte instructions cycling through three texts.
std::string FakeListing(std::uint32_t rva, std::uint32_t size) {
    // With their line ends these texts are 30, 16 and 32 characters long; the cases below count on
    // those lengths.
    static const char* const texts[] = {"mov eax, dword ptr [ebp+08h]", "push 00401000h",
                                        "lea ecx, dword ptr [eax+ecx*4]"};
    std::string text;
    int n = 0;
    // A size that is not a multiple of 4 still gets a line for its rest: 0x11 bytes give five
    // lines, at offsets 0, 4, 8, 0Ch and 10h, and 5 bytes give two. A size of 0 gives an empty
    // text.
    for (std::uint32_t t = 0; t < size; t += 4, ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "%.8X: %s\r\n", rva + t, texts[n % 3]);
        text += line;
    }
    return text;
}

// Builds a fresh main window for each case and runs one comparison in it, so a case starts with
// filled lists and no current row. The helpers act as the user would, through window messages, and
// then handle the pending messages, so that a check sees the finished result.
class InspectionGui : public testing::Test {
protected:
    void SetUp() override {
        // The folder is made once per process and removed after each case.
        CreateDirectoryA(varbek::test::temp_dir().c_str(), nullptr);
        varbek::test::PeLayout pe_layout;
        pe_layout.sections.push_back({});
        pe_layout.sections[0].data.assign(0x40, 0xC3);
        const auto image = varbek::test::build_pe(pe_layout);
        const std::string file1 = varbek::test::write_temp_file("one.dll", image);
        const std::string file2 = varbek::test::write_temp_file("two.dll", image);
        settingsProgram_ = varbek::test::temp_dir() + "\\program.exe";
        // Set before the window is created, so that it works with settings of the temporary folder
        // from the start. TearDown sets it back to null.
        SetSettingsProgramPath(settingsProgram_.c_str());

        // The dialog procedure receives the address of state_ with WM_INITDIALOG. The window uses
        // that member from then on, so TearDown must destroy the window before the fixture goes.
        dlg_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc,
                                  reinterpret_cast<LPARAM>(&state_));
        // A fatal failure in SetUp skips the body of the case, but TearDown still runs; that is
        // why it tests dlg_ for null.
        ASSERT_NE(dlg_, nullptr);
        g_mainWindowUnderTest = dlg_;
        ShowWindow(dlg_, SW_SHOW);
        SetDlgItemTextA(dlg_, IDC_FILE1, file1.c_str());
        SetDlgItemTextA(dlg_, IDC_FILE2, file2.c_str());
        SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor("the run's end", [this] { return !IsCompareRunning(state_); }));
        // The cases address rows by number, up to row 1 of "matched" and row 2 of "unmatched 1". A
        // different count stops the case here and not at some puzzling text later on.
        ASSERT_EQ(List(IDC_LIST_MATCHED)->Count(), 2);
        ASSERT_EQ(List(IDC_LIST_UNMATCHED1)->Count(), 3);
    }

    void TearDown() override {
        if (dlg_ != nullptr) {
            DestroyWindow(dlg_);
        }
        SetSettingsProgramPath(nullptr);
        varbek::test::remove_temp_files();
    }

    ResultList* List(int id) { return FindResultList(state_, id); }

    // Clicks the button that brings a list to the front. The switch also refreshes the listing
    // boxes, which is why pending messages are handled before returning.
    void ShowList(int buttonId) {
        SendMessageA(GetDlgItem(dlg_, buttonId), BM_CLICK, 0, 0);
        DispatchPending();
    }

    // Moves the focus as well as the selection, because the focused row is what the tools treat as
    // the current item. The list view reports the change to the dialog, and that notification
    // fills the listing boxes.
    void Select(int listId, int index) {
        const HWND list = GetDlgItem(dlg_, listId);
        ListView_SetItemState(list, index, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        DispatchPending();
    }

    // Returns -1 when no row has the focus, which is the state of a list nobody has selected in.
    int Focused(int listId) { return ListView_GetNextItem(GetDlgItem(dlg_, listId), -1, LVNI_FOCUSED); }

    // Sends the command as a menu would; a notification code of 0 is also BN_CLICKED, so button
    // ids work here too. The call returns only when the handler has ended, so a command that opens
    // a modal dialog must run inside DriveModal or the case would wait for ever.
    void Command(int id) {
        SendMessageA(dlg_, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        DispatchPending();
    }

    std::string Left() { return WindowText(GetDlgItem(dlg_, IDC_LISTING_LEFT)); }
    std::string Right() { return WindowText(GetDlgItem(dlg_, IDC_LISTING_RIGHT)); }

    std::string Cell(int listId, int row, int column) {
        // Twice the 511 characters a stored comment can have, so a cut seen in a cell comes from
        // the program and not from this buffer.
        char text[1024] = {};
        List(listId)->GetCellText(row, column, text, sizeof text);
        return text;
    }

    MainWindowState state_;
    HWND dlg_ = nullptr;
    std::string settingsProgram_;
};

TEST_F(InspectionGui, SelectingRowsFillsTheBoxesOfEachList) {
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    // 0x2C bytes are 44, so eleven lines of four bytes each.
    EXPECT_EQ(Left(), FakeListing(0x1000, 0x2C));
    EXPECT_EQ(Right(), FakeListing(0x1000, 0x2C));

    // The partner's listing fails: the right box keeps the previous partner.
    Select(IDC_LIST_MATCHED, 1);
    EXPECT_EQ(Left(), FakeListing(0x1100, 0x10));
    EXPECT_EQ(Right(), FakeListing(0x1000, 0x2C));

    ShowList(IDC_BUTTON_LEVENSHTEIN);
    EXPECT_EQ(Left(), "") << "a list without a current item empties the boxes";
    Select(IDC_LIST_LEVENSHTEIN, 0);
    EXPECT_EQ(Left(), FakeListing(0x1300, 0x11));
    EXPECT_EQ(Right(), FakeListing(0x1300, 0x12));

    // Unmatched lists change only the left box.
    ShowList(IDC_BUTTON_UNMATCHED1);
    // A marker text no listing could produce: if the box still holds it after the selection, the
    // right box was left alone.
    SetDlgItemTextA(dlg_, IDC_LISTING_RIGHT, "right stays");
    Select(IDC_LIST_UNMATCHED1, 2);
    EXPECT_EQ(Left(), FakeListing(0x1600, 0x8));
    EXPECT_EQ(Right(), "right stays");

    // A record whose listing fails (size 0) leaves both boxes as they were.
    Select(IDC_LIST_UNMATCHED1, 0);
    // Row 2's listing is still there although row 0 is now the current item.
    EXPECT_EQ(Left(), FakeListing(0x1600, 0x8));
    EXPECT_EQ(Right(), "right stays");

    ShowList(IDC_BUTTON_UNMATCHED2);
    Select(IDC_LIST_UNMATCHED2, 0);
    EXPECT_EQ(Left(), FakeListing(0x2000, 0x5)) << "the second file's function, on the left";
}

TEST_F(InspectionGui, ModeSwitchesRenderTheCurrentPairAtOnce) {
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);

    Command(IDM_MODE_HEX_BYTES);
    // 44 bytes make two full rows of 16 and a last one of 12. Each byte takes three characters,
    // blank included, and only a full row ends with a line break, so the text stops right after
    // "2B ".
    EXPECT_EQ(Left(),
              "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
              "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \r\n"
              "20 21 22 23 24 25 26 27 28 29 2A 2B ");
    // Six bytes of three characters each. The right side's bytes begin at 80, so a box filled from
    // the wrong side would show.
    EXPECT_EQ(Right().substr(0, 18), "80 81 82 83 84 85 ");

    Command(IDM_MODE_WITHOUT_ADDRESS_MASKED);
    // Masking keeps the length of what it hides: a register becomes three dollar signs, and each
    // hex digit one #, so "[ebp+08h]" turns into "[$$$+##h]". The scale "*4" and the closing "h"
    // stay readable.
    const std::string masked =
        "mov $$$, dword ptr [$$$+##h]\r\npush ########h\r\nlea $$$, dword ptr [$$$+$$$*4]\r\n";
    EXPECT_EQ(Left().substr(0, masked.size()), masked);

    Command(IDM_MODE_WITHOUT_ADDRESS);
    const std::string withoutAddress =
        "mov eax, dword ptr [ebp+08h]\r\npush 00401000h\r\nlea ecx, dword ptr [eax+ecx*4]\r\n";
    EXPECT_EQ(Left().substr(0, withoutAddress.size()), withoutAddress);

    // The mode holds for the next selection too.
    Select(IDC_LIST_MATCHED, 1);
    // 30 characters are the first line with its line break; an address in front would shift the
    // text and fail the comparison.
    EXPECT_EQ(Left().substr(0, 30), "mov eax, dword ptr [ebp+08h]\r\n");

    Command(IDM_MODE_NORMAL);
    EXPECT_EQ(Left(), FakeListing(0x1100, 0x10));
}

TEST_F(InspectionGui, CutListingEndsWithTheNoteAndHexDumpIsWhole) {
    ShowList(IDC_BUTTON_UNMATCHED1);
    Select(IDC_LIST_UNMATCHED1, 2);
    Select(IDC_LIST_UNMATCHED1, 1);  // 0xFFFF bytes of 1-byte instructions: longer than the buffer
    const std::string left = Left();
    // Fatal on purpose: the check of the ending subtracts the note's length from this size, which
    // would wrap around on a text shorter than the note.
    ASSERT_GT(left.size(), 1000000u);
    EXPECT_LT(left.size(), kListingCapacity);
    EXPECT_EQ(left.substr(0, 10), "00001500: ");
    EXPECT_EQ(left.substr(left.size() - std::strlen(kListingCutNote)), kListingCutNote);

    Command(IDM_MODE_HEX_BYTES);
    const std::string hex = Left();
    // 65,535 bytes are 4,095 full rows of 50 characters (16 times 3, plus the line break) and a
    // rest of 15 bytes of 3 characters: 204,750 + 45 = 204,795 characters.
    EXPECT_EQ(hex.size(), 0xFFFFu / 16 * 50 + 15 * 3) << "65,535 bytes fit the buffer as a dump";
    EXPECT_EQ(hex.find("listing cut"), std::string::npos);
}

// Measures with the font the window itself uses. A device context from GetDC starts with the
// system font, so the window's font is selected first, and the previous one is put back before the
// context is released.
int TextWidthIn(HWND window, const char* text) {
    const HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return static_cast<int>(size.cx);
}

// The zero-based number of the top line shown, so 0 means the box is not scrolled down.
int FirstLine(HWND box) {
    return static_cast<int>(SendMessageA(box, EM_GETFIRSTVISIBLELINE, 0, 0));
}

// The position of the horizontal scroll bar, where 0 is the left edge.
int Sideways(HWND box) {
    return GetScrollPos(box, SB_HORZ);
}

// Listing lines as long as an engine writes them, with the address that must stay on each line.
std::string LongListing(int lines) {
    std::string text;
    // A line comes to 131 characters with its line break, so the 160 here hold it whole; a longer
    // tail text would need a larger buffer.
    char line[160];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%.8X: imul eax, dword ptr [10003000h], 41C64E6Dh ; %s\r\n", 0x1000 + i * 4,
                      "and a long tail of text that no listing box is wide enough to show at once");
        text += line;
    }
    return text;
}

// The listings read as code: one fixed-pitch font, long lines scrolled sideways rather than wrapped,
// and the two boxes scrolled together so that paired lines stay side by side.
TEST_F(InspectionGui, ListingBoxesHaveAFixedPitchFontNoWrappingAndScrollTogether) {
    const HWND left = GetDlgItem(dlg_, IDC_LISTING_LEFT);
    const HWND right = GetDlgItem(dlg_, IDC_LISTING_RIGHT);
    for (HWND box : {left, right}) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(box, GWL_STYLE));
        EXPECT_EQ(style & (WS_HSCROLL | ES_AUTOHSCROLL), static_cast<DWORD>(WS_HSCROLL | ES_AUTOHSCROLL));
        // Eight narrow letters against eight wide ones: only a font whose characters share one
        // width gives equal sums.
        EXPECT_EQ(TextWidthIn(box, "iiiiiiii"), TextWidthIn(box, "WWWWWWWW")) << "a fixed-pitch font";
        EXPECT_EQ(TextWidthIn(box, "0x0000100"), TextWidthIn(box, "WWWWWWWWW"));
    }
    // The same font handle in both boxes, so their lines are equally high and equally wide and can
    // be compared side by side.
    EXPECT_EQ(SendMessageA(left, WM_GETFONT, 0, 0), SendMessageA(right, WM_GETFONT, 0, 0));

    // Every line stays one line, however long.
    SetWindowTextA(left, LongListing(200).c_str());
    SetWindowTextA(right, LongListing(60).c_str());
    DispatchPending();
    // One more than the lines written: the last line break opens an empty line, so 200 lines count
    // as 201 and 60 as 61. Any wrapping would raise the count.
    EXPECT_EQ(SendMessageA(left, EM_GETLINECOUNT, 0, 0), 201);
    EXPECT_EQ(SendMessageA(right, EM_GETLINECOUNT, 0, 0), 61);

    // Down a page in the left box, the right one follows; the wheel in the right one brings the
    // left one back.
    SendMessageA(left, WM_VSCROLL, SB_PAGEDOWN, 0);
    DispatchPending();
    const int page = FirstLine(left);
    // Had the box not moved, the comparison with the right box would hold as 0 == 0, and the wheel
    // could not bring the boxes any further up.
    ASSERT_GT(page, 0);
    EXPECT_EQ(FirstLine(right), page);
    // The high word is the wheel's turn; a positive WHEEL_DELTA is one notch away from the user,
    // which scrolls up.
    SendMessageA(right, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    DispatchPending();
    EXPECT_LT(FirstLine(right), page);
    EXPECT_EQ(FirstLine(left), FirstLine(right));

    // Sideways: three steps right in the right box, and the left one shows the same columns.
    for (int i = 0; i < 3; ++i) {
        SendMessageA(right, WM_HSCROLL, SB_LINERIGHT, 0);
    }
    DispatchPending();
    // Proves that the boxes moved at all before their positions are compared.
    ASSERT_GT(Sideways(right), 0);
    EXPECT_EQ(Sideways(left), Sideways(right));
    SendMessageA(left, WM_HSCROLL, SB_LEFT, 0);
    DispatchPending();
    EXPECT_EQ(Sideways(right), 0);

    // The left box goes to its end; the shorter right one stops at its own, and handling its own
    // messages (painting, the mouse) does not pull the left one back.
    SendMessageA(left, WM_VSCROLL, SB_BOTTOM, 0);
    DispatchPending();
    // The left box has 201 lines and the right one 61, so a top line beyond 100 is one the right
    // box cannot reach.
    const int bottom = FirstLine(left);
    EXPECT_GT(bottom, 100);
    EXPECT_LT(FirstLine(right), 61);
    EXPECT_GT(FirstLine(right), 0);
    // UpdateWindow paints the invalid area at once, so the right box really handles a paint
    // message before the left one is checked again.
    InvalidateRect(right, nullptr, TRUE);
    UpdateWindow(right);
    SendMessageA(right, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    DispatchPending();
    EXPECT_EQ(FirstLine(left), bottom);
}

TEST_F(InspectionGui, HiddenPaneIgnoresSelectionsAndShowsTheCurrentItemWhenSwitchedOn) {
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    const std::string left = Left();
    const std::string right = Right();

    // The command is a toggle: the pane is on in a new window, so this first use switches it off
    // and the next one switches it on again.
    Command(IDM_SHOW_LOWER_PANE);
    EXPECT_FALSE(state_.lowerPaneShown);
    Select(IDC_LIST_MATCHED, 1);
    Command(IDM_MODE_WITHOUT_ADDRESS);  // only changes the mode while the pane is off
    EXPECT_EQ(Left(), left);
    EXPECT_EQ(Right(), right);

    Command(IDM_SHOW_LOWER_PANE);
    EXPECT_TRUE(state_.lowerPaneShown);
    const std::string current = "mov eax, dword ptr [ebp+08h]\r\npush 00401000h\r\n";
    EXPECT_EQ(Left().substr(0, current.size()), current) << "the current item, in the new mode";
    // Four lines, the three texts and then the first again: 30 + 16 + 32 + 30 = 108 characters.
    // Row 0 would have eleven lines, and its first two lines look the same without addresses, so
    // only the size tells the rows apart.
    EXPECT_EQ(Left().size(), 2 * 30u + 16u + 32u) << "row 1 (0x10 bytes, four lines), not row 0";

    // Switched on over a list without a current item: both boxes empty.
    Command(IDM_SHOW_LOWER_PANE);
    // The list is changed while the pane is off, so the emptying seen below comes from switching
    // the pane on.
    ShowList(IDC_BUTTON_UNMATCHED2);
    Command(IDM_SHOW_LOWER_PANE);
    EXPECT_EQ(Left(), "");
    EXPECT_EQ(Right(), "");
}

TEST_F(InspectionGui, FindWithBothOriginsAndCaseRules) {
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 1);  // 0x00001100, the last row

    // From the current selection, a hit further up is not found: "Text not found", and the dialog
    // stays open for "from start".
    std::string notFound;
    // A start value the dialog cannot show by itself, so "the box was empty" and "the dialog did
    // not open" give different results.
    std::string editOnOpen = "unset";
    DriveModal([&] { Command(IDM_FIND); },
               [&] {
                   const HWND find = WaitForDialog("Find");
                   if (find == nullptr) {
                       return;
                   }
                   editOnOpen = WindowText(GetDlgItem(find, IDC_FIND_TEXT));
                   // Sent and not posted: the call returns when the dialog has taken the text, so
                   // the click posted after it searches for the new text.
                   SendMessageA(GetDlgItem(find, IDC_FIND_TEXT), WM_SETTEXT, 0,
                                reinterpret_cast<LPARAM>("0X00001000"));
                   Click(find, IDOK);
                   const HWND box = WaitForDialog("VarBekEr");
                   if (box != nullptr) {
                       notFound = BoxText(box);
                       PostMessageA(box, WM_COMMAND, IDOK, 0);
                       // The box must be gone before the script goes on, so that the next steps
                       // meet the Find dialog in its normal state.
                       guitest::WaitUntilAnswered(box);
                   }
                   // BM_CLICK from another thread stalls for seconds under Wine; set the state.
                   SendMessageA(GetDlgItem(find, IDC_FIND_FROM_SELECTION), BM_SETCHECK, BST_UNCHECKED, 0);
                   // BM_SETCHECK changes one button only and does not clear the other of the group
                   // as a real click would, so both radio buttons are set by hand.
                   SendMessageA(GetDlgItem(find, IDC_FIND_FROM_START), BM_SETCHECK, BST_CHECKED, 0);
                   // This search succeeds and closes the dialog, which lets the Find command
                   // return and the window thread reach the checks.
                   Click(find, IDOK);
               });
    EXPECT_EQ(editOnOpen, "");
    EXPECT_EQ(notFound, "Text not found");
    EXPECT_EQ(Focused(IDC_LIST_MATCHED), 0) << "found from the start, not case-sensitive";
    EXPECT_EQ(Left(), FakeListing(0x1000, 0x2C)) << "the selection shows the found function";

    // The text is kept; case-sensitive, the upper-case X matches nothing; the current item itself
    // is searched first.
    std::string kept;
    std::string caseMiss;
    DriveModal([&] { Command(IDM_FIND); },
               [&] {
                   const HWND find = WaitForDialog("Find");
                   if (find == nullptr) {
                       return;
                   }
                   kept = WindowText(GetDlgItem(find, IDC_FIND_TEXT));
                   // Only the text outlives the dialog; direction and case option start anew each
                   // time. If they did not, the message stored in `kept` makes the check below
                   // fail, and the dialog is cancelled so that the case can end.
                   if (IsDlgButtonChecked(find, IDC_FIND_FROM_SELECTION) != BST_CHECKED ||
                       IsDlgButtonChecked(find, IDC_FIND_CASE_SENSITIVE) != BST_UNCHECKED) {
                       kept = "options were remembered";
                       Click(find, IDCANCEL);
                       return;
                   }
                   SendMessageA(GetDlgItem(find, IDC_FIND_CASE_SENSITIVE), BM_SETCHECK, BST_CHECKED, 0);
                   Click(find, IDOK);
                   const HWND box = WaitForDialog("VarBekEr");
                   if (box != nullptr) {
                       caseMiss = BoxText(box);
                       PostMessageA(box, WM_COMMAND, IDOK, 0);
                       guitest::WaitUntilAnswered(box);
                   }
                   // This text is part of "0x00001000" in row 0 but not of "0x00001100" in row 1,
                   // so the focus would move or a message would appear if the current row were not
                   // searched.
                   SendMessageA(GetDlgItem(find, IDC_FIND_TEXT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("0x0000100"));
                   Click(find, IDOK);
               });
    EXPECT_EQ(kept, "0X00001000");
    EXPECT_EQ(caseMiss, "Text not found");
    EXPECT_EQ(Focused(IDC_LIST_MATCHED), 0) << "the current item itself is found again";
    EXPECT_STREQ(state_.find.text, "0x0000100");

    // Cancel keeps the text the last Find read.
    DriveModal([&] { Command(IDM_FIND); },
               [&] {
                   const HWND find = WaitForDialog("Find");
                   if (find != nullptr) {
                       SendMessageA(GetDlgItem(find, IDC_FIND_TEXT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("other"));
                       Click(find, IDCANCEL);
                   }
               });
    EXPECT_STREQ(state_.find.text, "0x0000100");
}

// F3 in a list, or "Find next" in its menu, repeats the last search from the row after the
// focused one, round to the top once, then says "Text not found".
TEST_F(InspectionGui, FindNextRepeatsTheLastSearchFromTheNextRowAndWrapsOnce) {
    ShowList(IDC_BUTTON_UNMATCHED1);  // 0x00001400, 0x00001500, 0x00001600
    Select(IDC_LIST_UNMATCHED1, 0);
    // F3 reaches the program as the key notification of the list, so it takes the path of a real
    // key press in that list.
    const auto pressF3 = [&] {
        guitest::SendListKeyDown(dlg_, IDC_LIST_UNMATCHED1, VK_F3);
        DispatchPending();
    };

    // Nothing searched yet: F3 opens the search.
    std::string opened;
    DriveModal(pressF3, [&] {
        if (const HWND find = WaitForDialog("Find")) {
            opened = "Find";
            Click(find, IDCANCEL);
        }
    });
    EXPECT_EQ(opened, "Find");

    // Writes the remembered search straight into the window's state in place of a trip through the
    // dialog. Ignoring case, the text fits only 0x00001500, the row after the focused one.
    std::strcpy(state_.find.text, "0X000015");
    state_.find.caseSensitive = false;
    pressF3();
    EXPECT_EQ(Focused(IDC_LIST_UNMATCHED1), 1);
    EXPECT_EQ(Left().substr(0, 10), "00001500: ") << "the found row is selected and shown";
    std::strcpy(state_.find.text, "0x0000");
    // The text is in all three rows, so each step moves on by one from row 1: to 2, round to 0,
    // then 1 and 2. Keyboard and menu take turns to show that they share one search.
    const struct {
        const char* how;
        int focused;
    } steps[] = {{"F3", 2}, {"menu", 0}, {"F3", 1}, {"menu", 2}};
    for (const auto& step : steps) {
        if (std::string(step.how) == "F3") {
            pressF3();
        } else {
            Command(IDM_FIND_NEXT);
        }
        EXPECT_EQ(Focused(IDC_LIST_UNMATCHED1), step.focused) << step.how;
    }
    // Finding a row must also deselect the one before it; otherwise the six searches so far would
    // have left several rows selected.
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg_, IDC_LIST_UNMATCHED1), LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // The focused row is the only one with the text: found again, after the round.
    std::strcpy(state_.find.text, "0x00001600");
    pressF3();
    EXPECT_EQ(Focused(IDC_LIST_UNMATCHED1), 2);

    // Case-sensitive as the last Find was, and a text no row has: the message, the focus stays.
    for (const char* text : {"absent", "0X00001400"}) {
        std::strcpy(state_.find.text, text);
        state_.find.caseSensitive = true;
        std::string message;
        DriveModal(pressF3, [&] {
            if (const HWND box = WaitForDialog("VarBekEr")) {
                message = BoxText(box);
                PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
        });
        EXPECT_EQ(message, "Text not found") << text;
        EXPECT_EQ(Focused(IDC_LIST_UNMATCHED1), 2) << text;
    }
}

TEST_F(InspectionGui, FindEditCommentAndCopyLineDoNothingWithoutCurrentItem) {
    ShowList(IDC_BUTTON_UNMATCHED2);  // rows, but none focused
    ASSERT_EQ(Focused(IDC_LIST_UNMATCHED2), -1);
    // Declared before the first clipboard access and held to the end of the case, so no other test
    // process can replace the text between writing and reading it.
    const ClipboardLock clipboard;
    PutTextOnClipboard("before", dlg_);
    // Should one of the commands open a dialog after all, it is cancelled and its caption is
    // listed in the failure, so the case cannot hang on it.
    const std::vector<std::string> opened = DialogsOpenedBy([&] {
        Command(IDM_FIND);
        Command(IDM_EDIT_COMMENT);
        Command(IDM_COPY_LINE);
    });
    EXPECT_EQ(opened, std::vector<std::string>{});
    EXPECT_EQ(ClipboardText(), "before");
}

TEST_F(InspectionGui, EditCommentOkCancelAndClear) {
    struct Step {
        const char* typed;
        int button;
        const char* expected;
    };
    // The steps build on each other: the first stores a comment, the second must leave it as it
    // is, the third removes it by confirming an empty text.
    const Step steps[] = {
        {"entry point", IDOK, "entry point"},
        {"discarded", IDCANCEL, "entry point"},
        {"", IDOK, ""},
    };
    ShowList(IDC_BUTTON_LEVENSHTEIN);
    Select(IDC_LIST_LEVENSHTEIN, 0);
    std::string previous = "unset";
    for (const Step& step : steps) {
        std::string onOpen = "unset";
        DriveModal([&] { Command(IDM_EDIT_COMMENT); },
                   [&] {
                       const HWND edit = WaitForDialog("Edit Comment");
                       if (edit == nullptr) {
                           return;
                       }
                       onOpen = WindowText(GetDlgItem(edit, IDC_COMMENT_TEXT));
                       SendMessageA(GetDlgItem(edit, IDC_COMMENT_TEXT), WM_SETTEXT, 0,
                                    reinterpret_cast<LPARAM>(step.typed));
                       Click(edit, step.button);
                   });
        // The first step has no predecessor to compare with. From the second on, the dialog must
        // open with the comment the step before left in the list.
        if (previous != "unset") {
            EXPECT_EQ(onOpen, previous) << step.typed;
        }
        // The levenshtein list keeps its comment in column 3.
        EXPECT_EQ(Cell(IDC_LIST_LEVENSHTEIN, 0, 3), step.expected) << step.typed;
        EXPECT_EQ(Cell(IDC_LIST_LEVENSHTEIN, 0, 2), "3") << "the distance column stays";
        previous = step.expected;
    }

    // A comment longer than 511 characters is stored cut; "matched" keeps comments in column 2.
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 1);
    const std::string longComment(600, 'c');
    DriveModal([&] { Command(IDM_EDIT_COMMENT); },
               [&] {
                   const HWND edit = WaitForDialog("Edit Comment");
                   if (edit != nullptr) {
                       SendMessageA(GetDlgItem(edit, IDC_COMMENT_TEXT), WM_SETTEXT, 0,
                                    reinterpret_cast<LPARAM>(longComment.c_str()));
                       Click(edit, IDOK);
                   }
               });
    EXPECT_EQ(Cell(IDC_LIST_MATCHED, 1, 2), std::string(511, 'c'));
}

TEST_F(InspectionGui, CopyLinePutsTheTabSeparatedRowOnTheClipboard) {
    const ClipboardLock clipboard;
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    Command(IDM_COPY_LINE);
    // The two tabs in a row enclose the empty comment column, so a row keeps its number of fields
    // whether or not it has a comment.
    EXPECT_EQ(ClipboardText(), "0x00001000\t0x2C\t\t0x00001000\t0x2C");

    ShowList(IDC_BUTTON_LEVENSHTEIN);
    Select(IDC_LIST_LEVENSHTEIN, 0);
    Command(IDM_COPY_LINE);
    // One field more than in "matched": the distance, 3, stands before the empty comment.
    EXPECT_EQ(ClipboardText(), "0x00001300\t0x11\t3\t\t0x00001300\t0x12");

    // The refusal must come before the clipboard is emptied, as the next check finds the earlier
    // row still there.
    EXPECT_FALSE(PutTextOnClipboard("", dlg_)) << "an empty text is not copied";
    EXPECT_EQ(ClipboardText(), "0x00001300\t0x11\t3\t\t0x00001300\t0x12");
}

// The notifications a list sends on Ctrl+C, Ctrl+F and a double click, as the list view sends them.
TEST_F(InspectionGui, CtrlKeysAndDoubleClickInAListReachTheTools) {
    const ClipboardLock clipboard;
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    // The handler learns about Ctrl from the keyboard state of its thread, not from the
    // notification. So the state is set before the key is sent and cleared afterwards, or later
    // keys of the case would still count as pressed with Ctrl. The high bit, 0x80, marks a key as
    // down.
    auto key = [&](WORD virtualKey, bool control) {
        BYTE state[256] = {};
        GetKeyboardState(state);
        state[VK_CONTROL] = control ? 0x80 : 0;
        SetKeyboardState(state);
        guitest::SendListKeyDown(dlg_, IDC_LIST_MATCHED, virtualKey);
        state[VK_CONTROL] = 0;
        SetKeyboardState(state);
    };

    PutTextOnClipboard("before", dlg_);
    key('C', false);
    EXPECT_EQ(ClipboardText(), "before") << "C without Ctrl copies nothing";
    key('C', true);
    EXPECT_EQ(ClipboardText(), "0x00001000\t0x2C\t\t0x00001000\t0x2C");

    bool findOpened = false;
    // The key is sent on the window thread, whose keyboard state it changes; the call stays inside
    // the Find dialog until the script cancels it.
    DriveModal([&] { key('F', true); },
               [&] {
                   if (const HWND find = WaitForDialog("Find")) {
                       findOpened = true;
                       Click(find, IDCANCEL);
                   }
               });
    EXPECT_TRUE(findOpened);

    bool commentOpened = false;
    DriveModal(
        [&] { guitest::SendListItemNotice(dlg_, IDC_LIST_MATCHED, NM_DBLCLK, 0); },
        [&] {
            if (const HWND edit = WaitForDialog("Edit Comment")) {
                commentOpened = true;
                Click(edit, IDCANCEL);
            }
        });
    EXPECT_TRUE(commentOpened);
}

TEST_F(InspectionGui, TextComparePromptsForTheDifferWhenItIsNotSet) {
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);

    // No: nothing else happens.
    std::string prompt;
    DriveModal([&] { Command(IDC_TEXT_COMPARE); },
               [&] {
                   const HWND box = WaitForDialog("VarBekEr");
                   if (box != nullptr) {
                       prompt = BoxText(box);
                       PostMessageA(box, WM_COMMAND, IDNO, 0);
                   }
               });
    EXPECT_EQ(prompt, "Text differ command line not set.\r\nWant to set it now?");

    // Yes opens the settings dialog.
    bool settingsOpened = false;
    // The prompt appears again because the answer No stored nothing. Two dialogs follow each other
    // within one command here, so the script answers the first and then waits for the second.
    DriveModal([&] { Command(IDC_TEXT_COMPARE); },
               [&] {
                   if (const HWND box = WaitForDialog("VarBekEr")) {
                       PostMessageA(box, WM_COMMAND, IDYES, 0);
                   }
                   if (const HWND settings = WaitForDialog("Settings")) {
                       settingsOpened = true;
                       PostMessageA(settings, WM_COMMAND, IDCANCEL, 0);
                   }
               });
    EXPECT_TRUE(settingsOpened);

    // With a box empty, nothing at all: no prompt.
    SetDlgItemTextA(dlg_, IDC_LISTING_RIGHT, "");
    // The differ is still not set at this point, so the silence shows that the boxes are checked
    // before the setting is.
    EXPECT_EQ(DialogsOpenedBy([&] { Command(IDC_TEXT_COMPARE); }), std::vector<std::string>{});
}

// Adds a real differ process to the window. The test process places itself in a job object, which
// its child processes join, so the job's counters tell how many were started and whether one is
// still running.
class TextCompareGui : public InspectionGui {
protected:
    void SetUp() override {
        InspectionGui::SetUp();
        // The processes this one starts belong to its job, which counts them.
        job_ = CreateJobObjectA(nullptr, nullptr);
        ASSERT_NE(job_, nullptr);
        ASSERT_TRUE(AssignProcessToJobObject(job_, GetCurrentProcess()));
    }

    void TearDown() override {
        // Closing the handle ends no process: the job has no limits set, and it lives on as long
        // as processes belong to it.
        if (job_ != nullptr) {
            CloseHandle(job_);
        }
        InspectionGui::TearDown();
    }

    // A snapshot of the counters. TotalProcesses also counts processes that have ended, so it only
    // grows and shows even a differ that is already gone; ActiveProcesses counts the living ones,
    // this process included.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Processes() {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        EXPECT_TRUE(QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr));
        return info;
    }

    // Presses "text compare" and returns what the differ recorded ("" when none was started).
    std::string RunDiffer() {
        // A record left from the run before would pass for the new one, so it goes first.
        DeleteFileA(record_.c_str());
        const DWORD started = Processes().TotalProcesses;
        Command(IDC_TEXT_COMPARE);
        // The process is started while the command is being handled, so an unchanged total after
        // Command() means that nothing was started.
        if (Processes().TotalProcesses == started) {
            return "";
        }
        EXPECT_EQ(Processes().TotalProcesses, started + 1) << "one differ";
        // The differ has written its record when it ends: then this process is the job's only one.
        EXPECT_TRUE(WaitFor("the differ's end", [&] { return Processes().ActiveProcesses == 1; }));
        return read_file(record_);
    }

    // Must run before RunDiffer(), since it sets the path of the record. The differ is copied to a
    // file name with a blank in it, so its command line works only if the program quotes the path.
    void SetUpDiffer(const std::string& folder) {
        CreateDirectoryA(folder.c_str(), nullptr);
        differ_ = folder + "\\record differ.exe";
        ASSERT_TRUE(CopyFileA(WinPath(RECORD_DIFFER_EXE).c_str(), differ_.c_str(), FALSE));
        record_ = varbek::test::temp_dir() + "\\record.txt";
        // Child processes inherit the environment, and that is how the differ learns where to
        // write its record.
        SetEnvironmentVariableA("INSPECTION_DIFFER_RECORD", record_.c_str());
        ASSERT_TRUE(WriteSetting("TextDiff", "path", differ_.c_str()));
    }

    HANDLE job_ = nullptr;
    std::string differ_;
    std::string record_;
};

TEST_F(TextCompareGui, DifferGetsTheQuotedFilesWithTheBoxTextsAndTheTempFolderIsEmptiedAtExit) {
    SetUpDiffer(varbek::test::temp_dir() + "\\with blank");
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    Command(IDM_MODE_HEX_BYTES);
    const std::string left = Left();
    const std::string right = Right();

    char tempDir[MAX_PATH] = {};
    ASSERT_GT(GetTempDirectory(tempDir, sizeof tempDir), 0u);
    const std::string temp = tempDir;
    // The folder comes with its closing backslash, so file names can be appended to it directly,
    // as is done throughout this case.
    ASSERT_EQ(temp.substr(temp.size() - 6), "\\Temp\\");

    struct Case {
        const char* params;
        bool fileA;
        bool fileB;
    };
    // Only the doubled form %%1 or %%2 stands for a listing file. A single %1, other text and an
    // empty setting reach the differ unchanged, and the comparison still starts.
    const Case cases[] = {
        {"%%1  %%2", true, true},
        {"-left %%1", true, false},
        {"-auto", false, false},
        {"%1 %2", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // The setting is changed between two runs of the same window, so each run has to read it
        // anew.
        ASSERT_TRUE(WriteSetting("TextDiff", "params", c.params));
        std::string record = RunDiffer();
        ASSERT_FALSE(record.empty()) << c.params << ": the differ did not run";
        // The record begins with the command line on a line of its own. For each file on it
        // follows a "FILE" line with path and size, and then the contents.
        const std::string commandLine = record.substr(0, record.find('\n'));
        // The blank after the closing quote is there even with empty parameters; what follows it
        // is then the empty string the case expects.
        const std::string quotedDiffer = "\"" + differ_ + "\" ";
        ASSERT_EQ(commandLine.substr(0, quotedDiffer.size()), quotedDiffer) << c.params;
        const std::string params = commandLine.substr(quotedDiffer.size());
        const std::size_t a = params.find("A.txt\"");
        const std::size_t b = params.find("B.txt\"");
        EXPECT_EQ(a != std::string::npos, c.fileA) << params;
        EXPECT_EQ(b != std::string::npos, c.fileB) << params;
        if (!c.fileA && !c.fileB) {
            EXPECT_EQ(params, c.params) << "passed on as typed";
            continue;
        }
        // "<temp><number>A.txt" in quotes, holding the left box's text byte for byte.
        const std::size_t open = params.find("\"" + temp);
        ASSERT_NE(open, std::string::npos) << params;
        // The closing quote is left out: `a` is where "A.txt" begins, and 5 is its length, so the
        // path runs from behind the opening quote to the end of "A.txt".
        const std::string pathA = params.substr(open + 1, a + 5 - (open + 1));
        EXPECT_NE(record.find("FILE " + pathA + " " + std::to_string(left.size()) + "\n" + left + "\n"),
                  std::string::npos)
            << c.params;
        if (c.fileB) {
            // Both files of a run share one number, so the second path is the first with its last
            // five characters exchanged.
            const std::string pathB = pathA.substr(0, pathA.size() - 5) + "B.txt";
            // The two blanks between the placeholders survive, so only the placeholders themselves
            // are replaced.
            EXPECT_EQ(params, "\"" + pathA + "\"  \"" + pathB + "\"");
            EXPECT_NE(record.find("FILE " + pathB + " " + std::to_string(right.size()) + "\n" + right + "\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(params, "-left \"" + pathA + "\"");
        }
    }

    // With a box empty nothing is started, although the differ is set.
    SetDlgItemTextA(dlg_, IDC_LISTING_RIGHT, "");
    EXPECT_EQ(RunDiffer(), "");

    // Every file in the folder goes at exit; a sub-folder is skipped.
    CreateDirectoryA((temp + "sub").c_str(), nullptr);
    // The stream is a temporary that closes the file at the end of this statement; a file still
    // open here could not be deleted by the clean-up.
    std::ofstream(temp + "other.txt") << "x";
    CleanTempDirectory();
    WIN32_FIND_DATAA entry{};
    std::vector<std::string> left_over;
    const HANDLE search = FindFirstFileA((temp + "*.*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        left_over.push_back(entry.cFileName);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    // The order in which a folder's entries are found depends on the file system, so they are
    // sorted before the comparison.
    std::sort(left_over.begin(), left_over.end());
    EXPECT_EQ(left_over, (std::vector<std::string>{".", "..", "sub"}));
    // The clean-up leaves sub-folders alone, so the case removes its own.
    RemoveDirectoryA((temp + "sub").c_str());
}

TEST_F(TextCompareGui, AListingFileThatCannotBeWrittenIsSaidAndStartsNoDiffer) {
    SetUpDiffer(varbek::test::temp_dir() + "\\differ");
    ASSERT_TRUE(WriteSetting("TextDiff", "params", "%%1 %%2"));
    ShowList(IDC_BUTTON_MATCHED);
    Select(IDC_LIST_MATCHED, 0);
    char tempDir[MAX_PATH] = {};
    ASSERT_GT(GetTempDirectory(tempDir, sizeof tempDir), 0u);
    // Folders stand where the right box's files would go for longer than any wait of a test, so
    // however slowly the command comes, its file name is taken.
    std::vector<std::string> blocked;
    // The program derives the number in the file name from the tick count. Every number from now
    // until kHungMs later is blocked, with one more for a step that falls on the boundary.
    const unsigned now = TempFileNumber(GetTickCount());
    const unsigned numbers = TempFileNumber(static_cast<std::uint32_t>(guitest::kHungMs)) + 1;
    for (unsigned n = now; n < now + numbers; ++n) {
        // The numbers wrap at 16 bits: after 65535 comes 0, so a range that starts near the end
        // goes on at the beginning. Only the "B" names are taken, so the left box's file can still
        // be written and the failure comes with the second one.
        blocked.push_back(std::string(tempDir) + std::to_string(n & 0xFFFFu) + "B.txt");
        // A file cannot be created under the name of an existing folder, which makes the write
        // fail without any change to access rights.
        CreateDirectoryA(blocked.back().c_str(), nullptr);
    }
    DeleteFileA(record_.c_str());
    const DWORD started = Processes().TotalProcesses;
    std::string message;
    DriveModal([&] { Command(IDC_TEXT_COMPARE); },
               [&] {
                   if (const HWND box = WaitForDialog("VarBekEr")) {
                       message = BoxText(box);
                       PostMessageA(box, WM_COMMAND, IDOK, 0);
                   }
               });
    // Removed before the results are checked; the program's own clean-up skips folders, so they
    // would otherwise stay and block later runs.
    for (const std::string& folder : blocked) {
        RemoveDirectoryA(folder.c_str());
    }
    const std::string start = "Can't write the listing file\r\n" + std::string(tempDir);
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_NE(message.find("B.txt\r\nThe text differ was not started."), std::string::npos) << message;
    // The total also counts processes that have ended, so a differ that started and quit at once
    // would show here as well.
    EXPECT_EQ(Processes().TotalProcesses, started) << "the differ was started";
}

TEST_F(InspectionGui, AboutBoxOpensWithCloseFocusedAndClosesOnEscape) {
    std::string web;
    std::string mail;
    std::string description;
    // Starts with an entry, so that the check for "nothing cut" at the end fails if the dialog did
    // not open and the texts were not looked at.
    std::vector<std::string> cut = {"not looked at"};
    int focusedId = 0;
    DriveModal([&] { Command(IDC_ABOUT); },
               [&] {
                   const HWND about = WaitForDialog("About VarBekEr");
                   if (about == nullptr) {
                       return;
                   }
                   GUITHREADINFO info{};
                   info.cbSize = sizeof info;
                   const DWORD thread = GetWindowThreadProcessId(about, nullptr);
                   // The dialog can be visible before it has given a control the focus, so the
                   // script waits for that. GetFocus sees only the calling thread's windows;
                   // GetGUIThreadInfo asks for the dialog's thread, and needs cbSize filled in
                   // beforehand.
                   const ::testing::AssertionResult ready = WaitFor("the About box's focus", [&] {
                       return GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr &&
                              IsChild(about, info.hwndFocus);
                   });
                   if (!ready) {
                       // Recorded without leaving the script: the box still has to be closed
                       // further down, or the window thread would stay in it.
                       ADD_FAILURE() << ready.message();
                   }
                   cut = guitest::CutTexts(about);
                   web = WindowText(GetDlgItem(about, IDC_ABOUT_WEB));
                   mail = WindowText(GetDlgItem(about, IDC_ABOUT_MAIL));
                   for (HWND child = GetWindow(about, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                       const std::string text = WindowText(child);
                       // rfind with position 0 tests for a beginning only. The description is
                       // found by its text among the direct children, not by a control id.
                       if (text.rfind("VarBekEr v1.0", 0) == 0) {
                           description = text;
                       }
                   }
                   focusedId = GetDlgCtrlID(info.hwndFocus);
                   // Posted to the focused control, as a real key would arrive; the dialog's
                   // message loop turns Escape into IDCANCEL. Without a focused control the dialog
                   // itself gets the key.
                   PostMessageA(info.hwndFocus != nullptr ? info.hwndFocus : about, WM_KEYDOWN, VK_ESCAPE, 0);
               });
    EXPECT_EQ(web, "https://example.org/varbeker/");
    EXPECT_EQ(mail, "varbeker@example.org");
    EXPECT_EQ(focusedId, IDCANCEL) << "Close comes first";
    EXPECT_NE(description.find("varbek.dll"), std::string::npos) << description;
    // 13 characters of name and version and two line breaks, so the description proper starts
    // after an empty line.
    EXPECT_EQ(description.substr(0, 15), "VarBekEr v1.0\n\n");
    EXPECT_TRUE(cut.empty()) << "the buttons show their addresses whole: " << ::testing::PrintToString(cut);
}

}  // namespace

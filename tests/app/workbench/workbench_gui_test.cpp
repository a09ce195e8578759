// The main window, opened from its template inside this process and driven with messages, as a
// user drives it: choosing files, comparing, switching lists and panes, resizing, dragging the
// splitter and dropping files. Message boxes are answered by a second thread of the test, which records them.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "workbench/column_widths.h"
#include "workbench/compare_run.h"
#include "varbek_diff.h"
#include "workbench/engine_client.h"
#include "gui_support.h"
#include "workbench/layout.h"
#include "list_rows.h"
#include "workbench/main_window.h"
#include "workbench/settings.h"
#include "fixture_paths.h"
#include "pe_writer.h"
#include "resource.h"
#include "test_files.h"
#include "workbench/result_lists.h"

using namespace wbtest;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using varbek::test::read_file;

constexpr int kListIds[4] = {IDC_LIST_MATCHED, IDC_LIST_LEVENSHTEIN, IDC_LIST_UNMATCHED1, IDC_LIST_UNMATCHED2};
constexpr int kButtonIds[4] = {IDC_BUTTON_MATCHED, IDC_BUTTON_LEVENSHTEIN, IDC_BUTTON_UNMATCHED1,
                               IDC_BUTTON_UNMATCHED2};

RECT ChildRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

SIZE OuterSize(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

RECT Client(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return r;
}

Rows ReadRows(HWND dialog, int listId) {
    const HWND list = GetDlgItem(dialog, listId);
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    Rows rows;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            char text[256] = {};
            LVITEMA item{};
            item.iSubItem = c;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            row.emplace_back(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// An image that passes the program's module-file check.
std::vector<unsigned char> GoodModule(bool pe32plus = false) {
    varbek::test::PeLayout pe_layout;
    pe_layout.pe32plus = pe32plus;
    varbek::test::SectionLayout text;
    text.data.assign(0x40, 0xC3);
    pe_layout.sections.push_back(text);
    return varbek::test::build_pe(pe_layout);
}

// The engine library the program has loaded, for the stand-in engine's own exports.
template <class Fn>
Fn FakeExport(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("varbek.dll"), name)));
}

std::string FakeEvents() {
    auto events = FakeExport<const char* (*)()>("fake_events");
    return events != nullptr ? events() : "";
}

long FakeStartCount() {
    auto count = FakeExport<long (*)()>("fake_start_count");
    return count != nullptr ? count() : -1;
}

void ReleaseFakeHold() {
    char name[64];
    wsprintfA(name, "varbek-fake-go-%lu", GetCurrentProcessId());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, name);
    SetEvent(go);
    CloseHandle(go);
}

HGLOBAL MakeDrop(const std::vector<std::string>& paths) {
    std::size_t chars = 1;
    for (const std::string& p : paths) {
        chars += p.size() + 1;
    }
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    char* out = reinterpret_cast<char*>(drop + 1);
    for (const std::string& p : paths) {
        std::memcpy(out, p.c_str(), p.size() + 1);
        out += p.size() + 1;
    }
    *out = '\0';
    GlobalUnlock(memory);
    return memory;
}

class Workbench : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommonControls();
        SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
        engines_ = std::make_unique<EngineFolder>();
        // The window remembers its files and place in the settings file; each case has its own.
        SetSettingsProgramPath(engines_->Path("VarBekEr.exe").c_str());
        dlg_ = OpenMainWindow();
        ASSERT_NE(dlg_, nullptr);
        boxes_ = std::make_unique<BoxAnswerer>(dlg_);
        good1_ = WriteBytes(engines_->Path("one.dll"), GoodModule());
        good2_ = WriteBytes(engines_->Path("two.dll"), GoodModule());
    }

    void TearDown() override {
        ReleaseFakeHold();
        if (IsWindow(dlg_)) {
            DestroyWindow(dlg_);
        }
        if (state_ != nullptr) {
            WaitForCompareWorker(*state_);
        }
        g_VarBek.Release();
        boxes_.reset();
        SetSettingsProgramPath(nullptr);
        engines_.reset();
        SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    }

    // A new window with its own state; the previous one must be gone.
    HWND OpenMainWindow() {
        state_ = std::make_unique<MainWindowState>();
        HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                         MainDialogProc, reinterpret_cast<LPARAM>(state_.get()));
        if (dialog != nullptr) {
            ShowWindow(dialog, SW_SHOW);
            DispatchPending();
        }
        return dialog;
    }

    // Sets both boxes, clicks Compare and waits until the run has ended.
    void RunCompare(const std::string& file1, const std::string& file2) {
        SetDlgItemTextA(dlg_, IDC_FILE1, file1.c_str());
        SetDlgItemTextA(dlg_, IDC_FILE2, file2.c_str());
        SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor("the run's end", [&] { return !IsCompareRunning(*state_); }));
        DispatchPending();
    }

    std::string Caption(int id) const { return ItemText(dlg_, id); }
    // The Compare button shows the run's progress ("N %") rather than its name.
    bool ShowsPercentage() const { return Caption(IDC_COMPARE).find('%') != std::string::npos; }

    HWND dlg_ = nullptr;
    std::unique_ptr<MainWindowState> state_;
    std::unique_ptr<EngineFolder> engines_;
    std::unique_ptr<BoxAnswerer> boxes_;
    std::string good1_;
    std::string good2_;
};

TEST_F(Workbench, OpensAsTheTemplateAndTheMenusDescribe) {
    EXPECT_EQ(WindowText(dlg_), "VarBekEr");
    const struct {
        int id;
        const char* caption;
    } captions[] = {{IDC_CLOSE, "Close"},           {IDC_CHOOSE_FILE1, "..."},
                    {IDC_CHOOSE_FILE2, "..."},      {IDC_COMPARE, "&Compare"},
                    {IDC_BUTTON_MATCHED, "matched"}, {IDC_BUTTON_LEVENSHTEIN, "levenshtein"},
                    {IDC_BUTTON_UNMATCHED1, "unmatched 1"}, {IDC_BUTTON_UNMATCHED2, "unmatched 2"},
                    {IDC_TEXT_COMPARE, "text compare"}, {IDC_ABOUT, "About"}};
    for (const auto& c : captions) {
        EXPECT_EQ(Caption(c.id), c.caption) << c.id;
    }
    EXPECT_EQ(IsDlgButtonChecked(dlg_, IDC_BUTTON_MATCHED), BST_CHECKED);
    for (int id : kListIds) {
        EXPECT_EQ(IsWindowVisible(GetDlgItem(dlg_, id)) != FALSE, id == IDC_LIST_MATCHED) << id;
    }

    // Columns, styles and the sorting of each list (the widths have a test of their own).
    const Rows expectedColumns = {{"RVA 1", "size", "comment", "RVA 2", "size"},
                                  {"RVA 1", "size", "LD", "comment", "RVA 2", "size"},
                                  {"RVA", "size", "comment"},
                                  {"RVA", "size", "comment"}};
    for (int i = 0; i < 4; ++i) {
        const HWND list = GetDlgItem(dlg_, kListIds[i]);
        std::vector<std::string> columns;
        for (int c = 0;; ++c) {
            char title[64] = {};
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            column.pszText = title;
            column.cchTextMax = sizeof title;
            if (!SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column))) {
                break;
            }
            EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
            columns.push_back(title);
        }
        EXPECT_EQ(columns, expectedColumns[i]) << kListIds[i];
        EXPECT_EQ(state_->lists[i].columnCount, static_cast<int>(expectedColumns[i].size()));
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(list, GWL_STYLE));
        // Owner-data lists over the program's rows, whose headers sort them.
        const DWORD required = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA;
        EXPECT_EQ(style & required, required) << kListIds[i];
        // The dialog manager draws a template's border of a child control as a sunken client edge.
        EXPECT_TRUE((style & WS_BORDER) != 0 ||
                    (GetWindowLongPtrA(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) << kListIds[i];
        EXPECT_EQ(style & (LVS_SORTASCENDING | LVS_SORTDESCENDING | LVS_NOSORTHEADER), 0u) << kListIds[i];
        EXPECT_NE(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT, 0);
    }
    for (int id : {IDC_FILE1, IDC_FILE2}) {
        EXPECT_NE(GetWindowLongPtrA(GetDlgItem(dlg_, id), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << id;
    }
    for (int id : {IDC_LISTING_LEFT, IDC_LISTING_RIGHT}) {
        const auto style = GetWindowLongPtrA(GetDlgItem(dlg_, id), GWL_STYLE);
        EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY | WS_VSCROLL), ES_MULTILINE | ES_READONLY | WS_VSCROLL) << id;
        EXPECT_EQ(ItemText(dlg_, id), "");
    }

    // Tab order: the file boxes with their choosers, Compare, the checked list button, text compare.
    std::vector<int> tabOrder;
    HWND at = GetDlgItem(dlg_, IDC_FILE1);
    for (int i = 0; i < 8; ++i) {
        tabOrder.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(dlg_, at, FALSE);
    }
    EXPECT_EQ(tabOrder, (std::vector<int>{IDC_FILE1, IDC_CHOOSE_FILE1, IDC_FILE2, IDC_CHOOSE_FILE2, IDC_COMPARE,
                                          IDC_BUTTON_MATCHED, IDC_TEXT_COMPARE, IDC_FILE1}));

    // Menu 103 and the radio mark on "&Normal"; menu 106 with its key hints.
    const auto itemOf = [](HMENU menu, int position) {
        char text[128] = {};
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &info);
        std::string flags = (info.fType & MFT_SEPARATOR) ? "-" : std::to_string(info.wID) + " " + text;
        if (info.fState & MFS_CHECKED) {
            flags += (info.fType & MFT_RADIOCHECK) ? " (radio)" : " (check)";
        }
        return flags;
    };
    const HMENU bar = GetMenu(dlg_);
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    std::vector<std::string> items;
    for (int m = 0; m < 2; ++m) {
        for (int i = 0; i < GetMenuItemCount(GetSubMenu(bar, m)); ++i) {
            items.push_back(itemOf(GetSubMenu(bar, m), i));
        }
    }
    EXPECT_EQ(items, (std::vector<std::string>{"40010 &Settings", "-", "40006 &Import .Map File ...",
                                               "40007 Export (&Remap) .Map File ...", "-", "40009 &Exit",
                                               "40001 &Show Lower Pane (check)", "-", "40003 &Normal (radio)",
                                               "40004 &Without Address", "40005 &Hex Bytes",
                                               "40014 Without Address && &Masked"}));
    const HMENU popup = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_LISTMENU));
    ASSERT_NE(popup, nullptr);
    items.clear();
    for (int i = 0; i < GetMenuItemCount(GetSubMenu(popup, 0)); ++i) {
        items.push_back(itemOf(GetSubMenu(popup, 0), i));
    }
    DestroyMenu(popup);
    EXPECT_EQ(items, (std::vector<std::string>{"40012 Copy Line\tCtrl+C", "40013 Find\tCtrl+F",
                                               "40016 Find next\tF3", "40015 Edit Comment\tDoubleClick"}));

    EXPECT_NE(SendMessageA(dlg_, WM_GETICON, ICON_BIG, 0), 0);
    const HRSRC manifest = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                           SizeofResource(nullptr, manifest));
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

// The width a list's font gives a text.
int TextWidth(HWND list, const std::string& text) {
    const HDC dc = GetDC(list);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(list, dc);
    return static_cast<int>(size.cx);
}

// The digit of `digits` that the list's font draws widest.
char WidestDigit(HWND list, const char* digits) {
    char widest = digits[0];
    for (const char* d = digits; *d != '\0'; ++d) {
        if (TextWidth(list, std::string(1, *d)) > TextWidth(list, std::string(1, widest))) {
            widest = *d;
        }
    }
    return widest;
}

int ColumnWidth(HWND list, int column) {
    return static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

// Every column but the comment holds its widest text, by the text's measure and by the control's
// own (it sizes a column to a row of those texts no wider), and the comment takes what is left,
// leaving room for a vertical scroll bar and bringing no horizontal one unless it is at its least.
// Returns the widths.
std::vector<int> ExpectColumnsFit(const ResultList& list, int listIndex) {
    const ResultListLayout& layout = *GetResultListLayout(listIndex);
    const HWND view = list.hwnd;
    const char hex = WidestDigit(view, "0123456789ABCDEF");
    const char decimal = WidestDigit(view, "0123456789");
    std::vector<int> widths;
    int sum = 0;
    for (int c = 0; c < layout.column_count; ++c) {
        widths.push_back(ColumnWidth(view, c));
        sum += widths.back();
    }
    std::vector<std::string> texts;
    for (int c = 0; c < layout.column_count; ++c) {
        texts.push_back(WidestCellText(ColumnContentOf(layout, c), hex, decimal));
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.pszText = texts[0].data();
    const auto row = static_cast<int>(SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    for (int c = 1; c < layout.column_count; ++c) {
        LVITEMA cell{};
        cell.iSubItem = c;
        cell.pszText = texts[c].data();
        SendMessageA(view, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    }
    for (int c = 0; c < layout.column_count; ++c) {
        if (c == layout.comment_column) {
            continue;
        }
        EXPECT_GE(widths[c], TextWidth(view, texts[c]) + 2 * GetSystemMetrics(SM_CXEDGE))
            << layout.name << " column " << c << " " << texts[c];
        SendMessageA(view, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), MAKELPARAM(LVSCW_AUTOSIZE, 0));
        EXPECT_GE(widths[c], ColumnWidth(view, c)) << layout.name << " column " << c << " " << texts[c];
        SendMessageA(view, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), MAKELPARAM(widths[c], 0));
    }
    SendMessageA(view, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    RECT client{};
    GetClientRect(view, &client);
    EXPECT_GE(sum, client.right - GetSystemMetrics(SM_CXVSCROLL)) << layout.name;
    // Only a comment column at its least may make the list scroll sideways.
    if (widths[layout.comment_column] > list.commentLeast) {
        EXPECT_LE(sum, client.right) << layout.name;
    }
    return widths;
}

// Addresses are read in full whatever the font: the columns follow the list's font, never cut an
// address, and the comment column takes what the others leave, also after the window grows.
TEST_F(Workbench, ColumnsHoldTheirWidestTextsInTheDefaultAndInALargerFont) {
    std::vector<int> before[kResultListCount];
    for (int i = 0; i < kResultListCount; ++i) {
        before[i] = ExpectColumnsFit(state_->lists[i], i);
        EXPECT_EQ(state_->lists[i].columnCount, static_cast<int>(before[i].size()));
    }

    // The window 120 pixels wider: the comment columns get all of it, less what a list lacked to
    // hold its columns beside a vertical scroll bar. A list lacks room when its font's digits are
    // wide for the window's size (Liberation Sans lacks 23 pixels in "matched" and "levenshtein"
    // at the window's least width): its comment column stays at its least and the list scrolls
    // sideways.
    int lacked[kResultListCount];
    for (int i = 0; i < kResultListCount; ++i) {
        int sum = 0;
        for (int width : before[i]) {
            sum += width;
        }
        const int room = static_cast<int>(Client(state_->lists[i].hwnd).right) - GetSystemMetrics(SM_CXVSCROLL);
        lacked[i] = std::max(0, sum - room);
    }
    const SIZE outer = OuterSize(dlg_);
    SetWindowPos(dlg_, nullptr, 0, 0, outer.cx + 120, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(WaitFor("the window 120 pixels wider", [&] { return OuterSize(dlg_).cx == outer.cx + 120; }))
        << OuterSize(dlg_).cx << " wide, not " << outer.cx + 120;
    DispatchPending();
    for (int i = 0; i < kResultListCount; ++i) {
        std::vector<int> wider = ExpectColumnsFit(state_->lists[i], i);
        const int comment = GetResultListLayout(i)->comment_column;
        EXPECT_EQ(wider[comment], before[i][comment] + std::max(0, 120 - lacked[i])) << i << " lacked " << lacked[i];
        wider[comment] = before[i][comment];
        EXPECT_EQ(wider, before[i]) << i;
    }

    // A font half as large again, as 150 % scaling gives: every list fits itself to it.
    const HFONT shown = reinterpret_cast<HFONT>(SendMessageA(state_->lists[0].hwnd, WM_GETFONT, 0, 0));
    LOGFONTA larger{};
    ASSERT_NE(GetObjectA(shown != nullptr ? static_cast<HGDIOBJ>(shown) : GetStockObject(DEFAULT_GUI_FONT),
                         sizeof larger, &larger),
              0);
    larger.lfHeight = larger.lfHeight * 3 / 2;
    larger.lfWidth = 0;
    const HFONT font = CreateFontIndirectA(&larger);
    ASSERT_NE(font, nullptr);
    for (int i = 0; i < kResultListCount; ++i) {
        SendMessageA(state_->lists[i].hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        FitResultListColumns(state_->lists[i]);
        const std::vector<int> scaled = ExpectColumnsFit(state_->lists[i], i);
        EXPECT_GE(scaled[0] * 10, before[i][0] * 13) << "the address column grew with the font: " << i;
        SendMessageA(state_->lists[i].hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(shown), TRUE);
    }
    DeleteObject(font);
}

// Every message of the compare run and the engine client, each reached the way a user reaches it.
TEST_F(Workbench, ShowsEachDocumentedMessageWhereItsRunStops) {
    const std::string text = WriteBytes(engines_->Path("notes.txt"),
                                        std::vector<unsigned char>(2000, static_cast<unsigned char>('a')));
    std::vector<unsigned char> small = GoodModule();
    small.resize(512);
    const std::string tiny = WriteBytes(engines_->Path("tiny.dll"), small);
    const std::string wide = WriteBytes(engines_->Path("wide.dll"), GoodModule(true));
    const std::string mixed12 = good1_ + " is a 32-bit and " + wide + " a 64-bit module";
    const std::string mixed21 = wide + " is a 64-bit and " + good1_ + " a 32-bit module";
    const std::string fake = FAKE_ENGINE_DLL;
    const struct Case {
        const char* name;
        std::string engine;
        const char* fakeMode;
        std::string file1;
        std::string file2;
        const char* caption;
        const char* message;
        int boxes;     // message boxes expected (every list's walk may fail on its own)
        int focus;     // the control that must hold the focus afterwards, or 0
        bool compared; // the engine was asked to compare
    } cases[] = {
        {"no engine", "", "", good1_, good2_, "VarBekEr", "Can not initialize varbek.dll", 1, 0, false},
        {"an export missing", FAKE_ENGINE_NO_DISASM_DLL, "", good1_, good2_, "VarBekEr",
         "Can not initialize varbek.dll", 1, 0, false},
        {"first box empty", fake, "", "", good2_, "VarBekEr", "Specify first file", 1, IDC_FILE1, false},
        {"second box empty", fake, "", good1_, "", "VarBekEr", "Specify second file", 1, IDC_FILE2, false},
        {"first a text file", fake, "", text, good2_, "VarBekEr", "First file is probably not valid PE module", 1,
         0, false},
        {"first 512 bytes", fake, "", tiny, good2_, "VarBekEr", "First file is probably not valid PE module", 1, 0,
         false},
        {"first missing", fake, "", engines_->Path("absent.dll"), good2_, "VarBekEr",
         "First file is probably not valid PE module", 1, 0, false},
        {"second a text file", fake, "", good1_, text, "VarBekEr", "Second file is probably not valid PE module", 1,
         0, false},
        {"a 32-bit and a 64-bit module", fake, "", good1_, wide, "VarBekEr", mixed12.c_str(), 1, 0, false},
        {"a 64-bit and a 32-bit module", fake, "", wide, good1_, "VarBekEr", mixed21.c_str(), 1, 0, false},
        {"engine cannot open", fake, "fail_init", good1_, good2_, "Varbek", "Function varbek_compare_init() fails",
         1, 0, true},
        {"fault opening", fake, "fault_init", good1_, good2_, "Varbek", "Exception in Compare() function", 1, 0,
         true},
        {"fault in analysis", fake, "fault_start", good1_, good2_, "Varbek", "Exception in Compare() function", 1,
         0, true},
        {"fault in a lookup", fake, "fault_get", good1_, good2_, "Varbek", "Exception in GetFunction() function",
         4, 0, true},
        {"fault finding partners", fake, "fault_matched", good1_, good2_, "Varbek",
         "Exception in GetMatchedFunction() function", 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_VarBek.Release();
        engines_->Install(c.engine);
        SetEnvironmentVariableA("VARBEK_FAKE", c.fakeMode);
        boxes_->Clear();
        SetFocus(GetDlgItem(dlg_, IDC_COMPARE));
        RunCompare(c.file1, c.file2);
        // The worker's boxes are answered before it ends.
        const std::vector<SeenBox> seen = boxes_->Seen();
        ASSERT_EQ(static_cast<int>(seen.size()), c.boxes);
        for (const SeenBox& box : seen) {
            EXPECT_EQ(box.caption, c.caption);
            EXPECT_EQ(box.text, c.message);
        }
        EXPECT_EQ(Caption(IDC_COMPARE), "Compare");
        if (c.focus != 0) {
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg_, c.focus));
        }
        EXPECT_EQ(FakeEvents().find("init") != std::string::npos, c.compared) << FakeEvents();
    }

    // While a message box of the worker waits, the button reads "0 %".
    g_VarBek.Release();
    engines_->Install(fake);
    SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    boxes_->Clear();
    boxes_->HoldAnswers(true);
    SetDlgItemTextA(dlg_, IDC_FILE1, "");
    SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor("the worker's message", [&] { return !boxes_->Seen().empty(); }));
    EXPECT_TRUE(WaitFor("a percentage on the button", [&] { return ShowsPercentage(); }));
    EXPECT_EQ(Caption(IDC_COMPARE), "0 %");
    boxes_->HoldAnswers(false);
    ASSERT_TRUE(WaitFor("the run's end", [&] { return !IsCompareRunning(*state_); }));
    EXPECT_EQ(Caption(IDC_COMPARE), "Compare");

    // A fault inside the analysis leaves the library usable: the next run fills the lists.
    SetEnvironmentVariableA("VARBEK_FAKE", "fault_start");
    boxes_->Clear();
    RunCompare(good1_, good2_);
    EXPECT_EQ(boxes_->Seen().size(), 1u);
    EXPECT_EQ(g_VarBek.Context(), nullptr);
    EXPECT_EQ(g_VarBek.GetFunction(0, kMatched, 0), nullptr);
    EXPECT_EQ(g_VarBek.GetProgress(), 0u);
    SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    boxes_->Clear();
    RunCompare(good1_, good2_);
    EXPECT_TRUE(boxes_->Seen().empty());
    EXPECT_EQ(Caption(IDC_BUTTON_MATCHED), "matched (2)");

    // A module selector above 1 never reaches the engine, so even a faulting lookup shows nothing.
    SetEnvironmentVariableA("VARBEK_FAKE", "fault_get");
    boxes_->Clear();
    EXPECT_EQ(g_VarBek.GetFunction(0, kUnmatched, 2), nullptr);
    EXPECT_EQ(g_VarBek.GetFunction(0, kUnmatched, 0xFFFFFFFFu), nullptr);
    // A message box of this thread would have been answered before the call returned.
    EXPECT_TRUE(boxes_->Seen().empty());
    SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    const FunctionRecord* unmatched = g_VarBek.GetFunction(0, kUnmatched, 1);
    ASSERT_NE(unmatched, nullptr);
    EXPECT_EQ(g_VarBek.GetMatchedFunction(unmatched), nullptr);

    // A path the client is not given is refused before the engine sees it; the context stays.
    CompareContext* context = g_VarBek.Context();
    boxes_->Clear();
    EXPECT_FALSE(g_VarBek.Compare(nullptr, good2_.c_str(), false));
    ASSERT_EQ(boxes_->Seen().size(), 1u);
    EXPECT_EQ(boxes_->Seen()[0].caption, "Varbek");
    EXPECT_EQ(boxes_->Seen()[0].text, "Invalid files");
    EXPECT_EQ(g_VarBek.Context(), context);

    // A fault in a listing reaches the user as its own message and gives no listing.
    FunctionRecord* record = g_VarBek.GetFunction(0, kMatched, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(g_VarBek.Disam(record), 0);
    EXPECT_STREQ(g_ListingBuffer, "00001300: ret\r\n");
    SetEnvironmentVariableA("VARBEK_FAKE", "fault_disasm");
    boxes_->Clear();
    EXPECT_EQ(g_VarBek.Disam(record), 0);
    ASSERT_EQ(boxes_->Seen().size(), 1u);
    EXPECT_EQ(boxes_->Seen()[0].caption, "Varbek");
    EXPECT_EQ(boxes_->Seen()[0].text, "Exception in Disam() function");

    // A library that lacks an export is let go at once, so it can be replaced while the program
    // runs and the next Compare loads the new one.
    SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    g_VarBek.Release();
    engines_->Install(FAKE_ENGINE_NO_DISASM_DLL);
    boxes_->Clear();
    RunCompare(good1_, good2_);
    ASSERT_EQ(boxes_->Seen().size(), 1u);
    EXPECT_EQ(boxes_->Seen()[0].text, "Can not initialize varbek.dll");
    EXPECT_EQ(GetModuleHandleA("varbek.dll"), nullptr);
    engines_->Install(FAKE_ENGINE_DLL);
    boxes_->Clear();
    RunCompare(good1_, good2_);
    EXPECT_TRUE(boxes_->Seen().empty());
    EXPECT_EQ(Caption(IDC_BUTTON_UNMATCHED2), "unmatched 2 (3)");
}

TEST_F(Workbench, FillsTheFourListsFromTheEngineAndARerunReplacesThem) {
    engines_->Install(FAKE_ENGINE_DLL);
    RunCompare(good1_, good2_);
    EXPECT_TRUE(boxes_->Seen().empty());

    // "matched" keeps the engine's order; the other three sort themselves by their first column.
    const Rows expected[4] = {
        {{"0x00001300", "0x30", "", "0x00002300", "0x30"}, {"0x00001000", "0x10", "", "0x00002000", "0x10"}},
        {{"0x00001100", "0x2A", "7", "", "0x00002100", "0x2C"}},
        {{"0x00001200", "0x8", ""}, {"0x00001400", "0x11", ""}},
        {{"0x00003100", "0x7", ""}, {"0x00003200", "0x6", ""}, {"0x00003300", "0x5", ""}},
    };
    const char* captions[4] = {"matched (2)", "levenshtein (1)", "unmatched 1 (2)", "unmatched 2 (3)"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(captions[i]);
        EXPECT_EQ(ReadRows(dlg_, kListIds[i]), expected[i]);
        EXPECT_EQ(Caption(kButtonIds[i]), captions[i]);
        ASSERT_EQ(state_->lists[i].Count(), static_cast<int>(expected[i].size()));
        // Each row's item data is the record its first column was made from.
        for (int row = 0; row < state_->lists[i].Count(); ++row) {
            const FunctionRecord* record = state_->lists[i].GetRecord(row);
            ASSERT_NE(record, nullptr);
            char rva[kCellTextSize];
            FormatRvaText(record->rva, rva);
            EXPECT_EQ(expected[i][row][0], rva);
            EXPECT_EQ(record->kind, GetResultListLayout(i)->kind);
        }
        EXPECT_FALSE(state_->lists[i].SetSubItemText(state_->lists[i].Count(), 1, "x"));
    }
    EXPECT_EQ(Caption(IDC_COMPARE), "Compare");
    for (int id : kListIds) {
        EXPECT_EQ(IsWindowVisible(GetDlgItem(dlg_, id)) != FALSE, id == IDC_LIST_MATCHED) << id;
    }
    EXPECT_EQ(ItemText(dlg_, IDC_LISTING_LEFT), "");
    EXPECT_EQ(ItemText(dlg_, IDC_LISTING_RIGHT), "");
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg_, IDC_LIST_MATCHED), LVM_GETSELECTEDCOUNT, 0, 0), 0);
    int listId = -1;
    EXPECT_EQ(GetCurrentItem(*state_, &listId), -1);  // rows, but none focused
    EXPECT_EQ(listId, IDC_LIST_MATCHED);
    EXPECT_EQ(FakeEvents(), "init start started");
    // The analysis ran on the worker, one step below normal priority, with the engine's error mode.
    auto priority = FakeExport<int (*)()>("fake_start_priority");
    ASSERT_NE(priority, nullptr);
    EXPECT_EQ(priority(), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOALIGNMENTFAULTEXCEPT));

    // A comment, a focused row and listing texts from the first run are all gone after the second,
    // and the previous context was closed before the new one was opened.
    EXPECT_TRUE(state_->lists[0].SetSubItemText(0, kMatchedCommentColumn, "my comment"));
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(GetDlgItem(dlg_, IDC_LIST_MATCHED), LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(GetCurrentItem(*state_, &listId), 1);
    SetDlgItemTextA(dlg_, IDC_LISTING_LEFT, "old listing");
    RunCompare(good1_, good2_);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ReadRows(dlg_, kListIds[i]), expected[i]);
        EXPECT_EQ(Caption(kButtonIds[i]), captions[i]);
    }
    EXPECT_EQ(ItemText(dlg_, IDC_LISTING_LEFT), "");
    EXPECT_EQ(GetCurrentItem(*state_, &listId), -1);
    EXPECT_EQ(FakeEvents(), "init start started close init start started");
}

// The engine's word that its similarity pass stopped at its work budget is shown once the lists are
// filled; a run that went to its end shows nothing.
TEST_F(Workbench, ASimilarityPassStoppedByItsBudgetIsShownAfterTheListsAreFilled) {
    engines_->Install(FAKE_ENGINE_DLL);
    SetEnvironmentVariableA("VARBEK_FAKE", "budget_stop");
    boxes_->HoldAnswers(true);
    SetDlgItemTextA(dlg_, IDC_FILE1, good1_.c_str());
    SetDlgItemTextA(dlg_, IDC_FILE2, good2_.c_str());
    SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor("the message", [&] { return !boxes_->Seen().empty(); }));
    // While the message waits, every list is already there.
    EXPECT_EQ(Caption(IDC_BUTTON_MATCHED), "matched (2)");
    EXPECT_EQ(Caption(IDC_BUTTON_UNMATCHED2), "unmatched 2 (3)");
    EXPECT_EQ(state_->lists[kListUnmatched1].Count(), 2);
    boxes_->HoldAnswers(false);
    ASSERT_TRUE(WaitFor("the run's end", [&] { return !IsCompareRunning(*state_); }));
    const std::vector<SeenBox> seen = boxes_->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "VarBekEr");
    EXPECT_EQ(seen[0].text, "The similarity pass stopped at its work budget: 15988 functions of module 1 were not "
                            "searched; they are listed in \"unmatched 1\".");
    EXPECT_EQ(Caption(IDC_COMPARE), "Compare");

    SetEnvironmentVariableA("VARBEK_FAKE", nullptr);
    boxes_->Clear();
    RunCompare(good1_, good2_);
    EXPECT_TRUE(boxes_->Seen().empty());
}

// A compare that fails after the previous context was closed must leave no row pointing into it.
TEST_F(Workbench, AFailedCompareLeavesNoRowOfTheReleasedContext) {
    engines_->Install(FAKE_ENGINE_DLL);
    RunCompare(good1_, good2_);
    ASSERT_EQ(state_->lists[0].Count(), 2);
    SetEnvironmentVariableA("VARBEK_FAKE", "fail_init");
    RunCompare(good1_, good2_);
    EXPECT_EQ(boxes_->Seen().size(), 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(SendMessageA(GetDlgItem(dlg_, kListIds[i]), LVM_GETITEMCOUNT, 0, 0), 0) << kListIds[i];
        EXPECT_EQ(state_->lists[i].Count(), 0);
        EXPECT_EQ(Caption(kButtonIds[i]), GetResultListLayout(i)->name);
    }
    EXPECT_EQ(g_VarBek.Context(), nullptr);
}

// A run refused by a check shows no old result under the new names: the lists and their counts
// are emptied, the boxes keep what was typed, and map export finds nothing to export.
TEST_F(Workbench, ARefusedCompareEmptiesTheListsAndKeepsTheNewPaths) {
    engines_->Install(FAKE_ENGINE_DLL);
    const std::string text = "MZ and no more";
    const std::string notPe = WriteBytes(engines_->Path("not_pe.dll"), std::vector<std::uint8_t>(text.begin(), text.end()));
    const struct {
        const char* name;
        std::string file1;
        std::string file2;
    } cases[] = {
        {"no first file", "", good2_},
        {"first file not a module", notPe, good2_},
        {"second file not a module", good1_, notPe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunCompare(good1_, good2_);
        ASSERT_EQ(Caption(IDC_BUTTON_MATCHED), "matched (2)");
        boxes_->Clear();
        RunCompare(c.file1, c.file2);
        EXPECT_EQ(boxes_->Seen().size(), 1u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(SendMessageA(GetDlgItem(dlg_, kListIds[i]), LVM_GETITEMCOUNT, 0, 0), 0) << kListIds[i];
            EXPECT_EQ(state_->lists[i].Count(), 0);
            EXPECT_EQ(Caption(kButtonIds[i]), GetResultListLayout(i)->name);
        }
        EXPECT_EQ(ItemText(dlg_, IDC_FILE1), c.file1);
        EXPECT_EQ(ItemText(dlg_, IDC_FILE2), c.file2);
    }
}

TEST_F(Workbench, ProgressShowsOnTheButtonAndASecondClickStartsNoSecondRun) {
    engines_->Install(FAKE_ENGINE_DLL);
    SetEnvironmentVariableA("VARBEK_FAKE", "hold");
    SetDlgItemTextA(dlg_, IDC_FILE1, good1_.c_str());
    SetDlgItemTextA(dlg_, IDC_FILE2, good2_.c_str());
    const HWND compare = GetDlgItem(dlg_, IDC_COMPARE);
    SendMessageA(compare, BM_CLICK, 0, 0);
    const HANDLE worker = state_->compare.worker;
    ASSERT_NE(worker, nullptr);
    SendMessageA(compare, BM_CLICK, 0, 0);
    // The engine's word of 37 is its exact pass, past discovery's share of the one scale.
    const std::string shown = std::to_string(kProgressShares.discovery + kProgressShares.exact * 37 / 100) + " %";
    ASSERT_TRUE(WaitFor("the exact pass's share on the button", [&] { return Caption(IDC_COMPARE) == shown; }))
        << Caption(IDC_COMPARE);
    SendMessageA(dlg_, WM_COMMAND, IDC_COMPARE, 0);
    DispatchPending();
    EXPECT_TRUE(IsCompareRunning(*state_));
    EXPECT_EQ(state_->compare.worker, worker) << "a second worker was started";
    EXPECT_EQ(FakeStartCount(), 1);
    EXPECT_EQ(g_VarBek.GetProgress(), 37u);
    // The window stays usable during the run.
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_LEVENSHTEIN), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg_, IDC_LIST_LEVENSHTEIN)));
    ReleaseFakeHold();
    ASSERT_TRUE(WaitFor("the Compare caption", [&] { return Caption(IDC_COMPARE) == "Compare"; }));
    EXPECT_FALSE(IsCompareRunning(*state_));
    EXPECT_EQ(FakeStartCount(), 1);
    EXPECT_EQ(g_VarBek.GetProgress(), 0u);
    EXPECT_EQ(Caption(IDC_BUTTON_UNMATCHED2), "unmatched 2 (3)");
    EXPECT_TRUE(boxes_->Seen().empty());
}

TEST_F(Workbench, AProgressWordThatCannotBeReadShowsZeroAndNoMessage) {
    engines_->Install(FAKE_ENGINE_DLL);
    SetEnvironmentVariableA("VARBEK_FAKE", "hold bad_progress");
    SetDlgItemTextA(dlg_, IDC_FILE1, good1_.c_str());
    SetDlgItemTextA(dlg_, IDC_FILE2, good2_.c_str());
    SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor("the analysis", [&] { return FakeStartCount() == 1; }));
    ASSERT_TRUE(WaitFor("a percentage on the button", [&] { return ShowsPercentage(); }));
    // A word read as 0 is discovery, which the program estimates within its share.
    EXPECT_LT(std::atoi(Caption(IDC_COMPARE).c_str()), static_cast<int>(kProgressShares.discovery));
    EXPECT_EQ(g_VarBek.GetProgress(), 0u);
    EXPECT_TRUE(boxes_->Seen().empty());
    ReleaseFakeHold();
    ASSERT_TRUE(WaitFor("the run's end", [&] { return !IsCompareRunning(*state_); }));
    EXPECT_EQ(Caption(IDC_BUTTON_MATCHED), "matched (2)");
}

bool g_heldUntilTheWait = false;

void CALLBACK ReleaseTheHoldFromTheWait(HWND, UINT, UINT_PTR, DWORD) {
    g_heldUntilTheWait = false;
    ReleaseFakeHold();
}

// Closing ends the window at once; the engine is released only after the worker has left it.
TEST_F(Workbench, ClosingDuringARunReleasesTheEngineOnlyAfterTheWorkerLeftIt) {
    engines_->Install(FAKE_ENGINE_DLL);
    RunCompare(good1_, good2_);  // a context to release at the end
    SetEnvironmentVariableA("VARBEK_FAKE", "hold");
    SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor("the second analysis", [&] { return FakeStartCount() == 2; }));
    SendMessageA(dlg_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(dlg_));
    DestroyWindow(dlg_);
    // The hold ends from inside the wait, when it first dispatches this thread's messages: so the
    // wait has begun while the worker was still in the engine.
    g_heldUntilTheWait = true;
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, ReleaseTheHoldFromTheWait);
    WaitForCompareWorker(*state_);
    KillTimer(nullptr, timer);
    EXPECT_FALSE(g_heldUntilTheWait) << "the wait ended without dispatching a message";
    const std::string before = FakeEvents();
    const HMODULE engine = GetModuleHandleA("varbek.dll");
    g_VarBek.Release();
    EXPECT_EQ(before, "init start started close init start started");
    EXPECT_EQ(GetModuleHandleA("varbek.dll"), nullptr) << engine;
}

TEST_F(Workbench, ListButtonsLowerPaneMenuAndEscape) {
    const auto visibleList = [&] {
        int shown = 0;
        for (int id : kListIds) {
            if (IsWindowVisible(GetDlgItem(dlg_, id))) {
                shown = shown == 0 ? id : -1;
            }
        }
        return shown;
    };
    const auto shown = [&](int id) { return IsWindowVisible(GetDlgItem(dlg_, id)) != FALSE; };
    const struct {
        int button;
        int list;
        bool textCompare;
    } switches[] = {{IDC_BUTTON_UNMATCHED1, IDC_LIST_UNMATCHED1, false},
                    {IDC_BUTTON_LEVENSHTEIN, IDC_LIST_LEVENSHTEIN, true},
                    {IDC_BUTTON_UNMATCHED2, IDC_LIST_UNMATCHED2, false},
                    {IDC_BUTTON_MATCHED, IDC_LIST_MATCHED, true}};
    for (const auto& s : switches) {
        SetDlgItemTextA(dlg_, IDC_LISTING_LEFT, "stale");
        SendMessageA(GetDlgItem(dlg_, s.button), BM_CLICK, 0, 0);
        EXPECT_EQ(visibleList(), s.list);
        EXPECT_EQ(state_->currentListButton, s.button);
        EXPECT_EQ(shown(IDC_TEXT_COMPARE), s.textCompare) << s.button;
        EXPECT_EQ(shown(IDC_LISTING_RIGHT), s.textCompare) << s.button;
        EXPECT_TRUE(shown(IDC_LISTING_LEFT));
        EXPECT_EQ(ItemText(dlg_, IDC_LISTING_LEFT), "") << "no focused item: the boxes are emptied";
    }
    // The already shown list is not shown again (boxes untouched) but the window is laid out again.
    SetDlgItemTextA(dlg_, IDC_LISTING_LEFT, "kept");
    SetWindowPos(GetDlgItem(dlg_, IDC_LIST_MATCHED), nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_MATCHED), BM_CLICK, 0, 0);
    EXPECT_EQ(ItemText(dlg_, IDC_LISTING_LEFT), "kept");
    EXPECT_EQ(ChildRect(dlg_, IDC_LIST_MATCHED).right - ChildRect(dlg_, IDC_LIST_MATCHED).left,
              Client(dlg_).right - 6);

    // The lower pane off: splitter, boxes and text compare hidden, the lists reach down to the bottom.
    const HMENU pane = GetSubMenu(GetMenu(dlg_), 1);
    SendMessageA(dlg_, WM_COMMAND, IDM_SHOW_LOWER_PANE, 0);
    EXPECT_FALSE(state_->lowerPaneShown);
    EXPECT_EQ(GetMenuState(pane, IDM_SHOW_LOWER_PANE, MF_BYCOMMAND) & MF_CHECKED, 0u);
    for (int id : {IDC_SPLITTER, IDC_LISTING_LEFT, IDC_LISTING_RIGHT, IDC_TEXT_COMPARE}) {
        EXPECT_FALSE(shown(id)) << id;
    }
    EXPECT_EQ(ChildRect(dlg_, IDC_LIST_MATCHED).bottom, Client(dlg_).bottom - 3);
    // The mode changes while the pane is off, and the radio mark moves.
    SendMessageA(dlg_, WM_COMMAND, IDM_MODE_HEX_BYTES, 0);
    EXPECT_EQ(state_->listingMode, ListingMode::HexBytes);
    EXPECT_FALSE(shown(IDC_LISTING_LEFT));
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_LEVENSHTEIN), BM_CLICK, 0, 0);
    EXPECT_FALSE(shown(IDC_TEXT_COMPARE));
    SendMessageA(dlg_, WM_COMMAND, IDM_SHOW_LOWER_PANE, 0);
    for (int id : {IDC_SPLITTER, IDC_LISTING_LEFT, IDC_LISTING_RIGHT, IDC_TEXT_COMPARE}) {
        EXPECT_TRUE(shown(id)) << id;
    }
    const struct {
        int command;
        ListingMode mode;
    } modes[] = {{IDM_MODE_WITHOUT_ADDRESS, ListingMode::WithoutAddress},
                 {IDM_MODE_WITHOUT_ADDRESS_MASKED, ListingMode::WithoutAddressMasked},
                 {IDM_MODE_HEX_BYTES, ListingMode::HexBytes},
                 {IDM_MODE_NORMAL, ListingMode::Normal}};
    for (const auto& m : modes) {
        SendMessageA(dlg_, WM_COMMAND, static_cast<WPARAM>(m.command), 0);
        EXPECT_EQ(state_->listingMode, m.mode);
        for (int id : {IDM_MODE_NORMAL, IDM_MODE_WITHOUT_ADDRESS, IDM_MODE_HEX_BYTES,
                       IDM_MODE_WITHOUT_ADDRESS_MASKED}) {
            EXPECT_EQ((GetMenuState(pane, static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED) != 0, id == m.command);
        }
    }

    // Escape and Enter do not close the window.
    for (WPARAM key : {static_cast<WPARAM>(VK_ESCAPE), static_cast<WPARAM>(VK_RETURN)}) {
        SetFocus(GetDlgItem(dlg_, IDC_FILE1));
        MSG msg{GetFocus(), WM_KEYDOWN, key, 0, 0, {}};
        IsDialogMessageA(dlg_, &msg);
        DispatchPending();
        EXPECT_TRUE(IsWindowVisible(dlg_)) << key;
    }
    SendMessageA(dlg_, WM_COMMAND, IDCANCEL, 0);
    SendMessageA(dlg_, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(IsWindowVisible(dlg_));

    // "Close", "&Exit" and the close message each end the window.
    DestroyWindow(dlg_);
    const struct {
        UINT message;
        WPARAM wParam;
    } closers[] = {{WM_COMMAND, IDC_CLOSE}, {WM_COMMAND, IDM_EXIT}, {WM_CLOSE, 0}, {WM_SYSCOMMAND, SC_CLOSE}};
    for (const auto& closer : closers) {
        dlg_ = OpenMainWindow();
        SendMessageA(dlg_, closer.message, closer.wParam, 0);
        DispatchPending();
        EXPECT_FALSE(IsWindowVisible(dlg_)) << closer.message << " " << closer.wParam;
        DestroyWindow(dlg_);
    }
}

// The context menu picks its first item with the keys the menu loop reads; a double click edits.
TEST_F(Workbench, ContextMenuOfTheListsSendsItsCommandsToTheWindow) {
    static std::vector<int> commands;
    static WNDPROC previous = nullptr;
    commands.clear();
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        dlg_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_COMMAND) {
                commands.push_back(LOWORD(wp));
            }
            return CallWindowProcA(previous, w, m, wp, lp);
        })));
    for (int id : {IDC_LIST_MATCHED, IDC_LIST_UNMATCHED2}) {
        commands.clear();
        PostMessageA(dlg_, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(dlg_, WM_KEYDOWN, VK_RETURN, 0);
        guitest::SendListItemNotice(dlg_, id, NM_RCLICK, -1);  // an empty area of the list
        DispatchPending();
        EXPECT_EQ(commands, std::vector<int>{IDM_COPY_LINE}) << id;
    }
    // Notifications of other controls are not the lists'.
    commands.clear();
    PostMessageA(dlg_, WM_KEYDOWN, VK_ESCAPE, 0);
    NMHDR other{GetDlgItem(dlg_, IDC_FILE1), IDC_FILE1, static_cast<UINT>(NM_RCLICK)};
    SendMessageA(dlg_, WM_NOTIFY, IDC_FILE1, reinterpret_cast<LPARAM>(&other));
    DispatchPending();
    EXPECT_TRUE(commands.empty());
    SetWindowLongPtrA(dlg_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

// The "..." choosers open the system's file dialog on the module filter and fill their box.
TEST_F(Workbench, ChoosersFillTheirBoxFromTheFileDialog) {
    const struct {
        int chooser;
        int box;
    } choosers[] = {{IDC_CHOOSE_FILE1, IDC_FILE1}, {IDC_CHOOSE_FILE2, IDC_FILE2}};
    for (const auto& c : choosers) {
        SetDlgItemTextA(dlg_, c.box, "before");
        boxes_->Clear();
        boxes_->AnswerFilesWith("");
        SendMessageA(GetDlgItem(dlg_, c.chooser), BM_CLICK, 0, 0);
        EXPECT_EQ(ItemText(dlg_, c.box), "before") << "a cancelled dialog changes nothing";
        ASSERT_EQ(boxes_->Seen().size(), 1u);
        EXPECT_TRUE(boxes_->Seen()[0].fileDialog);
        EXPECT_EQ(boxes_->Seen()[0].text, "Modules (*.exe;*.dll;*.sys;*.ocx;*.cpl;*.drv;*.node;*.pyd)");

        const std::string picked = c.box == IDC_FILE1 ? good1_ : good2_;
        boxes_->AnswerFilesWith(picked);
        EXPECT_TRUE(ChooseModuleFile(dlg_, c.box));
        EXPECT_EQ(_stricmp(ItemText(dlg_, c.box).c_str(), picked.c_str()), 0) << ItemText(dlg_, c.box);
    }
    // A file that does not exist is not accepted: the dialog stays until it is cancelled.
    boxes_->Clear();
    boxes_->AnswerFilesWith(engines_->Path("absent.dll"));
    // Once the dialog has said that the file does not exist and is answered again, it is cancelled.
    const HANDLE canceller = CreateThread(
        nullptr, 0,
        [](LPVOID param) -> DWORD {
            auto* answerer = static_cast<BoxAnswerer*>(param);
            const ::testing::AssertionResult refused = WaitFor("the file dialog's refusal", [answerer] {
                const std::vector<SeenBox> seen = answerer->Seen();
                return std::any_of(seen.begin(), seen.end(), [](const SeenBox& box) { return !box.fileDialog; });
            });
            if (!refused) {
                ADD_FAILURE() << refused.message();
            }
            answerer->AnswerFilesWith("");
            return 0;
        },
        boxes_.get(), 0, nullptr);
    SetDlgItemTextA(dlg_, IDC_FILE1, "before");
    EXPECT_FALSE(ChooseModuleFile(dlg_, IDC_FILE1));
    EXPECT_EQ(ItemText(dlg_, IDC_FILE1), "before");
    WaitForSingleObject(canceller, INFINITE);
    CloseHandle(canceller);
}

std::string ClipboardText(HWND owner) {
    std::string text;
    if (OpenClipboard(owner)) {
        if (HANDLE data = GetClipboardData(CF_TEXT)) {
            text = static_cast<const char*>(GlobalLock(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    return text;
}

void EmptyTheClipboard(HWND owner) {
    if (OpenClipboard(owner)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

void SetCtrlKey(bool down) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

// Ctrl+C and Ctrl+F pressed in a list, and a double click on it, reach their commands; other keys,
// or the letters without Ctrl, do nothing.
TEST_F(Workbench, KeysAndDoubleClickInTheListsReachTheirCommands) {
    engines_->Install(FAKE_ENGINE_DLL);
    RunCompare(good1_, good2_);
    const HWND list = GetDlgItem(dlg_, IDC_LIST_MATCHED);
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    // A dialog the key opens is modal: it has been shown and answered when the press returns.
    const auto press = [&](WORD key) {
        guitest::SendListKeyDown(dlg_, IDC_LIST_MATCHED, key);
        DispatchPending();
    };
    const struct {
        bool ctrl;
        WORD key;
        bool copies;
        bool dialog;
    } keys[] = {{true, 'C', true, false}, {false, 'C', false, false}, {true, 'X', false, false},
                {true, 'F', false, true}, {false, 'F', false, false}};
    for (const auto& k : keys) {
        EmptyTheClipboard(dlg_);
        boxes_->Clear();
        SetCtrlKey(k.ctrl);
        press(k.key);
        SetCtrlKey(false);
        const std::string copied = ClipboardText(dlg_);
        EXPECT_EQ(copied.rfind("0x00001300\t0x30", 0) == 0, k.copies) << k.ctrl << " " << k.key << " " << copied;
        EXPECT_EQ(!boxes_->Seen().empty(), k.dialog) << k.ctrl << " " << k.key;
    }
    boxes_->Clear();
    guitest::SendListItemNotice(dlg_, IDC_LIST_MATCHED, NM_DBLCLK, 0);
    DispatchPending();
    EXPECT_FALSE(boxes_->Seen().empty()) << "the comment editor did not open";
}


// The header arrow of each column of a list: 1 ascending, -1 descending, 0 none.
std::vector<int> HeaderArrows(HWND list) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    std::vector<int> arrows;
    const auto count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    for (int c = 0; c < count; ++c) {
        HDITEMA item{};
        item.mask = HDI_FORMAT;
        SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
        arrows.push_back((item.fmt & HDF_SORTUP) != 0 ? 1 : (item.fmt & HDF_SORTDOWN) != 0 ? -1 : 0);
    }
    return arrows;
}

// A click on a column's header, as the mouse gives it to the header control.
void ClickHeader(HWND list, int column) {
    const HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    RECT r{};
    SendMessageA(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(header, WM_LBUTTONUP, 0, at);
    DispatchPending();
}

std::vector<std::string> Column(const Rows& rows, std::size_t column) {
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(column < row.size() ? row[column] : "");
    }
    return texts;
}

// A header click sorts its list by that column, numbers as numbers; a second click reverses and the
// arrow shows which way. Copy line and find follow the order shown; a new run starts in the
// default order.
TEST_F(Workbench, AHeaderClickSortsItsListAndASecondClickReverses) {
    engines_->Install(FAKE_ENGINE_DLL);
    RunCompare(good1_, good2_);
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_UNMATCHED2), BM_CLICK, 0, 0);
    const HWND list = GetDlgItem(dlg_, IDC_LIST_UNMATCHED2);
    ASSERT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 1), (std::vector<std::string>{"0x7", "0x6", "0x5"}));
    EXPECT_EQ(HeaderArrows(list), (std::vector<int>{0, 0, 0}));

    ClickHeader(list, 1);
    EXPECT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 1), (std::vector<std::string>{"0x5", "0x6", "0x7"}));
    EXPECT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 0),
              (std::vector<std::string>{"0x00003300", "0x00003200", "0x00003100"}));
    EXPECT_EQ(HeaderArrows(list), (std::vector<int>{0, 1, 0}));
    ClickHeader(list, 1);
    EXPECT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 1), (std::vector<std::string>{"0x7", "0x6", "0x5"}));
    EXPECT_EQ(HeaderArrows(list), (std::vector<int>{0, -1, 0}));
    ClickHeader(list, 0);
    EXPECT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 0),
              (std::vector<std::string>{"0x00003100", "0x00003200", "0x00003300"}));
    EXPECT_EQ(HeaderArrows(list), (std::vector<int>{1, 0, 0}));

    // Sorted by size, the top row is the smallest: copy line copies it, find goes down the shown order.
    ClickHeader(list, 1);
    LVITEMA state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    EmptyTheClipboard(dlg_);
    SendMessageA(dlg_, WM_COMMAND, IDM_COPY_LINE, 0);
    EXPECT_EQ(ClipboardText(dlg_).rfind("0x00003300\t0x5", 0), 0u) << ClipboardText(dlg_);
    lstrcpyA(state_->find.text, "0x000032");
    SendMessageA(dlg_, WM_COMMAND, IDM_FIND_NEXT, 0);
    DispatchPending();
    EXPECT_EQ(GetCurrentItem(*state_, nullptr), 1);
    // Sorting again keeps the focused row focused wherever it goes.
    ClickHeader(list, 1);
    EXPECT_EQ(GetCurrentItem(*state_, nullptr), 1);
    ClickHeader(list, 0);
    EXPECT_EQ(GetCurrentItem(*state_, nullptr), 1);
    char rva[16] = {};
    state_->lists[kListUnmatched2].GetCellText(1, 0, rva, sizeof rva);
    EXPECT_STREQ(rva, "0x00003200");

    ClickHeader(list, 1);
    RunCompare(good1_, good2_);
    EXPECT_EQ(Column(ReadRows(dlg_, IDC_LIST_UNMATCHED2), 1), (std::vector<std::string>{"0x7", "0x6", "0x5"}));
    EXPECT_EQ(HeaderArrows(list), (std::vector<int>{0, 0, 0}));
}

class LayoutTest : public Workbench {
protected:
    RECT Splitter() const { return ChildRect(dlg_, IDC_SPLITTER); }
    int ListsTop() const { return ChildRect(dlg_, IDC_LIST_MATCHED).top; }

    void Resize(int width, int height) {
        SetWindowPos(dlg_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        DispatchPending();
    }

    // Sends a mouse message to the splitter for a pointer at screen row `screenY`.
    void Mouse(UINT message, WPARAM keys, int screenY) {
        const HWND splitter = GetDlgItem(dlg_, IDC_SPLITTER);
        RECT r{};
        GetWindowRect(splitter, &r);
        POINT p{r.left + 20, screenY};
        ScreenToClient(splitter, &p);
        SendMessageA(splitter, message, keys, MAKELPARAM(p.x, p.y));
    }

    // Presses on the splitter, moves the pointer so the splitter's top would be `top`, releases.
    void Drag(int top, WPARAM keys = MK_LBUTTON) {
        RECT r{};
        GetWindowRect(GetDlgItem(dlg_, IDC_SPLITTER), &r);
        const int pressY = r.top + 3;
        Mouse(WM_LBUTTONDOWN, MK_LBUTTON, pressY);
        Mouse(WM_MOUSEMOVE, keys, pressY + (top - Splitter().top));
        Mouse(WM_LBUTTONUP, 0, pressY);
    }

    // The boxes' places for the current splitter, as the layout rules give them.
    void ExpectBoxesBelowSplitter(bool pairs) {
        const RECT client = Client(dlg_);
        const int w = client.right;
        const int h = client.bottom;
        const RECT s = Splitter();
        const RECT left = ChildRect(dlg_, IDC_LISTING_LEFT);
        const RECT right = ChildRect(dlg_, IDC_LISTING_RIGHT);
        const int half = (w - 6) / 2;
        EXPECT_EQ(s.right - s.left, w - 6);
        EXPECT_EQ(s.bottom - s.top, 10);
        const RECT lists = ChildRect(dlg_, IDC_LIST_MATCHED);
        EXPECT_EQ(lists.bottom - lists.top, s.top - lists.top - 1);
        EXPECT_EQ(lists.right - lists.left, w - 6);
        EXPECT_EQ(left.left, 3);
        EXPECT_EQ(left.top, s.bottom + 1);
        EXPECT_EQ(left.bottom - left.top, h - s.bottom - 4);
        if (pairs) {
            EXPECT_EQ(left.right - left.left, half - 3);
            EXPECT_EQ(right.left, half + 3);
            EXPECT_EQ(right.top, s.bottom + 1);
            EXPECT_EQ(right.right - right.left, half);
            EXPECT_EQ(right.bottom - right.top, h - s.bottom - 4);
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg_, IDC_LISTING_RIGHT)));
        } else {
            EXPECT_EQ(left.right - left.left, w - 6);
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg_, IDC_LISTING_RIGHT)));
        }
    }
};

TEST_F(LayoutTest, MinimumSizeBoxesSplitterDragAndReset) {
    // Below the minimum the window snaps back, one direction at a time.
    const struct {
        int width;
        int height;
        int expectWidth;
        int expectHeight;
    } sizes[] = {{604, 700, 605, 700}, {700, 495, 700, 496}, {300, 200, 605, 496}, {605, 496, 605, 496}};
    for (const auto& s : sizes) {
        Resize(s.width, s.height);
        const SIZE outer = OuterSize(dlg_);
        EXPECT_EQ(outer.cx, s.expectWidth) << s.width << "x" << s.height;
        EXPECT_EQ(outer.cy, s.expectHeight) << s.width << "x" << s.height;
    }

    Resize(801, 700);
    // Before its first move the splitter keeps the template's left edge, as the lists do.
    EXPECT_EQ(Splitter().left, ChildRect(dlg_, IDC_LIST_MATCHED).left);
    ExpectBoxesBelowSplitter(true);
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_UNMATCHED2), BM_CLICK, 0, 0);
    ExpectBoxesBelowSplitter(false);
    SendMessageA(GetDlgItem(dlg_, IDC_BUTTON_MATCHED), BM_CLICK, 0, 0);

    // Drag limits: the top must stay above H - 15 and below L + 5.
    const int h = Client(dlg_).bottom;
    const int l = ListsTop();
    Drag(h - 16);
    EXPECT_EQ(Splitter().top, h - 16);
    Drag(h - 15);
    EXPECT_EQ(Splitter().top, h - 16);
    Drag(l + 6);
    EXPECT_EQ(Splitter().top, l + 6);
    EXPECT_EQ(Splitter().left, 3);
    Drag(l + 5);
    EXPECT_EQ(Splitter().top, l + 6);
    ExpectBoxesBelowSplitter(true);

    // Only the left button alone drags.
    const WPARAM refused[] = {MK_LBUTTON | MK_SHIFT, MK_LBUTTON | MK_CONTROL, MK_LBUTTON | MK_RBUTTON,
                              MK_LBUTTON | MK_MBUTTON, 0};
    for (WPARAM keys : refused) {
        Drag(l + 100, keys);
        EXPECT_EQ(Splitter().top, l + 6) << keys;
    }
    // After the button is released, moves do nothing.
    Mouse(WM_MOUSEMOVE, MK_LBUTTON, Splitter().top + 80);
    EXPECT_EQ(Splitter().top, l + 6);

    // The splitter survives a resize that leaves room below it, and is reset when the window gets
    // so low that less than 3 pixels would remain under it.
    Drag(h - 16);
    Resize(801, 697);
    EXPECT_EQ(Splitter().top, h - 16);
    Resize(801, 680);
    const int lowH = Client(dlg_).bottom;
    EXPECT_EQ(Splitter().top, lowH - 150);
    ExpectBoxesBelowSplitter(true);

    // A minimized window is neither enlarged, restored nor laid out.
    ShowWindow(dlg_, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor("the minimized window", [&] { return IsIconic(dlg_) != FALSE; }));
    ShowWindow(dlg_, SW_RESTORE);
    ASSERT_TRUE(WaitFor("the restored window", [&] { return IsIconic(dlg_) == FALSE; }));
    DispatchPending();
    EXPECT_EQ(Splitter().top, lowH - 150);
    EXPECT_EQ(OuterSize(dlg_).cy, 680);
}

// A list scrolled to its end and grown by a splitter drag is drawn anew whole, so no row is left
// standing over another where the control scrolled back.
TEST_F(LayoutTest, ASplitterDragRedrawsAListScrolledToItsEnd) {
    Resize(801, 700);
    std::vector<ModelRow> rows(400);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FormatRvaText(0x1000 + static_cast<std::uint32_t>(i) * 16, rows[i].cells.first);
    }
    ResultList& matched = state_->lists[kListMatched];
    matched.Show(std::move(rows));
    SendMessageA(matched.hwnd, LVM_ENSUREVISIBLE, 399, FALSE);
    const int l = ListsTop();
    for (const int top : {l + 60, static_cast<int>(Client(dlg_).bottom) - 16, l + 200}) {
        UpdateWindow(matched.hwnd);
        RECT pending{};
        ASSERT_FALSE(GetUpdateRect(matched.hwnd, &pending, FALSE)) << "drawn before the drag";
        Drag(top);
        ASSERT_EQ(Splitter().top, top);
        RECT client{};
        GetClientRect(matched.hwnd, &client);
        ASSERT_TRUE(GetUpdateRect(matched.hwnd, &pending, FALSE)) << top;
        EXPECT_EQ(pending.left, client.left) << top;
        EXPECT_EQ(pending.top, client.top) << top;
        EXPECT_EQ(pending.right, client.right) << top;
        EXPECT_EQ(pending.bottom, client.bottom) << top;
        SendMessageA(matched.hwnd, LVM_ENSUREVISIBLE, 399, FALSE);
    }
}

// The splitter, the column widths and the listing mode come back at the next start.
TEST_F(Workbench, TheNextStartHasTheLastSplitterColumnsAndListingMode) {
    const std::string ini = engines_->Path("VarBekEr.ini");
    std::ofstream(ini, std::ios::binary) << "";
    SetWindowPos(dlg_, nullptr, 40, 50, 801, 700, SWP_NOZORDER);
    DispatchPending();
    const HWND splitter = GetDlgItem(dlg_, IDC_SPLITTER);
    const int splitterTop = Client(dlg_).bottom - 100;
    SetWindowPos(splitter, nullptr, 3, splitterTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageA(state_->lists[kListLevenshtein].hwnd, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(77, 0));
    SendMessageA(state_->lists[kListUnmatched1].hwnd, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(120, 0));
    SendMessageA(dlg_, WM_COMMAND, IDM_MODE_HEX_BYTES, 0);
    SendMessageA(dlg_, WM_COMMAND, IDC_CLOSE, 0);
    DispatchPending();
    DestroyWindow(dlg_);
    boxes_.reset();
    dlg_ = OpenMainWindow();
    boxes_ = std::make_unique<BoxAnswerer>(dlg_);
    EXPECT_EQ(ChildRect(dlg_, IDC_SPLITTER).top, splitterTop);
    EXPECT_EQ(SendMessageA(state_->lists[kListLevenshtein].hwnd, LVM_GETCOLUMNWIDTH, 2, 0), 77);
    EXPECT_EQ(SendMessageA(state_->lists[kListUnmatched1].hwnd, LVM_GETCOLUMNWIDTH, 0, 0), 120);
    EXPECT_EQ(state_->listingMode, ListingMode::HexBytes);
    const HMENU pane = GetSubMenu(GetMenu(dlg_), 1);
    EXPECT_NE(GetMenuState(pane, IDM_MODE_HEX_BYTES, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(pane, IDM_MODE_NORMAL, MF_BYCOMMAND) & MF_CHECKED, 0u);
    const std::string text = read_file(ini);
    EXPECT_NE(text.find("listing_mode=hex_bytes\r\n"), std::string::npos) << text;
}

// The next start finds the two files and the window's place as the last one left them, in a
// section of the settings file of their own; a place off the screen is brought back onto it.
TEST_F(Workbench, TheNextStartHasTheLastFilesAndPlace) {
    const std::string ini = engines_->Path("VarBekEr.ini");
    std::ofstream(ini, std::ios::binary) << "[Settings]\r\nreplace_comment=1\r\n";
    EXPECT_EQ(Caption(IDC_FILE1), "");
    EXPECT_EQ(Caption(IDC_FILE2), "");
    const auto reopen = [&](UINT message, WPARAM wParam) {
        SendMessageA(dlg_, message, wParam, 0);
        DispatchPending();
        EXPECT_FALSE(IsWindowVisible(dlg_));
        DestroyWindow(dlg_);
        boxes_.reset();
        dlg_ = OpenMainWindow();
        boxes_ = std::make_unique<BoxAnswerer>(dlg_);
    };
    const auto windowRect = [&] {
        RECT r{};
        GetWindowRect(dlg_, &r);
        return LayoutRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    };

    SetDlgItemTextA(dlg_, IDC_FILE1, good1_.c_str());
    SetDlgItemTextA(dlg_, IDC_FILE2, good2_.c_str());
    SetWindowPos(dlg_, nullptr, 40, 50, 700, 560, SWP_NOZORDER);
    DispatchPending();
    reopen(WM_COMMAND, IDC_CLOSE);
    EXPECT_EQ(Caption(IDC_FILE1), good1_);
    EXPECT_EQ(Caption(IDC_FILE2), good2_);
    EXPECT_EQ(windowRect(), (LayoutRect{40, 50, 700, 560}));
    EXPECT_FALSE(IsZoomed(dlg_));
    const std::string text = read_file(ini);
    EXPECT_EQ(text.rfind("[Settings]\r\nreplace_comment=1\r\n[Window]\r\n", 0), 0u) << text;

    // Maximized when it closed: maximized again, and restoring gives back the place it had.
    ShowWindow(dlg_, SW_MAXIMIZE);
    ASSERT_TRUE(WaitFor("the maximized window", [&] { return IsZoomed(dlg_) != FALSE; }));
    reopen(WM_CLOSE, 0);
    EXPECT_TRUE(IsZoomed(dlg_));
    ShowWindow(dlg_, SW_RESTORE);
    ASSERT_TRUE(WaitFor("the restored window", [&] { return IsZoomed(dlg_) == FALSE; }));
    DispatchPending();
    EXPECT_EQ(windowRect(), (LayoutRect{40, 50, 700, 560}));

    // A place on a monitor that is gone, or larger than the screen, is brought into its work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(dlg_, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT& work = monitor.rcWork;
    const struct {
        const char* keys;
        LayoutRect expected;
    } places[] = {
        {"left=5000\r\ntop=-3000\r\nwidth=700\r\nheight=560\r\n",
         {work.right - 700, work.top, 700, 560}},
        {"left=-50\r\ntop=20\r\nwidth=9000\r\nheight=9000\r\n",
         {work.left, work.top, work.right - work.left, work.bottom - work.top}},
    };
    for (const auto& place : places) {
        DestroyWindow(dlg_);
        std::ofstream(ini, std::ios::binary) << "[Window]\r\n" << place.keys;
        boxes_.reset();
        dlg_ = OpenMainWindow();
        boxes_ = std::make_unique<BoxAnswerer>(dlg_);
        EXPECT_EQ(windowRect(), place.expected) << place.keys;
    }

    // Without a settings file to write, closing says nothing and still closes.
    const std::string noDot = engines_->Path("program");
    if (noDot.find('.') == std::string::npos) {
        SetSettingsProgramPath(noDot.c_str());
        boxes_->Clear();
        SendMessageA(dlg_, WM_COMMAND, IDM_EXIT, 0);
        DispatchPending();
        EXPECT_FALSE(IsWindowVisible(dlg_));
        EXPECT_TRUE(boxes_->Seen().empty());
    }
}

TEST_F(Workbench, DroppedFilesFillTheFileBoxes) {
    const std::string folder = engines_->Path("folder");
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string a = WriteBytes(engines_->Path("a.dll"), {1});
    const std::string b = WriteBytes(engines_->Path("b.dll"), {2});
    const std::string c = WriteBytes(engines_->Path("c.dll"), {3});
    const struct {
        std::vector<std::string> paths;
        std::string expected;
    } drops[] = {
        {{a, b, c}, a},
        {{folder, a}, ""},
        {{c}, c},
        {{engines_->Path("nowhere.dll")}, ""},
    };
    for (int box : {IDC_FILE1, IDC_FILE2}) {
        for (const auto& drop : drops) {
            SetDlgItemTextA(dlg_, box, "previous");
            PostMessageA(GetDlgItem(dlg_, box), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(drop.paths)), 0);
            DispatchPending();
            EXPECT_EQ(ItemText(dlg_, box), drop.expected) << box << " " << drop.paths[0];
        }
    }
    RemoveDirectoryA(folder.c_str());
}

// Compares a pair through the window with the real engine and expects the four lists and their
// counts to be those varbek-diff prints for the same pair. Returns the rows shown.
// The tip list `listId` gives row `row`, asked as the list asks: with the row's own text "row".
std::string TipOf(HWND dlg, int listId, int row) {
    char text[256] = "row";
    NMLVGETINFOTIPA tip{};
    tip.hdr.hwndFrom = GetDlgItem(dlg, listId);
    tip.hdr.idFrom = static_cast<UINT_PTR>(listId);
    tip.hdr.code = LVN_GETINFOTIPA;
    tip.pszText = text;
    tip.cchTextMax = sizeof text;
    tip.iItem = row;
    SendMessageA(dlg, WM_NOTIFY, static_cast<WPARAM>(listId), reinterpret_cast<LPARAM>(&tip));
    return text;
}

class RealPair : public Workbench {
protected:
    // The pairing comes from the settings ("extended_pairing") and is compared with the command
    // line's of the same name.
    int ExpectListsEqualTheReport(const std::string& path1, const std::string& path2, bool extended = false) {
        std::string report;
        std::string errors;
        std::vector<std::string> args{path1, path2};
        if (extended) {
            args.insert(args.end(), {"--pairing", "extended"});
        }
        EXPECT_EQ(RunVarbekDiff(args, report, errors, false), kExitOk) << errors;

        engines_->Install(REAL_ENGINE_DLL);
        EXPECT_TRUE(WriteSetting(nullptr, "extended_pairing", extended ? "1" : "0"));
        RunCompare(path1, path2);
        EXPECT_TRUE(boxes_->Seen().empty());
        const CompareContext* context = g_VarBek.Context();
        EXPECT_TRUE(context != nullptr && ((context->reserved1 & kExtendedPairing) != 0) == extended);

        std::vector<std::string> lines;
        for (std::size_t at = 0; at < report.size();) {
            const std::size_t end = report.find('\n', at);
            lines.push_back(report.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? report.size() : end + 1;
        }
        const auto tokens = [](const std::string& line) {
            std::vector<std::string> out;
            std::size_t at = 0;
            while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
                const std::size_t end = line.find(' ', at);
                out.push_back(line.substr(at, end - at));
                at = end == std::string::npos ? line.size() : end;
            }
            return out;
        };
        int total = 0;
        for (int i = 0; i < 4; ++i) {
            const std::string caption = Caption(kButtonIds[i]);
            SCOPED_TRACE(caption);
            std::size_t header = 0;
            while (header < lines.size() && lines[header] != caption) {
                ++header;
            }
            if (header == lines.size()) {
                ADD_FAILURE() << "the report has no list captioned like the button";
                continue;
            }
            // The window's rows as the report writes them: every cell but the comment, which is empty.
            Rows shown = ReadRows(dlg_, kListIds[i]);
            Rows reported;
            for (std::size_t r = 0; r < shown.size() && header + 2 + r < lines.size(); ++r) {
                reported.push_back(tokens(lines[header + 2 + r]));
                std::vector<std::string> cells;
                for (std::size_t c = 0; c < shown[r].size(); ++c) {
                    if (static_cast<int>(c) == GetResultListLayout(i)->comment_column) {
                        EXPECT_EQ(shown[r][c], "");
                    } else if (!shown[r][c].empty()) {
                        cells.push_back(shown[r][c]);
                    }
                }
                shown[r] = cells;
            }
            EXPECT_EQ(shown, reported);
            total += static_cast<int>(shown.size());
            // Each pair of the extended pairing tips its basis below the row's text; no other row
            // has a tip of its own.
            const bool tipped = extended && (i == kListMatched || i == kListLevenshtein);
            for (std::size_t r = 0; r < shown.size(); ++r) {
                const std::string tip = TipOf(dlg_, kListIds[i], static_cast<int>(r));
                if (tipped) {
                    EXPECT_EQ(tip.rfind("row\r\nbasis: ", 0), 0u) << tip;
                    EXPECT_EQ(tip.find("standard"), std::string::npos) << tip;
                } else {
                    EXPECT_EQ(tip, "row");
                }
            }
        }
        return total;
    }
};

TEST_F(RealPair, SamplePairListsEqualTheCommandLineReport) {
    const std::string v1 = varbek::test::sample_file("sample_v1.dll");
    const std::string v2 = varbek::test::sample_file("sample_v2.dll");
    VARBEK_SKIP_IF_MISSING(v1, "the sample pair");
    const int rows = ExpectListsEqualTheReport(v1, v2);
    EXPECT_GT(rows, 0);
    std::printf("sample pair: %d rows in the four lists, equal to the command line's\n", rows);

    const std::string wide1 = varbek::test::sample_file("sample64_v1.dll");
    const std::string wide2 = varbek::test::sample_file("sample64_v2.dll");
    const int wideRows = ExpectListsEqualTheReport(wide1, wide2);
    EXPECT_GT(wideRows, 0);
    std::printf("x64 sample pair: %d rows in the four lists, equal to the command line's\n", wideRows);
}

// With "Extended pairing" ticked in the settings the program asks the engine for it, and its lists
// are the command line's extended report.
TEST_F(RealPair, TheExtendedPairingSettingGivesTheExtendedReportsListsWithTheirBases) {
    const std::string v1 = varbek::test::sample_file("sample_v1.dll");
    const std::string v2 = varbek::test::sample_file("sample_v2.dll");
    VARBEK_SKIP_IF_MISSING(v1, "the sample pair");
    EXPECT_GT(ExpectListsEqualTheReport(v1, v2, true), 0);
    // Back to standard: the next run has no bases again.
    EXPECT_GT(ExpectListsEqualTheReport(v1, v2, false), 0);
}

// What each list view is given while it draws itself.
struct DrawingWatch {
    HWND view = nullptr;
    WNDPROC previous = nullptr;
    bool drawing = true;
    int changes = 0;              // rows inserted and cells set
    int changesWhileDrawing = 0;
};
DrawingWatch g_drawingWatch[kResultListCount];

LRESULT CALLBACK WatchDrawing(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    for (DrawingWatch& watch : g_drawingWatch) {
        if (watch.view != window) {
            continue;
        }
        if (message == WM_SETREDRAW) {
            watch.drawing = wParam != FALSE;
        } else if (message == LVM_INSERTITEMA || message == LVM_INSERTITEMW || message == LVM_SETITEMTEXTA ||
                   message == LVM_SETITEMTEXTW) {
            ++watch.changes;
            watch.changesWhileDrawing += watch.drawing ? 1 : 0;
        }
        return CallWindowProcA(watch.previous, window, message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Thousands of rows go in while the lists do not draw: a list view that repaints after every
// insertion took over two minutes for this pair under Wine.
TEST_F(RealPair, ThousandsOfRowsFillWithoutDrawingAndEqualTheCommandLineReport) {
    const varbek::test::ModulePair pair = varbek::test::mingw_runtime_pair("libstdc++-6.dll");
    VARBEK_SKIP_IF_MISSING(pair.path1, "the libstdc++ pair");
    for (int i = 0; i < kResultListCount; ++i) {
        DrawingWatch& watch = g_drawingWatch[i];
        watch = DrawingWatch{};
        watch.view = state_->lists[i].hwnd;
        watch.previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(watch.view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchDrawing)));
    }
    const DWORD start = GetTickCount();
    const int rows = ExpectListsEqualTheReport(pair.path1, pair.path2);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GT(rows, 5000);
    int changes = 0;
    for (int i = 0; i < kResultListCount; ++i) {
        const DrawingWatch& watch = g_drawingWatch[i];
        SetWindowLongPtrA(watch.view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch.previous));
        EXPECT_EQ(watch.changesWhileDrawing, 0) << GetResultListLayout(i)->name;
        EXPECT_TRUE(watch.drawing) << GetResultListLayout(i)->name << " was left without drawing";
        changes += watch.changes;
    }
    // The rows are the program's own: the lists are told their count, and no row goes in one by one.
    EXPECT_EQ(changes, 0);
    std::printf("libstdc++ pair: %d rows compared and shown in %lu ms\n", rows, elapsed);
}

}  // namespace

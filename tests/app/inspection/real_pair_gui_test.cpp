// The lower pane over the real engine on the sample pair and its x64 build: in every listing mode the
// boxes show, line for line, what varbek-diff --listing --mode prints for the same pair.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "gui_test_support.h"
#include "resource.h"
#include "varbek_diff.h"
#include "workbench/compare_run.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"

namespace {

using guitest::DispatchPending;
using guitest::WaitFor;
using guitest::WindowText;

// Drives the main dialog through a full compare of two sample builds and checks that both listing
// boxes hold the same lines as the command line's report. SetUp creates the dialog, fills the two
// file boxes, starts the run and waits for its end, so a test body begins with the results in
// place. ExpectBoxesEqualTheReport takes the address in a list's first row, goes through the four
// modes and in each one splits the box texts with BoxLines and the report with ReportColumns. Both
// sides lose their trailing blanks before they are compared, because the report has none.
std::vector<std::string> BoxLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The left and right columns of a --listing report, trailing blanks dropped as the report does.
void ReportColumns(const std::string& report, std::vector<std::string>& left, std::vector<std::string>& right) {
    std::istringstream stream(report);
    bool body = false;
    for (std::string line; std::getline(stream, line);) {
        // The heading ends at the first empty line, which is dropped itself. Later empty lines
        // belong to the body.
        if (!body) {
            body = line.empty();
            continue;
        }
        // A row without a separator goes to the left whole, as substr up to npos takes everything,
        // and the right gets an empty string so that both columns stay equally long.
        const std::size_t bar = line.find(" | ");
        left.push_back(TrimRight(line.substr(0, bar)));
        right.push_back(bar == std::string::npos ? "" : TrimRight(line.substr(bar + 3)));
    }
}

// The file name stem of a build of the sample pair: "sample" or "sample64".
class RealPairGui : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        v1_ = varbek::test::sample_file(std::string(GetParam()) + "_v1.dll");
        v2_ = varbek::test::sample_file(std::string(GetParam()) + "_v2.dll");
        VARBEK_SKIP_IF_MISSING(v1_, "sample_v1.dll");
        VARBEK_SKIP_IF_MISSING(v2_, "sample_v2.dll");
        // The dialog gets a pointer to state_, so TearDown destroys the window while that member
        // still exists.
        dlg_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc,
                                  reinterpret_cast<LPARAM>(&state_));
        ASSERT_NE(dlg_, nullptr);
        SetDlgItemTextA(dlg_, IDC_FILE1, v1_.c_str());
        SetDlgItemTextA(dlg_, IDC_FILE2, v2_.c_str());
        SendMessageA(GetDlgItem(dlg_, IDC_COMPARE), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor("the run's end", [this] { return !IsCompareRunning(state_); }));
    }

    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and then there is no window.
        if (dlg_ != nullptr) {
            DestroyWindow(dlg_);
        }
    }

    // Selects the list's first row in every mode and compares both boxes with the report.
    void ExpectBoxesEqualTheReport(int buttonId, int listId) {
        SendMessageA(GetDlgItem(dlg_, buttonId), BM_CLICK, 0, 0);
        const ResultList* list = FindResultList(state_, listId);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->Count(), 0);
        ListView_SetItemState(GetDlgItem(dlg_, listId), 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        char rva[32] = {};
        // The address shown in the row is the argument of --listing, so the boxes and the report
        // describe the same function.
        list->GetCellText(0, 0, rva, sizeof rva);
        const struct {
            int command;
            const char* mode;
        } modes[] = {{IDM_MODE_NORMAL, "normal"},
                     {IDM_MODE_WITHOUT_ADDRESS, "noaddr"},
                     {IDM_MODE_HEX_BYTES, "hex"},
                     {IDM_MODE_WITHOUT_ADDRESS_MASKED, "masked"}};
        for (const auto& m : modes) {
            SendMessageA(dlg_, WM_COMMAND, MAKEWPARAM(m.command, 0), 0);
            DispatchPending();
            std::string out;
            std::string err;
            ASSERT_EQ(RunVarbekDiff({"--listing", rva, "--mode", m.mode, v1_, v2_}, out, err, false), 0) << err;
            std::vector<std::string> left;
            std::vector<std::string> right;
            ReportColumns(out, left, right);
            std::vector<std::string> boxLeft;
            for (const std::string& line : BoxLines(WindowText(GetDlgItem(dlg_, IDC_LISTING_LEFT)))) {
                boxLeft.push_back(TrimRight(line));
            }
            std::vector<std::string> boxRight;
            for (const std::string& line : BoxLines(WindowText(GetDlgItem(dlg_, IDC_LISTING_RIGHT)))) {
                boxRight.push_back(TrimRight(line));
            }
            // Two empty columns would compare equal and prove nothing.
            ASSERT_FALSE(boxLeft.empty()) << m.mode;
            // The report pads the shorter column with empty lines.
            while (left.size() > boxLeft.size() && left.back().empty()) {
                left.pop_back();
            }
            // Trimming stops at the box's own length, so empty lines that the box really has are
            // still compared: 5 box lines against 8 with 3 empty at the end leaves 5.
            while (right.size() > boxRight.size() && right.back().empty()) {
                right.pop_back();
            }
            EXPECT_EQ(boxLeft, left) << rva << " " << m.mode;
            EXPECT_EQ(boxRight, right) << rva << " " << m.mode;
        }
    }

    MainWindowState state_;
    HWND dlg_ = nullptr;
    std::string v1_;
    std::string v2_;
};

TEST_P(RealPairGui, BoxesShowWhatTheCommandLinePrintsInEveryMode) {
    ExpectBoxesEqualTheReport(IDC_BUTTON_MATCHED, IDC_LIST_MATCHED);
    ExpectBoxesEqualTheReport(IDC_BUTTON_LEVENSHTEIN, IDC_LIST_LEVENSHTEIN);
    // The names rsp and rcx exist only in 64-bit code, so finding either one is enough.
    if (std::string(GetParam()) == "sample64") {
        // The left box decoded the 64-bit module in 64-bit mode.
        SendMessageA(dlg_, WM_COMMAND, MAKEWPARAM(IDM_MODE_NORMAL, 0), 0);
        DispatchPending();
        const std::string left = WindowText(GetDlgItem(dlg_, IDC_LISTING_LEFT));
        EXPECT_TRUE(left.find("rsp") != std::string::npos || left.find("rcx") != std::string::npos) << left;
    }
}

// Each value is a separate run of the test: "sample64" opens sample64_v1.dll and sample64_v2.dll.
INSTANTIATE_TEST_SUITE_P(Builds, RealPairGui, testing::Values("sample", "sample64"));

}  // namespace

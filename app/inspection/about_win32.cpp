/*
 * Shows a modal box with two controls that hand a fixed web or mail address to the shell, which
 * opens it in the user's default program. The box stays open after either one.
 */
#include <windows.h>
#include <shellapi.h>

#include "resource.h"
#include "workbench/commands.h"

namespace {

constexpr char kWebAddress[] = "https://example.org/varbeker/";
constexpr char kMailAddress[] = "mailto:varbeker@example.org";

INT_PTR CALLBACK AboutDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ABOUT_WEB:
            ShellExecuteA(hDlg, "open", kWebAddress, nullptr, nullptr, SW_SHOWNORMAL);
            return TRUE;
        case IDC_ABOUT_MAIL:
            ShellExecuteA(hDlg, "open", kMailAddress, nullptr, nullptr, SW_SHOWNORMAL);
            return TRUE;
        // The dialog manager also sends IDCANCEL for Esc and for the title bar's close button, so
        // this one case ends the box for those too.
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

}  // namespace

void ShowAboutDialog(HWND hMain) {
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT), hMain, AboutDialogProc, 0);
}

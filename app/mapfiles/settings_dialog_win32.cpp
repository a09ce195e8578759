// The Settings dialog (104): the external differ's command line, the .map switches and the pairing.
#include <windows.h>

#include "resource.h"
#include "workbench/commands.h"
#include "workbench/main_window.h"
#include "workbench/settings.h"

namespace {

void ShowSettingsValues(HWND hDlg) {
    SettingsValues values;
    LoadSettingsValues(values);
    // Clears every button whose identifier lies between the two given and checks one, so these
    // identifiers must stay adjacent.
    CheckRadioButton(hDlg, IDC_SETTINGS_REPLACE, IDC_SETTINGS_DO_NOTHING,
                     values.replaceComment ? IDC_SETTINGS_REPLACE : IDC_SETTINGS_DO_NOTHING);
    // An empty setting leaves the box as the dialog template made it.
    if (values.path[0] != '\0') {
        SetDlgItemTextA(hDlg, IDC_SETTINGS_PATH, values.path);
    }
    if (values.params[0] != '\0') {
        SetDlgItemTextA(hDlg, IDC_SETTINGS_PARAMS, values.params);
    }
    CheckDlgButton(hDlg, IDC_SETTINGS_REMAP_MATCHED, values.remapMatched ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_SETTINGS_REMAP_LEVENSHTEIN, values.remapLevenshtein ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_SETTINGS_EXTENDED_PAIRING, values.extendedPairing ? BST_CHECKED : BST_UNCHECKED);
}

// False when the settings file could not be written; it is then as it was.
bool SaveShownValues(HWND hDlg) {
    SettingsValues values;
    // Text longer than the buffer is cut, with room kept for the terminator.
    GetDlgItemTextA(hDlg, IDC_SETTINGS_PATH, values.path, sizeof values.path);
    GetDlgItemTextA(hDlg, IDC_SETTINGS_PARAMS, values.params, sizeof values.params);
    // The other radio button is not read: when this one is unchecked, the switch is off.
    values.replaceComment = IsDlgButtonChecked(hDlg, IDC_SETTINGS_REPLACE) == BST_CHECKED;
    values.remapMatched = IsDlgButtonChecked(hDlg, IDC_SETTINGS_REMAP_MATCHED) == BST_CHECKED;
    values.remapLevenshtein = IsDlgButtonChecked(hDlg, IDC_SETTINGS_REMAP_LEVENSHTEIN) == BST_CHECKED;
    values.extendedPairing = IsDlgButtonChecked(hDlg, IDC_SETTINGS_EXTENDED_PAIRING) == BST_CHECKED;
    return SaveSettingsValues(values);
}

// TRUE marks a message as handled, FALSE leaves it to the system's dialog handling. For
// WM_INITDIALOG, TRUE lets the system set the initial focus.
INT_PTR CALLBACK SettingsDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            ShowSettingsValues(hDlg);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // A save that failed is said, and the dialog stays with the values shown, to try
                    // again or cancel.
                    if (!SaveShownValues(hDlg)) {
                        MessageBoxA(hDlg, SettingsNotSavedMessage().c_str(), kProgramCaption, MB_OK);
                        return TRUE;
                    }
                    EndDialog(hDlg, IDOK);
                    return TRUE;
                // Escape and the window's close button arrive here as well; nothing is written, so
                // edits in the controls are dropped.
                case IDCANCEL:
                    EndDialog(hDlg, IDCANCEL);
                    return TRUE;
                // Browsing neither saves nor closes the dialog; the path box is written to the
                // settings only through OK.
                case IDC_SETTINGS_BROWSE:
                    ChooseModuleFile(hDlg, IDC_SETTINGS_PATH, kProgramFilter);
                    return TRUE;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

// Modal: returns only after EndDialog, or at once if the dialog cannot be created. The result is
// dropped, so the caller cannot tell a save from a cancel. Values are loaded anew at each opening.
void SettingsDialog(HWND hMain) {
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS), hMain, SettingsDialogProc, 0);
}

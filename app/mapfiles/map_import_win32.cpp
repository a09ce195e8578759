// "&Import .Map File ...": names from a map file of the first module become comments in the lists.
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "mapfiles/mapfiles_win32.h"
#include "mapfiles/settings.h"
#include "resource.h"
#include "workbench/commands.h"

void ImportMapFile(HWND hMain) {
    char modulePath[MAX_PATH] = {};
    GetDlgItemTextA(hMain, IDC_FILE1, modulePath, MAX_PATH);
    if (modulePath[0] == '\0') {
        ShowMapMessage(hMain, kMessageFirstModuleNotSpecified);
        SetFocus(GetDlgItem(hMain, IDC_FILE1));
        return;
    }
    SectionSpanTable spans{};
    if (!LoadSectionSpans(modulePath, hMain, spans)) {
        return;
    }

    char mapPath[MAX_PATH] = {};
    ProposeMapFileName(modulePath, mapPath, sizeof mapPath);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hMain;
    dialog.lpstrFilter = "Map files (*.map)\0*.map\0All files(*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = mapPath;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&dialog)) {
        return;
    }

    std::string text;
    const MapFileReadResult read = ReadMapFile(mapPath, text);
    if (read != MapFileReadResult::Loaded) {
        ShowMapMessage(hMain, MapFileReadMessage(read));
        return;
    }
    const bool replace = ReadSettingSwitch(nullptr, "replace_comment");
    MapImportCounts counts;
    if (!ParseMapSymbols(text, spans, ProgramMapLists(), replace, counts)) {
        ShowMapMessage(hMain, kMessageImportError);
        return;
    }
    ShowMapMessage(hMain, FormatImportSummary(counts).c_str());
}

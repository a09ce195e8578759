// "Export (&Remap) .Map File ...": the commented pairs as a map file of the second module.
#include <windows.h>

#include <string>

#include "mapfiles/mapfiles_win32.h"
#include "resource.h"
#include "user_files.h"
#include "workbench/commands.h"
#include "workbench/main_window.h"
#include "workbench/result_lists.h"
#include "workbench/settings.h"

void ExportMapFile(HWND hMain) {
    const bool matched = ReadSettingSwitch(nullptr, "remap_matched");
    const bool levenshtein = ReadSettingSwitch(nullptr, "remap_levenshtein");
    if (!matched && !levenshtein) {
        ShowMapMessage(hMain, kMessageNothingToExport);
        return;
    }
    // A refused or failed run leaves the lists empty: no file is written for no rows.
    const ResultList (&lists)[kResultListCount] = MainState(hMain)->lists;
    if ((!matched || lists[kListMatched].Count() == 0) && (!levenshtein || lists[kListLevenshtein].Count() == 0)) {
        ShowMapMessage(hMain, kMessageNoRowsToExport);
        return;
    }
    SectionSpanTable spans{};
    char mapPath[MAX_PATH] = {};
    if (!ChooseModuleAndMapFile(hMain, IDC_FILE2, kMessageSecondModuleNotSpecified, FileDialogKind::Save,
                                kMapFilter, spans, mapPath)) {
        return;
    }

    // A name typed in the save dialog may still be one of the compared modules, which a map would destroy.
    char modulePath[MAX_PATH] = {};
    for (const int box : {IDC_FILE1, IDC_FILE2}) {
        GetDlgItemTextA(hMain, box, modulePath, MAX_PATH);
        if (IsSameFile(mapPath, modulePath)) {
            ShowMapMessage(hMain, kMessageCantWriteMap);
            return;
        }
    }
    MapExportCounts counts;
    const std::string text = WriteRemappedMap(spans, ProgramMapLists(hMain), matched, levenshtein, counts);
    // The old file is replaced only by a complete new one; a summary would count lines that never
    // reached the disk, so a failed write is reported instead.
    const SafeWriteResult written = WriteFileSafely(mapPath, text);
    if (written != SafeWriteResult::kWritten) {
        ShowMapMessage(hMain, MapFileWriteMessage(written));
        return;
    }
    ShowMapMessage(hMain, FormatExportSummary(counts).c_str());
}

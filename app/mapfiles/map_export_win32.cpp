// "Export (&Remap) .Map File ...": the commented pairs as a map file of the second module.
#include <windows.h>

#include <string>

#include "mapfiles/mapfiles_win32.h"
#include "mapfiles/settings.h"
#include "resource.h"
#include "workbench/commands.h"

void ExportMapFile(HWND hMain) {
    const bool matched = ReadSettingSwitch(nullptr, "remap_matched");
    const bool levenshtein = ReadSettingSwitch(nullptr, "remap_levenshtein");
    if (!matched && !levenshtein) {
        ShowMapMessage(hMain, kMessageNothingToExport);
        return;
    }
    SectionSpanTable spans{};
    char mapPath[MAX_PATH] = {};
    if (!ChooseModuleAndMapFile(hMain, IDC_FILE2, kMessageSecondModuleNotSpecified, FileDialogKind::Save,
                                "Map files (*.map)\0*.map;*.dll\0All files(*.*)\0*.*\0", spans, mapPath)) {
        return;
    }

    const HANDLE file = CreateFileA(mapPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowMapMessage(hMain, kMessageCantCreateMap);
        return;
    }
    MapExportCounts counts;
    const std::string text = WriteRemappedMap(spans, ProgramMapLists(), matched, levenshtein, counts);
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
                       written == text.size();
    const bool closed = CloseHandle(file) != FALSE;
    // A summary would count lines that never reached the disk, so a failed write is reported instead.
    if (!wrote || !closed) {
        ShowMapMessage(hMain, kMessageCantWriteMap);
        return;
    }
    ShowMapMessage(hMain, FormatExportSummary(counts).c_str());
}

// "&Import .Map File ...": names from a map file of the first module become comments in the lists.
#include <windows.h>

#include <string>

#include "mapfiles/mapfiles_win32.h"
#include "resource.h"
#include "workbench/commands.h"
#include "workbench/settings.h"

// Each stage hands its output to the next: the section spans and path, then the file's text, then
// the counts for the summary.
void ImportMapFile(HWND hMain) {
    SectionSpanTable spans{};
    char mapPath[MAX_PATH] = {};
    // Silent on false, because the helper has shown its own message or the user cancelled.
    if (!ChooseModuleAndMapFile(hMain, IDC_FILE1, kMessageFirstModuleNotSpecified, FileDialogKind::Open,
                                kMapFilter, spans, mapPath)) {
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
    // The list callbacks write straight into the result lists and ask for a redraw, so no later
    // step applies the names.
    if (!ParseMapSymbols(text, spans, ProgramMapLists(hMain), replace, counts)) {
        ShowMapMessage(hMain, kMessageImportError);
        return;
    }
    ShowMapMessage(hMain, FormatImportSummary(counts, MapTextHasOnlyLfLineEnds(text)).c_str());
}

/*
 * Collects what the map import and export both need, giving up at the first step that fails. The
 * file dialog comes last, so a cancelled dialog returns false with `spans` already filled.
 */
#include <string>

#include "mapfiles/mapfiles_win32.h"
#include "resource.h"

bool ChooseModuleAndMapFile(HWND hMain, int moduleBox, const char* emptyMessage, FileDialogKind kind,
                            const char* filter, SectionSpanTable& spans, char (&mapPath)[MAX_PATH]) {
    char modulePath[MAX_PATH] = {};
    GetDlgItemTextA(hMain, moduleBox, modulePath, MAX_PATH);
    if (modulePath[0] == '\0') {
        ShowMapMessage(hMain, emptyMessage);
        SetFocus(GetDlgItem(hMain, moduleBox));
        return false;
    }
    if (!LoadSectionSpans(modulePath, hMain, spans)) {
        return false;
    }
    ProposeMapFileName(modulePath, mapPath, sizeof mapPath);
    return AskFileName(hMain, kind, filter, mapPath);
}

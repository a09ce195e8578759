// What the map import and export share on Windows: the module's section table read with its
// messages, and the result lists seen as rows of cells.
#pragma once

#include <windows.h>

#include "map_format.h"
#include "section_spans.h"
#include "workbench/main_window.h"

struct ResultList;

// Fills `table` from the module's headers; on failure shows "Can't open specified file." or
// "Invalid PE module." owned by `owner` and returns false.
bool LoadSectionSpans(const char* modulePath, HWND owner, SectionSpanTable& table);

// The first steps of the import and the export: the module named in the main window's box
// `moduleBox` (an empty box shows `emptyMessage` and gets the focus), its section table, and the
// map file's name chosen in the open or save dialog, proposed from the module's. False when a
// message was shown or the dialog was cancelled.
bool ChooseModuleAndMapFile(HWND hMain, int moduleBox, const char* emptyMessage, FileDialogKind kind,
                            const char* filter, SectionSpanTable& spans, char (&mapPath)[MAX_PATH]);

// The result list's rows for the .map code.
MapRowList ResultListRows(ResultList& list);

// The matched, levenshtein and unmatched 1 lists of the main window.
MapLists ProgramMapLists(HWND hMain);

// A message of the program's own: caption "VarBekEr", one OK button.
void ShowMapMessage(HWND owner, const char* text);

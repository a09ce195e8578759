// The handlers that the main window dispatches to the function inspection and the map-file
// subsystems. Each takes the main window as the owner of whatever it shows.
#pragma once

#include <windows.h>

#include "listing_render.h"

struct MainWindowState;

// Function inspection.

// Gives both listing boxes the fixed-pitch font and makes them scroll together; when the window opens.
void InitLowerPane(MainWindowState& state);
// Lets the font go; once the boxes are gone.
void ReleaseLowerPane(MainWindowState& state);
// Renders the listing of item `index` of the list control `listId` (and of its partner, for the
// "matched" and "levenshtein" lists) into the lower pane's boxes.
void ShowSelectedPair(HWND hMain, int listId, int index);
// After the listing mode changed from `from`, with the left box's first visible line `firstLine`
// then: brings the same place of the shown function back to the boxes' top.
void KeepListingPlace(MainWindowState& state, ListingMode from, int firstLine);
// Hands the current pair's two listings to the external text differ.
void StartTextCompare(HWND hMain);
// Copies the current line of the visible list to the clipboard.
void CopyLine(HWND hMain);
// Runs the find dialog over the visible list.
void ShowFindDialog(HWND hMain);
// Repeats the last search from the row after the focused one, round to the top once.
void FindNext(HWND hMain);
// Edits the comment of the current item of the visible list.
void ShowEditCommentDialog(HWND hMain);
void ShowAboutDialog(HWND hMain);
// Deletes the listing files the text compare left in the temporary folder; run once at program end.
void CleanTempDirectory();

// Map files and settings.

void SettingsDialog(HWND hMain);
void ImportMapFile(HWND hMain);
void ExportMapFile(HWND hMain);

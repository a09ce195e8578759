// Entry points of the map files and settings, doing nothing until their real units replace this file.
#include "workbench/commands.h"

void SettingsDialog(HWND) {}
void ImportMapFile(HWND) {}
void ExportMapFile(HWND) {}

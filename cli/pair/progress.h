// Runs varbek_compare_start, showing the matching progress on stderr meanwhile when asked to.
#pragma once

#include "varbek.h"

// True when stderr is a terminal, the only place a progress line that rewrites itself belongs.
bool StderrIsTerminal();

void CompareWithProgress(CompareContext* context, bool show_progress);

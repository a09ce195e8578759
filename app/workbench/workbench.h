// What the workbench offers the other parts of the program: the main window and its state, the
// result lists, the engine client with the listing buffer, and the module file chooser.
#pragma once

#include "engine_client.h"
#include "main_window.h"
#include "result_lists.h"

// What varbek-diff accepts as a module: the one place the command line turns the module-file check's
// verdict into a decision.
#pragma once

#include <string>

#include "module_file.h"

// Examines `path`; false, with a line "varbek-diff: PATH: reason" appended to `err`, when the file
// is refused. `status` receives the verdict either way.
bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err);

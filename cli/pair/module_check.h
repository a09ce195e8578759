// What varbek-diff accepts as a module, and the kind it names in its reports. The one place the
// command line turns the program's module-file verdict into a decision and a name.
#pragma once

#include <string>

#include "module_file.h"

// The kind of a module the engine compares, as the machine-readable reports name it ("PE32" or
// "PE32+"); "" for a file it refuses.
const char* ModuleKindName(ModuleFileStatus status);

// Examines `path`; false, with a line "varbek-diff: PATH: reason" appended to `err`, when the file
// is refused. `status` receives the verdict either way.
bool CheckModuleFile(const std::string& path, ModuleFileStatus& status, std::string& err);

// varbek-diff as a function: parses the arguments and hands them to the folder mode or the comparison
// of two modules. main() and the tests both call it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tool/tool.h"

// args excludes the program name. Normal output goes to `out`, error lines and usage to `err`.
// `program` is the varbek-diff program itself, which the folder mode runs once per pair; without it
// two folders are refused. With `stream`, the folder mode writes its summary there as it goes
// instead of into `out`.
int RunVarbekDiff(const std::vector<std::string>& args, std::string& out, std::string& err, bool show_progress,
                  const std::string& program = "", std::FILE* stream = nullptr);

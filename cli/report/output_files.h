// The files varbek-diff writes besides a map (--output, --html): written with the program's safe
// write, so a failed write leaves an older file as it was, and never over a module being compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// False, with an error line, when `target` is one of `inputs` under any name.
bool CheckOutputTarget(const std::string& target, const std::vector<std::string>& inputs, std::string& err);

// Writes `text` to `target` through a side file; false, with an error line, when it fails.
bool WriteOutputFile(const std::string& target, std::string_view text, std::string& err);

// Reading back what a test wrote or a program printed to a file.
#pragma once

#include <string>
#include <vector>

namespace varbek::test {

// The whole file, byte for byte; "" when it cannot be read.
std::string read_file(const std::string& path);

// The lines of `text` without their '\n'; a last line without one counts too.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace varbek::test

// Reading back what a test wrote or a program printed to a file.
#pragma once

#include <string>

namespace varbek::test {

// The whole file, byte for byte; "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace varbek::test

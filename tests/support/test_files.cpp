#include "test_files.h"

#include <fstream>
#include <sstream>

namespace varbek::test {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace varbek::test

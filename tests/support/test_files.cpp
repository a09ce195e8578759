/*
 * Loads a file in one piece and cuts text into lines for tests to check.
 */
#include "test_files.h"

#include <fstream>
#include <sstream>

namespace varbek::test {

std::string read_file(const std::string& path) {
    // Binary mode stops Windows turning "\r\n" into "\n".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace varbek::test

// varbek-diff's plain report read back for tests: both modules' counters by name, each list's
// count from its caption, and each list's rows as their blank-separated cells.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varbek::test {

struct PlainReport {
    std::map<std::string, std::pair<unsigned, unsigned>> counters;  // name -> module 1, module 2
    std::map<std::string, unsigned> caption_counts;                  // list title -> count in "(N)"
    std::map<std::string, std::vector<std::vector<std::string>>> rows;
};

PlainReport parse_plain_report(const std::string& text);

}  // namespace varbek::test

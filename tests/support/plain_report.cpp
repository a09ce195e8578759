/*
 * Reads the report line by line, with the current list title as its state. Until the first
 * caption, lines may be counters; after it, non-empty lines belong to the latest caption's list.
 */
#include "plain_report.h"

#include <sstream>

namespace varbek::test {

PlainReport parse_plain_report(const std::string& text) {
    PlainReport report;
    std::istringstream lines(text);
    std::string list;
    bool titles_seen = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream fields(line);
        std::vector<std::string> cells;
        for (std::string cell; fields >> cell;) {
            cells.push_back(cell);
        }
        // "Some list (12)" gives the title "Some list" and the count 12, since std::stoul stops at
        // the closing bracket.
        const std::size_t open = line.find(" (");
        if (!line.empty() && line.back() == ')' && open != std::string::npos) {
            list = line.substr(0, open);
            report.caption_counts[list] = static_cast<unsigned>(std::stoul(line.substr(open + 2)));
            // Creates the entry even if no row follows, so an empty list can be told from one that
            // the report lacks.
            report.rows[list];
            titles_seen = false;
        } else if (!list.empty() && !cells.empty()) {
            // The first line under a caption holds the column titles.
            if (titles_seen) {
                report.rows[list].push_back(cells);
            }
            titles_seen = true;
        } else if (list.empty() && cells.size() == 3 && cells[0].find("_count") != std::string::npos) {
            report.counters[cells[0]] = {static_cast<unsigned>(std::stoul(cells[1])),
                                         static_cast<unsigned>(std::stoul(cells[2]))};
        }
    }
    return report;
}

}  // namespace varbek::test

/*
 * Turns the engine's disassembly of one function into separate lines. The engine fills the
 * caller's buffer, the renderer then reworks that buffer for the requested mode, and the text is
 * split at its line ends. If rendering fails, what is left is the raw text in Normal mode or
 * nothing, plus a closing note when the engine returned 0.
 */
#include "listing_lines.h"

namespace {

std::vector<std::string> SplitLines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
        // Only the pair CR LF ends a line; a lone CR or LF stays in the text. So "a\r\n\r\nb"
        // gives "a", "" and "b", while a final CR LF adds no empty line.
        if (*p == '\r' && p[1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++p;
        } else {
            line += *p;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<std::string> ListingLines(const FunctionRecord& record, std::vector<char>& buffer, ListingMode mode) {
    // Clears what an earlier function left in the reused buffer, which must not be empty.
    buffer[0] = '\0';
    const std::uint32_t result = varbek_disasm(record.rva, record.code_ptr, record.size, buffer.data());
    // The engine never writes past kListingCapacity bytes; the terminator is ours for safety only.
    buffer[buffer.size() - 1] = '\0';
    // What the program's lower pane shows, cut listings included.
    if (RenderEngineListing(buffer.data(), result, mode, record.code_ptr, record.size)) {
        return SplitLines(buffer.data());
    }
    std::vector<std::string> lines;
    if (mode == ListingMode::Normal) {
        lines = SplitLines(buffer.data());
    }
    if (result == 0) {
        if (record.size == 0) {
            lines.emplace_back("[no listing: size 0, the function is empty or longer than 65536 bytes]");
        } else if (lines.empty()) {
            lines.emplace_back("[no listing]");
        } else {
            lines.emplace_back("[listing cut: the engine stopped before the end of the function]");
        }
    }
    return lines;
}

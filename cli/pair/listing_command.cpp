#include "listing_command.h"

#include <cstdio>
#include <vector>

namespace {

const char* const kKindNames[] = {"unmatched", "matched", "levenshtein"};

std::vector<std::string> SplitLines(const char* text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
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

std::string Describe(const char* module, const FunctionRecord& record) {
    char text[128];
    const unsigned kind = record.kind;
    std::snprintf(text, sizeof text, "%s: 0x%08X size 0x%X %s", module, static_cast<unsigned>(record.rva),
                  static_cast<unsigned>(record.size), kind < 3 ? kKindNames[kind] : "?");
    std::string line = text;
    if (record.kind == kLevenshtein) {
        std::snprintf(text, sizeof text, ", distance %u", static_cast<unsigned>(record.distance));
        line += text;
    }
    return line;
}

}  // namespace

std::vector<std::string> ListingLines(const FunctionRecord& record, std::vector<char>& buffer, ListingMode mode) {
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

FunctionRecord* FindModule1Function(CompareContext* context, std::uint32_t rva) {
    for (std::uint32_t kind : {kMatched, kLevenshtein, kUnmatched}) {
        for (std::uint32_t index = 0;; ++index) {
            FunctionRecord* record = varbek_get_function(context, 0, kind, index);
            if (record == nullptr) {
                break;
            }
            if (record->rva == rva) {
                return record;
            }
        }
    }
    return nullptr;
}

bool AppendPairListing(CompareContext* context, std::uint32_t rva, std::string& out, std::string& error,
                       ListingMode mode) {
    const FunctionRecord* record = FindModule1Function(context, rva);
    if (record == nullptr) {
        char text[80];
        std::snprintf(text, sizeof text, "no function at RVA 0x%08X in module 1", static_cast<unsigned>(rva));
        error = text;
        return false;
    }
    const FunctionRecord* partner = varbek_get_matched_function(context, record->partner);
    std::vector<char> buffer(kListingCapacity);
    const std::vector<std::string> left = ListingLines(*record, buffer, mode);
    std::vector<std::string> right;
    out += Describe("module 1", *record) + "\n";
    if (partner != nullptr) {
        right = ListingLines(*partner, buffer, mode);
        out += Describe("module 2", *partner) + "\n";
    } else {
        out += "module 2: no partner\n";
    }
    out += '\n';
    // The left column is as wide as its longest line, so no instruction text is ever cut.
    std::size_t width = 0;
    for (const std::string& line : left) {
        width = line.size() > width ? line.size() : width;
    }
    const std::size_t rows = left.size() > right.size() ? left.size() : right.size();
    for (std::size_t i = 0; i < rows; ++i) {
        std::string line = i < left.size() ? left[i] : std::string();
        if (!right.empty()) {
            line.append(width - line.size(), ' ');
            line += " | ";
            if (i < right.size()) {
                line += right[i];
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line;
        out += '\n';
    }
    return true;
}

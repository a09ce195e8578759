/*
 * Builds the text of one function pair. The module-1 record is looked up by its RVA, its partner
 * is fetched through that record, and both listings are rendered to lines before a row is written,
 * because the left column's width depends on its longest line. Two header lines come first, then
 * the rows. When the lookup fails, the output text is left untouched.
 */
#include "listing_command.h"

#include <cstdio>
#include <vector>

#include "report/listing_lines.h"

namespace {

// Indexed by a record's kind, so the order must follow the kind values; Describe prints ? for 3
// and above.
const char* const kKindNames[] = {"unmatched", "matched", "levenshtein"};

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
    // The lines own their text, so the same buffer can serve the partner's listing below.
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
            // With left lines of 10 and 14 characters the width is 14 and the shorter gets 4
            // blanks; rows past the left column's end are blanks alone.
            line.append(width - line.size(), ' ');
            line += " | ";
            if (i < right.size()) {
                line += right[i];
            }
        }
        // A row whose right side has run out ends in the separator, which loses its last blank
        // here.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line;
        out += '\n';
    }
    return true;
}

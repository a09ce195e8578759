/*
 * Builds the HTML report as one string: page head, embedded style, the comparison as JSON in a
 * script element, then the script. BuildHtmlReport first ranks the rows and marks those within the
 * listing budget, then renders their listings into a ListingTable, and last has AppendJsonReport
 * write the document, with two callbacks adding the listing numbers and the table. The table has
 * to be filled before that call, because the callbacks only read what the earlier steps stored.
 */
#include "html_report.h"

#include <algorithm>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "html_assets.h"
#include "json.h"
#include "json_report.h"
#include "listing_lines.h"
#include "tool/tool.h"

namespace {

// Listings as indexes into a table of distinct lines: masked listings repeat a few thousand line
// texts over and over.
class ListingTable {
public:
    // Adds the listing of `function`; returns its index.
    std::size_t Add(const FunctionRecord& function) {
        std::vector<std::uint32_t> listing;
        for (const std::string& line : ListingLines(function, buffer_, ListingMode::WithoutAddressMasked)) {
            // The number offered is the next free position in lines_. If the text is already
            // known, try_emplace keeps the old entry and its number, so a line met first as number
            // 7 is pushed as 7 each time it returns.
            const auto [found, added] = index_.try_emplace(line, static_cast<std::uint32_t>(lines_.size()));
            if (added) {
                // The map owns the text and lines_ points at its key. Keys of an unordered_map
                // keep their address when it rehashes, so the pointers hold as long as no entry is
                // erased.
                lines_.push_back(&found->first);
            }
            listing.push_back(found->second);
        }
        listings_.push_back(std::move(listing));
        return listings_.size() - 1;
    }

    // Writes two members with a leading comma, so it must follow at least one member of the same
    // object. With the distinct lines "a" and "b", a listing a, b, a is written as [0,1,0]. The
    // true argument asks for HTML-safe escaping, as the text ends up inside a script element.
    void AppendMembers(std::string& out) const {
        out += ",\"lines\":[";
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            AppendJsonString(out, *lines_[i], true);
        }
        out += "],\"listings\":[";
        for (std::size_t i = 0; i < listings_.size(); ++i) {
            out += i == 0 ? "[" : ",[";
            for (std::size_t j = 0; j < listings_[i].size(); ++j) {
                if (j != 0) {
                    out += ',';
                }
                out += std::to_string(listings_[i][j]);
            }
            out += ']';
        }
        out += ']';
    }

private:
    // Working space handed to ListingLines, allocated once and reused for each function added.
    std::vector<char> buffer_ = std::vector<char>(kListingCapacity);
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<const std::string*> lines_;
    std::vector<std::vector<std::uint32_t>> listings_;
};

// Both separators count, so a Windows path is shortened on other systems too. A path without one
// is returned whole.
std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
    // Making the text valid UTF-8 first matches the charset that HtmlPageStart declares. The bytes
    // of multi-byte sequences are 0x80 or above and so never match a case below.
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string HtmlPageStart(std::string_view title) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>";
    page += EscapeHtml(title);
    page += "</title>\n<style>\n";
    // The style goes in unescaped, because character references are not decoded inside a style
    // element.
    page += kReportStyle;
    page += "</style>\n</head>\n<body>\n";
    return page;
}

namespace {

// How much a row changed, for choosing the rows whose listings a large report embeds: a levenshtein
// pair by the share of its opcodes that differ (the pairs a reader compares side by side), then the
// unmatched functions, larger first, then matched pairs.
struct ListedRow {
    int list;
    std::size_t index;
    int rank;           // 0 levenshtein, 1 unmatched, 2 matched
    double changed;     // the levenshtein share that differs
    std::uint32_t size;
};

// A strict order for nth_element: rank, then changed share, then size. List and index settle the
// remaining ties, so no two rows compare equal and the same result selects the same rows on each
// run.
bool MoreChanged(const ListedRow& a, const ListedRow& b) {
    if (a.rank != b.rank) {
        return a.rank < b.rank;
    }
    if (a.changed != b.changed) {
        return a.changed > b.changed;
    }
    if (a.size != b.size) {
        return a.size > b.size;
    }
    return a.list != b.list ? a.list < b.list : a.index < b.index;
}

// Starts as a matched row, rank 2 with no change, and is adjusted by list. The size comes from
// module 1's function, or from module 2's where the row has no first function.
ListedRow Ranked(int list, std::size_t index, const ResultRow& row) {
    ListedRow ranked{list, index, 2, 0, 0};
    const FunctionRecord* own = row.function1 != nullptr ? row.function1 : row.function2;
    ranked.size = own != nullptr ? own->size : 0;
    if (list == kListLevenshtein && row.function1 != nullptr && row.function2 != nullptr) {
        // The records are packed: their fields are copied out, never bound by reference.
        const std::uint32_t count1 = row.function1->opcode_count;
        const std::uint32_t count2 = row.function2->opcode_count;
        const std::uint32_t distance = row.function1->distance;
        // The divisor is the longer of the two counts after capping each at 255. With 120 and 300
        // opcodes it is 255, so a distance of 51 gives 0.2. Two counts of zero would divide by
        // zero, hence the test below.
        const std::uint32_t longer = std::max(std::min(count1, 255u), std::min(count2, 255u));
        ranked.rank = 0;
        ranked.changed = longer == 0 ? 0 : static_cast<double>(distance) / longer;
    } else if (list == kListUnmatched1 || list == kListUnmatched2) {
        ranked.rank = 1;
    }
    return ranked;
}

}  // namespace

std::string BuildHtmlReport(const ComparisonResult& result, bool matched_listings) {
    // The rows that may carry listings, the most changed first; beyond the budget the rest go
    // without, and the page says how to list them.
    std::vector<ListedRow> candidates;
    for (int list = 0; list < kResultListCount; ++list) {
        if (list == kListMatched && !matched_listings) {
            continue;
        }
        const std::vector<ResultRow>& rows = result.lists[static_cast<std::size_t>(list)];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            candidates.push_back(Ranked(list, i, rows[i]));
        }
    }
    // Taken before the cut, since the page reports this total beside the number listed.
    const std::size_t listable = candidates.size();
    if (candidates.size() > kHtmlListingBudget) {
        // Only membership in the first kHtmlListingBudget places matters, not their order, so a
        // partial selection does the work of a full sort.
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kHtmlListingBudget),
                         candidates.end(), MoreChanged);
        candidates.resize(kHtmlListingBudget);
    }
    std::vector<std::vector<bool>> listed(kResultListCount);
    for (int list = 0; list < kResultListCount; ++list) {
        listed[static_cast<std::size_t>(list)].assign(result.lists[static_cast<std::size_t>(list)].size(), false);
    }
    for (const ListedRow& row : candidates) {
        // Flags by list and row let the next pass go through the rows in report order, whatever
        // order the selection left.
        listed[static_cast<std::size_t>(row.list)][row.index] = true;
    }
    ListingTable table;
    // listing_ids[list][row] = {listing of side 1, of side 2}, -1 for none.
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> listing_ids(kResultListCount);
    for (int list = 0; list < kResultListCount; ++list) {
        const std::vector<ResultRow>& rows = result.lists[static_cast<std::size_t>(list)];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ResultRow& row = rows[i];
            const bool with_listing = listed[static_cast<std::size_t>(list)][i];
            std::pair<std::int64_t, std::int64_t> ids{-1, -1};
            if (with_listing && row.function1 != nullptr) {
                ids.first = static_cast<std::int64_t>(table.Add(*row.function1));
            }
            if (with_listing && row.function2 != nullptr) {
                ids.second = static_cast<std::int64_t>(table.Add(*row.function2));
            }
            // Pushed for rows without a listing as well, so that a row's position here equals its
            // position in result.lists.
            listing_ids[static_cast<std::size_t>(list)].push_back(ids);
        }
    }

    JsonReportExtras extras;
    // The JSON sits inside a script element, where a "</script>" in a path or comment would
    // otherwise end the element early.
    extras.html_safe = true;
    // The callbacks capture locals by reference, so extras must not be used after this function
    // returns. A side without a listing gets no member at all rather than -1.
    extras.row_members = [&](int list, std::size_t index, std::string& out) {
        const auto& ids = listing_ids[static_cast<std::size_t>(list)][index];
        if (ids.first >= 0) {
            out += ",\"listing1\":" + std::to_string(ids.first);
        }
        if (ids.second >= 0) {
            out += ",\"listing2\":" + std::to_string(ids.second);
        }
    };
    extras.document_members = [&](std::string& out) {
        out += matched_listings ? ",\"listings_of_matched\":true" : ",\"listings_of_matched\":false";
        // Written only when rows were left out; a count exactly at the budget adds nothing.
        if (listable > kHtmlListingBudget) {
            out += ",\"listing_budget\":{\"rows\":" + std::to_string(listable) +
                   ",\"listed\":" + std::to_string(kHtmlListingBudget) + "}";
        }
        table.AppendMembers(out);
    };

    std::string page = HtmlPageStart(std::string(kToolName) + ": " + FileName(result.modules[0].path) + " / " +
                                     FileName(result.modules[1].path));
    page += "<noscript>This report shows its lists with JavaScript, which is off.</noscript>\n"
            "<div id=\"report\"></div>\n<script type=\"application/json\" id=\"report-data\">";
    AppendJsonReport(result, page, &extras);
    page += "</script>\n<script>\n";
    page += kReportScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

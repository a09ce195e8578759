#include "folder_summary.h"

#include <algorithm>
#include <cstdio>

#include "list_rows.h"
#include "report/comparison_result.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json.h"
#include "report/json_report.h"
#include "report/module_counters.h"
#include "tool/tool.h"

namespace {

enum class SummaryField { kPath, kStatus, kKind, kCount, kSimilarity, kTime };

// The summary's columns in order: the title the text and HTML tables give each, its CSV fields (the
// kind has one a side), how the text table aligns it (right in `width` characters, left padded to
// `width`, left as wide as its longest cell with width 0, unpadded with width -1), and whether the
// HTML table marks it as a number.
struct SummaryColumn {
    SummaryField field;
    const char* title;
    const char* csv_names[2];
    int width;
    bool right;
    bool number;
    SummaryCount count;
};

const SummaryColumn kSummaryColumns[] = {
    {SummaryField::kPath, "path", {"path"}, 0, false, false, kSummaryCounts},
    {SummaryField::kStatus, "status", {"status"}, 12, false, false, kSummaryCounts},
    {SummaryField::kKind, "kind", {"kind1", "kind2"}, 0, false, false, kSummaryCounts},
    {SummaryField::kCount, "functions 1", {"function_count1"}, 11, true, true, kSummaryFunctions1},
    {SummaryField::kCount, "functions 2", {"function_count2"}, 11, true, true, kSummaryFunctions2},
    {SummaryField::kCount, "matched", {"matched"}, 8, true, true, kSummaryMatched},
    {SummaryField::kCount, "levenshtein", {"levenshtein"}, 11, true, true, kSummaryLevenshtein},
    {SummaryField::kCount, "unmatched 1", {"unmatched1"}, 11, true, true, kSummaryUnmatched1},
    {SummaryField::kCount, "unmatched 2", {"unmatched2"}, 11, true, true, kSummaryUnmatched2},
    {SummaryField::kSimilarity, "similarity", {"similarity"}, 10, true, true, kSummaryCounts},
    {SummaryField::kTime, "time", {"seconds"}, -1, false, true, kSummaryCounts},
};

// The CSV's last field, which the tables show apart: the text below them, the HTML across the counts.
constexpr char kReasonName[] = "reason";

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string Percent(const PairOutcome& outcome) {
    if (!outcome.has_similarity) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", outcome.similarity * 100);
    return text;
}

std::string KindText(const SummaryEntry& entry) {
    const std::string kinds[2] = {ImageKindName(entry.kinds[0]), ImageKindName(entry.kinds[1])};
    if (kinds[0].empty() || kinds[1].empty() || kinds[0] == kinds[1]) {
        return kinds[0].empty() ? kinds[1] : kinds[0];
    }
    return kinds[0] + "/" + kinds[1];
}

// A pair whose comparison gave its counts.
bool Counted(const SummaryEntry& entry) {
    return entry.outcome != nullptr && !entry.outcome->failed && entry.status == PairStatus::kCompared;
}

// A cell of the text and HTML tables.
std::string TableCell(const SummaryColumn& column, const SummaryEntry& entry) {
    switch (column.field) {
    case SummaryField::kPath: return entry.relative;
    case SummaryField::kStatus: return PairStatusText(entry.status);
    case SummaryField::kKind: return KindText(entry);
    case SummaryField::kCount: return std::to_string(entry.outcome->counts[column.count]);
    case SummaryField::kSimilarity: return Percent(*entry.outcome);
    case SummaryField::kTime: return Seconds(entry.outcome->seconds) + " s";
    }
    return {};
}

// The columns an entry fills in the tables: all of them for a compared pair, else up to the kind.
bool ShowsColumn(const SummaryColumn& column, const SummaryEntry& entry) {
    return Counted(entry) || column.field == SummaryField::kPath || column.field == SummaryField::kStatus ||
           column.field == SummaryField::kKind;
}

void AppendAligned(std::string& line, const std::string& text, int width, bool right) {
    const std::size_t pad = width > 0 && text.size() < static_cast<std::size_t>(width)
                                ? static_cast<std::size_t>(width) - text.size()
                                : 0;
    if (right) {
        line.append(pad, ' ');
    }
    line += text;
    if (!right) {
        line.append(pad, ' ');
    }
}

// One line of the text table: the cells two blanks apart; with `trim`, no blanks at its end.
std::string TextLine(const std::vector<std::string>& cells, const std::vector<int>& widths, bool trim) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) {
            line += "  ";
        }
        AppendAligned(line, cells[i], widths[i], kSummaryColumns[i].right);
    }
    while (trim && !line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line + "\n";
}

void AppendPairMember(const SummaryEntry& entry, std::string& out) {
    out += "\"pair\":{\"path\":";
    AppendJsonString(out, entry.relative);
    out += ",\"status\":";
    AppendJsonString(out, PairStatusText(entry.status));
    for (const char* name : {"files", "kinds"}) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (int side = 0; side < 2; ++side) {
            const std::string value = name[0] == 'f' ? entry.paths[side] : ImageKindName(entry.kinds[side]);
            out += side == 0 ? "" : ",";
            if (value.empty()) {
                out += "null";
            } else {
                AppendJsonString(out, value);
            }
        }
        out += ']';
    }
    out += ",\"seconds\":";
    out += entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds) : std::string("null");
    out += ",\"reason\":";
    if (entry.reason.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, entry.reason);
    }
    out += '}';
}

// A relative path as a URL path: every byte but letters, digits, "-._~" and '/' percent-encoded.
std::string UrlPath(const std::string& relative) {
    std::string url;
    for (char c : relative) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += c;
        } else {
            url += '%';
            url += "0123456789ABCDEF"[byte >> 4];
            url += "0123456789ABCDEF"[byte & 0xF];
        }
    }
    return url;
}

}  // namespace

bool ReadPairCounts(const std::string& report, PairOutcome& outcome) {
    JsonValue document;
    std::string error;
    if (!ParseJson(report, document, error)) {
        return false;
    }
    const JsonValue* modules = document.Find("modules");
    const JsonValue* lists = document.Find("lists");
    if (modules == nullptr || modules->array.size() != 2 || lists == nullptr) {
        return false;
    }
    for (int side = 0; side < 2; ++side) {
        const JsonValue* counters = modules->array[static_cast<std::size_t>(side)].Find("counters");
        const JsonValue* functions = counters != nullptr ? counters->Find(kFunctionCountName) : nullptr;
        if (functions == nullptr) {
            return false;
        }
        outcome.counts[side == 0 ? kSummaryFunctions1 : kSummaryFunctions2] =
            static_cast<std::uint64_t>(functions->number);
    }
    for (int list = 0; list < kResultListCount; ++list) {
        const JsonValue* rows = lists->Find(GetResultListLayout(list)->name);
        if (rows == nullptr) {
            return false;
        }
        outcome.counts[kSummaryMatched + list] = rows->array.size();
    }
    const JsonValue* similarity = document.Find("similarity");
    outcome.has_similarity = similarity != nullptr && similarity->type == JsonValue::Type::kNumber;
    outcome.similarity = outcome.has_similarity ? similarity->number : 0;
    return true;
}

void AppendSummaryText(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                       const std::string& folder2, std::string& out) {
    out += "folder 1: " + folder1 + "\n";
    out += "folder 2: " + folder2 + "\n\n";
    // Columns as wide as their longest cell are measured over the table's rows, the skipped entries
    // being listed apart.
    std::vector<int> widths;
    std::vector<std::string> titles;
    for (const SummaryColumn& column : kSummaryColumns) {
        std::size_t width = column.width == 0 ? std::string(column.title).size() : 0;
        for (const SummaryEntry& entry : entries) {
            if (column.width == 0 && entry.status != PairStatus::kSkipped) {
                width = std::max(width, TableCell(column, entry).size());
            }
        }
        widths.push_back(column.width == 0 ? static_cast<int>(width) : column.width);
        titles.emplace_back(column.title);
    }
    out += TextLine(titles, widths, false);
    std::size_t counts[kPairStatusCount] = {};
    for (const SummaryEntry& entry : entries) {
        ++counts[static_cast<int>(entry.status)];
        if (entry.status == PairStatus::kSkipped) {
            continue;
        }
        std::vector<std::string> cells;
        for (const SummaryColumn& column : kSummaryColumns) {
            if (ShowsColumn(column, entry)) {
                cells.push_back(TableCell(column, entry));
            }
        }
        out += TextLine(cells, widths, true);
    }
    for (PairStatus section : {PairStatus::kFailed, PairStatus::kSkipped}) {
        std::string lines;
        for (const SummaryEntry& entry : entries) {
            if (entry.status == section) {
                lines += entry.relative + ": " + entry.reason + "\n";
            }
        }
        if (!lines.empty()) {
            out += std::string("\n") + PairStatusText(section) + ":\n" + lines;
        }
    }
    out += "\n" + std::to_string(entries.size()) + " paths: ";
    for (int status = 0; status < kPairStatusCount; ++status) {
        out += (status == 0 ? "" : ", ") + std::to_string(counts[status]) + " " +
               PairStatusText(static_cast<PairStatus>(status));
    }
    out += "\n";
}

void AppendSummaryJsonLines(const std::vector<SummaryEntry>& entries, std::string& out) {
    for (const SummaryEntry& entry : entries) {
        if (Counted(entry)) {
            // The pair's own report, with the pair's place in the trees added as its last member.
            const std::string& report = entry.outcome->report;
            out.append(report, 0, report.rfind('}'));
            out += ',';
        } else {
            out += "{\"tool\":";
            AppendJsonString(out, kToolName);
            out += ",\"version\":";
            AppendJsonString(out, kVarbekDiffVersion);
            out += ",\"format_version\":" + std::to_string(kReportFormatVersion) + ",";
        }
        AppendPairMember(entry, out);
        out += "}\n";
    }
}

void AppendSummaryCsv(const std::vector<SummaryEntry>& entries, std::string& out) {
    std::vector<std::string> fields;
    for (const SummaryColumn& column : kSummaryColumns) {
        for (const char* name : column.csv_names) {
            if (name != nullptr) {
                fields.emplace_back(name);
            }
        }
    }
    fields.emplace_back(kReasonName);
    AppendCsvRecord(out, fields);
    for (const SummaryEntry& entry : entries) {
        fields.clear();
        for (const SummaryColumn& column : kSummaryColumns) {
            switch (column.field) {
            case SummaryField::kPath: fields.push_back(entry.relative); break;
            case SummaryField::kStatus: fields.emplace_back(PairStatusText(entry.status)); break;
            case SummaryField::kKind:
                fields.emplace_back(ImageKindName(entry.kinds[0]));
                fields.emplace_back(ImageKindName(entry.kinds[1]));
                break;
            case SummaryField::kCount:
                fields.push_back(Counted(entry) ? std::to_string(entry.outcome->counts[column.count]) : "");
                break;
            case SummaryField::kSimilarity: {
                char similarity[32] = "";
                if (Counted(entry) && entry.outcome->has_similarity) {
                    std::snprintf(similarity, sizeof similarity, "%.4f", entry.outcome->similarity);
                }
                fields.emplace_back(similarity);
                break;
            }
            case SummaryField::kTime:
                fields.push_back(entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds)
                                                                                 : "");
                break;
            }
        }
        fields.push_back(entry.reason);
        AppendCsvRecord(out, fields);
    }
}

std::string SummaryIndexPage(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                             const std::string& folder2) {
    std::string page = HtmlPageStart(std::string(kToolName) + ": " + folder1 + " / " + folder2);
    page += "<h1>" + EscapeHtml(folder1) + " / " + EscapeHtml(folder2) + "</h1>\n";
    page += "<p class=\"tool\">" + std::string(kToolName) + " " + kVarbekDiffVersion + "</p>\n";
    page += "<table class=\"index\">\n<tr>";
    // A row without counts says why across the number columns.
    int numbers = 0;
    for (const SummaryColumn& column : kSummaryColumns) {
        page += std::string("<th>") + column.title + "</th>";
        numbers += column.number ? 1 : 0;
    }
    page += "</tr>\n";
    for (const SummaryEntry& entry : entries) {
        if (entry.status == PairStatus::kSkipped) {
            continue;
        }
        page += entry.status == PairStatus::kFailed ? "<tr class=\"failed\">" : "<tr>";
        for (const SummaryColumn& column : kSummaryColumns) {
            if (!ShowsColumn(column, entry)) {
                continue;
            }
            const std::string cell = TableCell(column, entry);
            page += column.number ? "<td class=\"number\">" : "<td>";
            if (column.field == SummaryField::kPath && Counted(entry)) {
                page += "<a href=\"pairs/" + EscapeHtml(UrlPath(cell)) + ".html\">" + EscapeHtml(cell) + "</a>";
            } else {
                page += EscapeHtml(cell);
            }
            page += "</td>";
        }
        if (!Counted(entry)) {
            page += "<td colspan=\"" + std::to_string(numbers) + "\">" + EscapeHtml(entry.reason) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</table>\n";
    std::string skipped;
    for (const SummaryEntry& entry : entries) {
        if (entry.status == PairStatus::kSkipped) {
            skipped += "<li>" + EscapeHtml(entry.relative) + ": " + EscapeHtml(entry.reason) + "</li>\n";
        }
    }
    if (!skipped.empty()) {
        page += "<h2>skipped</h2>\n<ul>\n" + skipped + "</ul>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

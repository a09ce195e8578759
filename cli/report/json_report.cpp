/*
 * Appends one comparison to a string as a single JSON object, placing the punctuation by hand: the
 * tool's name and versions, both modules with their counters, the overall similarity, the stop
 * notice, then the lists. Rows are driven by the column table, which fixes their members and their
 * order. The optional extras come in at the end of a row's object and at the end of the document,
 * and can ask for HTML-safe escaping. Text already in the string is kept.
 */
#include "json_report.h"

#include "json.h"
#include "row_columns.h"
#include "tool/tool.h"

namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

// Writes `"name":` after a comma unless it is the object's first member.
void AppendName(std::string& out, const char* name, bool& first) {
    out += first ? "\"" : ",\"";
    first = false;
    out += name;
    out += "\":";
}

void AppendRow(std::string& out, int list, std::size_t index, const ResultRow& row, bool extended,
               const JsonReportExtras* extras) {
    out += '{';
    bool first = true;
    for (const RowColumn& column : RowColumns(extended)) {
        AppendName(out, column.name, first);
        std::uint32_t value = 0;
        // The comment column has a null read pointer, so this test must come before the branch
        // that calls column.read.
        if (column.form == RowValueForm::kComment) {
            AppendJsonString(out, row.comment, extras != nullptr && extras->html_safe);
        } else if (!column.read(list, row, value)) {
            out += "null";
        } else if (column.form == RowValueForm::kSimilarity) {
            // Goes out without quotes, so the formatted text itself has to be a valid JSON number.
            out += FormatSimilarity(value);
        } else if (column.form == RowValueForm::kBasis) {
            AppendJsonString(out, BasisName(value));
        } else {
            AppendNumber(out, value);
        }
    }
    // Runs after the row's own members, so the leading comma of what the callback appends always
    // has a member before it. The callback gets the list number and the row's position in that
    // list, counted from 0.
    if (extras != nullptr && extras->row_members) {
        extras->row_members(list, index, out);
    }
    out += '}';
}

}  // namespace

void AppendJsonReport(const ComparisonResult& result, std::string& out, const JsonReportExtras* extras) {
    const bool html_safe = extras != nullptr && extras->html_safe;
    out += "{\"tool\":";
    AppendJsonString(out, kToolName);
    out += ",\"version\":";
    AppendJsonString(out, kVarbekDiffVersion);
    out += ",\"format_version\":";
    AppendNumber(out, kReportFormatVersion);
    out += ",\"pairing\":";
    AppendJsonString(out, result.extended_pairing ? "extended" : "standard");
    out += ",\"modules\":[";
    for (int i = 0; i < 2; ++i) {
        const ReportedModule& module = result.modules[i];
        out += i == 0 ? "{\"path\":" : ",{\"path\":";
        AppendJsonString(out, module.path, html_safe);
        out += ",\"size\":";
        AppendNumber(out, module.size);
        out += ",\"sha256\":";
        AppendJsonString(out, module.sha256);
        out += ",\"kind\":";
        AppendJsonString(out, ImageKindName(module.kind));
        out += ",\"counters\":{";
        for (std::size_t c = 0; c < module.counters.size(); ++c) {
            if (c != 0) {
                out += ',';
            }
            AppendJsonString(out, module.counters[c].name);
            out += ':';
            AppendNumber(out, module.counters[c].value);
        }
        out += "}}";
    }
    out += "],\"similarity\":";
    std::uint32_t overall = 0;
    // A null here means no overall value could be given, which differs from a similarity of zero.
    out += OverallSimilarity(result, overall) ? FormatSimilarity(overall) : std::string("null");
    out += ",\"similarity_stop\":";
    // A count of 0 means the similarity pass left no function out; the member is still written, as
    // null, so the document keeps the same members either way.
    if (result.not_searched == 0) {
        out += "null";
    } else {
        char message[kSimilarityStopTextSize];
        FormatSimilarityStop(result.not_searched, message, sizeof message);
        out += "{\"not_searched\":";
        AppendNumber(out, result.not_searched);
        out += ",\"message\":";
        AppendJsonString(out, message, html_safe);
        out += '}';
    }
    out += ",\"lists\":{";
    for (int list = 0; list < kResultListCount; ++list) {
        if (list != 0) {
            out += ',';
        }
        AppendJsonString(out, GetResultListLayout(list)->name);
        out += ":[";
        const std::vector<ResultRow>& rows = result.lists[static_cast<std::size_t>(list)];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            AppendRow(out, list, i, rows[i], result.extended_pairing, extras);
        }
        out += ']';
    }
    out += '}';
    if (extras != nullptr && extras->document_members) {
        extras->document_members(out);
    }
    // The line end closes the record, so documents appended one after another stay one per line.
    out += "}\n";
}

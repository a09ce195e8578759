/*
 * Writes a finished comparison as CSV text appended to the caller's string. AppendCsvReport walks
 * the columns that RowColumns gives for the result, Cell turns one column of one row into raw
 * text, and AppendCsvRecord passes that text through AppendCsvField, where encoding and quoting
 * happen.
 */
#include "csv_report.h"

#include "list_rows.h"
#include "text_encoding.h"
#include "row_columns.h"

namespace {

std::string Cell(const RowColumn& column, int list, const ResultRow& row) {
    std::uint32_t value = 0;
    // The comment is text, so it is taken before read, which delivers a 32-bit number.
    if (column.form == RowValueForm::kComment) {
        return row.comment;
    }
    // When read returns false the cell is empty but still present, which keeps the later cells
    // under their headings.
    if (!column.read(list, row, value)) {
        return {};
    }
    char text[kCellTextSize];
    switch (column.form) {
    case RowValueForm::kRva:
        FormatRvaText(value, text);
        return text;
    case RowValueForm::kSize:
        FormatSizeText(value, text);
        return text;
    case RowValueForm::kSimilarity:
        return FormatSimilarity(value);
    case RowValueForm::kBasis:
        return BasisName(value);
    default:
        return std::to_string(value);
    }
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view raw) {
    // A CSV file is UTF-8, under the one rule every report follows for bytes that are not.
    const std::string text = AsUtf8(raw);
    const std::string_view field = text;
    // The test runs on the converted text, since those are the bytes written. A field a"b comes
    // out as "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        AppendCsvField(out, fields[i]);
    }
    out += "\r\n";
}

void AppendCsvReport(const ComparisonResult& result, std::string& out) {
    std::vector<std::string> fields = {"list"};
    // Header and rows must pass the same flag to RowColumns, or names and cells would no longer
    // line up.
    for (const RowColumn& column : RowColumns(result.extended_pairing)) {
        fields.emplace_back(column.name);
    }
    AppendCsvRecord(out, fields);
    for (int list = 0; list < kResultListCount; ++list) {
        for (const ResultRow& row : result.lists[static_cast<std::size_t>(list)]) {
            fields = {GetResultListLayout(list)->name};
            for (const RowColumn& column : RowColumns(result.extended_pairing)) {
                fields.push_back(Cell(column, list, row));
            }
            AppendCsvRecord(out, fields);
        }
    }
}

#include "csv_report.h"

#include "list_rows.h"

namespace {

std::string RvaCell(const FunctionRecord* function) {
    if (function == nullptr) {
        return {};
    }
    char text[kCellTextSize];
    FormatRvaText(function->rva, text);
    return text;
}

std::string SizeCell(const FunctionRecord* function) {
    if (function == nullptr) {
        return {};
    }
    char text[kCellTextSize];
    FormatSizeText(function->size, text);
    return text;
}

std::string CountCell(const FunctionRecord* function) {
    return function == nullptr ? std::string() : std::to_string(function->opcode_count);
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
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
    AppendCsvRecord(out, {"list", "rva1", "size1", "rva2", "size2", "distance", "similarity", "opcode_count1",
                          "opcode_count2", "comment"});
    for (int list = 0; list < kResultListCount; ++list) {
        for (const ResultRow& row : result.lists[static_cast<std::size_t>(list)]) {
            std::uint32_t value = 0;
            const std::string distance = RowDistance(list, row, value) ? std::to_string(value) : std::string();
            std::uint32_t units = 0;
            const std::string similarity = RowSimilarity(list, row, units) ? FormatSimilarity(units) : std::string();
            AppendCsvRecord(out, {GetResultListLayout(list)->name, RvaCell(row.function1), SizeCell(row.function1),
                                  RvaCell(row.function2), SizeCell(row.function2), distance, similarity,
                                  CountCell(row.function1), CountCell(row.function2), row.comment});
        }
    }
}

// --format json: one comparison as one JSON document on one line, so that the documents of many
// pairs, concatenated, are JSON lines. docs/varbek-diff.schema.json describes it field by field.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "comparison_result.h"

// The version of the document's layout; it grows when a field changes meaning or goes away.
inline constexpr int kReportFormatVersion = 2;

// What the HTML report adds to the same document.
struct JsonReportExtras {
    // Appends members (each starting with ',') to the object of row `index` of list `list`.
    std::function<void(int list, std::size_t index, std::string& out)> row_members;
    // Appends members (each starting with ',') to the document after its lists.
    std::function<void(std::string& out)> document_members;
    // Escapes '<', '>' and '&' in every string, for a document inside an HTML page.
    bool html_safe = false;
};

// The document and its line end.
void AppendJsonReport(const ComparisonResult& result, std::string& out, const JsonReportExtras* extras = nullptr);

// --html REPORT.html: one comparison as one self-contained page (style, script and data inside, no
// network access). The data is the JSON report with the masked listings of the levenshtein pairs
// and unmatched functions (and, when asked, of the matched pairs) in a table of distinct lines, so
// that a report of tens of thousands of functions stays small and the page renders it lazily.
#pragma once

#include <string>
#include <string_view>

#include "comparison_result.h"

// The page. The records of `result` must still be open: the listings are rendered here.
// A report embeds the listings of at most this many rows, the most changed first (levenshtein pairs
// by the share of their opcodes that differ, then unmatched functions, larger first, then matched
// pairs with --html-matched); the page names how many were left out and how to list any of them.
// So a module of a million functions makes a page a browser can open.
inline constexpr std::size_t kHtmlListingBudget = 20000;

std::string BuildHtmlReport(const ComparisonResult& result, bool matched_listings);

// `text` with '&', '<', '>' and '"' as character references, as UTF-8.
std::string EscapeHtml(std::string_view text);

// The start of a page of varbek-diff's own style up to and including <body>.
std::string HtmlPageStart(std::string_view title);

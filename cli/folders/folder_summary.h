// The summary of a folder run: one entry per pair of the two trees and per link the walk did not
// follow, written as text, as JSON lines (each compared pair's whole report with its place in the
// trees), as CSV and as an HTML index page. Its columns are one table that every form writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folder_pairs.h"

// The counted columns of a compared pair, in the order the summary shows them.
enum SummaryCount {
    kSummaryFunctions1,
    kSummaryFunctions2,
    kSummaryMatched,  // then levenshtein, unmatched 1 and unmatched 2, in the order of the lists
    kSummaryLevenshtein,
    kSummaryUnmatched1,
    kSummaryUnmatched2,
    kSummaryCounts,
};

// What became of a pair the run compared.
struct PairOutcome {
    bool failed = false;
    bool timed = false;  // ran as a child: compared or failed
    double seconds = 0;
    std::string report;  // the child's JSON document, when compared
    std::string reason;  // why it failed
    std::uint64_t counts[kSummaryCounts] = {};
    bool has_similarity = false;
    double similarity = 0;
};

// Takes the counts and the similarity of a pair's JSON report: the function counts of both modules
// and the sizes of the four lists, looked up under the names the report writers give them. False
// when `report` is no such document.
bool ReadPairCounts(const std::string& report, PairOutcome& outcome);

// One line of the summary: a pair of the trees, or a link the walk did not follow.
struct SummaryEntry {
    std::string relative;
    PairStatus status = PairStatus::kSkipped;
    std::string paths[2];
    varbek::pe::ImageKind kinds[2] = {varbek::pe::ImageKind::kNone, varbek::pe::ImageKind::kNone};
    const PairOutcome* outcome = nullptr;  // null for a link not followed
    std::string reason;
};

// The two folders, the table of pairs with their counts, the failed and the skipped ones with their
// reasons, and a line of totals by status.
void AppendSummaryText(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                       const std::string& folder2, std::string& out);

// One line per entry: a compared pair's own report with a "pair" member added last, any other entry
// a document of its own with the tool, version and "pair" members.
void AppendSummaryJsonLines(const std::vector<SummaryEntry>& entries, std::string& out);

// A header row and one row per entry.
void AppendSummaryCsv(const std::vector<SummaryEntry>& entries, std::string& out);

// The index page: the table of pairs, each compared one linking its report under pairs/, then the
// skipped entries.
std::string SummaryIndexPage(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                             const std::string& folder2);

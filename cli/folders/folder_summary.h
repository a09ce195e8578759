// The summary of a folder run: one entry per pair of the two trees and per link the walk did not
// follow, written as text, as JSON lines (each compared pair's whole report with its place in the
// trees), as CSV and as an HTML index page. Its columns are one table that every form writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_pairs.h"
#include "list_rows.h"
#include "report/json.h"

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
    std::string report_file;  // the child's JSON document, when compared: kept on disk, not in memory
    std::string reason;  // why it failed
    std::uint64_t counts[kSummaryCounts] = {};
    bool has_similarity = false;
    double similarity = 0;
};

// Takes the counts and the similarity of a pair's JSON report: the function counts of both modules
// and the sizes of the four lists, looked up under the names the report writers give them. The
// report is read as it comes, in pieces of any size, and never held whole: a report of a million
// rows costs its reading time and a few kilobytes.
class PairCountScanner {
public:
    void Feed(std::string_view chunk);
    // False when what was fed is no such document.
    bool Finish(PairOutcome& outcome) const;
    // The document without its lists: a report's other members and any added after the lists (the
    // folder mode's "pair"), or a whole document that has no lists. False when it is no document.
    bool Document(JsonValue& document) const;

private:
    void EndString();

    // The members before the lists (tool, modules, similarity) are kept to be parsed; paths of
    // any sane length fit.
    static constexpr std::size_t kPrefixLimit = 1u << 20;
    static constexpr std::size_t kNameLimit = 64;
    std::string prefix_;
    std::string suffix_;  // what follows the lists
    std::string string_;
    std::size_t string_start_ = 0;
    int depth_ = 0;
    bool in_string_ = false;
    bool escape_ = false;
    bool in_lists_ = false;
    bool lists_done_ = false;
    bool failed_ = false;
    int list_ = -1;
    std::uint64_t rows_[kResultListCount] = {};
    bool seen_[kResultListCount] = {};
};

bool ReadPairCounts(std::string_view report, PairOutcome& outcome);
// The same from a file, read in pieces; false as well when it cannot be read.
bool ReadPairCountsFromFile(const std::string& path, PairOutcome& outcome);

// One line of the summary: a pair of the trees, or a link the walk did not follow.
struct SummaryEntry {
    std::string relative;
    PairStatus status = PairStatus::kSkipped;
    std::string paths[2];
    varbek::pe::ImageKind kinds[2] = {varbek::pe::ImageKind::kNone, varbek::pe::ImageKind::kNone};
    const PairOutcome* outcome = nullptr;  // null for a link not followed
    std::string reason;
};

// The summary's entries of a folder run, in path order: every pair of the trees with its outcome
// (`outcomes` parallel to `pairs`), then the links not followed and the folders that could not be
// read. Points into `pairs`' listings and into `outcomes`, which must outlive them.
std::vector<SummaryEntry> SummaryEntries(const TreeListing (&trees)[2], const std::vector<FolderPair>& pairs,
                                         const std::vector<PairOutcome>& outcomes, const std::string& folder1,
                                         const std::string& folder2);

// 1 when an entry failed, could not be read or has no result, else 0.
int SummaryExitCode(const std::vector<SummaryEntry>& entries);

// The two folders, the table of pairs with their counts, the failed, unreadable and skipped ones
// with their reasons, and a line of totals by status. Control characters in paths and reasons are
// shown as \xHH (ShowControlCharacters), so no name can forge a line or steer the terminal.
void AppendSummaryText(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                       const std::string& folder2, std::string& out);

// Where a long output goes piece by piece: stdout, a side file or a string. False stops the writing.
using TextSink = std::function<bool(std::string_view)>;

// One line per entry: a compared pair's own report with a "pair" member added last, any other entry
// a document of its own with the tool, version, the run's `pairing` ("standard" or "extended") and
// "pair" members. A report is copied from its file in pieces. False when the sink refused a piece or a
// report file could not be read.
bool WriteSummaryJsonLines(const std::vector<SummaryEntry>& entries, const char* pairing, const TextSink& sink);

// The "pair" member of an entry's line, `"pair":{...}`, without a comma before it.
void AppendPairMember(const SummaryEntry& entry, std::string& out);

// The text table's path column holds at most this many bytes; a longer path is shortened in its
// middle, the full path staying in the JSON and CSV forms.
inline constexpr std::size_t kSummaryPathWidth = 60;

// `path` shortened in its middle to at most `width` bytes, "..." standing for what was left out;
// never cut inside a UTF-8 character.
std::string ShortenInMiddle(const std::string& path, std::size_t width);

// A header row and one row per entry.
void AppendSummaryCsv(const std::vector<SummaryEntry>& entries, std::string& out);

// The index page: the table of pairs, each compared one linking its report under pairs/, then the
// skipped entries.
std::string SummaryIndexPage(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                             const std::string& folder2);

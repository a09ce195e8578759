/*
 * Gathers the results of a folder comparison into one sorted list of entries and writes it as
 * text, CSV, JSON lines or an HTML index page. PairCountScanner reads a pair's JSON report in
 * chunks, counting the rows of its lists without storing them, and fills a PairOutcome.
 * SummaryEntries() joins pairs, outcomes and the paths the walk did not take; its entries point
 * into the outcomes, which must outlive them. The text, CSV and HTML writers share the column
 * table kSummaryColumns, and Counted() decides in each writer whether an entry has numbers to
 * show.
 */
#include "folder_summary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "list_rows.h"
#include "report/comparison_result.h"
#include "text_encoding.h"
#include "user_files.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json.h"
#include "report/json_report.h"
#include "report/module_counters.h"
#include "tool/tool.h"

namespace {

// What a column shows. The six count columns share kCount and are told apart by the `count` of
// their SummaryColumn.
enum class SummaryField { kPath, kStatus, kKind, kCount, kSimilarity, kTime };

// The summary's columns in order: the title the text and HTML tables give each, its CSV fields (the
// kind has one a side), how the text table aligns it (right in `width` characters, left padded to
// `width`, left as wide as its longest cell with width 0, unpadded with width -1), and whether the
// HTML table marks it as a number.
struct SummaryColumn {
    SummaryField field;
    const char* title;
    // A column with one CSV field leaves the second name null, and the CSV header skips it.
    const char* csv_names[2];
    int width;
    bool right;
    bool number;
    // Used as an index for kCount columns only; the others carry kSummaryCounts, which is never
    // looked up.
    SummaryCount count;
};

// The order matters beyond looks. Path, status and kind are the columns every entry has, so they
// must stay in front: a row without counts is then a plain prefix of the table, and TextLine() can
// match cells to columns by index. The number columns must stay together behind them, because the
// HTML page lays the reason across them as one cell.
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

// A similarity of 0.9731 gives "97.31 %"; a report without one gives "-", which keeps it apart
// from 0.
std::string Percent(const PairOutcome& outcome) {
    if (!outcome.has_similarity) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", outcome.similarity * 100);
    return text;
}

// One name when both sides agree or only one side has a name, else both with a slash between them.
std::string KindText(const SummaryEntry& entry) {
    const std::string kinds[2] = {ImageKindName(entry.kinds[0]), ImageKindName(entry.kinds[1])};
    if (kinds[0].empty() || kinds[1].empty() || kinds[0] == kinds[1]) {
        return kinds[0].empty() ? kinds[1] : kinds[0];
    }
    return kinds[0] + "/" + kinds[1];
}

// A pair whose comparison gave its counts.
bool Counted(const SummaryEntry& entry) {
    // Must hold before the counts, the similarity or the report file of an outcome are used:
    // entries for links and unreadable folders have no outcome, and a failed one may hold partial
    // counts.
    return entry.outcome != nullptr && !entry.outcome->failed && entry.status == PairStatus::kCompared;
}

// A cell of the text and HTML tables.
std::string TableCell(const SummaryColumn& column, const SummaryEntry& entry) {
    // The last three cases read the outcome without a check, so callers ask ShowsColumn() first or
    // keep to the path, status and kind columns.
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

// A cell of the text table: no control characters, and a path column of bounded width.
std::string TextCell(const SummaryColumn& column, const SummaryEntry& entry) {
    // Control characters are replaced before the path is shortened, so the limit applies to the
    // text as it is printed.
    const std::string cell = ShowControlCharacters(TableCell(column, entry));
    return column.field == SummaryField::kPath ? ShortenInMiddle(cell, kSummaryPathWidth) : cell;
}

// The columns an entry fills in the tables: all of them for a compared pair, else up to the kind.
bool ShowsColumn(const SummaryColumn& column, const SummaryEntry& entry) {
    return Counted(entry) || column.field == SummaryField::kPath || column.field == SummaryField::kStatus ||
           column.field == SummaryField::kKind;
}

// With width 8, "42" gets six blanks, in front when `right` is set and behind otherwise. A text
// longer than the width is kept whole, and widths of 0 or -1 add nothing.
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
    // There may be fewer cells than widths; the cells given belong to the first columns.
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

}  // namespace

// Writes the member alone, without a comma before it or the closing brace of the object around it;
// the caller adds both.
void AppendPairMember(const SummaryEntry& entry, std::string& out) {
    out += "\"pair\":{\"path\":";
    AppendJsonString(out, entry.relative);
    out += ",\"status\":";
    AppendJsonString(out, PairStatusText(entry.status));
    // The first letter picks the source: the paths for "files", the image kinds for "kinds". A
    // side without a value becomes null, so a file of the second tree only gives
    // "files":[null,"..."] and the position still tells the side.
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
    // Null for a pair whose child never ran. A failed comparison that did run has its time.
    out += entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds) : std::string("null");
    out += ",\"reason\":";
    if (entry.reason.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, entry.reason);
    }
    out += '}';
}

namespace {

// A relative path as a URL path: every byte but letters, digits, "-._~" and '/' percent-encoded.
std::string UrlPath(const std::string& relative) {
    // "bin/a b#.dll" becomes "bin/a%20b%23.dll": the slashes stay, so that the link still leads
    // through the folders.
    std::string url;
    for (char c : relative) {
        // A plain char may be negative, and shifting it would then index outside the digits below.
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

// Reads the report one character at a time and keeps its state between calls, so a chunk may end
// anywhere, even inside a string or after a backslash. Text before the lists goes to prefix_, text
// after them to suffix_; within the lists only brackets and names are followed.
void PairCountScanner::Feed(std::string_view chunk) {
    for (const char c : chunk) {
        if (failed_) {
            return;
        }
        // Chosen anew for each character, since the lists can end in the middle of a chunk.
        std::string& kept = lists_done_ ? suffix_ : prefix_;
        if (!in_lists_) {
            // Stored before it is interpreted: the position of an opening quote below is taken
            // from the size after this step.
            kept += c;
            // Bounds the memory for a report that has no lists or very long text around them.
            if (kept.size() > kPrefixLimit) {
                failed_ = true;
            }
        }
        // Inside a string brackets do not count towards the depth. A character after a backslash
        // is passed over, so an escaped quote does not end the string.
        if (in_string_) {
            if (escape_) {
                escape_ = false;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                in_string_ = false;
                // Reached only at the closing quote, when string_ holds the text to compare with
                // the expected names. Its length is capped, which keeps long values from filling
                // memory.
                EndString();
            } else if (string_.size() < kNameLimit) {
                string_ += c;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string_ = true;
            string_.clear();
            // Where the opening quote stands in prefix_, so that EndString() can cut the text
            // there. It is used only before the lists are reached.
            string_start_ = prefix_.size() - 1;
            break;
        case '{':
        case '[':
            // A row: an object directly inside one of the lists' arrays.
            if (in_lists_ && depth_ == 3 && c == '{' && list_ >= 0) {
                ++rows_[list_];
            }
            ++depth_;
            break;
        case '}':
        case ']':
            --depth_;
            // Closing a row leads back to 3 and closing an array back to 2; only the brace of the
            // lists object goes below 2. That brace is in neither kept text, as in_lists_ was
            // still set when it was read.
            if (in_lists_ && depth_ < 2) {
                // The lists' closing brace is theirs: what follows starts after it.
                lists_done_ = true;
                in_lists_ = false;
            }
            break;
        default:
            break;
        }
    }
}

// Acts on two kinds of names: "lists" directly in the document, and the name of a list directly in
// the lists object.
void PairCountScanner::EndString() {
    if (!in_lists_ && !lists_done_ && depth_ == 1 && string_ == "lists") {
        // The document up to the lists holds the modules and the similarity; the lists are counted.
        prefix_.resize(string_start_);
        while (!prefix_.empty() && (prefix_.back() == ',' || prefix_.back() == ' ' || prefix_.back() == '\n')) {
            prefix_.pop_back();
        }
        prefix_ += '}';
        in_lists_ = true;
    } else if (in_lists_ && depth_ == 2) {
        // Reset first, so that the rows of an unknown list are not added to the list before it.
        list_ = -1;
        for (int list = 0; list < kResultListCount; ++list) {
            if (string_ == GetResultListLayout(list)->name) {
                list_ = list;
                seen_[list] = true;
            }
        }
    }
}

// Only prefix_ is parsed here, so the modules and the similarity have to come before the lists. A
// report cut short is refused because its depth has not returned to 0. On false, some counts may
// already be set, so the caller must treat the outcome as failed.
bool PairCountScanner::Finish(PairOutcome& outcome) const {
    if (failed_ || !lists_done_ || depth_ != 0) {
        return false;
    }
    // An empty list was seen and counts 0 rows; a list that is absent makes the report invalid
    // instead of passing for an empty one.
    for (bool seen : seen_) {
        if (!seen) {
            return false;
        }
    }
    JsonValue document;
    std::string error;
    if (!ParseJson(prefix_, document, error)) {
        return false;
    }
    const JsonValue* modules = document.Find("modules");
    if (modules == nullptr || modules->array.size() != 2) {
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
        // Relies on the counts from kSummaryMatched onward standing in the order of the result
        // lists.
        outcome.counts[kSummaryMatched + list] = rows_[list];
    }
    const JsonValue* similarity = document.Find("similarity");
    // A similarity that is absent or not a number is no error; the reports show it as missing.
    outcome.has_similarity = similarity != nullptr && similarity->type == JsonValue::Type::kNumber;
    outcome.similarity = outcome.has_similarity ? similarity->number : 0;
    return true;
}

// The whole report without its lists, for a caller that needs more than the counts. It works on
// copies, so the scanner stays as it was.
bool PairCountScanner::Document(JsonValue& document) const {
    if (failed_ || depth_ != 0 || in_string_) {
        return false;
    }
    std::string error;
    // No lists were met, so prefix_ is the complete document.
    if (!lists_done_) {
        return ParseJson(prefix_, document, error);
    }
    std::string text = prefix_;
    // With prefix_ {"a":1} and suffix_ ,"b":2} the joined text is {"a":1,"b":2}. When nothing
    // follows the lists, suffix_ is just the closing brace and restores the one taken off.
    text.pop_back();  // the brace that closed the members before the lists
    std::string rest = suffix_;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) {
        rest.pop_back();
    }
    return ParseJson(text + rest, document, error);
}

bool ReadPairCounts(std::string_view report, PairOutcome& outcome) {
    PairCountScanner scanner;
    scanner.Feed(report);
    return scanner.Finish(outcome);
}

// Scans the file in chunks, so the memory needed does not grow with the report's lists.
bool ReadPairCountsFromFile(const std::string& path, PairOutcome& outcome) {
    std::FILE* file = nullptr;
    if (OpenRegularFile(path.c_str(), file) != FileOpenStatus::kOk) {
        return false;
    }
    PairCountScanner scanner;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        scanner.Feed(std::string_view(chunk, got));
    }
    // fread() returns 0 at the end of the file and on an error alike; the error flag tells them
    // apart and has to be read before the file is closed.
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read && scanner.Finish(outcome);
}

// `pairs` and `outcomes` must match index by index. The trees are needed only for links and
// unreadable folders, which have no pair.
std::vector<SummaryEntry> SummaryEntries(const TreeListing (&trees)[2], const std::vector<FolderPair>& pairs,
                                         const std::vector<PairOutcome>& outcomes, const std::string& folder1,
                                         const std::string& folder2) {
    std::vector<SummaryEntry> entries;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const FolderPair& pair = pairs[i];
        SummaryEntry entry;
        entry.relative = pair.relative;
        entry.outcome = &outcomes[i];
        const TreeFile* files[2] = {pair.file1, pair.file2};
        for (int side = 0; side < 2; ++side) {
            if (files[side] != nullptr) {
                entry.paths[side] = files[side]->path;
                entry.kinds[side] = files[side]->kind;
            }
        }
        // A failed outcome overrides the pair's status, which PairTrees() set before anything was
        // compared.
        entry.status = outcomes[i].failed ? PairStatus::kFailed : pair.status;
        // An unreadable pair was never compared, so its reason comes from the pairing; for the
        // others the outcome's reason is empty unless the comparison failed.
        entry.reason = pair.status == PairStatus::kUnreadable ? pair.reason : outcomes[i].reason;
        if (pair.status == PairStatus::kSkipped) {
            // A skipped pair may have a file on one side only. The first tree's file gives the
            // reason when there is one.
            const TreeFile* file = pair.file1 != nullptr ? pair.file1 : pair.file2;
            entry.reason = file->status == ModuleFileStatus::kNotPeModule ? "not a PE image"
                                                                          : ModuleFileStatusText(file->status);
        }
        entries.push_back(std::move(entry));
    }
    for (int side = 0; side < 2; ++side) {
        const std::string& root = side == 0 ? folder1 : folder2;
        // Such an entry concerns one tree, and the same path may appear for the other one too, so
        // the reason says which it is.
        const std::string in_folder = std::string("in folder ") + (side == 0 ? "1" : "2") + ": ";
        for (const TreeSkip& skip : trees[side].skipped) {
            SummaryEntry entry;
            entry.relative = skip.relative;
            entry.status = PairStatus::kSkipped;
            entry.paths[side] = (std::filesystem::path(root) / skip.relative).string();
            entry.reason = in_folder + skip.reason;
            entries.push_back(std::move(entry));
        }
        for (const TreeSkip& folder : trees[side].unreadable) {
            SummaryEntry entry;
            entry.relative = folder.relative;
            entry.status = PairStatus::kUnreadable;
            entry.paths[side] = (std::filesystem::path(root) / folder.relative).string();
            entry.reason = in_folder + "the folder cannot be read: " + folder.reason;
            entries.push_back(std::move(entry));
        }
    }
    // Puts the links and folders appended above in their place among the pairs. The sort is
    // stable, so entries with the same path keep their order: pairs first, then folder 1, then
    // folder 2.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SummaryEntry& a, const SummaryEntry& b) { return PathOrderLess(a.relative, b.relative); });
    return entries;
}

// Files added, removed, skipped or of differing kinds are results, not failures, and leave the
// exit code at kExitOk.
int SummaryExitCode(const std::vector<SummaryEntry>& entries) {
    for (const SummaryEntry& entry : entries) {
        if (entry.status == PairStatus::kFailed || entry.status == PairStatus::kUnreadable ||
            entry.status == PairStatus::kMissing) {
            return kExitFailure;
        }
    }
    return kExitOk;
}

// Keeps both ends of a path: "abcdefghijklmnop" at width 11 becomes "abcd...mnop". A width of 3 or
// less has no room beside the dots, and below 3 the subtraction would wrap, so the path is
// returned whole.
std::string ShortenInMiddle(const std::string& path, std::size_t width) {
    constexpr std::string_view kEllipsis = "...";
    if (path.size() <= width || width <= kEllipsis.size()) {
        return path;
    }
    const std::size_t room = width - kEllipsis.size();
    std::string head(CutAtCharacter(path, room / 2));
    // The tail gets what the head left: when the head was cut shorter to keep a character whole,
    // the bytes saved go to the tail.
    std::size_t tail = path.size() - (room - head.size());
    // The tail starts on a character, not on the continuation bytes of one.
    while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80) {
        ++tail;
    }
    return head + std::string(kEllipsis) + path.substr(tail);
}

// Goes over the entries several times: for the column widths, for the rows, then for each section
// of reasons.
void AppendSummaryText(const std::vector<SummaryEntry>& entries, const std::string& folder1,
                       const std::string& folder2, std::string& out) {
    out += "folder 1: " + ShowControlCharacters(folder1) + "\n";
    out += "folder 2: " + ShowControlCharacters(folder2) + "\n\n";
    // Columns as wide as their longest cell are measured over the table's rows, the skipped entries
    // being listed apart.
    std::vector<int> widths;
    std::vector<std::string> titles;
    for (const SummaryColumn& column : kSummaryColumns) {
        // A measured column starts at the length of its title, so it never gets narrower than
        // that: "path" with a longest cell of 20 gives 20.
        std::size_t width = column.width == 0 ? std::string(column.title).size() : 0;
        for (const SummaryEntry& entry : entries) {
            // Only the path and kind columns have width 0, and these can be shown for entries
            // without an outcome, so no ShowsColumn() check is needed here.
            if (column.width == 0 && entry.status != PairStatus::kSkipped) {
                width = std::max(width, TextCell(column, entry).size());
            }
        }
        widths.push_back(column.width == 0 ? static_cast<int>(width) : column.width);
        titles.emplace_back(column.title);
    }
    out += TextLine(titles, widths, false);
    std::size_t counts[kPairStatusCount] = {};
    for (const SummaryEntry& entry : entries) {
        // Counted before the skip below, so that the totals include the entries the table leaves
        // out. The status is the index, which requires kPairStatusCount to match the enum.
        ++counts[static_cast<int>(entry.status)];
        if (entry.status == PairStatus::kSkipped) {
            continue;
        }
        std::vector<std::string> cells;
        for (const SummaryColumn& column : kSummaryColumns) {
            if (ShowsColumn(column, entry)) {
                cells.push_back(TextCell(column, entry));
            }
        }
        out += TextLine(cells, widths, true);
    }
    // The text table has no reason column, so the reasons follow it here, grouped by status. A
    // status without entries gets no heading.
    for (PairStatus section :
         {PairStatus::kFailed, PairStatus::kUnreadable, PairStatus::kMissing, PairStatus::kSkipped}) {
        std::string lines;
        for (const SummaryEntry& entry : entries) {
            if (entry.status == section) {
                lines += ShowControlCharacters(entry.relative) + ": " + ShowControlCharacters(entry.reason) + "\n";
            }
        }
        if (!lines.empty()) {
            out += std::string("\n") + PairStatusText(section) + ":\n" + lines;
        }
    }
    out += "\n" + std::to_string(entries.size()) + " paths: ";
    // Follows the order of the enum, so "compared" comes first and is the only one without a comma
    // before it.
    for (int status = 0; status < kPairStatusCount; ++status) {
        // Only a summary of results from many machines can miss one; a folder run never does.
        if (static_cast<PairStatus>(status) == PairStatus::kMissing && counts[status] == 0) {
            continue;
        }
        out += (status == 0 ? "" : ", ") + std::to_string(counts[status]) + " " +
               PairStatusText(static_cast<PairStatus>(status));
    }
    out += "\n";
}

namespace {

// A report file copied to the sink up to its closing brace, which the pair member then follows.
bool CopyReportBody(const std::string& path, const TextSink& sink) {
    std::FILE* file = nullptr;
    if (OpenRegularFile(path.c_str(), file) != FileOpenStatus::kOk) {
        return false;
    }
    bool copied = std::fseek(file, 0, SEEK_END) == 0;
    const long size = copied ? std::ftell(file) : -1;
    // The document ends with its closing brace and a line end: the brace is found in the last bytes.
    char tail[64];
    const long tail_start = size > static_cast<long>(sizeof tail) ? size - static_cast<long>(sizeof tail) : 0;
    // Stays -1 when no brace is found in the tail, which makes the copy fail below.
    long end = -1;
    if (size > 0 && std::fseek(file, tail_start, SEEK_SET) == 0) {
        const std::size_t got = std::fread(tail, 1, sizeof tail, file);
        for (std::size_t i = got; i > 0; --i) {
            if (tail[i - 1] == '}') {
                end = tail_start + static_cast<long>(i) - 1;
                break;
            }
        }
    }
    copied = end > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    char chunk[65536];
    // Copies exactly `end` bytes, the last chunk being shorter. A short read or a sink that
    // refuses ends the loop and is reported as failure.
    for (long left = end; copied && left > 0;) {
        const std::size_t want = left < static_cast<long>(sizeof chunk) ? static_cast<std::size_t>(left) : sizeof chunk;
        const std::size_t got = std::fread(chunk, 1, want, file);
        copied = got == want && sink(std::string_view(chunk, got));
        left -= static_cast<long>(got);
    }
    std::fclose(file);
    return copied;
}

}  // namespace

// Writes one object per entry and hands it on at once, so the output is never held as a whole. A
// counted entry needs its report_file, which the folder run keeps only for the JSON format.
bool WriteSummaryJsonLines(const std::vector<SummaryEntry>& entries, const char* pairing, const TextSink& sink) {
    for (const SummaryEntry& entry : entries) {
        std::string line;
        if (Counted(entry)) {
            // The pair's own report, with the pair's place in the trees added as its last member.
            if (!CopyReportBody(entry.outcome->report_file, sink)) {
                return false;
            }
            // The copied report lacks its closing brace, so the object is still open. Both
            // branches leave it ready for one more member, and the brace added after the pair
            // closes it.
            line += ',';
        } else {
            // An entry without a report gets an object of its own that opens with the tool,
            // version and pairing members.
            line += "{\"tool\":";
            AppendJsonString(line, kToolName);
            line += ",\"version\":";
            AppendJsonString(line, kVarbekDiffVersion);
            line += ",\"format_version\":" + std::to_string(kReportFormatVersion) + ",\"pairing\":";
            AppendJsonString(line, pairing);
            line += ',';
        }
        AppendPairMember(entry, line);
        line += "}\n";
        if (!sink(line)) {
            return false;
        }
    }
    return true;
}

// The header comes from csv_names and the records from the switch below, so both must yield the
// same fields in the same order: 12 from the 11 columns, as the kind gives two, and the reason as
// the 13th.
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
                // A missing value is an empty field rather than none, so that later fields stay in
                // their columns.
                fields.push_back(Counted(entry) ? std::to_string(entry.outcome->counts[column.count]) : "");
                break;
            case SummaryField::kSimilarity: {
                // Written as a fraction with four decimals, where the tables show percent: 0.97312
                // gives 0.9731 here and "97.31 %" there. Empty when the report has none.
                char similarity[32] = "";
                if (Counted(entry) && entry.outcome->has_similarity) {
                    std::snprintf(similarity, sizeof similarity, "%.4f", entry.outcome->similarity);
                }
                fields.emplace_back(similarity);
                break;
            }
            case SummaryField::kTime:
                // Depends on the time alone, not on Counted(): a comparison that ran and failed
                // has its seconds here, while the tables leave them out.
                fields.push_back(entry.outcome != nullptr && entry.outcome->timed ? Seconds(entry.outcome->seconds)
                                                                                 : "");
                break;
            }
        }
        fields.push_back(entry.reason);
        AppendCsvRecord(out, fields);
    }
}

// Lays out the same columns as the text table, but puts each reason in its own row and links the
// compared pairs to their pages.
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
        const bool failed = entry.status == PairStatus::kFailed || entry.status == PairStatus::kUnreadable ||
                            entry.status == PairStatus::kMissing;
        page += failed ? "<tr class=\"failed\">" : "<tr>";
        for (const SummaryColumn& column : kSummaryColumns) {
            // Leaves out the number cells of an entry without counts, for which TableCell() must
            // not be called; the wide cell below takes their place.
            if (!ShowsColumn(column, entry)) {
                continue;
            }
            const std::string cell = TableCell(column, entry);
            page += column.number ? "<td class=\"number\">" : "<td>";
            if (column.field == SummaryField::kPath && Counted(entry)) {
                // Must name the file that ReportPath() in the folder run gives the child: "bin/a
                // b.dll" leads to pairs/bin/a%20b.dll.html. Only counted pairs get a link, since a
                // page is certain to be expected for them alone.
                page += "<a href=\"pairs/" + EscapeHtml(UrlPath(cell)) + ".html\">" + EscapeHtml(cell) + "</a>";
            } else {
                page += EscapeHtml(cell);
            }
            page += "</td>";
        }
        if (!Counted(entry)) {
            // Empty for a file found in one tree only, which has no reason to give.
            page += "<td colspan=\"" + std::to_string(numbers) + "\">" + EscapeHtml(entry.reason) + "</td>";
        }
        page += "</tr>\n";
    }
    page += "</table>\n";
    // Collected first, so that the heading appears only when something was skipped.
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

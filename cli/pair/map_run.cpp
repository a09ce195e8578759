/*
 * Runs the map steps on the lists of a finished comparison. The lists are first turned into rows
 * of text cells, which the map code works on through MapLists. The import fills comments there,
 * the comments are copied back into the lists, the lists are printed if asked, and the export
 * works on the same cells. RunMapOptions and ApplyMapOptions differ in the printing and in how
 * they report success. The first failure ends the run with a line in err.
 */
#include "map_run.h"

#include "list_rows.h"
#include "map_format.h"
#include "memory_rows.h"
#include "report/text_report.h"
#include "section_spans.h"
#include "text_encoding.h"
#include "tool/tool.h"
#include "user_files.h"

namespace {

// The program's messages use CR LF; the terminal gets plain lines.
std::string PlainLines(const std::string& text) {
    std::string plain;
    for (char c : text) {
        if (c != '\r') {
            plain += c;
        }
    }
    return plain;
}

// The rows of the four lists as the program's list views hold them: the same cells in the same
// order, comments included.
void RowsOfLists(const ResultLists& lists, MemoryRows (&rows)[kResultListCount]) {
    for (int list = 0; list < kResultListCount; ++list) {
        // Cleared first, so that row i here is row i of its list, which CopyComments relies on.
        rows[list].rows.clear();
        for (const ResultRow& row : lists[static_cast<std::size_t>(list)]) {
            rows[list].rows.push_back(ListRowTexts(list, row));
        }
    }
}

bool ImportMap(const std::string& file1, const MapOptions& options, const MapLists& lists, std::string& out,
               std::string& err) {
    // A linker map gives addresses as section and offset, so the first module's own sections are
    // needed to relate its symbols to the rows.
    SectionSpanTable spans{};
    const SectionSpansResult loaded = LoadSectionSpansFromFile(file1.c_str(), spans);
    if (loaded != SectionSpansResult::Loaded) {
        AppendError(err, file1 + ": " + SectionSpansMessage(loaded));
        return false;
    }
    std::string text;
    const MapFileReadResult read = ReadMapFile(options.import_map.c_str(), text);
    if (read != MapFileReadResult::Loaded) {
        AppendError(err, options.import_map + ": " +
                             (read == MapFileReadResult::NotRegular ? kNotRegularFileText : MapFileReadMessage(read)));
        return false;
    }
    // The reader counts only lines ending in CR LF, so such a file would import nothing at all.
    if (MapTextHasOnlyLfLineEnds(text)) {
        AppendError(err, options.import_map + ": " + kMapLfOnlyReason +
                             "; convert it first, for example with: sed -i 's/$/\\r/' " + options.import_map);
        return false;
    }
    MapImportCounts counts;
    // The imported names land in the text rows behind lists, not in the ResultLists; RunMapSteps
    // copies them over afterwards.
    if (!ParseMapSymbols(text, spans, lists, options.replace_comments, counts)) {
        AppendError(err, options.import_map + ": " + kMessageImportError + " (no \"Publics by Value\" list)");
        return false;
    }
    out += "\nimport " + ShowControlCharacters(options.import_map) + ": " + PlainLines(FormatImportSummary(counts)) + "\n";
    return true;
}

bool ExportMap(const std::string& file2, const MapOptions& options, const MapLists& lists, std::string& out,
               std::string& err) {
    SectionSpanTable spans{};
    const SectionSpansResult loaded = LoadSectionSpansFromFile(file2.c_str(), spans);
    if (loaded != SectionSpansResult::Loaded) {
        AppendError(err, file2 + ": " + SectionSpansMessage(loaded));
        return false;
    }
    MapExportCounts counts;
    // The whole map is built in memory once the sections are loaded, so a module that fails to
    // load leaves the target file alone.
    const std::string text =
        WriteRemappedMap(spans, lists, options.remap_matched, options.remap_levenshtein, counts);
    const SafeWriteResult written = WriteUserOutput(options.export_map.c_str(), text);
    if (written != SafeWriteResult::kWritten) {
        std::string reason = MapFileWriteMessage(written);
        // This result alone gets a second part, the same text a non-regular import file is refused
        // with.
        if (written == SafeWriteResult::kNotRegular) {
            reason = reason + ": " + kNotRegularFileText;
        }
        AppendError(err, options.export_map + ": " + reason);
        return false;
    }
    out += "\nexport " + ShowControlCharacters(options.export_map) + ": " + PlainLines(FormatExportSummary(counts)) + "\n";
    return true;
}

}  // namespace

// Both refusals are built from MapFileWriteMessage, so a target refused before the comparison
// reads like a write that fails after it.
CheckedOutput ExportMapOutput(const std::string& path) {
    return {"--export-map", path, kMessageCantWriteMap,
            std::string(MapFileWriteMessage(SafeWriteResult::kNotRegular)) + ": " + kNotRegularFileText,
            std::string(MapFileWriteMessage(SafeWriteResult::kCantCreate)) + ": its folder does not exist"};
}

namespace {

// The comments of the rows, back into the lists they were made from.
void CopyComments(const MemoryRows (&rows)[kResultListCount], ResultLists& lists) {
    // Rows are paired by index alone, so they must still have the count and order RowsOfLists gave
    // them.
    for (int list = 0; list < kResultListCount; ++list) {
        const auto column = static_cast<std::size_t>(GetResultListLayout(list)->comment_column);
        std::vector<ResultRow>& result_rows = lists[static_cast<std::size_t>(list)];
        for (std::size_t i = 0; i < result_rows.size(); ++i) {
            result_rows[i].comment = rows[list].rows[i][column];
        }
    }
}

// Import, the comments back into the lists, the lists as text when asked, export.
bool RunMapSteps(ResultLists& lists, const std::string& file1, const std::string& file2, const MapOptions& options,
                 bool print_lists, std::string& out, std::string& err) {
    // The import and the export work on these rows through map_lists, so they must live until the
    // export is done.
    MemoryRows rows[kResultListCount];
    RowsOfLists(lists, rows);
    const MapLists map_lists{MemoryRowList(rows[kListMatched]), MemoryRowList(rows[kListLevenshtein]),
                             MemoryRowList(rows[kListUnmatched1])};
    if (!options.import_map.empty() && !ImportMap(file1, options, map_lists, out, err)) {
        return false;
    }
    // Comes after the import and before the printing, as AppendTextLists reads the lists and not
    // the rows.
    CopyComments(rows, lists);
    if (print_lists) {
        AppendTextLists(lists, true, out);
    }
    // An empty path means no export was asked for, which counts as success. When the export fails,
    // the import summary and any printed lists are already in out.
    return options.export_map.empty() || ExportMap(file2, options, map_lists, out, err);
}

}  // namespace

int RunMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                  const MapOptions& options, std::string& out, std::string& err) {
    return RunMapSteps(lists, file1, file2, options, true, out, err) ? kExitOk : kExitFailure;
}

bool ApplyMapOptions(ResultLists& lists, const std::string& file1, const std::string& file2,
                     const MapOptions& options, std::string& notes, std::string& err) {
    return RunMapSteps(lists, file1, file2, options, false, notes, err);
}

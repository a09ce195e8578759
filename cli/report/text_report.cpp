/*
 * Formats a comparison as plain text: a table of counters for the two modules side by side, then
 * each result list with a caption, titles and rows. A row first becomes a vector of texts indexed
 * by column, which AppendRow pads and joins; titles take the same path, so they line up with the
 * cells. AppendResultLists collects the rows from the engine's context itself, while
 * AppendTextLists takes lists already collected.
 */
#include "text_report.h"

#include <cstdarg>
#include <cstdio>

#include "list_rows.h"
#include "module_counters.h"
#include "text_encoding.h"

namespace {

// Every column but the last is padded to this many characters: "0x%08X" and two blanks.
constexpr std::size_t kColumnWidth = 12;

void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void AppendLine(std::string& out, const char* format, ...) {
    // vsnprintf cuts a longer line to 255 characters, which is why file names, rows and captions
    // are appended to the string directly instead.
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    out += line;
    out += '\n';
}

// Cells in column order, the comment column only when asked; trailing blanks are dropped so that a
// row without partner ends after its own cells.
void AppendRow(const ResultListLayout& layout, const std::vector<std::string>& cells, bool comments,
               std::string& out) {
    std::string line;
    for (int column = 0; column < layout.column_count; ++column) {
        if (column == layout.comment_column && !comments) {
            continue;
        }
        const std::string& cell = cells[static_cast<std::size_t>(column)];
        line += column == layout.comment_column ? ShowControlCharacters(cell) : cell;
        if (column + 1 < layout.column_count) {
            // A 10-character address gets two blanks; a cell of 12 characters or more still gets
            // one, so neighbouring cells never run together.
            line.append(cell.size() < kColumnWidth ? kColumnWidth - cell.size() : 1, ' ');
        }
    }
    // Needed also when the comment column is left out: the column before it was padded as if
    // another followed.
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    out += line;
    out += '\n';
}

}  // namespace

void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          varbek::pe::ImageKind kind, std::string& out) {
    out += "module 1: " + ShowControlCharacters(file1) + "\n";
    out += "module 2: " + ShowControlCharacters(file2) + "\n";
    // The standard pairing's summary has no such line.
    if (ExtendedPairingRan(context)) {
        out += "pairing: extended\n";
    }
    out += '\n';
    // Both modules are read with the same kind and context, so the two vectors have the same names
    // at the same positions. The loop below indexes counters2 by the size of counters1 and depends
    // on this.
    const std::vector<ModuleCounter> counters1 = ReadModuleCounters(context, 0, kind);
    const std::vector<ModuleCounter> counters2 = ReadModuleCounters(context, 1, kind);
    AppendLine(out, "%-20s%12s%12s", "", "module 1", "module 2");
    for (std::size_t i = 0; i < counters1.size(); ++i) {
        AppendLine(out, "%-20s%12u%12u", counters1[i].name, static_cast<unsigned>(counters1[i].value),
                   static_cast<unsigned>(counters2[i].value));
    }
    if (context.reserved0 != 0) {
        char stop[kSimilarityStopTextSize];
        FormatSimilarityStop(context.reserved0, stop, sizeof stop);
        out += '\n';
        // The message is passed as an argument, not as the format, so a percent sign in it is
        // printed as it is.
        AppendLine(out, "%s", stop);
    }
}

std::vector<std::string> ListRowTexts(int list, const ResultRow& row) {
    const ResultListLayout& layout = *GetResultListLayout(list);
    // The row must have a function in the list's own module, as the pointer is dereferenced
    // without a test. The partner is passed on only for lists of the first module.
    const FunctionRecord& own = layout.module == 0 ? *row.function1 : *row.function2;
    const ListRowCells cells = FormatListRow(list, own, layout.module == 0 ? row.function2 : nullptr);
    // Texts start empty, so a column for which FormatListRow gives no cell is printed as blanks.
    std::vector<std::string> texts(static_cast<std::size_t>(layout.column_count));
    texts[0] = cells.first;
    for (int i = 0; i < cells.cell_count; ++i) {
        texts[static_cast<std::size_t>(cells.cells[i].column)] = cells.cells[i].text;
    }
    texts[static_cast<std::size_t>(layout.comment_column)] = row.comment;
    return texts;
}

void AppendTextLists(const ResultLists& lists, bool comments, std::string& out) {
    for (int list = 0; list < kResultListCount; ++list) {
        const ResultListLayout& layout = *GetResultListLayout(list);
        const std::vector<ResultRow>& rows = lists[static_cast<std::size_t>(list)];
        char caption[64];
        FormatListCaption(list, static_cast<std::uint32_t>(rows.size()), caption, sizeof caption);
        out += '\n';
        out += caption;
        out += '\n';
        std::vector<std::string> titles;
        for (int column = 0; column < layout.column_count; ++column) {
            titles.emplace_back(layout.columns[column].title);
        }
        AppendRow(layout, titles, comments, out);
        for (const ResultRow& row : rows) {
            AppendRow(layout, ListRowTexts(list, row), comments, out);
        }
    }
}

void AppendResultLists(CompareContext* context, std::string& out) {
    ResultLists lists;
    CollectResultLists(context, lists);
    AppendTextLists(lists, false, out);
}

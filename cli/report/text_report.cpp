#include "text_report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "list_rows.h"
#include "module_facts.h"

namespace {

// Every column but the last is padded to this many characters: "0x%08X" and two blanks.
constexpr std::size_t kColumnWidth = 12;

void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void AppendLine(std::string& out, const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    out += line;
    out += '\n';
}

// Cells in column order without the comment column, which the command line never fills; trailing
// blanks are dropped so that a row without partner ends after its own cells.
void AppendRow(const ResultListLayout& layout, const std::string* cells, std::string& out) {
    std::string line;
    for (int column = 0; column < layout.column_count; ++column) {
        if (column == layout.comment_column) {
            continue;
        }
        line += cells[column];
        if (column + 1 < layout.column_count) {
            line.append(cells[column].size() < kColumnWidth ? kColumnWidth - cells[column].size() : 1, ' ');
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    out += line;
    out += '\n';
}

}  // namespace

std::vector<ModuleCounter> ReadModuleCounters(const CompareContext& context, int module, varbek::pe::ImageKind kind) {
    const ModuleRecord empty{};
    const ModuleRecord* record = module == 0 ? context.module1 : context.module2;
    const ModuleRecord& m = record != nullptr ? *record : empty;
    std::vector<ModuleCounter> counters = {
        {kFunctionCountName, m.function_count},
        {"export_count", m.export_count},
        {"call_target_count", m.call_target_count},
        {"gap_count", m.gap_count},
        {"matched_count", m.matched_count},
        {"levenshtein_count", m.levenshtein_count},
        {"unmatched_count", m.unmatched_count},
    };
    if (kind == varbek::pe::ImageKind::kPe32Plus) {
        const varbek::ModuleFacts* facts = varbek::module_facts(&context, module);
        counters.insert(counters.begin() + 3,
                        ModuleCounter{"exception_count", facts != nullptr ? facts->exception_count : 0});
    }
    return counters;
}

void AppendModuleCounters(const CompareContext& context, const std::string& file1, const std::string& file2,
                          varbek::pe::ImageKind kind, std::string& out) {
    out += "module 1: " + file1 + "\n";
    out += "module 2: " + file2 + "\n\n";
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
        AppendLine(out, "%s", stop);
    }
}

void AppendResultLists(CompareContext* context, std::string& out) {
    for (int list = 0; list < kResultListCount; ++list) {
        const ResultListLayout& layout = *GetResultListLayout(list);
        std::string rows;
        std::uint32_t count = 0;
        for (;; ++count) {
            FunctionRecord* record = varbek_get_function(context, layout.module, layout.kind, count);
            if (record == nullptr) {
                break;
            }
            const FunctionRecord* partner = nullptr;
            if (layout.partner_rva_column >= 0) {
                partner = varbek_get_matched_function(context, record->partner);
            }
            const ListRowCells cells = FormatListRow(list, *record, partner);
            std::string texts[kMaxListColumns];
            texts[0] = cells.first;
            for (int i = 0; i < cells.cell_count; ++i) {
                texts[cells.cells[i].column] = cells.cells[i].text;
            }
            AppendRow(layout, texts, rows);
        }
        char caption[64];
        FormatListCaption(list, count, caption, sizeof caption);
        out += '\n';
        out += caption;
        out += '\n';
        std::string titles[kMaxListColumns];
        for (int column = 0; column < layout.column_count; ++column) {
            titles[column] = layout.columns[column].title;
        }
        AppendRow(layout, titles, out);
        out += rows;
    }
}

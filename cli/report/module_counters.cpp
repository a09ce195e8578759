#include "module_counters.h"

#include "module_facts.h"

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

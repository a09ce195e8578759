/*
 * Builds the ordered list of named counters that reports print for one module. It starts from
 * seven counters of the module's record and inserts those that depend on the pairing and on the
 * image kind. A missing record or missing facts are replaced by zeroed ones, so the list keeps its
 * shape.
 */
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
    const varbek::ModuleFacts* facts = varbek::module_facts(&context, module);
    const varbek::ModuleFacts none{};
    const varbek::ModuleFacts& f = facts != nullptr ? *facts : none;
    // The sources only the extended pairing uses follow the gap search's count.
    if (ExtendedPairingRan(context)) {
        // Position 4 counts in the seven-entry base list, just after gap_count, so this insertion
        // must come before the one at position 3. In the other order these three would land
        // between exception_count and gap_count. With both, the list has 11 entries.
        counters.insert(counters.begin() + 4, {{"relocation_count", f.relocation_count},
                                               {"jump_target_count", f.jump_target_count},
                                               {"data_export_count", f.data_export_count}});
    }
    if (kind == varbek::pe::ImageKind::kPe32Plus) {
        counters.insert(counters.begin() + 3, ModuleCounter{"exception_count", f.exception_count});
    }
    return counters;
}

bool ExtendedPairingRan(const CompareContext& context) {
    return (context.reserved1 & kExtendedPairing) != 0;
}

// A module's counters under the names every report gives them: the one place they are read.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_format.h"
#include "varbek.h"

// The counter every summary of a module starts with.
inline constexpr char kFunctionCountName[] = "function_count";

struct ModuleCounter {
    const char* name;
    std::uint32_t value;
};

// The counters every report shows for module `module` (0 or 1) of a finished comparison, in this
// order: function_count first, then export_count, call_target_count, for a 64-bit module (`kind`
// kPe32Plus) exception_count, then gap_count, under the extended pairing relocation_count,
// jump_target_count and data_export_count, then matched_count, levenshtein_count, unmatched_count. A
// module the engine did not read counts zeros.
std::vector<ModuleCounter> ReadModuleCounters(const CompareContext& context, int module, varbek::pe::ImageKind kind);

// Whether the engine ran the extended pairing for this context: it keeps the request's bit then.
bool ExtendedPairingRan(const CompareContext& context);

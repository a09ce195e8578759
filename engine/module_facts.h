// What the engine knows of a comparison beyond the shared records. Front ends linked with the engine
// (the command line) read it; the program, which binds the six exports only, does not.
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

struct ModuleFacts {
    // Functions first offered by a PE32+ module's exception directory (its RUNTIME_FUNCTION entries).
    std::uint32_t exception_count = 0;
    // Extended pairing only: functions first offered by the base relocation table (absolute
    // pointers into code), by direct jumps into the gaps between functions, and exports left out
    // because they lie outside every code section.
    std::uint32_t relocation_count = 0;
    std::uint32_t jump_target_count = 0;
    std::uint32_t data_export_count = 0;
    // Slots of the export address table the walk looked at, counted for tests: never more than the
    // file holds, whatever count the export directory gives.
    std::uint64_t export_slots_walked = 0;
};

// The facts of module 0 (`selector` 0) or module 1 (any other) of a started context; null for a
// null context.
const ModuleFacts* module_facts(const CompareContext* context, std::uint32_t selector);

}  // namespace varbek

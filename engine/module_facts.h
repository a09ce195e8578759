// What the engine knows of a comparison beyond the shared records. Front ends linked with the engine
// (the command line) read it; the program, which binds the six exports only, does not.
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek {

struct ModuleFacts {
    // Functions first offered by a PE32+ module's exception directory (its RUNTIME_FUNCTION entries).
    std::uint32_t exception_count = 0;
};

// The facts of module 0 (`selector` 0) or module 1 (any other) of a started context; null for a
// null context.
const ModuleFacts* module_facts(const CompareContext* context, std::uint32_t selector);

}  // namespace varbek

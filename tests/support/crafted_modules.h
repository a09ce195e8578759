// Hostile modules built at run time: header counts and tables made to drive the analysis into as
// much work as possible for their size. Used by the hostile-module tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varbek::test {

struct CraftedModule {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A first section of `exports` one-byte functions (C3), then `sections` - 1 empty sections, and an
// export address table naming every function, in descending order, with NumberOfFunctions
// FFFFFFFFh. About 40 bytes per section and 5 per export.
std::vector<std::uint8_t> many_sections_and_exports(std::uint32_t sections, std::uint32_t exports);

// A first section of `calls` direct calls, each to a function of its own (C3) that follows them,
// then `sections` - 1 empty sections. About 40 bytes per section and 6 per call.
std::vector<std::uint8_t> many_sections_and_call_targets(std::uint32_t sections, std::uint32_t calls);

// Every hostile module of the table tests, by name; each is a few MB at most.
std::vector<CraftedModule> crafted_modules();

}  // namespace varbek::test

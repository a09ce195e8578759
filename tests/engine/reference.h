// The reference implementation of discovery, extent, fingerprint and matching: the procedures as
// documented, step by step, with their table walks and the full distance table. Deliberately
// plain and slow; the engine must give the same tables and counters.
#pragma once

#include <cstdint>

#include "varbek.h"

namespace varbek::reference {

const std::uint8_t* measure_function(const MappedFile& file, FunctionRecord* record, const FunctionRecord* next);
void fingerprint_function(const MappedFile& file, FunctionRecord* record);
bool add_function(ModuleRecord* module, const FunctionRecord& candidate);
bool discover_functions(const MappedFile& file, ModuleRecord* module);
// The function starts of a PE32+ image's exception directory, offered after the entry point; returns
// how many were added.
std::uint32_t add_exception_starts(const MappedFile& file, ModuleRecord* module);

void sort_by_code_ptr(ModuleRecord* module);
void sort_by_size(ModuleRecord* module);

std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b,
                              std::uint8_t* scratch);

// One pass of matching (0 exact, 1 similarity) and the final step, for callers that time them.
// `deadline_check` is polled once per function of module 1; when it returns true the pass stops
// and the function returns the number of functions of module 1 it completed.
using DeadlineCheck = bool (*)(void* context);
std::uint32_t match_pass(ModuleRecord* module1, ModuleRecord* module2, int pass,
                         DeadlineCheck deadline_check = nullptr, void* deadline_context = nullptr);
void finish_matching(ModuleRecord* module1, ModuleRecord* module2);
void match_functions(ModuleRecord* module1, ModuleRecord* module2);

}  // namespace varbek::reference

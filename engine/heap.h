// The engine's private heap: every record and opcode buffer comes from it, zero-filled.
#pragma once

#include <cstddef>

namespace varbek {

// Creates the heap if it does not exist yet (library load; also done lazily by heap_alloc).
bool heap_create();
// Destroys the heap and with it every block still allocated (library unload).
void heap_destroy();
// A zero-filled block, or null when none can be had.
void* heap_alloc(std::size_t size);
void heap_free(void* block);

}  // namespace varbek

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

// A module block: zero-filled, its pages committed only when first written. On Windows it comes from
// the private heap like every other block; elsewhere it is a mapping of its own followed by an
// inaccessible page, so that a write past its end faults at once (and a sanitizer need not watch
// tens of megabytes of heap for every comparison). Null when none can be had.
void* module_block_alloc(std::size_t size);
void module_block_free(void* block);

}  // namespace varbek

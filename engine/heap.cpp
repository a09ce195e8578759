#include "heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace varbek {

#if defined(_WIN32)

namespace {
HANDLE g_heap = nullptr;
}

bool heap_create() {
    if (g_heap == nullptr) {
        g_heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    }
    return g_heap != nullptr;
}

void heap_destroy() {
    if (g_heap != nullptr) {
        HeapDestroy(g_heap);
        g_heap = nullptr;
    }
}

void* heap_alloc(std::size_t size) {
    if (!heap_create()) {
        return nullptr;
    }
    return HeapAlloc(g_heap, HEAP_ZERO_MEMORY, size);
}

void heap_free(void* block) {
    if (block != nullptr && g_heap != nullptr) {
        HeapFree(g_heap, 0, block);
    }
}

#else

// POSIX has no private heaps; calloc gives the same zero-filled blocks (large ones as lazily
// committed pages, like the module blocks on Windows). Every block is released explicitly by
// varbek_compare_close, so destroying the heap has nothing left to do.
bool heap_create() { return true; }
void heap_destroy() {}
void* heap_alloc(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void heap_free(void* block) { std::free(block); }

#endif

}  // namespace varbek

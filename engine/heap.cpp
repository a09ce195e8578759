#include "heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace varbek {

#if defined(_WIN32)

namespace {
HANDLE g_heap = nullptr;
}

bool heap_create() {
    if (g_heap == nullptr) {
        // Serialised: the two modules' discoveries take their opcode buffers at the same time.
        g_heap = HeapCreate(0, 0, 0);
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

void* module_block_alloc(std::size_t size) { return heap_alloc(size); }
void module_block_free(void* block) { heap_free(block); }

#else

// POSIX has no private heaps; calloc gives the same zero-filled blocks (large ones as lazily
// committed pages, like the module blocks on Windows). Every block is released explicitly by
// varbek_compare_close, so destroying the heap has nothing left to do.
bool heap_create() { return true; }
void heap_destroy() {}
void* heap_alloc(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void heap_free(void* block) { std::free(block); }

namespace {

// The mapping's first page holds its length; the block starts on the second.
std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

void* module_block_alloc(std::size_t size) {
    const std::size_t page = page_size();
    const std::size_t pages = (size + page - 1) / page;
    const std::size_t length = (pages + 2) * page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    auto* bytes = static_cast<std::uint8_t*>(base);
    if (mprotect(bytes + (pages + 1) * page, page, PROT_NONE) != 0) {
        munmap(base, length);
        return nullptr;
    }
    std::memcpy(bytes, &length, sizeof length);
    return bytes + page;
}

void module_block_free(void* block) {
    if (block == nullptr) {
        return;
    }
    auto* base = static_cast<std::uint8_t*>(block) - page_size();
    std::size_t length = 0;
    std::memcpy(&length, base, sizeof length);
    munmap(base, length);
}

#endif

}  // namespace varbek

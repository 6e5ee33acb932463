// Aligned memory blocks: 32-byte-aligned addresses with the heap's own address kept just below.
#include <cstdlib>
#include <cstring>

#include "primitives/core/builds.h"

namespace DSP_NS {

namespace {

// Allocation and release both go through one table of these, so a block returns to the same heap
// that supplied it.
struct dsp_allocator_table_t {
    void* (*allocate)(size_t);
    void* (*allocate_zeroed)(size_t, size_t);
    void* (*reallocate)(void*, size_t);
    void (*release)(void*);
};

const dsp_allocator_table_t dsp_allocator_table = {std::malloc, std::calloc, std::realloc, std::free};

void* dsp_aligned_malloc(int32_t n) {
    if (n < 1) return nullptr;
    void* heap = dsp_allocator_table.allocate(static_cast<size_t>(n) + 40);
    if (!heap) return nullptr;
    // The result lies 8 to 39 bytes above heap, leaving room for the saved pointer below it and n
    // bytes above. Heap address 4112 gives 4128, with the pointer at 4120.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(heap) + 39) & ~uintptr_t(31);
    std::memcpy(reinterpret_cast<void*>(aligned - 8), &heap, sizeof heap);
    return reinterpret_cast<void*>(aligned);
}

void dsp_aligned_free(void* p) {
    if (!p) return;
    void* heap;
    // p must come from dsp_aligned_malloc, since the 8 bytes below it are taken as the heap
    // address.
    std::memcpy(&heap, static_cast<char*>(p) - 8, sizeof heap);
    dsp_allocator_table.release(heap);
}

}  // namespace

void* dsp_malloc(int32_t n) { return n < 1 ? nullptr : dsp_aligned_malloc(n); }

void dsp_free(void* p) { dsp_aligned_free(p); }

}  // namespace DSP_NS

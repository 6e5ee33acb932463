#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <malloc.h>  // malloc_usable_size, or _msize on Windows

#include "primitives/core/builds.h"
#include "primitives/dsp.h"

namespace {

TEST(AlignedMemory, NonPositiveSizesGiveNull) {
    EXPECT_EQ(dsp_malloc(0), nullptr);
    EXPECT_EQ(dsp_malloc(-1), nullptr);
    EXPECT_EQ(dsp_malloc(INT32_MIN), nullptr);
    dsp_free(nullptr);  // allowed, no effect
}

TEST(AlignedMemory, BlocksAreAlignedAndWritableInEveryBuild) {
    void* (*const builds[])(int32_t) = {dsp_malloc, dsp_vA::dsp_malloc, dsp_vB::dsp_malloc, dsp_vC::dsp_malloc,
                                        dsp_vD::dsp_malloc};
    void (*const frees[])(void*) = {dsp_free, dsp_vA::dsp_free, dsp_vB::dsp_free, dsp_vC::dsp_free, dsp_vD::dsp_free};
    for (int b = 0; b < 5; ++b) {
        for (int32_t n : {1, 7, 31, 32, 33, 64, 1000, 65537}) {
            unsigned char* p = static_cast<unsigned char*>(builds[b](n));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
            // The heap address kept below the block lies 8..39 bytes under it.
            void* heap;
            std::memcpy(&heap, p - 8, sizeof heap);
            ptrdiff_t gap = p - static_cast<unsigned char*>(heap);
            EXPECT_GE(gap, 8);
            EXPECT_LE(gap, 39);
            std::memset(p, 0xA5, n);
            void* heap_after;
            std::memcpy(&heap_after, p - 8, sizeof heap_after);
            EXPECT_EQ(heap_after, heap);
            frees[b](p);
        }
    }
}

TEST(AlignedMemory, LargestSizeDoesNotOverflowTheRequest) {
    // 2^31 - 1 + 40 must be asked for in 64 bits: wrapped in 32 bits the request is a huge size and
    // the heap refuses it, so the block must be granted here (64-bit address space, every tree), and
    // the heap block behind it must reach the block's last byte.
    unsigned char* p = static_cast<unsigned char*>(dsp_malloc(INT32_MAX));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    void* heap;
    std::memcpy(&heap, p - 8, sizeof heap);
    const size_t below = static_cast<size_t>(p - static_cast<unsigned char*>(heap));
#ifdef _WIN32
    const size_t usable = _msize(heap);
#else
    const size_t usable = malloc_usable_size(heap);
#endif
    EXPECT_GE(usable, below + INT32_MAX);
    p[0] = 1;
    p[INT32_MAX - 1] = 1;
    dsp_free(p);
}

}  // namespace

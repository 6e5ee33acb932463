#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
    // 2^31 - 1 + 40 must be asked for in 64 bits; the heap may or may not grant it.
    void* p = dsp_malloc(INT32_MAX);
    if (p) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        static_cast<unsigned char*>(p)[INT32_MAX - 1] = 1;
    }
    dsp_free(p);
}

}  // namespace

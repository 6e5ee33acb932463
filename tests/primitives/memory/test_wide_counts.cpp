// Element counts whose byte count passes 2^31: the byte count must not wrap in 32 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "primitives/dsp.h"

namespace {

TEST(WideCounts, ByteCountsPast2GiBDoNotWrap) {
    const int32_t n32 = (1 << 29) + 16;   // 2^31 + 64 bytes of 32-bit elements
    const size_t bytes = size_t(n32) * 4;
    uint8_t* p = static_cast<uint8_t*>(std::malloc(bytes + 64));
    if (!p) GTEST_SKIP() << "no 2 GiB block here";
    // Only the ends are touched by the test itself; the middle pages stay untouched until filled.
    std::memset(p, 0xAB, 4096);
    std::memset(p + bytes - 4096, 0xAB, 4096 + 64);
    ASSERT_EQ(dsp_zero_i32(reinterpret_cast<int32_t*>(p), n32), dsp_ok);
    for (size_t i : {size_t(0), size_t(1) << 31, (size_t(1) << 31) + 8, bytes - 64, bytes - 1}) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[bytes], 0xAB);

    // The 16-bit swap over 2^31 + 64 bytes reaches the last element.
    p[bytes - 2] = 0x12, p[bytes - 1] = 0x34;
    ASSERT_EQ(dsp_swap_bytes_16(reinterpret_cast<int16_t*>(p), int32_t(bytes / 2)), dsp_ok);
    EXPECT_EQ(p[bytes - 2], 0x34);
    EXPECT_EQ(p[bytes - 1], 0x12);
    EXPECT_EQ(p[bytes], 0xAB);
    std::free(p);
}

}  // namespace

// Byte-order swaps: every build against swapping each element alone, at aligned, even, odd and
// 4-byte-misaligned addresses and counts around every block threshold, guard bytes checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "memory_test_util.h"
#include "primitives/dsp.h"

namespace {

using namespace memtest;

using Swap16 = dsp_status (*)(int16_t*, int32_t);
using Swap24 = dsp_status (*)(uint8_t*, int32_t);
using Swap32 = dsp_status (*)(int32_t*, int32_t);
const Builds<Swap16> kSwap16 = MEMTEST_BUILDS(dsp_swap_bytes_16);
const Builds<Swap24> kSwap24 = MEMTEST_BUILDS(dsp_swap_bytes_24);
const Builds<Swap32> kSwap32 = MEMTEST_BUILDS(dsp_swap_bytes_32);

// One row per element width, with the pointer type erased to bytes so that one set of loops drives
// all three swaps. In call(), n counts elements, not bytes: 10 elements of the 24-bit row cover 30
// bytes.
struct SwapRoutine {
    const char* name;
    size_t elem;
    dsp_status (*call)(int build, uint8_t* p, int32_t n);
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// the row. The casts pass the address on as it is, so a misaligned p reaches the 16-bit and 32-bit
// routines misaligned.
const SwapRoutine kSwaps[] = {
    {"dsp_swap_bytes_16", 2, [](int b, uint8_t* p, int32_t n) { return kSwap16.fn[b](reinterpret_cast<int16_t*>(p), n); }},
    {"dsp_swap_bytes_24", 3, [](int b, uint8_t* p, int32_t n) { return kSwap24.fn[b](p, n); }},
    {"dsp_swap_bytes_32", 4, [](int b, uint8_t* p, int32_t n) { return kSwap32.fn[b](reinterpret_cast<int32_t*>(p), n); }},
};

// Reverses one element: 16-bit and 32-bit elements wholly, 24-bit samples their outer bytes.
void reference(uint8_t* p, size_t n, size_t elem) {
    // Reversing three bytes leaves the middle one where it is, so the same call serves all widths:
    // 12 34 56 becomes 56 34 12.
    for (size_t i = 0; i < n; ++i) std::reverse(p + elem * i, p + elem * (i + 1));
}

TEST(Swap, OneElement) {
    uint8_t b16[] = {0x12, 0x34}, b24[] = {0x12, 0x34, 0x56}, b32[] = {0x12, 0x34, 0x56, 0x78};
    // The 16-bit and 32-bit swaps take typed pointers, so their bytes are copied into an aligned
    // buffer first; the 24-bit swap takes bytes and works on b24 directly.
    alignas(4) uint8_t buf[8];
    std::memcpy(buf, b16, 2);
    ASSERT_EQ(dsp_swap_bytes_16(reinterpret_cast<int16_t*>(buf), 1), dsp_ok);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(buf[1], 0x12);
    ASSERT_EQ(dsp_swap_bytes_24(b24, 1), dsp_ok);
    EXPECT_EQ(b24[0], 0x56);
    EXPECT_EQ(b24[1], 0x34);
    EXPECT_EQ(b24[2], 0x12);
    std::memcpy(buf, b32, 4);
    ASSERT_EQ(dsp_swap_bytes_32(reinterpret_cast<int32_t*>(buf), 1), dsp_ok);
    const uint8_t want32[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(buf, want32, 4), 0);
}

TEST(Swap, EveryBuildAtEveryAddressAndCount) {
    std::vector<size_t> counts;
    for (size_t n = 1; n <= 130; ++n) counts.push_back(n);
    for (size_t n : {255, 256, 257, 1000, 1001, 4099}) counts.push_back(n);
    // The largest case needs 4099 * 4 = 16396 bytes, plus an offset of 19 and a 64-byte guard
    // behind, 16479 in all, under the 16656 asked for. The guard in front lies below base() + off,
    // so the arena must also keep room below base().
    Arena arena(4100 * 4 + 256);
    std::mt19937 rng(99);
    std::vector<uint8_t> want, once;
    constexpr size_t kGuard = 64;
    for (const SwapRoutine& r : kSwaps)
        for (int b = 0; b < kBuilds; ++b) {
            if (!build_runs(b)) continue;
            for (size_t off = 0; off < 20; ++off)
                for (size_t n : counts) {
                    uint8_t* p = arena.base() + off;
                    size_t bytes = n * r.elem, span = bytes + 2 * kGuard;
                    uint8_t* area = p - kGuard;
                    fill_random(area, span, rng);
                    want.assign(area, area + span);
                    // Despite its name this keeps the bytes from before any swap. It must be
                    // copied before reference() changes want, because the second call is compared
                    // with it.
                    once = want;
                    reference(want.data() + kGuard, n, r.elem);
                    ASSERT_EQ(r.call(b, p, static_cast<int32_t>(n)), dsp_ok);
                    ASSERT_EQ(std::memcmp(area, want.data(), span), 0)
                        << r.name << " build " << kBuildName[b] << " +" << off << " n=" << n;
                    // A swap is its own inverse, so a second call on the same bytes must bring
                    // back the random fill, guards included.
                    ASSERT_EQ(r.call(b, p, static_cast<int32_t>(n)), dsp_ok);
                    ASSERT_EQ(std::memcmp(area, once.data(), span), 0)
                        << r.name << " twice, build " << kBuildName[b] << " +" << off << " n=" << n;
                }
        }
}

// Exact-size heap blocks, so that the sanitizer tree sees any access past either end.
TEST(Swap, AccessesStayInsideTheBuffer) {
    std::mt19937 rng(7);
    for (const SwapRoutine& r : kSwaps)
        for (int b = 0; b < kBuilds; ++b) {
            if (!build_runs(b)) continue;
            for (size_t n = 1; n <= 140; ++n)
                for (size_t off : {0, 1, 2, 3, 4, 8}) {
                    // The elements end exactly at the end of the vector, and at offset 0 they also
                    // start at its first byte. Bytes below a nonzero offset belong to the
                    // comparison and must stay as filled.
                    std::vector<uint8_t> buf(n * r.elem + off);
                    fill_random(buf.data(), buf.size(), rng);
                    std::vector<uint8_t> want(buf);
                    reference(want.data() + off, n, r.elem);
                    ASSERT_EQ(r.call(b, buf.data() + off, static_cast<int32_t>(n)), dsp_ok);
                    ASSERT_EQ(buf, want) << r.name << " build " << kBuildName[b] << " n=" << n << " +" << off;
                }
        }
}

TEST(Swap, ChecksBeforeWork) {
    for (const SwapRoutine& r : kSwaps)
        for (int b = 0; b < kBuilds; ++b) {
            SCOPED_TRACE(testing::Message() << r.name << " build " << kBuildName[b]);
            alignas(16) uint8_t buf[32];
            std::memset(buf, 0x3C, sizeof buf);
            // The null check comes before the size check: a null pointer gives the pointer error
            // even with a count of 0 or INT32_MIN, which alone would give the size error.
            for (int32_t n : {0, -1, 3, INT32_MIN}) EXPECT_EQ(r.call(b, nullptr, n), dsp_err_null_ptr);
            for (int32_t n : {0, -1, INT32_MIN}) EXPECT_EQ(r.call(b, buf, n), dsp_err_size);
            for (uint8_t x : buf) ASSERT_EQ(x, 0x3C);
        }
}

}  // namespace

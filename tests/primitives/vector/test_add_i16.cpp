// 16-bit addition with a scale factor: every case and build against exact integer rounding.
#include "vector_test.h"

namespace {

using vt::Buf;
using AddFn = dsp_status (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
// Index 0 holds the entry point and 1..4 hold builds A..D.
const AddFn kAdd[5] = VT_BUILDS(dsp_add_i16_sf);

// Forms the sum in 64 bits, so 32767 + 32767 stays 65534 until ref_scaled scales, rounds and
// saturates it. A 16-bit sum would wrap first and spoil the expected value.
int16_t ref(int16_t a, int16_t b, int32_t sf) { return vt::ref_scaled(int64_t(a) + b, sf); }

// Pins the order of the checks: a null pointer is reported before a bad count, so n = -1 and n = 0
// still expect dsp_err_null_ptr. The scale factors 20 and -20 show that extreme scaling does not
// bypass the check.
TEST(AddI16, RefusalsTouchNothing) {
    Buf<int16_t> a(4, 0), d(4, 0);
    const auto before = d.values();
    vt::for_each_build(kAdd, [&](AddFn f, int) {
        for (int32_t n : {-1, 0, 4}) {
            EXPECT_EQ(f(nullptr, a.data(), d.data(), n, 0), dsp_err_null_ptr);
            EXPECT_EQ(f(a.data(), nullptr, d.data(), n, 20), dsp_err_null_ptr);
            EXPECT_EQ(f(a.data(), a.data(), nullptr, n, -20), dsp_err_null_ptr);
            // A count of 4 with three valid pointers would be a legal call and would write d, so
            // only the bad counts go on.
            if (n < 1) {
                EXPECT_EQ(f(a.data(), a.data(), d.data(), n, 0), dsp_err_size);
                // A factor of 17 would zero-fill d, but the count must be refused first.
                EXPECT_EQ(f(a.data(), a.data(), d.data(), n, 17), dsp_err_size);
            }
        }
    });
    // Compared once after all builds, so a failure here says that d changed but not which call did
    // it.
    EXPECT_EQ(d.values(), before);
}

// The result is (a + b) / 2^sf, rounded half to even and then clamped to 16 bits; want is that
// value as a literal.
struct Case {
    int16_t a, b;
    int32_t sf;
    int16_t want;
};
// With sf 2, 5 + 5 gives 10 / 4 = 2.5, which goes to the even 2, while 3 + 3 gives 1.5 and also 2.
// With sf 1, 32767 + 32767 must give 32767, so the sum may not be clamped before it is halved.
// With sf -16 a nonzero sum saturates, but 7 - 7 stays 0.
const Case kCases[] = {
    {32767, 1, 0, 32767}, {-32768, -1, 0, -32768}, {16384, 16384, 0, 32767}, {100, -300, 0, -200},
    {1, 0, 1, 0}, {1, 2, 1, 2}, {2, 3, 1, 2}, {-1, 0, 1, 0}, {-3, 0, 1, -2}, {32767, 32767, 1, 32767},
    {-32768, -32768, 1, -32768}, {-32768, -32767, 1, -32768}, {32767, 32766, 1, 32766},
    {1, 1, 2, 0}, {3, 3, 2, 2}, {5, 5, 2, 2}, {3, 0, 2, 1}, {-5, -5, 2, -2},
    {-32768, -32768, 16, -1}, {32767, 32767, 16, 1}, {16384, 16384, 16, 0}, {16384, 16385, 16, 1},
    {-16384, -16384, 16, 0}, {-16384, -16385, 16, -1},
    {-32768, -32768, 17, 0}, {32767, 32767, INT32_MAX, 0},
    {16384, 0, -1, 32767}, {8000, 8000, -1, 32000}, {-16384, 0, -1, -32768}, {-16384, -1, -1, -32768},
    {1, 0, -15, 32767}, {-1, 0, -15, -32768}, {1, -1, -15, 0}, {32767, 32767, -15, 32767},
    {1, 0, -16, 32767}, {-1, 0, -16, -32768}, {7, -7, -16, 0}, {-32768, 32767, INT32_MIN, -32768},
};

TEST(AddI16, EdgeCasesOfTheRule) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::to_string(k.a) + " + " + std::to_string(k.b) + " sf " + std::to_string(k.sf));
        // Checks the reference against the literal first, because the random tests below take ref
        // as their only source of truth.
        ASSERT_EQ(ref(k.a, k.b, k.sf), k.want);
        for (int32_t n : {1, 15, 23, 40}) {
            Buf<int16_t> a(n, 0), b(n, 2), d(n, 4);
            for (int32_t j = 0; j < n; ++j) {
                a.set(j, k.a);
                b.set(j, k.b);
            }
            vt::for_each_build(kAdd, [&](AddFn f, int) {
                ASSERT_EQ(f(a.data(), b.data(), d.data(), n, k.sf), dsp_ok);
                // All n elements hold the same pair, so the two ends stand for the head and the
                // tail of the walk.
                EXPECT_EQ(d.get(0), k.want);
                EXPECT_EQ(d.get(n - 1), k.want);
            });
        }
    }
}

// Every scale factor, lengths around 8, 15, 16 and 23, each alignment of the three buffers.
TEST(AddI16, EveryPathMatchesExactRounding) {
    std::mt19937 rng(31);
    const size_t ns[] = {1, 2, 7, 8, 9, 14, 15, 16, 22, 23, 24, 31, 38, 39, 40, 47, 64, 97};
    // Byte offsets of a, b and d. Odd ones put the 16-bit elements off their 2-byte grid.
    const size_t offs[][3] = {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}, {2, 0, 6}, {3, 2, 14}, {14, 6, 2}, {0, 5, 10}, {6, 6, 6}};
    for (int32_t sf : vt::scale_factors()) {
        SCOPED_TRACE("sf " + std::to_string(sf));
        for (size_t n : ns) {
            const auto x = vt::random_i16(rng, n), y = vt::random_i16(rng, n);
            std::vector<int16_t> want(n);
            for (size_t j = 0; j < n; ++j) want[j] = ref(x[j], y[j], sf);
            for (const auto& o : offs) {
                Buf<int16_t> a(n, o[0]), b(n, o[1]), d(n, o[2]);
                a.load(x);
                b.load(y);
                vt::for_each_build(kAdd, [&](AddFn f, int) {
                    ASSERT_EQ(f(a.data(), b.data(), d.data(), int32_t(n), sf), dsp_ok);
                    ASSERT_EQ(d.values(), want) << "n=" << n << " offsets " << o[0] << "," << o[1] << "," << o[2];
                    // values() covers just the n elements, so a store beyond them shows only in
                    // the guards.
                    ASSERT_TRUE(d.guards_intact());
                });
            }
        }
    }
}

// The destination may be either input, or both at once.
TEST(AddI16, DestinationMayBeAnInput) {
    std::mt19937 rng(2);
    for (int32_t sf : {0, 1, 5, -3, -20}) {
        for (size_t n : {13, 21, 40}) {
            const auto x = vt::random_i16(rng, n), y = vt::random_i16(rng, n);
            vt::for_each_build(kAdd, [&](AddFn f, int) {
                // The buffers are made anew for each build because the in-place calls destroy
                // their inputs.
                Buf<int16_t> a(n, 2), b(n, 3);
                a.load(x);
                b.load(y);
                ASSERT_EQ(f(a.data(), b.data(), a.data(), int32_t(n), sf), dsp_ok);
                for (size_t j = 0; j < n; ++j) ASSERT_EQ(a.get(j), ref(x[j], y[j], sf));
                // The first call left its sums in a; b was only read and still holds y.
                a.load(x);
                ASSERT_EQ(f(a.data(), b.data(), b.data(), int32_t(n), sf), dsp_ok);
                for (size_t j = 0; j < n; ++j) ASSERT_EQ(b.get(j), ref(x[j], y[j], sf));
                a.load(x);
                ASSERT_EQ(f(a.data(), a.data(), a.data(), int32_t(n), sf), dsp_ok);
                for (size_t j = 0; j < n; ++j) ASSERT_EQ(a.get(j), ref(x[j], x[j], sf));
            });
        }
    }
}

// Scale factors above 16 zero-fill without reading either input.
TEST(AddI16, LargeScaleFactorsZeroFillWithoutReading) {
    // One element stands behind a count of 40, which works only because a factor of 17 settles the
    // result without the inputs.
    Buf<int16_t> tiny(1, 0), d(40, 1);
    for (size_t j = 0; j < 40; ++j) d.set(j, int16_t(j + 1));
    vt::for_each_build(kAdd, [&](AddFn f, int) {
        // The largest sum in magnitude is -65536, and -65536 / 2^17 = -0.5 rounds to the even 0,
        // so beyond 16 no input can give anything else.
        ASSERT_EQ(f(tiny.data(), tiny.data(), d.data(), 40, 17), dsp_ok);
        EXPECT_EQ(d.values(), std::vector<int16_t>(40, 0));
    });
}

}  // namespace

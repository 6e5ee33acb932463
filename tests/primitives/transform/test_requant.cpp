// Requantisation tables against long-double values; the three primitives against plain loops.
#include <cmath>
#include <cstring>
#include <vector>

#include "transform_test.h"

namespace {

// True when f is the float nearest to v (ties either way).
bool nearest_float(float f, long double v) {
    // The distance from f to v is compared with that of its two neighbours only. Floats are
    // ordered, so if neither neighbour is closer, no float further out can be.
    const long double d = std::fabs(static_cast<long double>(f) - v);
    return d <= std::fabs(static_cast<long double>(std::nextafter(f, INFINITY)) - v) &&
           d <= std::fabs(static_cast<long double>(std::nextafter(f, -INFINITY)) - v);
}

using pow43_fn = dsp_status (*)(const int16_t*, float*, int32_t);
using exp2_fn = dsp_status (*)(const int16_t*, int32_t, float*, int32_t);
using scale_fn = dsp_status (*)(float*, const float*, const int32_t*, int32_t);

// Build A's tables are checked value by value against long double results; the other three need
// only match A byte for byte. Entry 0 is compared exactly and the loop starts at 1.
TEST(RequantTables, EntriesAreTheNearestFloats) {
    EXPECT_EQ(dsp_vA::dsp_pow43_table[0], 0.0f);
    for (int i = 1; i < 8207; ++i)
        ASSERT_TRUE(nearest_float(dsp_vA::dsp_pow43_table[i], std::pow(static_cast<long double>(i), 4.0L / 3.0L)))
            << i;
    // Entry k holds 2^((k - 512) / 4), so four steps double the value: k = 512 gives 1, 516 gives
    // 2, 508 gives 0.5.
    for (int k = 0; k < 1024; ++k)
        ASSERT_TRUE(nearest_float(dsp_vA::dsp_exp2_quarter_table[k], std::exp2((k - 512) / 4.0L))) << k;
    EXPECT_EQ(dsp_vA::dsp_exp2_quarter_table[512], 1.0f);
    // 2^-128 lies below the smallest normal float, 2^-126, so this entry is subnormal; a table
    // that flushed such values to zero would fail here.
    EXPECT_EQ(dsp_vA::dsp_exp2_quarter_table[0], std::ldexp(1.0f, -128));
    EXPECT_NEAR(dsp_vA::dsp_pow43_table[8206], 165517.0f, 1.0f);
    const float* pow_tables[] = {dsp_vB::dsp_pow43_table, dsp_vC::dsp_pow43_table, dsp_vD::dsp_pow43_table};
    const float* exp_tables[] = {dsp_vB::dsp_exp2_quarter_table, dsp_vC::dsp_exp2_quarter_table,
                                 dsp_vD::dsp_exp2_quarter_table};
    for (const float* t : pow_tables) EXPECT_EQ(std::memcmp(t, dsp_vA::dsp_pow43_table, 8207 * 4), 0);
    for (const float* t : exp_tables) EXPECT_EQ(std::memcmp(t, dsp_vA::dsp_exp2_quarter_table, 1024 * 4), 0);
}

TEST(RequantPow43, SignedLookupOfEveryLength) {
    tt::for_each_build<pow43_fn>(TT_BUILDS(dsp_requant_pow43), [](pow43_fn f) {
        for (int n : {1, 3, 4, 7, 8, 9, 17, 576}) {
            std::vector<int16_t> src(n);
            for (auto& v : src) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-8206, 8206)(tt::rng()));
            // Forces a table-end magnitude into every length, since random draws may miss it: n =
            // 7 starts with -8206, n = 576 with 8206.
            src[0] = static_cast<int16_t>(n % 2 ? -8206 : 8206);
            // The extra element stays 42 unless the function writes past n values.
            std::vector<float> dst(n + 1, 42.0f);
            ASSERT_EQ(f(src.data(), dst.data(), n), 0);
            for (int i = 0; i < n; ++i) {
                const int v = src[i];
                const float t = dsp_vA::dsp_pow43_table[v < 0 ? -v : v];
                ASSERT_EQ(dst[i], v < 0 ? -t : t) << i;
            }
            EXPECT_EQ(dst[n], 42.0f);
        }
        const int16_t specials[] = {0, -1, 1, 8206, -8206};
        float out[5];
        ASSERT_EQ(f(specials, out, 5), 0);
        EXPECT_EQ(out[0], 0.0f);
        // -0.0f compares equal to 0.0f, so only the sign bit shows that a zero input was not
        // negated.
        EXPECT_FALSE(std::signbit(out[0]));
        EXPECT_EQ(out[1], -1.0f);
        EXPECT_EQ(out[2], 1.0f);
        EXPECT_EQ(out[3], dsp_vA::dsp_pow43_table[8206]);
        EXPECT_EQ(out[4], -dsp_vA::dsp_pow43_table[8206]);
    });
}

TEST(RequantPow43, RefusesMagnitudesPastTheTableAndBadArguments) {
    float out[16];
    std::fill(out, out + 16, 5.0f);
    // -32768 has no positive counterpart in 16 bits: a 16-bit absolute value wraps back to -32768
    // and would slip under a signed upper limit.
    for (int16_t bad : {int16_t(8207), int16_t(-8207), int16_t(-32768), int16_t(32767)}) {
        // The bad value sits first, at the end of the first eight, at the start of the next eight,
        // and last of 13.
        for (int pos : {0, 7, 8, 12}) {
            int16_t src[13] = {};
            src[pos] = bad;
            EXPECT_EQ(dsp_requant_pow43(src, out, 13), dsp_err_size) << bad << "@" << pos;
        }
    }
    int16_t src[1] = {3};
    EXPECT_EQ(dsp_requant_pow43(src, out, 0), 0);
    EXPECT_EQ(dsp_requant_pow43(src, out, -1), dsp_err_size);
    EXPECT_EQ(dsp_requant_pow43(nullptr, out, 1), dsp_err_null_ptr);
    EXPECT_EQ(dsp_requant_pow43(src, nullptr, -1), dsp_err_null_ptr);
    // The other inputs were zeros, so a result stored before the refusal would have replaced a 5,
    // even with the bad value at position 12.
    for (float v : out) ASSERT_EQ(v, 5.0f);
}

TEST(Exp2Quarter, WrappedLookup) {
    tt::for_each_build<exp2_fn>(TT_BUILDS(dsp_exp2_quarter), [](exp2_fn f) {
        // The index is (x - offset + 512) modulo 1024. x = 512 wraps to entry 0, hence 2^-128, and
        // x = 1 with offset 1025 gives -512, which wraps to 512, hence 1.
        struct { int16_t x; int32_t offset; long double want; } cases[] = {
            {0, 0, 1.0L},          {4, 0, 2.0L},          {-4, 0, 0.5L},     {511, 0, std::exp2(127.75L)},
            {512, 0, std::exp2(-128.0L)}, {210, 210, 1.0L}, {0, 210, std::exp2(-52.5L)},
            {-512, 0, std::exp2(-128.0L)}, {1, 1025, 1.0L}, {-32768, 0, 1.0L},
        };
        for (const auto& c : cases) {
            float out = 0;
            ASSERT_EQ(f(&c.x, c.offset, &out, 1), 0);
            EXPECT_TRUE(nearest_float(out, c.want)) << c.x << " - " << c.offset << " gives " << out;
        }
        for (int n : {1, 5, 8, 13, 22}) {
            std::vector<int16_t> src(n);
            for (auto& v : src) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(tt::rng()));
            const int32_t offset = std::uniform_int_distribution<int32_t>(-100000, 100000)(tt::rng());
            std::vector<float> dst(n + 1, 9.0f);
            ASSERT_EQ(f(src.data(), offset, dst.data(), n), 0);
            // C++ % keeps the sign of the dividend, so 1024 is added and the remainder taken
            // again: 0 - 1025 + 512 = -513 becomes 511.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(dst[i], dsp_vA::dsp_exp2_quarter_table[(((src[i] - offset + 512) % 1024) + 1024) % 1024]);
            EXPECT_EQ(dst[n], 9.0f);
        }
        int16_t x = 0;
        float out = 4.0f;
        // A length of zero is an error here, whereas dsp_requant_pow43 accepts it. A null pointer
        // is reported ahead of the bad length.
        EXPECT_EQ(f(&x, 0, &out, 0), dsp_err_size);
        EXPECT_EQ(f(nullptr, 0, &out, 1), dsp_err_null_ptr);
        EXPECT_EQ(f(&x, 0, nullptr, 0), dsp_err_null_ptr);
        EXPECT_EQ(out, 4.0f);
    });
}

TEST(ScaleBands, BandsOfAWorkedExampleThroughBothBuildBSlots) {
    scale_fn fns[] = {&dsp_scale_bands, &dsp_vA::dsp_scale_bands, &dsp_vB::dsp_scale_bands,
                      &dsp_vB::dsp_scale_bands_s3, &dsp_vC::dsp_scale_bands, &dsp_vD::dsp_scale_bands};
    for (int i = 0; i < 6; ++i) {
        // These tests go by position in fns: 2 and 3 are both build B, 4 is C and 5 is D.
        // Reordering the array means changing them too.
        if ((i == 2 || i == 3) && !tt::build_runs(1)) continue;
        if (i == 4 && !tt::build_runs(2)) continue;
        if (i == 5 && !tt::build_runs(3)) continue;
        SCOPED_TRACE(i);
        float x[40];
        for (int k = 0; k < 40; ++k) x[k] = static_cast<float>(k);
        // Three factors need four bounds; band b runs from bound[b] up to but not including
        // bound[b + 1]. So x[5] becomes 10, x[6] becomes 18, and x[0], x[1] and everything from
        // x[30] stay as they were.
        const int32_t bound[] = {2, 6, 13, 30};
        const float factor[] = {2, 3, 5};
        ASSERT_EQ(fns[i](x, factor, bound, 3), 0);
        for (int k = 0; k < 40; ++k) {
            const float f = k < 2 ? 1 : k < 6 ? 2 : k < 13 ? 3 : k < 30 ? 5 : 1;
            ASSERT_EQ(x[k], k * f) << k;
        }
    }
}

TEST(ScaleBands, RandomBandsOnUnalignedArraysMatchAPlainLoop) {
    tt::for_each_build<scale_fn>(TT_BUILDS(dsp_scale_bands), [](scale_fn f) {
        for (int offset = 0; offset < 4; ++offset) {
            std::vector<float> buf(600 + 4), want;
            for (float& v : buf) v = tt::uniform(-10.0f, 10.0f);
            float* x = buf.data() + offset;
            std::vector<int32_t> bound = {0};
            std::vector<float> factor;
            while (bound.back() < 576) {
                const int step = std::uniform_int_distribution<int>(-3, 25)(tt::rng());  // some empty or descending
                // A step back makes an empty band, and the next one starts lower: bounds 10, 8, 20
                // skip the first band, then scale 8 and 9 a second time. Exact equality therefore
                // also depends on bands being applied in order.
                bound.push_back(std::min(576, std::max(0, bound.back() + step)));
                factor.push_back(tt::uniform(-4.0f, 4.0f));
            }
            // The copy is taken first because the function scales in place. Bounds stop at 576, so
            // the last 24 values must come back unchanged.
            want.assign(x, x + 600);
            for (size_t b = 0; b + 1 < bound.size(); ++b)
                for (int32_t i = bound[b]; i < bound[b + 1]; ++i) want[i] *= factor[b];
            ASSERT_EQ(f(x, factor.data(), bound.data(), static_cast<int32_t>(factor.size())), 0);
            for (int i = 0; i < 600; ++i) ASSERT_EQ(x[i], want[i]) << i;
        }
        float x[4] = {1, 2, 3, 4}, fac = 2;
        const int32_t bad[] = {-2, 2}, ok[] = {0, 2};
        // A negative first bound is refused before anything is scaled, as the unchanged x[0] and
        // x[1] confirm below.
        EXPECT_EQ(f(x, &fac, bad, 1), dsp_err_size);
        EXPECT_EQ(f(x, &fac, ok, 0), dsp_err_size);
        EXPECT_EQ(f(nullptr, &fac, ok, 1), dsp_err_null_ptr);
        EXPECT_EQ(f(x, nullptr, ok, 1), dsp_err_null_ptr);
        EXPECT_EQ(f(x, &fac, nullptr, 0), dsp_err_null_ptr);
        EXPECT_EQ(x[0], 1.0f);
        EXPECT_EQ(x[1], 2.0f);
    });
}

}  // namespace

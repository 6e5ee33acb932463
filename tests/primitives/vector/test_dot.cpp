// The float dot product: its refusals, exact sums, and the order of additions of each build,
// checked against two plain re-statements of those orders (build A; builds B, C and D).
#include "vector_test.h"

namespace {

using vt::Buf;
using DotFn = dsp_status (*)(const float*, const float*, int32_t, float*);
const DotFn kDot[5] = VT_BUILDS(dsp_dot_f32);

struct Order {
    const float* a;
    const float* b;
    size_t n;
    float v[4][4] = {};

    float p(size_t i) const {
        float x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        return x * y;
    }
    static uintptr_t at(const void* q) { return reinterpret_cast<uintptr_t>(q); }
    // Pairs into lanes 0 and 1 of V0, a last single into lane 0; then the fixed reduction.
    float finish(size_t i) {
        while (n - i >= 2) {
            v[0][0] += p(i);
            v[0][1] += p(i + 1);
            i += 2;
        }
        if (i < n) v[0][0] += p(i);
        float t[4];
        for (int l = 0; l < 4; ++l) t[l] = (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
        return (t[1] + t[3]) + (t[0] + t[2]);
    }
    size_t blocks16(size_t i) {
        for (; n - i >= 16; i += 16)
            for (int r = 0; r < 4; ++r)
                for (int l = 0; l < 4; ++l) v[r][l] += p(i + 4 * r + l);
        return i;
    }
    float short_path() const {
        float e = 0.0f, o = 0.0f;
        size_t j = 0;
        for (; 2 * j + 1 < n; ++j) {
            e += p(2 * j);
            o += p(2 * j + 1);
        }
        if (n % 2) o += p(n - 1);
        return o + e;
    }
    float build_a() {
        if (n <= 15) return short_path();
        const float* peeled = at(b) % 4 == 0 ? b : (at(a) % 4 == 0 ? a : b);
        size_t h = at(peeled) % 4 != 0 ? n : (at(peeled) % 16 == 0 ? 0 : (16 - at(peeled) % 16) / 4);
        size_t i = 0;
        for (; i < h && i < n; ++i) v[0][0] += p(i);
        if (i == n) return finish(n);
        return finish(blocks16(i));
    }
    float realign(size_t i) {
        for (int l = 0; l < 4; ++l) v[0][l] += p(i + l);
        i += 4;
        for (; n - i >= 16; i += 12)
            for (int r = 0; r < 3; ++r)
                for (int l = 0; l < 4; ++l) v[r][l] += p(i + 4 * r + l);
        return finish(i);
    }
    float build_bcd() {
        if (n <= 15) return short_path();
        if (at(a) % 4 || at(b) % 4) return finish(0);
        const bool a16 = at(a) % 16 == 0, b16 = at(b) % 16 == 0;
        if (a16 && b16) return finish(blocks16(0));
        if (a16 != b16) return realign(0);
        size_t i = 0;
        for (; at(b + i) % 16 != 0; ++i) v[0][0] += p(i);
        if (at(a + i) % 16 == 0) return finish(blocks16(i));
        return realign(i);
    }
};

float order_a(const float* a, const float* b, size_t n) { return Order{a, b, n}.build_a(); }
float order_bcd(const float* a, const float* b, size_t n) { return Order{a, b, n}.build_bcd(); }

TEST(DotF32, RefusalsLeaveTheOutputAlone) {
    float a[4] = {1, 2, 3, 4};
    vt::for_each_build(kDot, [&](DotFn f, int) {
        for (int32_t n : {-1, 0, 4}) {
            float out = 7.0f;
            EXPECT_EQ(f(nullptr, a, n, &out), dsp_err_null_ptr);
            EXPECT_EQ(f(a, nullptr, n, &out), dsp_err_null_ptr);
            EXPECT_EQ(f(a, a, n, nullptr), dsp_err_null_ptr);
            if (n < 1) {
                EXPECT_EQ(f(a, a, n, &out), dsp_err_size);
            }
            EXPECT_EQ(out, 7.0f);
        }
    });
}

TEST(DotF32, ShortSumsInTheirStatedOrder) {
    vt::for_each_build(kDot, [&](DotFn f, int) {
        float out;
        // n = 1 is (0 + p0) + 0: a negative zero product comes out as +0.0 under round to nearest.
        const float mz[1] = {-0.0f}, one[1] = {1.0f};
        ASSERT_EQ(f(mz, one, 1, &out), dsp_ok);
        EXPECT_EQ(vt::bits(out), 0u);
        // n = 3 is (p1 + p2) + p0: 2^24 + 1 - 2^24 added that way loses the 1 except from p0.
        const float a3[3] = {1.0f, 16777216.0f, -16777216.0f}, ones[4] = {1, 1, 1, 1};
        ASSERT_EQ(f(a3, ones, 3, &out), dsp_ok);
        EXPECT_EQ(out, 1.0f);
        // n = 4 is (p1 + p3) + (p0 + p2).
        const float a4[4] = {16777216.0f, 1.0f, -16777216.0f, 1.0f};
        ASSERT_EQ(f(a4, ones, 4, &out), dsp_ok);
        EXPECT_EQ(out, 2.0f);
    });
}

// Integer data whose partial sums stay below 2^24 is exact on every path of every build.
TEST(DotF32, IntegerDataGivesTheExactSumEverywhere) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-40, 40);
    for (size_t n : vt::lengths()) {
        std::vector<float> x(n), y(n);
        int64_t exact = 0;
        for (size_t i = 0; i < n; ++i) {
            x[i] = float(d(rng));
            y[i] = float(d(rng));
            exact += int64_t(x[i]) * int64_t(y[i]);
        }
        for (size_t oa = 0; oa < 16; ++oa) {
            for (size_t ob : {0, 1, 4, 8, 12, 14}) {
                Buf<float> a(n, oa), b(n, ob);
                a.load(x);
                b.load(y);
                vt::for_each_build(kDot, [&](DotFn f, int) {
                    float out = NAN;
                    ASSERT_EQ(f(a.data(), b.data(), int32_t(n), &out), dsp_ok);
                    ASSERT_EQ(out, float(exact)) << n << " " << oa << " " << ob;
                });
            }
        }
    }
}

// Wide-range data makes the order of additions visible in the last bits: each build follows its own.
TEST(DotF32, EachBuildAddsInItsOwnOrder) {
    std::mt19937 rng(8);
    int differing = 0;
    for (unsigned mode : vt::kModes) {
        SCOPED_TRACE(vt::mode_name(mode));
        vt::RoundingMode rm(mode);
        for (size_t n : vt::lengths()) {
            const auto x = vt::random_floats(rng, n, false), y = vt::random_floats(rng, n, false);
            for (size_t oa = 0; oa < 16; ++oa) {
                for (size_t ob = 0; ob < 16; ob += (n > 48 ? 3 : 1)) {
                    Buf<float> a(n, oa), b(n, ob);
                    a.load(x);
                    b.load(y);
                    const float want_a = order_a(a.data(), b.data(), n), want_bcd = order_bcd(a.data(), b.data(), n);
                    differing += vt::bits(want_a) != vt::bits(want_bcd);
                    for (int i = 0; i < 5; ++i) {
                        if (i > 0 && !vt::build_runs(i - 1)) continue;
                        float out;
                        ASSERT_EQ(kDot[i](a.data(), b.data(), int32_t(n), &out), dsp_ok);
                        const float want = i <= 1 ? want_a : want_bcd;
                        ASSERT_TRUE(vt::same_float(out, want))
                            << "call " << i << " n=" << n << " offsets " << oa << "," << ob << ": " << out << " vs " << want;
                    }
                }
            }
        }
    }
    // The two orders are not the same function: off-boundary arrays really do differ somewhere.
    EXPECT_GT(differing, 0);
}

// The same vector as both operands gives a sum of squares, as the joint-stereo decoder uses it.
TEST(DotF32, SameVectorGivesTheSumOfSquares) {
    std::vector<float> x(576);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(int(i % 23) - 11);
    double exact = 0;
    for (float v : x) exact += double(v) * v;
    Buf<float> a(576, 0);
    a.load(x);
    vt::for_each_build(kDot, [&](DotFn f, int) {
        float out;
        ASSERT_EQ(f(a.data(), a.data(), 576, &out), dsp_ok);
        EXPECT_EQ(double(out), exact);
    });
}

}  // namespace

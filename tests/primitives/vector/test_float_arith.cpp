// Element-wise float arithmetic: every build against a plain loop, under every rounding mode, at every
// byte offset (also off the 4-byte grid) and every length around the vector and peel boundaries.
#include "vector_test.h"

namespace {

using vt::Buf;

using ConstFn = dsp_status (*)(float, float*, int32_t);
using InplaceFn = dsp_status (*)(const float*, float*, int32_t);
using BinaryFn = dsp_status (*)(const float*, const float*, float*, int32_t);

// In these five tables index 0 is the entry point and i is build i - 1, which is why the loops
// below test build_runs(i - 1).
const ConstFn kScale[5] = VT_BUILDS(dsp_scale_f32_inplace);
const ConstFn kAddConst[5] = VT_BUILDS(dsp_add_const_f32_inplace);
const InplaceFn kMulInplace[5] = VT_BUILDS(dsp_mul_f32_inplace);
const BinaryFn kAdd[5] = VT_BUILDS(dsp_add_f32);
const BinaryFn kMul[5] = VT_BUILDS(dsp_mul_f32);

// Kept out of line so that the operation stays a separate scalar step, done under the rounding
// mode in force at the call. Inlined, a product and a following sum could be fused into one
// rounding and differ in the last bit.
__attribute__((noinline)) float ref_mul(float x, float y) { return x * y; }
__attribute__((noinline)) float ref_add(float x, float y) { return x + y; }

// The size is checked first because the loop indexes both vectors. Bits are printed in hex, since
// a difference in the last place or in a NaN may not show in decimal. A failed assertion leaves
// only this helper, not the calling test.
void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(vt::same_float(got[i], want[i]))
            << "i=" << i << " got " << std::hex << vt::bits(got[i]) << " want " << vt::bits(want[i]);
}

TEST(FloatArith, RefusalsComeFirstAndTouchNothing) {
    Buf<float> x(4, 0), y(4, 0), z(4, 0);
    const auto before = x.values();
    float* p = x.data();
    // A count of 5 exceeds the four elements, but it is used only with a null pointer, where the
    // refusal must come before any access.
    for (int32_t n : {0, -1, 5}) {
        // Here -1 stands for the entry point, which runs on any processor.
        for (int b = -1; b < 4; ++b) {
            if (b >= 0 && !vt::build_runs(b)) continue;
            const int i = b + 1;
            // A null pointer is refused before the count, and before the constant's special cases.
            EXPECT_EQ(kScale[i](1.0f, nullptr, n), dsp_err_null_ptr);
            EXPECT_EQ(kScale[i](0.0f, nullptr, n), dsp_err_null_ptr);
            EXPECT_EQ(kAddConst[i](0.0f, nullptr, n), dsp_err_null_ptr);
            EXPECT_EQ(kMulInplace[i](nullptr, p, n), dsp_err_null_ptr);
            EXPECT_EQ(kMulInplace[i](p, nullptr, n), dsp_err_null_ptr);
            for (const BinaryFn* f : {kAdd, kMul}) {
                EXPECT_EQ(f[i](nullptr, p, p, n), dsp_err_null_ptr);
                EXPECT_EQ(f[i](p, nullptr, p, n), dsp_err_null_ptr);
                EXPECT_EQ(f[i](p, p, nullptr, n), dsp_err_null_ptr);
            }
            if (n < 1) {
                // A zero constant has its own shortcut, and the count must still be refused before
                // it is taken.
                EXPECT_EQ(kScale[i](0.0f, p, n), dsp_err_size);
                EXPECT_EQ(kScale[i](2.0f, p, n), dsp_err_size);
                EXPECT_EQ(kAddConst[i](0.0f, p, n), dsp_err_size);
                EXPECT_EQ(kMulInplace[i](y.data(), p, n), dsp_err_size);
                EXPECT_EQ(kAdd[i](y.data(), z.data(), p, n), dsp_err_size);
                EXPECT_EQ(kMul[i](y.data(), z.data(), p, n), dsp_err_size);
            }
        }
    }
    // One buffer is the destination of all the calls with valid pointers, so a single comparison
    // at the end covers them.
    expect_same(x.values(), before);
}

TEST(FloatArith, ConstantSpecialCases) {
    std::mt19937 rng(11);
    // 37 is no multiple of 4 or 8, so whole vectors and leftover elements both occur.
    const std::vector<float> data = vt::random_floats(rng, 37);
    vt::for_each_build(kScale, [&](ConstFn f, int) {
        Buf<float> x(37, 4);
        // Scaling by 1 leaves every bit as it was, NaN payloads and negative zeros included.
        x.load(data);
        ASSERT_EQ(f(1.0f, x.data(), 37), dsp_ok);
        for (size_t i = 0; i < 37; ++i) ASSERT_EQ(vt::bits(x.get(i)), vt::bits(data[i]));
        // Scaling by either zero writes +0.0 everywhere, where a product would give -0.0 or NaN.
        for (float zero : {0.0f, -0.0f}) {
            // Reloaded for each zero, or the second pass would start from data that is already
            // cleared.
            x.load(data);
            ASSERT_EQ(f(zero, x.data(), 37), dsp_ok);
            for (size_t i = 0; i < 37; ++i) ASSERT_EQ(vt::bits(x.get(i)), 0u) << i;
        }
        // A NaN constant makes every element NaN.
        x.load(data);
        ASSERT_EQ(f(NAN, x.data(), 37), dsp_ok);
        for (size_t i = 0; i < 37; ++i) ASSERT_TRUE(std::isnan(x.get(i)));
        EXPECT_TRUE(x.guards_intact());
    });
    vt::for_each_build(kAddConst, [&](ConstFn f, int) {
        for (float zero : {0.0f, -0.0f}) {
            Buf<float> x(37, 8);
            x.load(data);
            // Planted by hand so that the negative zero is there whatever the generator drew.
            x.set(3, -0.0f);
            ASSERT_EQ(f(zero, x.data(), 37), dsp_ok);
            EXPECT_EQ(vt::bits(x.get(3)), 0x80000000u);  // -0.0 + +0.0 would be +0.0
            for (size_t i = 0; i < 37; ++i)
                if (i != 3) {
                    // Compares bits because == takes -0.0 and +0.0 as equal and rejects NaNs.
                    ASSERT_EQ(vt::bits(x.get(i)), vt::bits(data[i]));
                }
        }
    });
}

// Every build and the entry point, at destination offsets 0..35 bytes and source offsets of several
// kinds, over all rounding modes: the plain loop's bits.
TEST(FloatArith, EveryPathMatchesThePlainLoop) {
    std::mt19937 rng(1);
    const size_t src_offsets[] = {0, 3, 4, 8, 12, 16, 22};
    for (unsigned mode : vt::kModes) {
        SCOPED_TRACE(vt::mode_name(mode));
        // Set before the expected values are computed, so the reference and the builds round the
        // same way.
        vt::RoundingMode rm(mode);
        for (size_t n : vt::lengths()) {
            SCOPED_TRACE("n=" + std::to_string(n));
            const auto x0 = vt::random_floats(rng, n), y0 = vt::random_floats(rng, n);
            const float c = vt::random_floats(rng, 1, false)[0];
            std::vector<float> prod(n), sum(n), prod_c(n), sum_c(n);
            for (size_t i = 0; i < n; ++i) {
                prod[i] = ref_mul(x0[i], y0[i]);
                sum[i] = ref_add(x0[i], y0[i]);
                prod_c[i] = ref_mul(x0[i], c);
                sum_c[i] = ref_add(x0[i], c);
            }
            // For long blocks the step of 5 cuts the 36 offsets to 8 and still reaches all four
            // residues modulo 4.
            for (size_t off = 0; off < 36; off += (n > 64 ? 5 : 1)) {
                SCOPED_TRACE("dst offset " + std::to_string(off));
                const size_t soff = src_offsets[off % 7];
                for (int i = 0; i < 5; ++i) {
                    if (i > 0 && !vt::build_runs(i - 1)) continue;
                    SCOPED_TRACE(i == 0 ? "entry" : vt::build_name(i - 1));
                    // The second source lies at another place modulo 16 than the first for each of
                    // the seven offsets: 12 pairs with 16, and 22 wraps round to 2. The two-input
                    // routines thus cannot have both sources aligned.
                    Buf<float> d(n, off), s(n, soff), t(n, (soff + 4) % 24);
                    d.load(x0);
                    ASSERT_EQ(kScale[i](c, d.data(), int32_t(n)), dsp_ok);
                    expect_same(d.values(), prod_c);
                    d.load(x0);
                    ASSERT_EQ(kAddConst[i](c, d.data(), int32_t(n)), dsp_ok);
                    expect_same(d.values(), sum_c);
                    // The in-place calls consume d, so x0 is loaded again before each of them.
                    d.load(x0);
                    s.load(y0);
                    ASSERT_EQ(kMulInplace[i](s.data(), d.data(), int32_t(n)), dsp_ok);
                    expect_same(d.values(), prod);
                    // Until now s held the factor y0; for the two-input calls it becomes the left
                    // operand.
                    s.load(x0);
                    t.load(y0);
                    ASSERT_EQ(kAdd[i](s.data(), t.data(), d.data(), int32_t(n)), dsp_ok);
                    expect_same(d.values(), sum);
                    // Needs no reload, because the product overwrites the sums left in d.
                    ASSERT_EQ(kMul[i](s.data(), t.data(), d.data(), int32_t(n)), dsp_ok);
                    expect_same(d.values(), prod);
                    ASSERT_TRUE(d.guards_intact() && s.guards_intact() && t.guards_intact());
                }
            }
        }
    }
}

// The destination may be either input; the in-place product may square its own buffer.
TEST(FloatArith, DestinationMayBeAnInput) {
    std::mt19937 rng(5);
    for (size_t n : {7, 11, 40, 131}) {
        const auto x0 = vt::random_floats(rng, n), y0 = vt::random_floats(rng, n);
        for (size_t off : {0, 4, 6}) {
            for (int i = 0; i < 5; ++i) {
                if (i > 0 && !vt::build_runs(i - 1)) continue;
                Buf<float> a(n, off), b(n, off + 4);
                a.load(x0);
                b.load(y0);
                ASSERT_EQ(kAdd[i](a.data(), b.data(), a.data(), int32_t(n)), dsp_ok);
                for (size_t k = 0; k < n; ++k) ASSERT_TRUE(vt::same_float(a.get(k), ref_add(x0[k], y0[k])));
                // Restores the operand that the addition overwrote; b was only read and still
                // holds y0.
                a.load(x0);
                ASSERT_EQ(kMul[i](a.data(), b.data(), b.data(), int32_t(n)), dsp_ok);
                for (size_t k = 0; k < n; ++k) ASSERT_TRUE(vt::same_float(b.get(k), ref_mul(x0[k], y0[k])));
                a.load(x0);
                // Both pointers are the same, so each element must be read before its square is
                // stored.
                ASSERT_EQ(kMulInplace[i](a.data(), a.data(), int32_t(n)), dsp_ok);
                for (size_t k = 0; k < n; ++k) ASSERT_TRUE(vt::same_float(a.get(k), ref_mul(x0[k], x0[k])));
            }
        }
    }
}

// Long blocks: above and below the prefetch threshold (262,144 elements in steps) and the streaming
// threshold of the addition (more than 10,922 steps of 8), aligned and not.
TEST(FloatArith, LongBlocksAroundTheHintAndStreamingThresholds) {
    std::mt19937 rng(9);
    // 0x40000 is 262,144, and the extra 64 leave room for the longest length used below, 262,153.
    const size_t big = 0x40000 + 64;
    const auto x0 = vt::random_floats(rng, big, false), y0 = vt::random_floats(rng, big, false);
    // 87376 is 8 * 10,922, so the third length has exactly 10,922 steps of 8 and three elements
    // over, which is not enough to stream. The fourth has one step more and passes the threshold.
    for (size_t n : {size_t(0x40000), size_t(0x40000 + 9), size_t(87376 + 3), size_t(87376 + 8 + 3)}) {
        for (size_t off : {0, 4, 2}) {
            for (int i = 0; i < 5; ++i) {
                if (i > 0 && !vt::build_runs(i - 1)) continue;
                SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(off) + " build " + std::to_string(i));
                Buf<float> d(n, off), s(n, 0), t(n, 4);
                // Copied element by element because x0 and y0 are longer than n.
                for (size_t k = 0; k < n; ++k) {
                    d.set(k, x0[k]);
                    s.set(k, x0[k]);
                    t.set(k, y0[k]);
                }
                ASSERT_EQ(kScale[i](1.5f, d.data(), int32_t(n)), dsp_ok);
                ASSERT_EQ(kAddConst[i](-0.25f, d.data(), int32_t(n)), dsp_ok);
                // Checks the two in-place calls together: the product is rounded first, then the
                // sum, as two separate operations.
                for (size_t k = 0; k < n; ++k) ASSERT_EQ(vt::bits(d.get(k)), vt::bits(ref_add(ref_mul(x0[k], 1.5f), -0.25f)));
                ASSERT_EQ(kAdd[i](s.data(), t.data(), d.data(), int32_t(n)), dsp_ok);
                for (size_t k = 0; k < n; ++k) ASSERT_EQ(vt::bits(d.get(k)), vt::bits(ref_add(x0[k], y0[k])));
                ASSERT_TRUE(d.guards_intact());
            }
        }
    }
}

// Builds A, B and C stream the stores of additions of more than 10,922 aligned steps of 8; build D never.
TEST(FloatArith, AdditionStreamsOnlyLongAlignedWalksOfTheSseBuilds) {
    // These functions tell, for a destination and a count, whether the addition would stream its
    // stores.
    bool (*const streams[4])(const float*, int32_t) = {dsp_vA::dsp_add_f32_streams, dsp_vB::dsp_add_f32_streams,
                                                       dsp_vC::dsp_add_f32_streams, dsp_vD::dsp_add_f32_streams};
    // Only addresses inside this array are passed, with counts far beyond its 32 elements, so the
    // answer has to come from the address and the count alone.
    alignas(64) static float base[32];
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(vt::build_name(b));
        for (size_t h = 0; h < 4; ++h) {
            // For h = 1 this is base + 3, which is 12 bytes past a boundary and one float short of
            // the next; h = 0 gives base itself.
            const float* dst = base + (4 - h) % 4;  // h elements before the 16-byte boundary
            // 0x2AAB is 10,923 and 0x2AAA is 10,922. For h = 0 the counts are 87,384 and 87,383,
            // so a single element decides. The h leading elements are added on top because they
            // are peeled off before the steps are counted.
            const int32_t at = int32_t(h + 8 * 0x2AAB), below = int32_t(h + 8 * 0x2AAA + 7);
            EXPECT_EQ(streams[b](dst, at), b != 3);
            EXPECT_FALSE(streams[b](dst, below));
        }
        // Two bytes off the float grid, no whole number of elements leads to a 16-byte boundary,
        // so even a count of 1 << 20 must not stream.
        const float* odd = reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + 2);
        EXPECT_FALSE(streams[b](odd, 1 << 20));
    }
}

}  // namespace

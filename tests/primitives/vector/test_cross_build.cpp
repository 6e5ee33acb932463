// Every vector entry point's four builds on the same random inputs give build A's results, except
// the dot product of arrays at different offsets, where builds B, C and D add in their own order
// (and then agree with each other).
#include "vector_test.h"

namespace {

using vt::Buf;

// Random shapes tried by each test; the dot product runs four times as many.
constexpr int kTrials = 300;

// One trial's layout: n elements, then the byte offsets of the destination (off[0]) and of the two
// inputs (off[1], off[2]).
struct Shape {
    size_t n, off[3];
};
// The braces evaluate the draws from left to right, so a given seed yields the same shapes on each
// run. The length is at least 1, and offsets 0..31 cover two 16-byte periods, including places off
// the element grid.
Shape random_shape(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(1, 300), off(0, 31);
    return {size_t(len(rng)), {size_t(off(rng)), size_t(off(rng)), size_t(off(rng))}};
}

// Runs call(build, outputs) for builds A..D and compares each build's outputs with `ref_build`'s.
template <typename T, typename Call>
void compare_builds(const Shape& s, Call call, int first_compared = 1, int ref_build = 0) {
    // One slot per build; the slot of a build this processor cannot run stays empty.
    std::vector<std::vector<T>> out(4);
    for (int b = 0; b < 4; ++b) {
        if (!vt::build_runs(b)) continue;
        // A fresh destination per build, so an in-place call must load its data inside the
        // callback and cannot see another build's results.
        Buf<T> d(s.n, s.off[0]);
        call(b, d);
        out[b] = d.values();
    }
    for (int b = first_compared; b < 4; ++b) {
        // Skipped builds are passed over again here, since their empty slots would fail the size
        // check. For the same reason ref_build has to be one that this processor runs.
        if (!vt::build_runs(b) || b == ref_build) continue;
        SCOPED_TRACE(vt::build_name(b));
        ASSERT_EQ(out[b].size(), out[ref_build].size());
        for (size_t i = 0; i < s.n; ++i) {
            // Plain equality rejects a NaN even against the same NaN, so floats go through
            // same_float.
            if constexpr (std::is_floating_point_v<T>) {
                ASSERT_TRUE(vt::same_float(out[b][i], out[ref_build][i])) << "n=" << s.n << " i=" << i;
            } else {
                ASSERT_EQ(out[b][i], out[ref_build][i]) << "n=" << s.n << " i=" << i;
            }
        }
    }
}

// Build b sits at b + 1 because index 0 is the entry point, which this suite therefore does not
// call.
template <typename F>
const F& pick(const F (&fns)[5], int b) { return fns[b + 1]; }

TEST(CrossBuild, FloatArithmetic) {
    using ConstFn = dsp_status (*)(float, float*, int32_t);
    using InplaceFn = dsp_status (*)(const float*, float*, int32_t);
    using BinaryFn = dsp_status (*)(const float*, const float*, float*, int32_t);
    const ConstFn scale[5] = VT_BUILDS(dsp_scale_f32_inplace), add_c[5] = VT_BUILDS(dsp_add_const_f32_inplace);
    const InplaceFn mul_in[5] = VT_BUILDS(dsp_mul_f32_inplace);
    const BinaryFn add[5] = VT_BUILDS(dsp_add_f32), mul[5] = VT_BUILDS(dsp_mul_f32);
    std::mt19937 rng(100);
    for (int t = 0; t < kTrials; ++t) {
        const Shape s = random_shape(rng);
        const auto x = vt::random_floats(rng, s.n), y = vt::random_floats(rng, s.n);
        const float c = vt::random_floats(rng, 1)[0];
        Buf<float> a(s.n, s.off[1]), b(s.n, s.off[2]);
        a.load(y);
        b.load(x);
        // The three in-place calls are chained, so d ends as (x * c + c) * y and a difference made
        // in one step is carried into the compared result.
        compare_builds<float>(s, [&](int k, Buf<float>& d) {
            d.load(x);
            ASSERT_EQ(pick(scale, k)(c, d.data(), int32_t(s.n)), dsp_ok);
            ASSERT_EQ(pick(add_c, k)(c, d.data(), int32_t(s.n)), dsp_ok);
            ASSERT_EQ(pick(mul_in, k)(a.data(), d.data(), int32_t(s.n)), dsp_ok);
        });
        // No load is needed here: the addition writes all n elements of d from a and b.
        compare_builds<float>(s, [&](int k, Buf<float>& d) {
            ASSERT_EQ(pick(add, k)(a.data(), b.data(), d.data(), int32_t(s.n)), dsp_ok);
        });
        compare_builds<float>(s, [&](int k, Buf<float>& d) {
            ASSERT_EQ(pick(mul, k)(a.data(), b.data(), d.data(), int32_t(s.n)), dsp_ok);
        });
    }
}

TEST(CrossBuild, DotProduct) {
    using DotFn = dsp_status (*)(const float*, const float*, int32_t, float*);
    const DotFn dot[5] = VT_BUILDS(dsp_dot_f32);
    std::mt19937 rng(101);
    for (int t = 0; t < 4 * kTrials; ++t) {
        Shape s = random_shape(rng);
        if (t % 2) s.off[2] = s.off[1] + 16 * (t % 3);  // same offset modulo 16 half of the time
        const auto x = vt::random_floats(rng, s.n, false), y = vt::random_floats(rng, s.n, false);
        Buf<float> a(s.n, s.off[1]), b(s.n, s.off[2]);
        a.load(x);
        b.load(y);
        const uintptr_t pa = reinterpret_cast<uintptr_t>(a.data()), pb = reinterpret_cast<uintptr_t>(b.data());
        // Up to 15 elements the order of additions does not depend on alignment. Beyond that,
        // build A matches the others when both arrays lie on the float grid at the same place
        // modulo 16: residues 4 and 4 agree, 4 and 8 do not, nor do 2 and 2.
        const bool same_order = s.n <= 15 || (pa % 16 == 0 && pb % 16 == 0) ||
                                (pa % 4 == 0 && pb % 4 == 0 && pa % 16 == pb % 16);
        // Builds B, C and D always agree with each other, and with A where the orders coincide.
        const Shape one{1, {0, 0, 0}};
        // The result is a single float, so the compared shape has length 1 while the arrays keep
        // the length and offsets of s. With equal orders B, C and D are held against A; otherwise
        // C and D are held against B.
        compare_builds<float>(one, [&](int k, Buf<float>& d) {
            float r;
            ASSERT_EQ(pick(dot, k)(a.data(), b.data(), int32_t(s.n), &r), dsp_ok);
            d.set(0, r);
        }, same_order ? 1 : 2, same_order ? 0 : 1);
    }
}

TEST(CrossBuild, SixteenBitWithScaleFactor) {
    using InplaceFn = dsp_status (*)(int16_t, int16_t*, int32_t, int32_t);
    using TwoFn = dsp_status (*)(const int16_t*, int16_t, int16_t*, int32_t, int32_t);
    using AddFn = dsp_status (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
    const InplaceFn scale_in[5] = VT_BUILDS(dsp_scale_i16_inplace_sf);
    const TwoFn scale[5] = VT_BUILDS(dsp_scale_i16_sf);
    const AddFn add[5] = VT_BUILDS(dsp_add_i16_sf);
    std::mt19937 rng(102);
    // Reaches past 16 on both sides, so the zero-fill and the saturating left shifts are drawn as
    // well as ordinary scaling.
    std::uniform_int_distribution<int32_t> sfd(-20, 35);
    for (int t = 0; t < kTrials; ++t) {
        const Shape s = random_shape(rng);
        const auto x = vt::random_i16(rng, s.n), y = vt::random_i16(rng, s.n);
        const int32_t sf = sfd(rng);
        const int16_t c = vt::random_i16(rng, 1)[0];
        Buf<int16_t> a(s.n, s.off[1]), b(s.n, s.off[2]);
        a.load(x);
        b.load(y);
        // Scales y in place; the next comparison scales x from a into a separate destination with
        // the same constant and factor.
        compare_builds<int16_t>(s, [&](int k, Buf<int16_t>& d) {
            d.load(y);
            ASSERT_EQ(pick(scale_in, k)(c, d.data(), int32_t(s.n), sf), dsp_ok);
        });
        compare_builds<int16_t>(s, [&](int k, Buf<int16_t>& d) {
            ASSERT_EQ(pick(scale, k)(a.data(), c, d.data(), int32_t(s.n), sf), dsp_ok);
        });
        compare_builds<int16_t>(s, [&](int k, Buf<int16_t>& d) {
            ASSERT_EQ(pick(add, k)(a.data(), b.data(), d.data(), int32_t(s.n), sf), dsp_ok);
        });
    }
}

TEST(CrossBuild, XorAndShift) {
    using XorFn = dsp_status (*)(uint32_t, int32_t*, int32_t);
    using ShiftFn = dsp_status (*)(int32_t, int32_t*, int32_t);
    const XorFn xr[5] = VT_BUILDS(dsp_xor_const_i32_inplace);
    const ShiftFn sh[5] = VT_BUILDS(dsp_shift_left_i32_inplace);
    std::mt19937 rng(103);
    // Covers refused negative counts and counts of 32 and more, which are accepted although they
    // exceed the width of the element.
    std::uniform_int_distribution<int32_t> sd(-2, 40);
    for (int t = 0; t < kTrials; ++t) {
        const Shape s = random_shape(rng);
        std::vector<int32_t> x(s.n);
        // The generator yields full 32-bit words, so negative values and high bits take part.
        for (auto& w : x) w = int32_t(rng());
        const uint32_t c = rng();
        const int32_t count = sd(rng);
        compare_builds<int32_t>(s, [&](int k, Buf<int32_t>& d) {
            d.load(x);
            ASSERT_EQ(pick(xr, k)(c, d.data(), int32_t(s.n)), dsp_ok);
            const dsp_status st = pick(sh, k)(count, d.data(), int32_t(s.n));
            // The data is compared after a refusal too, so a refused shift that altered d in one
            // build alone would show.
            ASSERT_EQ(st, count < 0 ? dsp_err_shift : dsp_ok);
        });
    }
}

}  // namespace

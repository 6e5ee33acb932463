// The dot-product kernels without an entry point (build A): exact results on integer data, long-double
// bounds on random data, and the scaled forms' rounding, saturation and rounding-mode handling.
#include "vector_test.h"

namespace {

using vt::Buf;

// Small integers: every product and sum is exact in every element type, so each form must give
// the exact complex sum, re = sum(ar*br - ai*bi), im = sum(ar*bi + ai*br).
TEST(DotFamily, IntegerDataIsExact) {
    std::mt19937 rng(17);
    // Bounds the sums: a product is at most 2500, a complex part adds two per element, and 100
    // elements give at most 500,000. That is below 2^24, so even a float accumulator holds each
    // partial sum exactly, in whatever order it is added.
    std::uniform_int_distribution<int> d(-50, 50);
    for (size_t n : {1, 2, 3, 5, 7, 8, 12, 13, 17, 33, 100}) {
        std::vector<int> ar(n), ai(n), br(n), bi(n);
        int64_t rr = 0, rc_re = 0, rc_im = 0, cc_re = 0, cc_im = 0;
        for (size_t i = 0; i < n; ++i) {
            ar[i] = d(rng), ai[i] = d(rng), br[i] = d(rng), bi[i] = d(rng);
            // The expected sums come in three kinds: rr is real by real, rc real by complex, and
            // cc complex by complex without conjugation. With real operands the ai values play no
            // part.
            rr += int64_t(ar[i]) * br[i];
            rc_re += int64_t(ar[i]) * br[i];
            rc_im += int64_t(ar[i]) * bi[i];
            cc_re += int64_t(ar[i]) * br[i] - int64_t(ai[i]) * bi[i];
            cc_im += int64_t(ar[i]) * bi[i] + int64_t(ai[i]) * br[i];
        }
        // Byte offsets of the first operand; the second keeps a fixed offset, so their relative
        // alignment varies. Offset 2 takes the 32-bit and wider types off their grid.
        for (size_t off : {0, 4, 8, 2}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " offset " + std::to_string(off));
            Buf<float> f32a(n, off), f32b(n, 0);
            Buf<double> f64a(n, off);
            Buf<dsp_c32> c32a(n, off), c32b(n, 8);
            Buf<dsp_c64> c64a(n, off), c64b(n, 0);
            Buf<int32_t> i32a(n, off), i32b(n, 4);
            Buf<dsp_ci32> ci32a(n, off), ci32b(n, 0);
            // Adding 1 makes the offset odd for all four values, so the 16-bit elements straddle
            // their 2-byte grid.
            Buf<int16_t> i16a(n, off + 1), i16b(n, 2);
            Buf<dsp_ci16> ci16a(n, off), ci16b(n, 6);
            for (size_t i = 0; i < n; ++i) {
                f32a.set(i, float(ar[i]));
                f32b.set(i, float(br[i]));
                f64a.set(i, double(ar[i]));
                c32a.set(i, {float(ar[i]), float(ai[i])});
                c32b.set(i, {float(br[i]), float(bi[i])});
                c64a.set(i, {double(ar[i]), double(ai[i])});
                c64b.set(i, {double(br[i]), double(bi[i])});
                i32a.set(i, ar[i]);
                i32b.set(i, br[i]);
                ci32a.set(i, {ar[i], ai[i]});
                ci32b.set(i, {br[i], bi[i]});
                i16a.set(i, int16_t(ar[i]));
                i16b.set(i, int16_t(br[i]));
                ci16a.set(i, {int16_t(ar[i]), int16_t(ai[i])});
                ci16b.set(i, {int16_t(br[i]), int16_t(bi[i])});
            }
            const int64_t m = int64_t(n);
            // The scaled kernels take the factor by pointer; 1.0 makes them return the plain sum.
            const double one = 1.0;
            double d1;
            dsp_c64 z64;
            dsp_c32 z32;
            int32_t r32;
            dsp_ci32 zi32;
            int64_t r64;
            dsp_ci64 zi64;
            dsp_vA::dsp_dot_f32_f64_kernel(f32a.data(), f32b.data(), m, &d1);
            EXPECT_EQ(d1, double(rr));
            // The real operand multiplies both parts, so re collects ar * br and im collects ar *
            // bi.
            dsp_vA::dsp_dot_f32_c32_c64_kernel(f32a.data(), c32b.data(), m, &z64);
            EXPECT_EQ(z64.re, double(rc_re));
            EXPECT_EQ(z64.im, double(rc_im));
            dsp_vA::dsp_dot_c32_c64_kernel(c32a.data(), c32b.data(), m, &z64);
            EXPECT_EQ(z64.re, double(cc_re));
            EXPECT_EQ(z64.im, double(cc_im));
            dsp_vA::dsp_dot_f32_c32_kernel(f32a.data(), c32b.data(), m, &z32);
            // Converting the 64-bit sum to float loses nothing because of the bound above, so
            // exact equality is fair.
            EXPECT_EQ(z32.re, float(rc_re));
            EXPECT_EQ(z32.im, float(rc_im));
            dsp_vA::dsp_dot_c32_kernel(c32a.data(), c32b.data(), m, &z32);
            EXPECT_EQ(z32.re, float(cc_re));
            EXPECT_EQ(z32.im, float(cc_im));
            Buf<double> f64b(n, 8);
            for (size_t i = 0; i < n; ++i) f64b.set(i, double(br[i]));
            dsp_vA::dsp_dot_f64_kernel(f64a.data(), f64b.data(), m, &d1);
            EXPECT_EQ(d1, double(rr));
            dsp_vA::dsp_dot_f64_c64_kernel(f64a.data(), c64b.data(), m, &z64);
            EXPECT_EQ(z64.re, double(rc_re));
            EXPECT_EQ(z64.im, double(rc_im));
            dsp_vA::dsp_dot_c64_kernel(c64a.data(), c64b.data(), m, &z64);
            EXPECT_EQ(z64.re, double(cc_re));
            EXPECT_EQ(z64.im, double(cc_im));
            dsp_vA::dsp_dot_i32_scaled_kernel(i32a.data(), i32b.data(), m, &r32, &one);
            // The sum is at most 250,000 in magnitude, so the 32-bit result cannot saturate and
            // compares directly with the 64-bit rr.
            EXPECT_EQ(r32, rr);
            dsp_vA::dsp_dot_i32_ci32_scaled_kernel(i32a.data(), ci32b.data(), m, &zi32, &one);
            EXPECT_EQ(zi32.re, rc_re);
            EXPECT_EQ(zi32.im, rc_im);
            dsp_vA::dsp_dot_ci32_scaled_kernel(ci32a.data(), ci32b.data(), m, &zi32, &one);
            EXPECT_EQ(zi32.re, cc_re);
            EXPECT_EQ(zi32.im, cc_im);
            dsp_vA::dsp_dot_i16_i32_scaled_kernel(i16a.data(), i32b.data(), m, &r32, &one);
            EXPECT_EQ(r32, rr);
            dsp_vA::dsp_dot_i16_i64_kernel(i16a.data(), i16b.data(), m, &r64);
            EXPECT_EQ(r64, rr);
            // Takes the same pointers as the kernel before it, one of them odd, so the two must
            // agree on unaligned data.
            dsp_vA::dsp_dot_i16_i64_unaligned_kernel(i16a.data(), i16b.data(), m, &r64);
            EXPECT_EQ(r64, rr);
            dsp_vA::dsp_dot_i16_ci16_ci64_kernel(i16a.data(), ci16b.data(), m, &zi64);
            EXPECT_EQ(zi64.re, rc_re);
            EXPECT_EQ(zi64.im, rc_im);
            dsp_vA::dsp_dot_ci16_ci64_kernel(ci16a.data(), ci16b.data(), m, &zi64);
            EXPECT_EQ(zi64.re, cc_re);
            EXPECT_EQ(zi64.im, cc_im);
        }
    }
}

// The one 32-bit pairwise sum that overflows, (-32768)^2 twice, is counted exactly.
TEST(DotFamily, ExactSixteenBitFormsSurviveTheLargestProducts) {
    // Odd and even counts around 16 put the extreme pairs in the vector part as well as in the
    // remainder.
    for (size_t n : {1, 2, 15, 16, 17, 37, 64}) {
        Buf<int16_t> a(n, 0), b(n, 0);
        Buf<dsp_ci16> ca(n, 0), cb(n, 0);
        for (size_t i = 0; i < n; ++i) {
            a.set(i, -32768);
            b.set(i, -32768);
            ca.set(i, {-32768, -32768});
            cb.set(i, {-32768, -32768});
        }
        // One product is 2^30, and two of them make 2^31, one more than INT32_MAX. A 32-bit
        // pairwise sum wraps to a negative value there; with n = 64 the total is 2^36.
        const int64_t sq = int64_t(1) << 30;
        int64_t r;
        dsp_ci64 z;
        dsp_vA::dsp_dot_i16_i64_kernel(a.data(), b.data(), int64_t(n), &r);
        EXPECT_EQ(r, int64_t(n) * sq);
        dsp_vA::dsp_dot_i16_i64_unaligned_kernel(a.data(), b.data(), int64_t(n), &r);
        EXPECT_EQ(r, int64_t(n) * sq);
        dsp_vA::dsp_dot_i16_ci16_ci64_kernel(a.data(), cb.data(), int64_t(n), &z);
        EXPECT_EQ(z.re, int64_t(n) * sq);
        EXPECT_EQ(z.im, int64_t(n) * sq);
        dsp_vA::dsp_dot_ci16_ci64_kernel(ca.data(), cb.data(), int64_t(n), &z);
        // The real part is 2^30 - 2^30 = 0 per element, and the imaginary part is 2^31. A kernel
        // that got the difference by negating an input in 16 bits would fail, since +32768 does
        // not fit.
        EXPECT_EQ(z.re, 0);
        EXPECT_EQ(z.im, 2 * int64_t(n) * sq);
    }
}

// Scaled forms: ties go to even whatever mode the caller set, that mode comes back, and results
// outside 32 bits (or NaN) saturate.
TEST(DotFamily, ScaledFormsRoundToNearestEvenAndSaturate) {
    // The expected result is a * b * scale, rounded to 32 bits.
    struct Case {
        int32_t a, b;
        double scale;
        int32_t want;
    };
    // The ties 1.5 and 2.5 both go to 2. The values 1.75 and 0.75 are no ties, but a leaked
    // downward or toward-zero mode would turn them into 1 and 0. 2^30 * 4 = 2^32 saturates,
    // INT32_MAX itself passes unchanged, and a NaN gives INT32_MIN.
    const Case cases[] = {
        {3, 1, 0.5, 2},  {5, 1, 0.5, 2},   {-5, 1, 0.5, -2}, {-3, 1, 0.5, -2},  {7, 1, 0.25, 2},
        {1, 1, 0.75, 1}, {-1, 1, 0.75, -1}, {1 << 30, 4, 1.0, INT32_MAX}, {-(1 << 30), 4, 1.0, INT32_MIN},
        {INT32_MAX, 1, 1.0, INT32_MAX}, {INT32_MIN, 1, 1.0, INT32_MIN}, {1, 1, NAN, INT32_MIN},
    };
    for (unsigned mode : vt::kModes) {
        SCOPED_TRACE(vt::mode_name(mode));
        vt::RoundingMode rm(mode);
        // Read after rm has set the mode, so the check at the end of the loop compares with the
        // caller's mode and not with the default one.
        const unsigned csr = _mm_getcsr() & ~0x3Fu;  // control fields; the flags are sticky status
        for (const Case& k : cases) {
            SCOPED_TRACE(std::to_string(k.a) + " * " + std::to_string(k.b) + " * " + std::to_string(k.scale));
            int32_t r;
            dsp_vA::dsp_dot_i32_scaled_kernel(&k.a, &k.b, 1, &r, &k.scale);
            EXPECT_EQ(r, k.want);
            // With b in both parts, re and im must each equal the scalar result.
            const dsp_ci32 cb{k.b, k.b};
            dsp_ci32 z;
            dsp_vA::dsp_dot_i32_ci32_scaled_kernel(&k.a, &cb, 1, &z, &k.scale);
            EXPECT_EQ(z.re, k.want);
            EXPECT_EQ(z.im, k.want);
            // Zero imaginary parts reduce the real part to a * b - 0 * 0, so the same expected
            // value applies.
            const dsp_ci32 ca{k.a, 0}, cbr{k.b, 0};
            dsp_vA::dsp_dot_ci32_scaled_kernel(&ca, &cbr, 1, &z, &k.scale);
            EXPECT_EQ(z.re, k.want);
            // The 16-bit operand can take only values that fit, which leaves out the 2^30 and
            // 32-bit limit cases; the NaN scale still runs, with a = 1.
            if (k.b == 1 && k.a >= -32768 && k.a <= 32767) {
                const int16_t a16 = int16_t(k.a);
                dsp_vA::dsp_dot_i16_i32_scaled_kernel(&a16, &k.b, 1, &r, &k.scale);
                EXPECT_EQ(r, k.want);
            }
            EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr);
        }
    }
}

// Random data: within a few rounding errors of the long-double sum.
TEST(DotFamily, RandomDataStaysNearTheLongDoubleSum) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t n : {1, 9, 100, 1000}) {
        std::vector<float> x(n), y(n), z(n);
        // The magnitude sum sets the tolerance. Terms of opposite sign can cancel and leave s near
        // zero, while the rounding error still follows the size of the terms.
        long double s = 0, mag = 0, cre = 0, cim = 0;
        for (size_t i = 0; i < n; ++i) {
            x[i] = u(rng), y[i] = u(rng), z[i] = u(rng);
            // The cast comes before the multiplication, so the product is formed in long double
            // and not rounded to float first.
            s += (long double)x[i] * y[i];
            mag += std::fabs((long double)x[i] * y[i]);
            cre += (long double)x[i] * y[i];
            cim += (long double)x[i] * z[i];
        }
        std::vector<dsp_c32> c(n);
        std::vector<double> xd(n), yd(n);
        for (size_t i = 0; i < n; ++i) {
            // Pairs y and z as one complex operand, so the real part must match cre and the
            // imaginary part cim.
            c[i] = {y[i], z[i]};
            xd[i] = x[i], yd[i] = y[i];
        }
        double d;
        dsp_vA::dsp_dot_f32_f64_kernel(x.data(), y.data(), int64_t(n), &d);
        // The factor 1.2e-16 is just above 2^-53, the relative rounding error of one double
        // operation, and n allows for one such error per element.
        EXPECT_NEAR(d, double(s), double(mag) * n * 1.2e-16);
        dsp_vA::dsp_dot_f64_kernel(xd.data(), yd.data(), int64_t(n), &d);
        EXPECT_NEAR(d, double(s), double(mag) * n * 1.2e-16);
        dsp_c32 r;
        dsp_vA::dsp_dot_f32_c32_kernel(x.data(), c.data(), int64_t(n), &r);
        // Here the sum is kept in float, whose rounding error is about 6e-8; the tiny constant
        // keeps the bound above zero.
        EXPECT_NEAR(r.re, double(cre), double(mag) * n * 6e-8 + 1e-30);
        // The magnitude sum is built from x * y and not x * z, so 1 is added: for n = 1 this
        // covers |x * z|, which is at most 1.
        EXPECT_NEAR(r.im, double(cim), double(mag + 1) * n * 6e-8);
    }
}

}  // namespace

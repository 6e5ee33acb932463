// Dot products of further element types (build A only, no entry point). Each sum runs in index
// order; complex forms keep the ar and ai products apart and combine them once at the end.
#include "primitives/vector/kernels.h"
#include "primitives/vector/simd.h"

#if DSP_VARIANT_A

namespace DSP_NS {

namespace {

using simd::ld;

// (sum of ar*br, sum of ar*bi) and (sum of ai*bi, sum of ai*br): re = first - first, im = second + second.
template <typename Acc>
struct Split {
    Acc r_re = 0, r_im = 0, i_re = 0, i_im = 0;
    void add(Acc ar, Acc ai, Acc br, Acc bi) {
        r_re += ar * br;
        r_im += ar * bi;
        i_re += ai * bi;
        i_im += ai * br;
    }
    Acc re() const { return r_re - i_re; }
    Acc im() const { return r_im + i_im; }
};

template <typename Acc, typename A, typename B>
Acc real_dot(const A* a, const B* b, int64_t n) {
    Acc s = 0;
    for (int64_t i = 0; i < n; ++i) s += static_cast<Acc>(ld<A>(a, i)) * static_cast<Acc>(ld<B>(b, i));
    return s;
}

// A real vector against a complex one: (sum a*br, sum a*bi).
template <typename Acc, typename A, typename C>
void real_complex_dot(const A* a, const C* b, int64_t n, Acc& re, Acc& im) {
    re = 0;
    im = 0;
    for (int64_t i = 0; i < n; ++i) {
        const Acc x = static_cast<Acc>(ld<A>(a, i));
        const C y = ld<C>(b, i);
        re += x * static_cast<Acc>(y.re);
        im += x * static_cast<Acc>(y.im);
    }
}

template <typename Acc, typename C>
Split<Acc> complex_dot(const C* a, const C* b, int64_t n) {
    Split<Acc> s;
    for (int64_t i = 0; i < n; ++i) {
        const C x = ld<C>(a, i), y = ld<C>(b, i);
        s.add(static_cast<Acc>(x.re), static_cast<Acc>(x.im), static_cast<Acc>(y.re), static_cast<Acc>(y.im));
    }
    return s;
}

// Saturate, then round to nearest under the (forced) round-to-nearest mode.
inline int32_t sat_round(double s) {
    if (s > 2147483647.0) return INT32_MAX;
    if (!(s >= -2147483648.0)) return INT32_MIN;  // below the range, or NaN
    return _mm_cvtsd_si32(_mm_set_sd(s));
}

// The scaled forms run under round-to-nearest; the caller's MXCSR comes back afterwards. The work
// sits in a separate call so that no float operation is moved across the MXCSR loads.
template <typename F>
void with_nearest(F work) {
    const unsigned saved = _mm_getcsr();
    const bool change = (saved & 0x6000u) != 0;
    if (change) _mm_setcsr(saved & 0x9FFFu);
    work();
    if (change) _mm_setcsr(saved);
}

__attribute__((noinline)) void i32_scaled(const int32_t* a, const int32_t* b, int64_t n, int32_t* out,
                                          const double* scale) {
    simd::st<int32_t>(out, 0, sat_round(real_dot<double>(a, b, n) * *scale));
}
__attribute__((noinline)) void i16_i32_scaled(const int16_t* a, const int32_t* b, int64_t n, int32_t* out,
                                              const double* scale) {
    simd::st<int32_t>(out, 0, sat_round(real_dot<double>(a, b, n) * *scale));
}
__attribute__((noinline)) void i32_ci32_scaled(const int32_t* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                               const double* scale) {
    double re, im;
    real_complex_dot(a, b, n, re, im);
    simd::st<dsp_ci32>(out, 0, dsp_ci32{sat_round(re * *scale), sat_round(im * *scale)});
}
__attribute__((noinline)) void ci32_scaled(const dsp_ci32* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                           const double* scale) {
    const Split<double> s = complex_dot<double>(a, b, n);
    simd::st<dsp_ci32>(out, 0, dsp_ci32{sat_round(s.re() * *scale), sat_round(s.im() * *scale)});
}

}  // namespace

void dsp_dot_f32_f64_kernel(const float* a, const float* b, int64_t n, double* out) {
    simd::st<double>(out, 0, real_dot<double>(a, b, n));
}
void dsp_dot_f32_c32_c64_kernel(const float* a, const dsp_c32* b, int64_t n, dsp_c64* out) {
    dsp_c64 r;
    real_complex_dot(a, b, n, r.re, r.im);
    simd::st<dsp_c64>(out, 0, r);
}
void dsp_dot_c32_c64_kernel(const dsp_c32* a, const dsp_c32* b, int64_t n, dsp_c64* out) {
    const Split<double> s = complex_dot<double>(a, b, n);
    simd::st<dsp_c64>(out, 0, dsp_c64{s.re(), s.im()});
}
void dsp_dot_f32_c32_kernel(const float* a, const dsp_c32* b, int64_t n, dsp_c32* out) {
    dsp_c32 r;
    real_complex_dot(a, b, n, r.re, r.im);
    simd::st<dsp_c32>(out, 0, r);
}
void dsp_dot_c32_kernel(const dsp_c32* a, const dsp_c32* b, int64_t n, dsp_c32* out) {
    const Split<float> s = complex_dot<float>(a, b, n);
    simd::st<dsp_c32>(out, 0, dsp_c32{s.re(), s.im()});
}
void dsp_dot_f64_kernel(const double* a, const double* b, int64_t n, double* out) {
    simd::st<double>(out, 0, real_dot<double>(a, b, n));
}
void dsp_dot_f64_c64_kernel(const double* a, const dsp_c64* b, int64_t n, dsp_c64* out) {
    dsp_c64 r;
    real_complex_dot(a, b, n, r.re, r.im);
    simd::st<dsp_c64>(out, 0, r);
}
void dsp_dot_c64_kernel(const dsp_c64* a, const dsp_c64* b, int64_t n, dsp_c64* out) {
    const Split<double> s = complex_dot<double>(a, b, n);
    simd::st<dsp_c64>(out, 0, dsp_c64{s.re(), s.im()});
}

void dsp_dot_i32_scaled_kernel(const int32_t* a, const int32_t* b, int64_t n, int32_t* out, const double* scale) {
    with_nearest([&] { i32_scaled(a, b, n, out, scale); });
}
void dsp_dot_i32_ci32_scaled_kernel(const int32_t* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                    const double* scale) {
    with_nearest([&] { i32_ci32_scaled(a, b, n, out, scale); });
}
void dsp_dot_ci32_scaled_kernel(const dsp_ci32* a, const dsp_ci32* b, int64_t n, dsp_ci32* out,
                                const double* scale) {
    with_nearest([&] { ci32_scaled(a, b, n, out, scale); });
}
void dsp_dot_i16_i32_scaled_kernel(const int16_t* a, const int32_t* b, int64_t n, int32_t* out,
                                   const double* scale) {
    with_nearest([&] { i16_i32_scaled(a, b, n, out, scale); });
}

// Exact forms: every 16-by-16 product and every partial sum fits a 64-bit integer.
void dsp_dot_i16_i64_kernel(const int16_t* a, const int16_t* b, int64_t n, int64_t* out) {
    simd::st<int64_t>(out, 0, real_dot<int64_t>(a, b, n));
}
void dsp_dot_i16_i64_unaligned_kernel(const int16_t* a, const int16_t* b, int64_t n, int64_t* out) {
    simd::st<int64_t>(out, 0, real_dot<int64_t>(a, b, n));
}
void dsp_dot_i16_ci16_ci64_kernel(const int16_t* a, const dsp_ci16* b, int64_t n, dsp_ci64* out) {
    dsp_ci64 r;
    real_complex_dot(a, b, n, r.re, r.im);
    simd::st<dsp_ci64>(out, 0, r);
}
void dsp_dot_ci16_ci64_kernel(const dsp_ci16* a, const dsp_ci16* b, int64_t n, dsp_ci64* out) {
    const Split<int64_t> s = complex_dot<int64_t>(a, b, n);
    simd::st<dsp_ci64>(out, 0, dsp_ci64{s.re(), s.im()});
}

}  // namespace DSP_NS

#endif

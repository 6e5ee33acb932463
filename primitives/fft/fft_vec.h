// Vectors of the FFT kernels: 4 lanes (SSE) in every build, 8 lanes (AVX) in build D only, and the
// butterflies written once over any complex type. Every product and sum is rounded on its own.
#pragma once

#include <cstdint>
#include <xmmintrin.h>
#if defined(DSP_VARIANT_D)
#include <immintrin.h>
#endif

namespace DSP_NS {
namespace fftv {

template <int G>
struct vec;

template <>
struct vec<4> {
    __m128 m;
    static vec load(const float* p) { return {_mm_loadu_ps(p)}; }
    void store(float* p) const { _mm_storeu_ps(p, m); }
    static vec splat(float c) { return {_mm_set1_ps(c)}; }
};
inline vec<4> operator+(vec<4> a, vec<4> b) { return {_mm_add_ps(a.m, b.m)}; }
inline vec<4> operator-(vec<4> a, vec<4> b) { return {_mm_sub_ps(a.m, b.m)}; }
inline vec<4> operator*(vec<4> a, vec<4> b) { return {_mm_mul_ps(a.m, b.m)}; }
inline vec<4> operator*(float c, vec<4> b) { return {_mm_mul_ps(_mm_set1_ps(c), b.m)}; }
inline vec<4> operator-(vec<4> a) { return {_mm_xor_ps(a.m, _mm_set1_ps(-0.0f))}; }

// Interleaved pairs of one block of 4: r0 i0 r1 i1 | r2 i2 r3 i3.
inline void store_interleaved(float* p, vec<4> re, vec<4> im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re.m, im.m));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re.m, im.m));
}
inline void load_interleaved(const float* p, vec<4>& re, vec<4>& im) {
    __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re.m = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im.m = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

#if defined(DSP_VARIANT_D)
template <>
struct vec<8> {
    __m256 m;
    static vec load(const float* p) { return {_mm256_loadu_ps(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, m); }
    static vec splat(float c) { return {_mm256_set1_ps(c)}; }
};
inline vec<8> operator+(vec<8> a, vec<8> b) { return {_mm256_add_ps(a.m, b.m)}; }
inline vec<8> operator-(vec<8> a, vec<8> b) { return {_mm256_sub_ps(a.m, b.m)}; }
inline vec<8> operator*(vec<8> a, vec<8> b) { return {_mm256_mul_ps(a.m, b.m)}; }
inline vec<8> operator*(float c, vec<8> b) { return {_mm256_mul_ps(_mm256_set1_ps(c), b.m)}; }
inline vec<8> operator-(vec<8> a) { return {_mm256_xor_ps(a.m, _mm256_set1_ps(-0.0f))}; }

inline void store_interleaved(float* p, vec<8> re, vec<8> im) {
    __m256 lo = _mm256_unpacklo_ps(re.m, im.m), hi = _mm256_unpackhi_ps(re.m, im.m);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
#endif

// A block of G consecutive complex values: G real parts, then G imaginary parts.
template <int G>
struct blk {
    vec<G> re, im;
    static blk load(const float* p) { return {vec<G>::load(p), vec<G>::load(p + G)}; }
    void store(float* p) const {
        re.store(p);
        im.store(p + G);
    }
};
template <int G>
inline blk<G> operator+(const blk<G>& a, const blk<G>& b) { return {a.re + b.re, a.im + b.im}; }
template <int G>
inline blk<G> operator-(const blk<G>& a, const blk<G>& b) { return {a.re - b.re, a.im - b.im}; }

struct cf {
    float re, im;
};
inline cf operator+(const cf& a, const cf& b) { return {a.re + b.re, a.im + b.im}; }
inline cf operator-(const cf& a, const cf& b) { return {a.re - b.re, a.im - b.im}; }

// 0.70710683: one unit in the last place above the float nearest sqrt(1/2) (radix kernels).
constexpr float kc = 0.70710683f;
// 0.70710677, the float nearest sqrt(1/2) (column passes).
constexpr float kc_column = 0.70710677f;

// x times the stored twiddle (wr, wi), or times its conjugate.
template <bool Inv, class C, class V>
inline C twiddled(const C& x, const V& wr, const V& wi) {
    if (Inv) return {x.re * wr + x.im * wi, x.im * wr - x.re * wi};
    return {x.re * wr - x.im * wi, x.re * wi + x.im * wr};
}

// Radix-4 butterfly: a = p0 + p1, b = p0 - p1, e = p2 + p3, f = p2 - p3; outputs a + e, b -+ i*f,
// a - e, b +- i*f (upper signs forward).
template <bool Inv, class C>
inline void radix4(const C& p0, const C& p1, const C& p2, const C& p3, C y[4]) {
    C a = p0 + p1, b = p0 - p1, e = p2 + p3, f = p2 - p3;
    y[0] = a + e;
    y[2] = a - e;
    C minus_i = {b.re + f.im, b.im - f.re}, plus_i = {b.re - f.im, b.im + f.re};
    y[1] = Inv ? plus_i : minus_i;
    y[3] = Inv ? minus_i : plus_i;
}

// Radix-8 butterfly of the radix kernels on T0..T7 (sub-transforms in natural order): the
// constant multiplies alpha, beta (gamma, delta) separately, then the products are added.
template <bool Inv, class C>
inline void radix8(const C t[8], C y[8]) {
    C u0 = t[0] + t[4], u1 = t[0] - t[4], u2 = t[2] + t[6], u3 = t[2] - t[6];
    C u4 = t[1] + t[5], u5 = t[1] - t[5], u6 = t[3] + t[7], u7 = t[3] - t[7];
    auto alpha = u5.re + u7.im, beta = u5.im - u7.re, gamma = u5.re - u7.im, delta = u5.im + u7.re;
    C s = u2 + u0, r = u6 + u4;
    y[0] = s + r;
    y[4] = s - r;
    C d = u0 - u2, e = u4 - u6;
    C minus_i = {d.re + e.im, d.im - e.re}, plus_i = {d.re - e.im, d.im + e.re};
    y[2] = Inv ? plus_i : minus_i;
    y[6] = Inv ? minus_i : plus_i;
    if (!Inv) {
        auto p = kc * alpha, q = kc * beta, g = -kc * gamma, h = -kc * delta;
        C b1 = {u1.re + u3.im, u1.im - u3.re}, c1 = {p + q, q - p};
        C b3 = {u1.re - u3.im, u1.im + u3.re}, c3 = {g - h, h + g};
        y[1] = b1 + c1;
        y[5] = b1 - c1;
        y[3] = b3 + c3;
        y[7] = b3 - c3;
    } else {
        auto p = kc * gamma, q = kc * delta, g = -kc * alpha, h = -kc * beta;
        C b1 = {u1.re - u3.im, u1.im + u3.re}, c1 = {p - q, p + q};
        C b3 = {u1.re + u3.im, u1.im - u3.re}, c3 = {g + h, h - g};
        y[1] = b1 + c1;
        y[5] = b1 - c1;
        y[3] = b3 + c3;
        y[7] = b3 - c3;
    }
}

// Radix-8 butterfly of the column passes: the constant multiplies the rounded sums.
template <class C>
inline void radix8_column(const C t[8], C y[8]) {
    C u0 = t[0] + t[4], u1 = t[0] - t[4], u2 = t[2] + t[6], u3 = t[2] - t[6];
    C u4 = t[1] + t[5], u5 = t[1] - t[5], u6 = t[3] + t[7], u7 = t[3] - t[7];
    auto alpha = u5.re + u7.im, beta = u5.im - u7.re, gamma = u5.re - u7.im, delta = u5.im + u7.re;
    C s = u0 + u2, r = u4 + u6;
    y[0] = s + r;
    y[4] = s - r;
    C d = u0 - u2, e = u4 - u6;
    y[2] = {d.re + e.im, d.im - e.re};
    y[6] = {d.re - e.im, d.im + e.re};
    C b1 = {u1.re + u3.im, u1.im - u3.re}, c1 = {kc_column * (alpha + beta), kc_column * (beta - alpha)};
    C b3 = {u1.re - u3.im, u1.im + u3.re}, c3 = {-kc_column * (gamma - delta), -kc_column * (gamma + delta)};
    y[1] = b1 + c1;
    y[5] = b1 - c1;
    y[3] = b3 + c3;
    y[7] = b3 - c3;
}

}  // namespace fftv
}  // namespace DSP_NS

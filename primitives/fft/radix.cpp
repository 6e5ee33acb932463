// Radix-4/8 decimation-in-time kernels of the middle orders: forward and inverse, interleaved and
// split format, with the bit reversal folded into the first pass or done beforehand. In flight the
// data are quad-split: each run of 4 values is stored as its 4 real parts, then its 4 imaginary parts.
#include <cstring>
#include <xmmintrin.h>

#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

struct v4 {
    __m128 m;
};
inline v4 operator+(const v4& a, const v4& b) { return {_mm_add_ps(a.m, b.m)}; }
inline v4 operator-(const v4& a, const v4& b) { return {_mm_sub_ps(a.m, b.m)}; }
inline v4 operator*(const v4& a, const v4& b) { return {_mm_mul_ps(a.m, b.m)}; }
inline v4 operator*(float c, const v4& b) { return {_mm_mul_ps(_mm_set1_ps(c), b.m)}; }

// One quad-split block: four complex values (real parts, then imaginary parts).
struct quad {
    v4 re, im;
};
struct cf {
    float re, im;
};
inline quad operator+(const quad& a, const quad& b) { return {a.re + b.re, a.im + b.im}; }
inline quad operator-(const quad& a, const quad& b) { return {a.re - b.re, a.im - b.im}; }
inline cf operator+(const cf& a, const cf& b) { return {a.re + b.re, a.im + b.im}; }
inline cf operator-(const cf& a, const cf& b) { return {a.re - b.re, a.im - b.im}; }

static_assert(sizeof(quad) == 32, "a quad-split block is 32 bytes");

// 0.70710683: one unit in the last place above the float nearest sqrt(1/2).
constexpr float kc = 0.70710683f;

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

// Radix-8 butterfly on T0..T7 (sub-transforms in natural order), outputs at q = 0..7.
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

// The twiddles of one lane quad starting at k, for the sub-transform p, of a pass of radix r
// whose sub-table groups its lanes by g.
inline void lane_twiddles(const float* sub, int r, int g, uint64_t k, int p, v4& wr, v4& wi) {
    const float* base = sub + (k / g) * (r - 1) * 2 * g + (p - 1) * 2 * g + (k % g);
    wr.m = _mm_loadu_ps(base);
    wi.m = _mm_loadu_ps(base + g);
}

template <bool Inv>
void pass4(quad* w, uint64_t n, uint64_t s, const float* sub, int g) {
    for (uint64_t base = 0; base < n; base += 4 * s)
        for (uint64_t k = 0; k < s; k += 4) {
            quad* b[4];
            for (int j = 0; j < 4; ++j) b[j] = w + (base + j * s + k) / 4;
            static constexpr int rev[4] = {0, 2, 1, 3};
            quad t[4];
            t[0] = *b[0];
            for (int j = 1; j < 4; ++j) {
                v4 wr, wi;
                lane_twiddles(sub, 4, g, k, rev[j], wr, wi);
                t[j] = twiddled<Inv>(*b[j], wr, wi);
            }
            quad y[4];
            radix4<Inv>(t[0], t[1], t[2], t[3], y);
            for (int q = 0; q < 4; ++q) *b[q] = y[q];
        }
}

template <bool Inv>
void pass8(quad* w, uint64_t n, uint64_t s, const float* sub, int g) {
    static constexpr int rev[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint64_t base = 0; base < n; base += 8 * s)
        for (uint64_t k = 0; k < s; k += 4) {
            quad* b[8];
            for (int j = 0; j < 8; ++j) b[j] = w + (base + j * s + k) / 4;
            quad t[8];
            t[0] = *b[0];
            for (int j = 1; j < 8; ++j) {
                v4 wr, wi;
                lane_twiddles(sub, 8, g, k, rev[j], wr, wi);
                t[rev[j]] = twiddled<Inv>(*b[j], wr, wi);
            }
            quad y[8];
            radix8<Inv>(t, y);
            for (int q = 0; q < 8; ++q) *b[q] = y[q];
        }
}

// Every twiddled pass of the build's plan for n values, in place in w.
template <bool Inv>
void twiddled_passes(quad* w, uint64_t n, const float* tw) {
    int order = 0;
    while ((uint64_t(1) << order) < n) ++order;
    int radix[16];
    int passes = fft_pass_plan(order, radix);
    uint64_t s = 4;
    for (int i = 0; i < passes; ++i) {
        int g = fft_twiddle_lanes(int64_t(s));
        if (radix[i] == 8)
            pass8<Inv>(w, n, s, tw, g);
        else
            pass4<Inv>(w, n, s, tw, g);
        tw += 2 * (radix[i] - 1) * s;
        s *= radix[i];
    }
}

inline cf at(const float* x, uint64_t i) { return {x[2 * i], x[2 * i + 1]}; }

inline quad make_quad(const cf y[4]) {
    return {{_mm_setr_ps(y[0].re, y[1].re, y[2].re, y[3].re)}, {_mm_setr_ps(y[0].im, y[1].im, y[2].im, y[3].im)}};
}

// First pass from interleaved natural-order input, gathered through the bit-reversal table.
template <bool Inv>
void first_pass_gather(const float* x, quad* w, uint64_t n, const uint32_t* bitrev) {
    for (uint64_t j = 0; j < n / 8; ++j) {
        uint64_t r = bitrev[2 * j];
        for (int half = 0; half < 2; ++half) {
            cf y[4];
            radix4<Inv>(at(x, r + half), at(x, r + half + n / 2), at(x, r + half + n / 4), at(x, r + half + 3 * n / 4), y);
            w[j + half * n / 8] = make_quad(y);
        }
    }
}

// First pass on bit-reversed interleaved data: each run of 4 values is one butterfly.
template <bool Inv>
void first_pass_runs(const float* x, quad* w, uint64_t n) {
    for (uint64_t b = 0; b < n / 4; ++b) {
        cf y[4];
        radix4<Inv>(at(x, 4 * b), at(x, 4 * b + 1), at(x, 4 * b + 2), at(x, 4 * b + 3), y);
        w[b] = make_quad(y);
    }
}

inline v4 load4(const float* p) { return {_mm_loadu_ps(p)}; }

// First pass from split natural-order input: four butterflies side by side. Lane q of the run
// that starts at 2 * t[4j] belongs at position 4j, n/2 + 4j, n/4 + 4j, 3n/4 + 4j for q = 0..3.
template <bool Inv>
void first_pass_split_gather(const float* re, const float* im, quad* w, uint64_t n, const uint32_t* bitrev) {
    const uint64_t dest[4] = {0, n / 8, n / 16, 3 * n / 16};
    for (uint64_t j = 0; j < n / 16; ++j) {
        uint64_t r = 2 * uint64_t(bitrev[4 * j]);
        quad p[4];
        const uint64_t offset[4] = {0, n / 2, n / 4, 3 * n / 4};
        for (int i = 0; i < 4; ++i) p[i] = {load4(re + r + offset[i]), load4(im + r + offset[i])};
        quad y[4];
        radix4<Inv>(p[0], p[1], p[2], p[3], y);
        // Lane q of the four outputs becomes block dest[q] + j: a 4 x 4 transpose per part.
        _MM_TRANSPOSE4_PS(y[0].re.m, y[1].re.m, y[2].re.m, y[3].re.m);
        _MM_TRANSPOSE4_PS(y[0].im.m, y[1].im.m, y[2].im.m, y[3].im.m);
        for (int q = 0; q < 4; ++q) w[dest[q] + j] = {y[q].re, y[q].im};
    }
}

template <bool Inv>
void first_pass_split_runs(const float* re, const float* im, quad* w, uint64_t n) {
    for (uint64_t b = 0; b < n / 4; ++b) {
        cf x[4];
        for (int l = 0; l < 4; ++l) x[l] = {re[4 * b + l], im[4 * b + l]};
        cf y[4];
        radix4<Inv>(x[0], x[1], x[2], x[3], y);
        w[b] = make_quad(y);
    }
}

// Quad-split blocks to interleaved values; dst may be the blocks' own memory.
void to_interleaved(const quad* w, float* dst, uint64_t n) {
    for (uint64_t b = 0; b < n / 4; ++b) {
        quad q = w[b];
        _mm_storeu_ps(dst + 8 * b, _mm_unpacklo_ps(q.re.m, q.im.m));
        _mm_storeu_ps(dst + 8 * b + 4, _mm_unpackhi_ps(q.re.m, q.im.m));
    }
}

void to_split(const quad* w, float* re, float* im, uint64_t n) {
    for (uint64_t b = 0; b < n / 4; ++b) {
        _mm_storeu_ps(re + 4 * b, w[b].re.m);
        _mm_storeu_ps(im + 4 * b, w[b].im.m);
    }
}

// The 8-point transform: E and O from the radix-4 butterfly, O rotated by constant twiddles.
template <bool Inv, class Load, class Store>
void eight_points(Load x, Store put) {
    static constexpr float wr[4] = {1.0f, kc, 0.0f, -kc};
    static constexpr float wi[4] = {0.0f, -kc, -1.0f, -kc};
    cf e[4], o[4];
    radix4<Inv>(x(0), x(4), x(2), x(6), e);
    radix4<Inv>(x(1), x(5), x(3), x(7), o);
    for (int q = 0; q < 4; ++q) {
        cf r = twiddled<Inv>(o[q], wr[q], wi[q]);
        put(q, e[q] + r);
        put(q + 4, e[q] - r);
    }
}

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

template <bool Inv>
void radix_gather(const float* src, float* dst, uint64_t n, const float* tw, const uint32_t* bitrev, uint8_t* work) {
    if (n == 8) {
        cf x[8];
        for (int i = 0; i < 8; ++i) x[i] = at(src, i);
        eight_points<Inv>([&](int i) { return x[i]; },
                          [&](int i, cf v) {
                              dst[2 * i] = v.re;
                              dst[2 * i + 1] = v.im;
                          });
        return;
    }
    quad local[8];  // 16 and 32 points work on the stack
    quad* w = src != dst && aligned16(dst) ? reinterpret_cast<quad*>(dst) : n <= 32 ? local : reinterpret_cast<quad*>(work);
    first_pass_gather<Inv>(src, w, n, bitrev);
    twiddled_passes<Inv>(w, n, tw);
    to_interleaved(w, dst, n);
}

template <bool Inv>
void radix_inplace(float* data, uint64_t n, const float* tw, uint8_t* work, int32_t form) {
    quad* w = reinterpret_cast<quad*>(aligned16(data) ? reinterpret_cast<uint8_t*>(data) : work);
    first_pass_runs<Inv>(data, w, n);
    twiddled_passes<Inv>(w, n, tw);
    if (form == 1)
        to_interleaved(w, data, n);
    else if (reinterpret_cast<float*>(w) != data)
        std::memcpy(data, w, 8 * n);
}

template <bool Inv>
void split_gather(const float* sre, const float* sim, float* dre, float* dim, uint64_t n, const float* tw,
                  const uint32_t* bitrev, uint8_t* work) {
    if (n == 8) {
        cf x[8];
        for (int i = 0; i < 8; ++i) x[i] = {sre[i], sim[i]};
        eight_points<Inv>([&](int i) { return x[i]; },
                          [&](int i, cf v) {
                              dre[i] = v.re;
                              dim[i] = v.im;
                          });
        return;
    }
    quad local[8];
    quad* w = n <= 32 ? local : reinterpret_cast<quad*>(work);
    first_pass_split_gather<Inv>(sre, sim, w, n, bitrev);
    twiddled_passes<Inv>(w, n, tw);
    to_split(w, dre, dim, n);
}

template <bool Inv>
void split_inplace(float* re, float* im, uint64_t n, const float* tw, uint8_t* work) {
    quad* w = reinterpret_cast<quad*>(work);
    first_pass_split_runs<Inv>(re, im, w, n);
    twiddled_passes<Inv>(w, n, tw);
    to_split(w, re, im, n);
}

}  // namespace

void dsp_fft_radix_fwd(const float* src, float* dst, uint64_t n, const float* tw, const uint32_t* bitrev,
                       uint8_t* work) {
    radix_gather<false>(src, dst, n, tw, bitrev, work);
}
void dsp_fft_radix_inv(const float* src, float* dst, uint64_t n, const float* tw, const uint32_t* bitrev,
                       uint8_t* work) {
    radix_gather<true>(src, dst, n, tw, bitrev, work);
}
void dsp_fft_radix_fwd_inplace(float* data, uint64_t n, const float* tw, uint8_t* work, int32_t form) {
    radix_inplace<false>(data, n, tw, work, form);
}
void dsp_fft_radix_inv_inplace(float* data, uint64_t n, const float* tw, uint8_t* work, int32_t form) {
    radix_inplace<true>(data, n, tw, work, form);
}
void dsp_fft_split_radix_fwd(const float* sre, const float* sim, float* dre, float* dim, int32_t n, const float* tw,
                             const uint32_t* bitrev, uint8_t* work) {
    split_gather<false>(sre, sim, dre, dim, uint64_t(n), tw, bitrev, work);
}
void dsp_fft_split_radix_inv(const float* sre, const float* sim, float* dre, float* dim, int32_t n, const float* tw,
                             const uint32_t* bitrev, uint8_t* work) {
    split_gather<true>(sre, sim, dre, dim, uint64_t(n), tw, bitrev, work);
}
void dsp_fft_split_radix_fwd_inplace(float* re, float* im, uint64_t n, const float* tw, uint8_t* work) {
    split_inplace<false>(re, im, n, tw, work);
}
void dsp_fft_split_radix_inv_inplace(float* re, float* im, uint64_t n, const float* tw, uint8_t* work) {
    split_inplace<true>(re, im, n, tw, work);
}

}  // namespace DSP_NS

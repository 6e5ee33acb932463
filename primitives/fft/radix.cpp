// Radix-4/8 decimation-in-time kernels of the middle orders: forward and inverse, interleaved and
// split format, with the bit reversal folded into the first pass or done beforehand. In flight the
// data are quad-split (runs of 4 values: 4 real parts, then 4 imaginary parts); build D turns them
// octet-split (runs of 8) at its pass at span 4.
#include <xmmintrin.h>

#include "primitives/fft/fft_internal.h"
#include "primitives/fft/fft_passes.h"

namespace DSP_NS {

namespace {

using namespace fftv;

// Prefetch distance of the in-place first pass (bytes ahead of the values read; build A none).
#if defined(DSP_VARIANT_A)
constexpr int kPrefetch = 0;
#elif defined(DSP_VARIANT_D)
constexpr int kPrefetch = 512;
#else
constexpr int kPrefetch = 256;
#endif

inline void hint(const float* p) {
    if constexpr (kPrefetch > 0) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch, _MM_HINT_T0);
        if constexpr (kPrefetch > 256) _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetch + 64, _MM_HINT_T0);
    }
}

// The first-pass butterflies of the columns c and c + 1 (c even) from interleaved input:
// p0 = x[c], p1 = x[c + n/2], p2 = x[c + n/4], p3 = x[c + 3n/4], two values per load. The blocks
// go to wa (column c) and wb (column c + 1).
template <bool Inv>
inline void pair_first(const float* x, uint64_t c, uint64_t n, float* wa, float* wb) {
    __m128 p0 = _mm_loadu_ps(x + 2 * c), p1 = _mm_loadu_ps(x + 2 * (c + n / 2));
    __m128 p2 = _mm_loadu_ps(x + 2 * (c + n / 4)), p3 = _mm_loadu_ps(x + 2 * (c + 3 * n / 4));
    __m128 a = _mm_add_ps(p0, p1), b = _mm_sub_ps(p0, p1), e = _mm_add_ps(p2, p3), f = _mm_sub_ps(p2, p3);
    __m128 y0 = _mm_add_ps(a, e), y2 = _mm_sub_ps(a, e);
    // (f.im, -f.re): b + that is b - i*f, b - that is b + i*f.
    __m128 fs = _mm_xor_ps(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1)), _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f));
    __m128 minus_i = _mm_add_ps(b, fs), plus_i = _mm_sub_ps(b, fs);
    __m128 y1 = Inv ? plus_i : minus_i, y3 = Inv ? minus_i : plus_i;
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    _mm_storeu_ps(wa, y0);
    _mm_storeu_ps(wa + 4, y1);
    _mm_storeu_ps(wb, y2);
    _mm_storeu_ps(wb + 4, y3);
}

// Column c goes to block rev(c) (n - 2 bits) and column c + 1 to block rev(c) + n/8.
template <bool Inv>
inline void pair_to_block(const float* x, uint64_t c, uint64_t block, uint64_t n, float* w) {
    pair_first<Inv>(x, c, n, w + 8 * block, w + 8 * (block + n / 8));
}

#if defined(DSP_VARIANT_D)
// The first-pass butterflies of the columns c .. c + 3 (c a multiple of 4) from one 32-byte load
// at each quarter offset; column c goes to block `block`, c + 1, c + 2, c + 3 to that plus n/8,
// n/16 and 3n/16.
template <bool Inv>
inline void quad_first(const float* x, uint64_t c, uint64_t block, uint64_t n, float* w) {
    __m256 p0 = _mm256_loadu_ps(x + 2 * c), p1 = _mm256_loadu_ps(x + 2 * (c + n / 2));
    __m256 p2 = _mm256_loadu_ps(x + 2 * (c + n / 4)), p3 = _mm256_loadu_ps(x + 2 * (c + 3 * n / 4));
    __m256 a = _mm256_add_ps(p0, p1), b = _mm256_sub_ps(p0, p1), e = _mm256_add_ps(p2, p3), f = _mm256_sub_ps(p2, p3);
    __m256 y0 = _mm256_add_ps(a, e), y2 = _mm256_sub_ps(a, e);
    // (f.im, -f.re) by exchanging parts and flipping a sign.
    __m256 fs = _mm256_xor_ps(_mm256_permute_ps(f, _MM_SHUFFLE(2, 3, 0, 1)),
                              _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
    __m256 minus_i = _mm256_add_ps(b, fs), plus_i = _mm256_sub_ps(b, fs);
    __m256 y1 = Inv ? plus_i : minus_i, y3 = Inv ? minus_i : plus_i;
    // 4 x 4 transposes within each 128-bit half: columns c, c + 1 (low) and c + 2, c + 3 (high).
    __m256 t0 = _mm256_unpacklo_ps(y0, y1), t1 = _mm256_unpacklo_ps(y2, y3);
    __m256 t2 = _mm256_unpackhi_ps(y0, y1), t3 = _mm256_unpackhi_ps(y2, y3);
    __m256 re0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)), im0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 re1 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)), im1 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const uint64_t to[4] = {block, block + n / 8, block + n / 16, block + 3 * n / 16};
    _mm_storeu_ps(w + 8 * to[0], _mm256_castps256_ps128(re0));
    _mm_storeu_ps(w + 8 * to[0] + 4, _mm256_castps256_ps128(im0));
    _mm_storeu_ps(w + 8 * to[1], _mm256_castps256_ps128(re1));
    _mm_storeu_ps(w + 8 * to[1] + 4, _mm256_castps256_ps128(im1));
    _mm_storeu_ps(w + 8 * to[2], _mm256_extractf128_ps(re0, 1));
    _mm_storeu_ps(w + 8 * to[2] + 4, _mm256_extractf128_ps(im0, 1));
    _mm_storeu_ps(w + 8 * to[3], _mm256_extractf128_ps(re1, 1));
    _mm_storeu_ps(w + 8 * to[3] + 4, _mm256_extractf128_ps(im1, 1));
}
#endif

// First pass of the permuting kernels from interleaved input, walking the bit-reversal table the
// build's way (all walks give the same blocks).
template <bool Inv>
void first_pass_gather(const float* x, float* w, uint64_t n, const uint32_t* t) {
#if defined(DSP_VARIANT_A)
    // Every second entry: one value pair per table entry.
    for (uint64_t j = 0; j < n / 8; ++j) pair_to_block<Inv>(x, t[2 * j], j, n, w);
#elif defined(DSP_VARIANT_B) || defined(DSP_VARIANT_C)
    if (!aligned_to(x, 16) || n < 1024) {
        // Narrow walk: every fourth entry, the pairs at r and r + n/8.
        for (uint64_t j = 0; j < n / 16; ++j) {
            uint64_t r = j ? t[4 * j] : 0;
            pair_to_block<Inv>(x, r, 2 * j, n, w);
            pair_to_block<Inv>(x, r + n / 8, 2 * j + 1, n, w);
        }
    } else {
        // Wide walk: every eighth entry, four consecutive values at r and at r + n/8.
        for (uint64_t j = 0; j < n / 32; ++j) {
            uint64_t r = j ? 2 * uint64_t(t[8 * j]) : 0;
            pair_to_block<Inv>(x, r, 2 * j, n, w);
            pair_to_block<Inv>(x, r + n / 8, 2 * j + 1, n, w);
            pair_to_block<Inv>(x, r + 2, n / 16 + 2 * j, n, w);
            pair_to_block<Inv>(x, r + 2 + n / 8, n / 16 + 2 * j + 1, n, w);
        }
    }
#else
    // Every sixteenth entry: columns r .. r + 7 and r + n/8 .. r + n/8 + 7 per step, four
    // consecutive columns from each 32-byte load.
    for (uint64_t i = 0; i < n / 64; ++i) {
        uint64_t r = i ? 4 * uint64_t(t[16 * i]) : 0;
        for (uint64_t v = 0; v < 2; ++v)
            for (uint64_t h = 0; h < 2; ++h) quad_first<Inv>(x, r + 4 * v + h * (n / 8), v * (n / 32) + 2 * i + h, n, w);
    }
#endif
}

// Four radix-4 butterflies side by side: lane l of p[q] is input q of butterfly l; the blocks of
// butterfly l (its outputs y0..y3) are written to dst[l].
template <bool Inv>
inline void four_first(blk<4> p[4], float* const dst[4]) {
    blk<4> y[4];
    radix4<Inv>(p[0], p[1], p[2], p[3], y);
    _MM_TRANSPOSE4_PS(y[0].re.m, y[1].re.m, y[2].re.m, y[3].re.m);
    _MM_TRANSPOSE4_PS(y[0].im.m, y[1].im.m, y[2].im.m, y[3].im.m);
    for (int l = 0; l < 4; ++l) blk<4>{y[l].re, y[l].im}.store(dst[l]);
}

// First pass on bit-reversed data: each run of 4 values is one butterfly, 4 runs per step.
// load(run, re, im) gives the 4 values of a run.
template <bool Inv, class Load>
void first_pass_runs(const Load& load, float* w, uint64_t v0, uint64_t count) {
    for (uint64_t b = v0 / 4; b < (v0 + count) / 4; b += 4) {
        blk<4> p[4];
        for (int u = 0; u < 4; ++u) load(b + u, p[u].re, p[u].im);
        _MM_TRANSPOSE4_PS(p[0].re.m, p[1].re.m, p[2].re.m, p[3].re.m);
        _MM_TRANSPOSE4_PS(p[0].im.m, p[1].im.m, p[2].im.m, p[3].im.m);
        float* const dst[4] = {w + 8 * b, w + 8 * (b + 1), w + 8 * (b + 2), w + 8 * (b + 3)};
        four_first<Inv>(p, dst);
    }
}

// First pass from split natural-order input: the four values at column r feed four butterflies;
// column r + q belongs at block j + (0, n/8, n/16, 3n/16)[q].
template <bool Inv>
inline void split_columns(const float* re, const float* im, uint64_t r, uint64_t j, uint64_t n, float* w) {
    const uint64_t offset[4] = {0, n / 2, n / 4, 3 * n / 4};
    blk<4> p[4];
    for (int i = 0; i < 4; ++i) p[i] = {vec<4>::load(re + r + offset[i]), vec<4>::load(im + r + offset[i])};
    float* const dst[4] = {w + 8 * j, w + 8 * (j + n / 8), w + 8 * (j + n / 16), w + 8 * (j + 3 * n / 16)};
    four_first<Inv>(p, dst);
}

template <bool Inv>
void first_pass_split_gather(const float* re, const float* im, float* w, uint64_t n, const uint32_t* t) {
#if defined(DSP_VARIANT_D)
    // Every eighth entry, eight columns per step.
    for (uint64_t j = 0; j < n / 32; ++j) {
        uint64_t r = j ? 4 * uint64_t(t[8 * j]) : 0;
        split_columns<Inv>(re, im, r, j, n, w);
        split_columns<Inv>(re, im, r + 4, j + n / 32, n, w);
    }
#else
    // Every fourth entry: 2 * t[4j] is the first column of block j.
    for (uint64_t j = 0; j < n / 16; ++j) split_columns<Inv>(re, im, j ? 2 * uint64_t(t[4 * j]) : 0, j, n, w);
#endif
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

template <bool Inv>
void radix_gather(const float* src, float* dst, uint64_t n, const float* tw, const uint32_t* bitrev, uint8_t* work) {
    if (n == 8) {
        cf x[8];
        for (int i = 0; i < 8; ++i) x[i] = {src[2 * i], src[2 * i + 1]};
        eight_points<Inv>([&](int i) { return x[i]; },
                          [&](int i, cf v) {
                              dst[2 * i] = v.re;
                              dst[2 * i + 1] = v.im;
                          });
        return;
    }
    float local[64];  // 16 and 32 points work on the stack
    float* w = src != dst && aligned_to(dst, kWorkAlign) ? dst : n <= 32 ? local : reinterpret_cast<float*>(work);
    transform<Inv>(w, n, tw, [&](uint64_t, uint64_t) { first_pass_gather<Inv>(src, w, n, bitrev); }, false,
                   to_interleaved{dst});
}

template <bool Inv>
void radix_inplace(float* data, uint64_t n, const float* tw, uint8_t* work, int32_t form) {
    float* w = aligned_to(data, kWorkAlign) ? data : reinterpret_cast<float*>(work);
    auto first = [&](uint64_t v0, uint64_t count) {
        first_pass_runs<Inv>(
            [&](uint64_t b, vec<4>& re, vec<4>& im) {
                if ((b & 3) == 0) hint(data + 8 * b);
                load_interleaved(data + 8 * b, re, im);
            },
            w, v0, count);
    };
    if (form == 1)
        transform<Inv>(w, n, tw, first, true, to_interleaved{data});
    else
        transform<Inv>(w, n, tw, first, true, to_blocks{data});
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
    float* w = reinterpret_cast<float*>(work);
    transform<Inv>(w, n, tw, [&](uint64_t, uint64_t) { first_pass_split_gather<Inv>(sre, sim, w, n, bitrev); }, false,
                   to_split{dre, dim});
}

template <bool Inv>
void split_inplace(float* re, float* im, uint64_t n, const float* tw, uint8_t* work) {
    float* w = reinterpret_cast<float*>(work);
    auto first = [&](uint64_t v0, uint64_t count) {
        first_pass_runs<Inv>(
            [&](uint64_t b, vec<4>& r, vec<4>& i) {
                if ((b & 3) == 0) hint(re + 4 * b), hint(im + 4 * b);
                r = vec<4>::load(re + 4 * b);
                i = vec<4>::load(im + 4 * b);
            },
            w, v0, count);
    };
    transform<Inv>(w, n, tw, first, true, to_split{re, im});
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

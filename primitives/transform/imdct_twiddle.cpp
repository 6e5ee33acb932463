// The rotation kernels of the power-of-two MDCT pair: four k from the front of the twiddle table
// and four from the back per step, in 128-bit vectors.
#include <emmintrin.h>

#include "primitives/transform/imdct_twiddle.h"

namespace DSP_NS {

namespace {

inline __m128 rev(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 neg(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
// Even and odd elements of the eight floats at p.
inline __m128 evens(const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 odds(const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1)); }
// Eight floats a0 b0 a1 b1 ... at p.
inline void store_pairs(float* p, __m128 a, __m128 b) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}

struct Twiddles {
    __m128 sf, cf, sb, cb;  // front and back
};
inline Twiddles load_twiddles(const float* t, int32_t j) {
    const float* b = t + 16 * j;
    return {_mm_loadu_ps(b), _mm_loadu_ps(b + 4), _mm_loadu_ps(b + 8), _mm_loadu_ps(b + 12)};
}

// (re + i im)(c - i s) = (re c + im s) + i (im c - re s).
inline void rotate(__m128 re, __m128 im, __m128 s, __m128 c, __m128* ore, __m128* oim) {
    *ore = _mm_add_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    *oim = _mm_sub_ps(_mm_mul_ps(im, c), _mm_mul_ps(re, s));
}

// Step j's four front and four back complex values of z, each times (cos t - i sin t).
struct Rotated {
    __m128 fre, fim, bre, bim;
};
inline Rotated rotate_step(const float* z, const float* twiddle, int32_t q, int32_t j) {
    const Twiddles t = load_twiddles(twiddle, j);
    const float* f = z + 8 * j;
    const float* b = z + 2 * (q - 4 - 4 * j);
    Rotated r;
    rotate(evens(f), odds(f), t.sf, t.cf, &r.fre, &r.fim);
    rotate(evens(b), odds(b), t.sb, t.cb, &r.bre, &r.bim);
    return r;
}

}  // namespace

void dsp_imdct_pre_twiddle(const float* src, float* z, const float* twiddle, int32_t n) {
    const int32_t q = n / 4;
    for (int32_t j = 0; j < q / 8; ++j) {
        const Twiddles t = load_twiddles(twiddle, j);
        const float* f = src + 8 * j;           // X[2k], X[2k+1] of the front k
        const float* b = src + 2 * q - 8 - 8 * j;  // the same of the back k
        __m128 re, im;
        rotate(evens(f), rev(odds(b)), t.sf, t.cf, &re, &im);
        store_pairs(z + 8 * j, re, im);
        rotate(evens(b), rev(odds(f)), t.sb, t.cb, &re, &im);
        store_pairs(z + 2 * (q - 4 - 4 * j), re, im);
    }
}

void dsp_imdct_post_twiddle(const float* z, float* dst, const float* twiddle, int32_t n) {
    const int32_t q = n / 4;
    for (int32_t j = 0; j < q / 8; ++j) {
        const Rotated y = rotate_step(z, twiddle, q, j);
        // x[2m] = Re y[E+m], x[2m+1] = -Im y[E-1-m]; x[Q+2m] = Im y[m], x[Q+2m+1] = -Re y[Q-1-m];
        // x[2Q+2m] = Im y[E+m], x[2Q+2m+1] = -Re y[E-1-m]; x[3Q+2m] = -Re y[m], x[3Q+2m+1] = Im y[Q-1-m].
        store_pairs(dst + q - 8 - 8 * j, y.bre, neg(rev(y.fim)));
        store_pairs(dst + q + 8 * j, y.fim, neg(rev(y.bre)));
        store_pairs(dst + 3 * q - 8 - 8 * j, y.bim, neg(rev(y.fre)));
        store_pairs(dst + 3 * q + 8 * j, neg(y.fre), rev(y.bim));
    }
}

void dsp_mdct_pre_twiddle(const float* src, float* z, const float* twiddle, int32_t n) {
    const int32_t q = n / 4;
    for (int32_t j = 0; j < q / 8; ++j) {
        const Twiddles t = load_twiddles(twiddle, j);
        // The transpose of the inverse's unfolding: front k = 4j + l and back k = Q-4-4j + l take
        // the inputs of four blocks of eight.
        const float* a = src + q - 8 - 8 * j;
        const float* b = src + q + 8 * j;
        const float* c = src + 3 * q - 8 - 8 * j;
        const float* d = src + 3 * q + 8 * j;
        const __m128 fre = neg(_mm_add_ps(evens(d), rev(odds(c))));
        const __m128 fim = _mm_sub_ps(evens(b), rev(odds(a)));
        const __m128 bre = _mm_sub_ps(evens(a), rev(odds(b)));
        const __m128 bim = _mm_add_ps(evens(c), rev(odds(d)));
        // conj(u) (c - i s), so that the forward FFT stands in for the transpose's inverse one.
        __m128 re, im;
        rotate(fre, neg(fim), t.sf, t.cf, &re, &im);
        store_pairs(z + 8 * j, re, im);
        rotate(bre, neg(bim), t.sb, t.cb, &re, &im);
        store_pairs(z + 2 * (q - 4 - 4 * j), re, im);
    }
}

void dsp_mdct_post_twiddle(const float* z, float* dst, const float* twiddle, int32_t n) {
    const int32_t q = n / 4;
    for (int32_t j = 0; j < q / 8; ++j) {
        const Rotated p = rotate_step(z, twiddle, q, j);
        // X[2k] = Re p, X[N/2-1-2k] = -Im p.
        store_pairs(dst + 8 * j, p.fre, neg(rev(p.bim)));
        store_pairs(dst + 2 * q - 8 - 8 * j, p.bre, neg(rev(p.fim)));
    }
}

}  // namespace DSP_NS

// Layer III requantisation: |x|^(4/3) with the sign, 2^(e/4) gains and per-band scaling, all by
// table lookup.
#include <emmintrin.h>

#include "primitives/transform/internal.h"

namespace DSP_NS {

namespace {

// True when some |src[i]| exceeds the table; checked up front so that a refusal writes nothing.
bool any_past_table(const int16_t* src, int32_t n) {
    const __m128i hi = _mm_set1_epi16(dsp_pow43_max);
    const __m128i lo = _mm_set1_epi16(-dsp_pow43_max);
    __m128i bad = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(v, hi), _mm_cmplt_epi16(v, lo)));
    }
    if (_mm_movemask_epi8(bad)) return true;
    for (; i < n; ++i)
        if (src[i] > dsp_pow43_max || src[i] < -dsp_pow43_max) return true;
    return false;
}

// t[|v|] with the sign bit of v: the same as 0 - t[-v] for negatives (t[|v|] > 0 there), and
// +0.0 for 0. Without branches, as the signs of spectral values are random.
inline float pow43(int16_t v) {
    // The sign bit moved up by shifts, so that the compiler finds no sign test to branch on.
    const uint32_t sign = (static_cast<uint32_t>(static_cast<uint16_t>(v)) & 0x8000u) << 16;
    const int32_t mag = v < 0 ? -int32_t(v) : int32_t(v);
    uint32_t bits;
    std::memcpy(&bits, dsp_pow43_table + mag, 4);
    bits |= sign;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void scale_band(float* x, float f, int32_t count) {
    const __m128 vf = _mm_set1_ps(f);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vf));
        _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_loadu_ps(x + i + 4), vf));
    }
    if (i + 4 <= count) {
        _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), vf));
        i += 4;
    }
    for (; i < count; ++i) x[i] *= f;
}

dsp_status scale_bands(float* x, const float* factor, const int32_t* bound, int32_t nbands) {
    if (!factor || !x || !bound) return dsp_err_null_ptr;
    if (nbands < 1) return dsp_err_size;
    // A band that would start before the array is refused before anything is written.
    for (int32_t b = 0; b < nbands; ++b)
        if (bound[b + 1] > bound[b] && bound[b] < 0) return dsp_err_size;
    for (int32_t b = 0; b < nbands; ++b)
        if (bound[b + 1] > bound[b]) scale_band(x + bound[b], factor[b], bound[b + 1] - bound[b]);
    return dsp_ok;
}

// Eight table values with the signs of v, as in dsp_requant_pow43 below.
inline void pow43_x8(const int16_t* src, __m128& lo, __m128& hi) {
    const float* t = dsp_pow43_table;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i neg = _mm_srai_epi16(v, 15);
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, neg), neg);
    const __m128 t0 = _mm_load_ss(t + _mm_extract_epi16(mag, 0)), t1 = _mm_load_ss(t + _mm_extract_epi16(mag, 1));
    const __m128 t2 = _mm_load_ss(t + _mm_extract_epi16(mag, 2)), t3 = _mm_load_ss(t + _mm_extract_epi16(mag, 3));
    const __m128 t4 = _mm_load_ss(t + _mm_extract_epi16(mag, 4)), t5 = _mm_load_ss(t + _mm_extract_epi16(mag, 5));
    const __m128 t6 = _mm_load_ss(t + _mm_extract_epi16(mag, 6)), t7 = _mm_load_ss(t + _mm_extract_epi16(mag, 7));
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign_bit = _mm_set1_epi32(INT32_MIN);
    lo = _mm_or_ps(_mm_movelh_ps(_mm_unpacklo_ps(t0, t1), _mm_unpacklo_ps(t2, t3)),
                   _mm_castsi128_ps(_mm_and_si128(_mm_unpacklo_epi16(zero, v), sign_bit)));
    hi = _mm_or_ps(_mm_movelh_ps(_mm_unpacklo_ps(t4, t5), _mm_unpacklo_ps(t6, t7)),
                   _mm_castsi128_ps(_mm_and_si128(_mm_unpackhi_epi16(zero, v), sign_bit)));
}

}  // namespace

dsp_status dsp_requant_scale(const int16_t* src, float* dst, const float* factor, const int32_t* bound,
                             int32_t nbands) {
    if (!src || !dst || !factor || !bound) return dsp_err_null_ptr;
    if (nbands < 1) return dsp_err_size;
    bool ascending = true;  // bands that follow one another without gaps
    for (int32_t b = 0; b < nbands; ++b) ascending = ascending && bound[b + 1] >= bound[b];
    // Every refusal comes before anything is written.
    if (ascending) {
        if (bound[nbands] > bound[0] && (bound[0] < 0 || any_past_table(src + bound[0], bound[nbands] - bound[0])))
            return dsp_err_size;
    } else {
        for (int32_t b = 0; b < nbands; ++b) {
            if (bound[b + 1] <= bound[b]) continue;
            if (bound[b] < 0 || any_past_table(src + bound[b], bound[b + 1] - bound[b])) return dsp_err_size;
        }
    }
    // The power first, then the product with the band's factor: the two steps of
    // dsp_requant_pow43 and dsp_scale_bands in one pass.
    if (ascending) {
        // Each line's factor laid out beside it (the bands broadcast four at a time, each band's
        // last store running into the next band, which then overwrites it), so that the powers go
        // eight at a time across band edges.
        const int32_t first = bound[0], n = bound[nbands] - first;
        constexpr int32_t kChunk = 576;
        alignas(16) float gain[kChunk + 4];
        for (int32_t c0 = 0; c0 < n; c0 += kChunk) {
            const int32_t c1 = n - c0 < kChunk ? n : c0 + kChunk;  // lines c0..c1-1 past first
            for (int32_t b = 0; b < nbands; ++b) {
                int32_t lo = bound[b] - first, hi = bound[b + 1] - first;
                if (lo < c0) lo = c0;
                if (hi > c1) hi = c1;
                if (hi <= lo) continue;
                const __m128 vf = _mm_set1_ps(factor[b]);
                for (int32_t j = lo; j < hi; j += 4) _mm_storeu_ps(gain + (j - c0), vf);
            }
            const int16_t* q = src + first + c0;
            float* x = dst + first + c0;
            const int32_t len = c1 - c0;
            int32_t i = 0;
            for (; i + 8 <= len; i += 8) {
                __m128 lo, hi;
                pow43_x8(q + i, lo, hi);
                _mm_storeu_ps(x + i, _mm_mul_ps(lo, _mm_load_ps(gain + i)));
                _mm_storeu_ps(x + i + 4, _mm_mul_ps(hi, _mm_load_ps(gain + i + 4)));
            }
            for (; i < len; ++i) x[i] = pow43(q[i]) * gain[i];
        }
        return dsp_ok;
    }
    // Bands out of order may overlap: the powers of every band's lines first, then the scaling,
    // so that a line in two bands gets both factors as with the two primitives.
    for (int32_t b = 0; b < nbands; ++b)
        for (int32_t i = bound[b]; i < bound[b + 1]; ++i) dst[i] = pow43(src[i]);
    return scale_bands(dst, factor, bound, nbands);
}

dsp_status dsp_requant_pow43(const int16_t* src, float* dst, int32_t n) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 0) return dsp_err_size;
    if (any_past_table(src, n)) return dsp_err_size;
    int32_t i = 0;
    // Eight at a time: magnitudes and sign bits with packed 16-bit operations, the eight table
    // values loaded one by one, the sign set on each; the same values as pow43().
    for (; i + 8 <= n; i += 8) {
        __m128 lo, hi;
        pow43_x8(src + i, lo, hi);
        _mm_storeu_ps(dst + i, lo);
        _mm_storeu_ps(dst + i + 4, hi);
    }
    for (; i < n; ++i) dst[i] = pow43(src[i]);
    return dsp_ok;
}

dsp_status dsp_exp2_quarter(const int16_t* src, int32_t offset, float* dst, int32_t n) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    // Wrapped to ten bits in two's complement, never clamped.
    const uint32_t base = 512u - static_cast<uint32_t>(offset);
    for (int32_t i = 0; i < n; ++i)
        dst[i] = dsp_exp2_quarter_table[(static_cast<uint32_t>(src[i]) + base) & 1023u];
    return dsp_ok;
}

dsp_status dsp_scale_bands(float* x, const float* factor, const int32_t* bound, int32_t nbands) {
    return scale_bands(x, factor, bound, nbands);
}

#if DSP_VARIANT_B
// Slot 3's routine: the same computation.
dsp_status dsp_scale_bands_s3(float* x, const float* factor, const int32_t* bound, int32_t nbands) {
    return scale_bands(x, factor, bound, nbands);
}
#endif

}  // namespace DSP_NS

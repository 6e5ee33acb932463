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

}  // namespace

dsp_status dsp_requant_pow43(const int16_t* src, float* dst, int32_t n) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 0) return dsp_err_size;
    if (any_past_table(src, n)) return dsp_err_size;
    int32_t i = 0;
    // Eight at a time: magnitudes and sign bits with packed 16-bit operations, the eight table
    // values loaded one by one, the sign set on each; the same values as pow43() below.
    const float* t = dsp_pow43_table;
    const __m128i zero = _mm_setzero_si128();
    const __m128i sign_bit = _mm_set1_epi32(INT32_MIN);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i neg = _mm_srai_epi16(v, 15);
        const __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, neg), neg);
        const __m128 t0 = _mm_load_ss(t + _mm_extract_epi16(mag, 0)), t1 = _mm_load_ss(t + _mm_extract_epi16(mag, 1));
        const __m128 t2 = _mm_load_ss(t + _mm_extract_epi16(mag, 2)), t3 = _mm_load_ss(t + _mm_extract_epi16(mag, 3));
        const __m128 t4 = _mm_load_ss(t + _mm_extract_epi16(mag, 4)), t5 = _mm_load_ss(t + _mm_extract_epi16(mag, 5));
        const __m128 t6 = _mm_load_ss(t + _mm_extract_epi16(mag, 6)), t7 = _mm_load_ss(t + _mm_extract_epi16(mag, 7));
        const __m128 lo = _mm_movelh_ps(_mm_unpacklo_ps(t0, t1), _mm_unpacklo_ps(t2, t3));
        const __m128 hi = _mm_movelh_ps(_mm_unpacklo_ps(t4, t5), _mm_unpacklo_ps(t6, t7));
        // Each input's sign bit moved to the top of its 32-bit lane.
        const __m128 slo = _mm_castsi128_ps(_mm_and_si128(_mm_unpacklo_epi16(zero, v), sign_bit));
        const __m128 shi = _mm_castsi128_ps(_mm_and_si128(_mm_unpackhi_epi16(zero, v), sign_bit));
        _mm_storeu_ps(dst + i, _mm_or_ps(lo, slo));
        _mm_storeu_ps(dst + i + 4, _mm_or_ps(hi, shi));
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

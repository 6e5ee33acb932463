// Sums of two 16-bit vectors scaled by 2^-sf: the exact 17-bit sum, rounded half to even on the
// floor quotient, saturated to 16 bits. Each scale-factor case has its own kernel.
#include "primitives/core/builds.h"
#include "primitives/vector/i16_walk.h"
#include "primitives/vector/kernels.h"

namespace DSP_NS {

namespace {

using simd::sat16;

inline int32_t sum(int16_t x, int16_t y) { return int32_t(x) + int32_t(y); }

struct AddK {
    int16_t one(int16_t x, int16_t y) const { return static_cast<int16_t>(sat16(sum(x, y))); }
    __m128i vec(__m128i x, __m128i y) const { return _mm_adds_epi16(x, y); }
};

// The exact sums come from pairing each a with its b and multiply-adding against ones.
struct ShrK {
    int32_t sf;
    int16_t one(int16_t x, int16_t y) const { return static_cast<int16_t>(i16::round_shift(sum(x, y), sf)); }
    __m128i vec(__m128i x, __m128i y) const {
        const __m128i ones = _mm_set1_epi16(1);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, y), ones);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, y), ones);
        return _mm_packs_epi32(i16::round_shift(lo, sf), i16::round_shift(hi, sf));
    }
};

// sat16(sat16(S) * 2^k), which equals sat16(S * 2^k).
struct ShlK {
    int32_t k;
    int16_t one(int16_t x, int16_t y) const { return static_cast<int16_t>(sat16(sum(x, y) * (int32_t(1) << k))); }
    __m128i vec(__m128i x, __m128i y) const {
        const __m128i s = _mm_adds_epi16(x, y), sign = _mm_srai_epi16(s, 15);
        const __m128i cnt = _mm_cvtsi32_si128(k);
        return _mm_packs_epi32(_mm_sll_epi32(_mm_unpacklo_epi16(s, sign), cnt),
                               _mm_sll_epi32(_mm_unpackhi_epi16(s, sign), cnt));
    }
};

// The saturated sign of S: the saturated sum in the high half of a lane, narrowed with saturation.
struct SignK {
    int16_t one(int16_t x, int16_t y) const {
        const int32_t s = sum(x, y);
        return s == 0 ? int16_t(0) : (s > 0 ? int16_t(32767) : int16_t(-32768));
    }
    __m128i vec(__m128i x, __m128i y) const {
        const __m128i s = _mm_adds_epi16(x, y), zero = _mm_setzero_si128();
        return _mm_packs_epi32(_mm_unpacklo_epi16(zero, s), _mm_unpackhi_epi16(zero, s));
    }
};

using i16::Short;

}  // namespace

void dsp_add_i16_sf_add_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
    i16::run(AddK{}, a, b, dst, n, 23, 16, Short::one);
}
void dsp_add_i16_sf_shr1_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
    i16::run(ShrK{1}, a, b, dst, n, 15, 8, Short::one);
}
void dsp_add_i16_sf_shr_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t sf) {
    i16::run(ShrK{sf}, a, b, dst, n, 15, 8, Short::one);
}
void dsp_add_i16_sf_shl_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t k) {
    i16::run(ShlK{k}, a, b, dst, n, 23, 16, Short::one);
}
void dsp_add_i16_sf_sign_kernel(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n) {
    i16::run(SignK{}, a, b, dst, n, 23, 16, Short::one);
}

dsp_status dsp_add_i16_sf(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t sf) {
    if (!a || !b || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (sf == 0) {
        dsp_add_i16_sf_add_kernel(a, b, dst, n);
    } else if (sf > 16) {
        return DSP_NS::dsp_zero_i16(dst, n);
    } else if (sf == 1) {
        dsp_add_i16_sf_shr1_kernel(a, b, dst, n);
    } else if (sf > 1) {
        dsp_add_i16_sf_shr_kernel(a, b, dst, n, sf);
    } else if (sf >= -15) {
        dsp_add_i16_sf_shl_kernel(a, b, dst, n, -sf);
    } else {
        dsp_add_i16_sf_sign_kernel(a, b, dst, n);
    }
    return dsp_ok;
}

}  // namespace DSP_NS

// 16-bit values times a 16-bit constant, scaled by 2^-sf: the exact 32-bit product, rounded half to
// even on the floor quotient, saturated to 16 bits. Each scale-factor case has its own kernel.
#include "primitives/core/builds.h"
#include "primitives/vector/i16_walk.h"
#include "primitives/vector/kernels.h"

namespace DSP_NS {

namespace {

using simd::sat16;

// The eight exact products x * c as two vectors of 32-bit lanes (values paired with zeros, pmaddwd).
struct Products {
    __m128i lo, hi;
    Products(__m128i x, __m128i c32) {
        const __m128i zero = _mm_setzero_si128();
        lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, zero), c32);
        hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, zero), c32);
    }
};

inline __m128i c_pairs(int16_t c) { return _mm_set1_epi32(static_cast<uint16_t>(c)); }

struct MulK {
    int16_t c;
    __m128i cv;
    explicit MulK(int16_t c_) : c(c_), cv(_mm_set1_epi16(c_)) {}
    int16_t one(int16_t x, int16_t) const { return static_cast<int16_t>(sat16(int32_t(x) * c)); }
    __m128i vec(__m128i x, __m128i) const {
        // Low and high halves of the 16 by 16 products, interleaved back into 32 bits.
        const __m128i lo = _mm_mullo_epi16(x, cv), hi = _mm_mulhi_epi16(x, cv);
        return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    }
};

struct ShrK {
    int16_t c;
    int32_t sf;
    __m128i cv;
    ShrK(int16_t c_, int32_t sf_) : c(c_), sf(sf_), cv(c_pairs(c_)) {}
    int16_t one(int16_t x, int16_t) const { return static_cast<int16_t>(sat16(i16::round_shift(int32_t(x) * c, sf))); }
    __m128i vec(__m128i x, __m128i) const {
        const Products p(x, cv);
        return _mm_packs_epi32(i16::round_shift(p.lo, sf), i16::round_shift(p.hi, sf));
    }
    // Four values: C and D pair them with zeros by a zero-extending move.
    __m128i vec4(__m128i x, __m128i y) const {
#if DSP_VARIANT_C || DSP_VARIANT_D
        const __m128i r = i16::round_shift(_mm_madd_epi16(_mm_cvtepu16_epi32(x), cv), sf);
        return _mm_packs_epi32(r, r);
#else
        return vec(x, y);
#endif
    }
};

// sat16(sat16(P) * 2^k): the saturated product in the high half of a 32-bit lane, shifted down by 16 - k.
struct ShlK {
    int16_t c;
    int32_t k;
    __m128i cv;
    ShlK(int16_t c_, int32_t k_) : c(c_), k(k_), cv(c_pairs(c_)) {}
    int16_t one(int16_t x, int16_t) const {
        return static_cast<int16_t>(sat16(sat16(int32_t(x) * c) * (int32_t(1) << k)));
    }
    __m128i vec(__m128i x, __m128i) const {
        const Products p(x, cv);
        const __m128i s = _mm_packs_epi32(p.lo, p.hi), zero = _mm_setzero_si128();
        const __m128i cnt = _mm_cvtsi32_si128(16 - k);
        return _mm_packs_epi32(_mm_sra_epi32(_mm_unpacklo_epi16(zero, s), cnt),
                               _mm_sra_epi32(_mm_unpackhi_epi16(zero, s), cnt));
    }
};

// The saturated sign of x * c (c is not 0), and 0 where x is 0.
struct SignK {
    int16_t c;
    __m128i cv;
    explicit SignK(int16_t c_) : c(c_), cv(_mm_set1_epi16(c_)) {}
    int16_t one(int16_t x, int16_t) const {
        if (x == 0) return 0;
        return (x < 0) == (c < 0) ? int16_t(32767) : int16_t(-32768);
    }
    __m128i vec(__m128i x, __m128i) const {
        const __m128i sign = _mm_srai_epi16(_mm_xor_si128(x, cv), 15);
        const __m128i v = _mm_sub_epi16(_mm_set1_epi16(0x7FFF), sign);
        return _mm_andnot_si128(_mm_cmpeq_epi16(x, _mm_setzero_si128()), v);
    }
    // Four values in 32-bit lanes: B narrows with a byte shuffle, C and D select with a blend and
    // narrow with an unsigned pack (32768 stands for -32768 there).
    __m128i vec4(__m128i x, __m128i y) const {
#if DSP_VARIANT_A
        return vec(x, y);
#else
        const __m128i zero = _mm_setzero_si128(), c32 = _mm_set1_epi32(c);
#if DSP_VARIANT_B
        const __m128i x32 = _mm_unpacklo_epi16(x, _mm_srai_epi16(x, 15));
        __m128i v = _mm_sub_epi32(_mm_set1_epi32(0x7FFF), _mm_srai_epi32(_mm_xor_si128(x32, c32), 31));
        v = _mm_andnot_si128(_mm_cmpeq_epi32(x32, zero), v);
        return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
#else
        const __m128i x32 = _mm_cvtepi16_epi32(x);
        const __m128i other = _mm_srai_epi32(_mm_xor_si128(x32, c32), 31);
        __m128i v = _mm_blendv_epi8(_mm_set1_epi32(0x7FFF), _mm_set1_epi32(0x8000), other);
        v = _mm_andnot_si128(_mm_cmpeq_epi32(x32, zero), v);
        return _mm_packus_epi32(v, v);
#endif
#endif
    }
};

using i16::Short;

}  // namespace

void dsp_scale_i16_inplace_sf_mul_kernel(int16_t c, int16_t* p, int32_t n) {
    i16::run(MulK(c), p, nullptr, p, n, 23, 16, Short::eight);
}
void dsp_scale_i16_inplace_sf_shr1_kernel(int16_t c, int16_t* p, int32_t n) {
    i16::run(ShrK(c, 1), p, nullptr, p, n, 15, 8, Short::four);
}
void dsp_scale_i16_inplace_sf_shr_kernel(int16_t c, int16_t* p, int32_t n, int32_t sf) {
    i16::run(ShrK(c, sf), p, nullptr, p, n, 15, 8, Short::four);
}
void dsp_scale_i16_inplace_sf_shl_kernel(int16_t c, int16_t* p, int32_t n, int32_t k) {
    i16::run(ShlK(c, k), p, nullptr, p, n, 23, 16, Short::one);
}
void dsp_scale_i16_inplace_sf_sign_kernel(int16_t c, int16_t* p, int32_t n) {
    i16::run(SignK(c), p, nullptr, p, n, 23, 16, Short::four);
}
void dsp_scale_i16_sf_mul_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n) {
    i16::run(MulK(c), src, nullptr, dst, n, 23, 16, Short::one);
}
void dsp_scale_i16_sf_shr_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n, int32_t sf) {
    i16::run(ShrK(c, sf), src, nullptr, dst, n, 15, 8, Short::one);
}
void dsp_scale_i16_sf_shl_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n, int32_t k) {
    i16::run(ShlK(c, k), src, nullptr, dst, n, 23, 16, Short::one);
}
void dsp_scale_i16_sf_sign_kernel(const int16_t* src, int16_t c, int16_t* dst, int32_t n) {
    i16::run(SignK(c), src, nullptr, dst, n, 23, 16, Short::one);
}

dsp_status dsp_scale_i16_inplace_sf(int16_t c, int16_t* srcdst, int32_t n, int32_t sf) {
    if (!srcdst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (c == 0 || sf > 30) return DSP_NS::dsp_zero_i16(srcdst, n);
    if (sf == 0) {
        if (c != 1) dsp_scale_i16_inplace_sf_mul_kernel(c, srcdst, n);
    } else if (sf == 1) {
        dsp_scale_i16_inplace_sf_shr1_kernel(c, srcdst, n);
    } else if (sf > 1) {
        dsp_scale_i16_inplace_sf_shr_kernel(c, srcdst, n, sf);
    } else if (sf >= -15) {
        dsp_scale_i16_inplace_sf_shl_kernel(c, srcdst, n, -sf);
    } else {
        dsp_scale_i16_inplace_sf_sign_kernel(c, srcdst, n);
    }
    return dsp_ok;
}

dsp_status dsp_scale_i16_sf(const int16_t* src, int16_t c, int16_t* dst, int32_t n, int32_t sf) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (c == 0 || sf > 30) return DSP_NS::dsp_zero_i16(dst, n);
    if (sf == 0) {
        if (c == 1) return DSP_NS::dsp_copy_i16(src, dst, n);
        dsp_scale_i16_sf_mul_kernel(src, c, dst, n);
    } else if (sf > 0) {
        dsp_scale_i16_sf_shr_kernel(src, c, dst, n, sf);
    } else if (sf >= -15) {
        dsp_scale_i16_sf_shl_kernel(src, c, dst, n, -sf);
    } else {
        dsp_scale_i16_sf_sign_kernel(src, c, dst, n);
    }
    return dsp_ok;
}

}  // namespace DSP_NS

// The walk shared by the 16-bit kernels with a scale factor: a block path for long vectors (peel
// the destination to a 16-byte boundary, then 8 or 16 values a step) and a short path for short
// vectors and the rest. Every path computes the same value per index; a kernel supplies `one`
// (one value from the inputs at its index) and `vec` (eight values from eight).
#pragma once

#include "primitives/vector/simd.h"

namespace DSP_NS {
namespace i16 {

enum class Short {
    one,    // one value at a time
    four,   // 4-value steps (8-byte loads, values stored one by one), then one at a time
    eight,  // peel to a vector boundary, then 8-value aligned steps (the in-place product)
};

// Loads and stores of the block path; build D uses the unaligned forms throughout.
template <bool Aligned>
inline __m128i vld(const int16_t* p) {
#if DSP_VARIANT_D
    return simd::load_u(p);
#else
    return Aligned ? simd::load_a(p) : simd::load_u(p);
#endif
}
template <bool Aligned>
inline void vst(int16_t* p, __m128i v) {
#if DSP_VARIANT_D
    simd::store_u(p, v);
#else
    if (Aligned) simd::store_a(p, v); else simd::store_u(p, v);
#endif
}

// `b` is null for the one-input kernels (then `vec` and `one` ignore their second operand).
template <typename K>
inline int16_t one_at(const K& k, const int16_t* a, const int16_t* b, size_t i) {
    return k.one(simd::ld<int16_t>(a, i), b ? simd::ld<int16_t>(b, i) : int16_t(0));
}
template <typename K>
inline void ones(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, size_t i, size_t end) {
    for (; i < end; ++i) simd::st<int16_t>(dst, i, one_at(k, a, b, i));
}

template <typename K, bool AAl, bool BAl, bool DAl>
void blocks(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, size_t i, size_t len, size_t step) {
    const __m128i zero = _mm_setzero_si128();
    for (size_t end = i + len; i < end; i += step) {
        // Every input of the step is read before any output is written (dst may be a or b).
        for (size_t j = 0; j < step; j += 16) {
            __m128i x0 = vld<AAl>(a + i + j), y0 = b ? vld<BAl>(b + i + j) : zero;
            if (step == 8) {
                vst<DAl>(dst + i, k.vec(x0, y0));
                break;
            }
            __m128i x1 = vld<AAl>(a + i + j + 8), y1 = b ? vld<BAl>(b + i + j + 8) : zero;
            vst<DAl>(dst + i + j, k.vec(x0, y0));
            vst<DAl>(dst + i + j + 8, k.vec(x1, y1));
        }
    }
}

template <typename K, bool DAl>
void blocks_by_sources(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, size_t i, size_t len,
                       size_t step) {
    const bool aa = simd::addr(a + i) % 16 == 0, ba = !b || simd::addr(b + i) % 16 == 0;
    if (aa && ba) blocks<K, true, true, DAl>(k, a, b, dst, i, len, step);
    else if (aa) blocks<K, true, false, DAl>(k, a, b, dst, i, len, step);
    else if (ba) blocks<K, false, true, DAl>(k, a, b, dst, i, len, step);
    else blocks<K, false, false, DAl>(k, a, b, dst, i, len, step);
}

// The 4-value steps of the short path: an 8-byte load of each input, the four results stored one by
// one, through the kernel's `vec4` where it has one (a 32-bit-lane form in some builds), else `vec`.
template <typename K>
inline auto vec4_of(const K& k, __m128i x, __m128i y, int) -> decltype(k.vec4(x, y)) { return k.vec4(x, y); }
template <typename K>
inline __m128i vec4_of(const K& k, __m128i x, __m128i y, long) { return k.vec(x, y); }

template <typename K>
void fours(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, size_t i, size_t end) {
    for (; end - i >= 4; i += 4) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = b ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)) : _mm_setzero_si128();
        int16_t r[8];
        simd::store_u(r, vec4_of(k, x, y, 0));
        for (int l = 0; l < 4; ++l) simd::st<int16_t>(dst, i + l, r[l]);
    }
    ones(k, a, b, dst, i, end);
}

// Values [i, n): the short path of the kernel.
template <typename K>
void short_path(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, size_t i, size_t n, Short sp) {
    if (sp == Short::one) return ones(k, a, b, dst, i, n);
    if (sp == Short::four) {
        if (n - i < 4) return ones(k, a, b, dst, i, n);
        return fours(k, a, b, dst, i, n);
    }
    const uintptr_t p = simd::addr(dst + i);
    if (p % 2 != 0) return ones(k, a, b, dst, i, n);
#if DSP_VARIANT_D
    const size_t h = ((32 - p % 32) / 2) % 16;
#else
    const size_t h = ((16 - p % 16) / 2) % 8;
#endif
    if (n - i < h + 8) return ones(k, a, b, dst, i, n);
    ones(k, a, b, dst, i, i + h);
    i += h;
    const size_t len = (n - i) - (n - i) % 8;
    blocks_by_sources<K, true>(k, a, b, dst, i, len, 8);
    ones(k, a, b, dst, i + len, n);
}

// The whole kernel: the block path from `bound` values on (`step` 8 or 16), the short path below
// it and for what the blocks leave.
template <typename K>
void run(const K& k, const int16_t* a, const int16_t* b, int16_t* dst, int32_t n_, size_t bound, size_t step,
         Short sp) {
    const size_t n = static_cast<size_t>(n_);
    if (n < bound) return short_path(k, a, b, dst, 0, n, sp);
    size_t i = 0;
    const bool odd = simd::addr(dst) % 2 != 0;
    if (!odd) {
        i = ((16 - simd::addr(dst) % 16) / 2) % 8;
        ones(k, a, b, dst, 0, i);
    }
    const size_t len = (n - i) - (n - i) % step;
    if (odd) blocks_by_sources<K, false>(k, a, b, dst, i, len, step);
    else blocks_by_sources<K, true>(k, a, b, dst, i, len, step);
    short_path(k, a, b, dst, i + len, n, sp);
}

// Round half to even on the floor quotient of 32-bit lanes: (v + 2^(s-1) - 1 + ((v >> s) & 1)) >> s.
inline __m128i round_shift(__m128i v, int32_t s) {
    const __m128i cnt = _mm_cvtsi32_si128(s);
    const __m128i odd = _mm_and_si128(_mm_srl_epi32(v, cnt), _mm_set1_epi32(1));
    const __m128i bias = _mm_set1_epi32(static_cast<int32_t>((1u << (s - 1)) - 1));
    return _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(v, bias), odd), cnt);
}
inline int32_t round_shift(int32_t v, int32_t s) {
    return (v + static_cast<int32_t>((1u << (s - 1)) - 1) + ((v >> s) & 1)) >> s;
}

}  // namespace i16
}  // namespace DSP_NS

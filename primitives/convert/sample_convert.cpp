// Conversions between 32-bit integers, floats and packed 24-bit samples, one build.
#include "primitives/convert/kernels.h"
#include "primitives/convert/simd.h"
#include "primitives/core/builds.h"

namespace DSP_NS {

using namespace cvt;

namespace {

constexpr int32_t kMax24 = 8388607;
constexpr int32_t kMin24 = -8388608;

// The 64-bit parameter lets a caller pass a wider intermediate without it wrapping before the
// test.
inline int32_t sat24(int64_t v) { return v > kMax24 ? kMax24 : v < kMin24 ? kMin24 : static_cast<int32_t>(v); }

// A lone value: its low 16 bits, then bits 16-23.
inline void put24(uint8_t* p, int32_t v) {
    st16(p, static_cast<uint16_t>(v));
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Four values at 3-byte spacing, one 4-byte store each; every store's fourth byte is rewritten
// by the next value, so the caller makes sure one more value follows.
inline void put24x4(uint8_t* p, __m128i v) {
    st32(p, static_cast<uint32_t>(_mm_cvtsi128_si32(v)));
    st32(p + 3, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4))));
    st32(p + 6, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8))));
    // This store reaches p + 12, so a call touches 13 bytes although its four values own 12. That
    // is why the loops using it stop while a further value is still to be written.
    st32(p + 9, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12))));
}

// Reads a value within its own three bytes (never the byte before).
inline int32_t get24(const uint8_t* p) {
    // The sign comes from the top byte alone: FF FF FF gives 0xFFFF0000 | 0xFFFF = -1.
    return static_cast<int32_t>(ld16(p) | (static_cast<uint32_t>(static_cast<int8_t>(p[2])) << 16));
}

// Four sign-extended values from a vector whose bytes start one before the first of them.
inline __m128i gather24x4(__m128i w) {
    // Value j occupies bytes 3j + 1 to 3j + 3, so a right shift by 3j bytes puts it in the upper
    // three bytes of lane 0, above one stray byte. The unpacks collect the four lanes, and the
    // arithmetic shift by 8 drops the stray bytes and extends the signs.
    __m128i lo = _mm_unpacklo_epi32(w, _mm_srli_si128(w, 3));
    __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(w, 6), _mm_srli_si128(w, 9));
    return _mm_srai_epi32(_mm_unpacklo_epi64(lo, hi), 8);
}

// Eight values from the 24 bytes at p and the byte before them, nothing else.
inline void gather24x8(const uint8_t* p, __m128i& v0, __m128i& v1) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    // The second four values start at p + 12 and need the byte at p + 11. Loading from there would
    // run past the 24 bytes, so the load starts at p + 8, ends at p + 23, and is shifted down by
    // 3.
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    v0 = gather24x4(a);
    v1 = gather24x4(_mm_srli_si128(b, 3));
}

// Bitwise choice, so each mask lane must be all ones or all zeros, as the integer compares
// produce.
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Built from compares because SSE2 has no signed 32-bit minimum or maximum.
inline __m128i clamp24(__m128i x) {
    const __m128i hi = _mm_set1_epi32(kMax24), lo = _mm_set1_epi32(kMin24);
    x = select(_mm_cmpgt_epi32(x, hi), hi, x);
    return select(_mm_cmplt_epi32(x, lo), lo, x);
}

// x / 2^s rounded half to even on the floor quotient, s in 1..31; 64-bit so the sum cannot wrap.
inline int32_t shr_round(int32_t x, int32_t s) {
    // Adding half minus one carries only when the remainder is above half; the extra 1 for an odd
    // floor quotient makes an exact half carry too. With s = 1, 5 stays at 5 >> 1 = 2, while 7
    // becomes 8 >> 1 = 4, and -1 becomes 0.
    int64_t v = x;
    return static_cast<int32_t>((v + ((int64_t(1) << (s - 1)) - 1) + ((v >> s) & 1)) >> s);
}

// The same in 32-bit lanes: floor quotient plus one when the remainder is above half, or is half
// and the quotient odd.
inline __m128i shr_round4(__m128i x, int32_t s) {
    const __m128i cnt = _mm_cvtsi32_si128(s);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i half = _mm_set1_epi32(int32_t(1) << (s - 1));
    const __m128i low = _mm_set1_epi32(static_cast<int32_t>((uint32_t(1) << s) - 1));
    __m128i q = _mm_sra_epi32(x, cnt);
    // With s at most 31 the remainder is never negative, so the signed compares below order it
    // correctly, for negative x as well.
    __m128i r = _mm_and_si128(x, low);
    __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(q, one), one);
    __m128i up = _mm_or_si128(_mm_cmpgt_epi32(r, half), _mm_and_si128(_mm_cmpeq_epi32(r, half), odd));
    // A true compare is -1, so subtracting the mask adds one. For x = -1 and s = 1: q = -1, r
    // equals half and q is odd, which gives 0.
    return _mm_sub_epi32(q, up);
}

// sat24(x * 2^k), exactly: every shift that would leave the range saturates.
inline int32_t shl_sat(int32_t x, int32_t k) {
    // From 24 on, any nonzero x leaves the range, since even 1 becomes 16777216. At k = 23, -1
    // still fits exactly as -8388608, so it must not be caught here.
    if (k >= 24) return x > 0 ? kMax24 : x < 0 ? kMin24 : 0;
    // The shifted limit is the largest x that still fits. For k = 4 it is 524287, giving 8388592,
    // while 524288 would give 8388608, one too many.
    if (x > (kMax24 >> k)) return kMax24;
    if (x < (kMin24 >> k)) return kMin24;
    return static_cast<int32_t>(static_cast<uint32_t>(x) << k);
}

// Both bounds are exact in single precision, so clamping before the conversion loses nothing and
// keeps huge inputs from overflowing it. A NaN ends as -8388608. Halves follow the current
// rounding mode: 2.5 gives 2 under round-to-nearest.
inline int32_t conv24(__m128 x) {
    x = _mm_max_ss(x, _mm_set_ss(-8388608.0f));  // a NaN takes the second operand
    x = _mm_min_ss(x, _mm_set_ss(8388607.0f));
    return _mm_cvtss_si32(x);
}

// Keeps the max-then-min order and the operand order of conv24, so a NaN lane gives the same
// result as a lone value.
inline __m128i conv24x4(__m128 x) {
    x = _mm_max_ps(x, _mm_set1_ps(-8388608.0f));
    x = _mm_min_ps(x, _mm_set1_ps(8388607.0f));
    return _mm_cvtps_epi32(x);
}

inline bool src_aligned(const void* p) { return aligned16(p); }

// Shared walk of the float-to-24-bit kernels: head until the source is aligned, 8 a step while
// at least 9 remain, the rest singly. Runs under round-to-nearest.
template <typename Scale>
void f32_to_i24(const float* src, uint8_t* dst, int32_t n, Scale scale) {
    round_nearest rn;
    int32_t i = 0;
    for (; i < n && !src_aligned(src + i); ++i) put24(dst + size_t(3) * i, conv24(scale(_mm_set_ss(ldf(src + i)))));
    // A step owns 24 bytes but writes 25. The ninth value guarantees that the extra byte lies
    // inside dst and is rewritten by the next step or the tail; with only eight left it would fall
    // past the end.
    for (; n - i >= 9; i += 8) {
        __m128 a = scale(_mm_load_ps(src + i));
        __m128 b = scale(_mm_load_ps(src + i + 4));
        put24x4(dst + size_t(3) * i, conv24x4(a));
        put24x4(dst + size_t(3) * i + 12, conv24x4(b));
    }
    for (; i < n; ++i) put24(dst + size_t(3) * i, conv24(scale(_mm_set_ss(ldf(src + i)))));
}

// Shared walk of the 24-bit readers: first value alone, then alone until dst is aligned, blocks
// of 8 with aligned stores, the rest alone.
template <typename Out, typename One, typename Block>
void i24_to(const uint8_t* src, Out* dst, int32_t n, One one, Block block) {
    upper_clear uc;
    int32_t i = 0;
    if (n < 1) return;
    // gather24x8 also reads the byte before its first value. Handling value 0 alone means that
    // byte is part of src in every block.
    one(src, dst);
    // Brings dst to the 16-byte boundary that the block callbacks' aligned stores require.
    for (i = 1; i < n && !aligned16(dst + i); ++i) one(src + size_t(3) * i, dst + i);
    for (; n - i >= 8; i += 8) {
        __m128i v0, v1;
        gather24x8(src + size_t(3) * i, v0, v1);
        block(dst + i, v0, v1);
    }
    for (; i < n; ++i) one(src + size_t(3) * i, dst + i);
}

}  // namespace

void dsp_convert_i32_to_i24_sat_kernel(const int32_t* src, uint8_t* dst, int32_t n) {
    upper_clear uc;
    int32_t i = 0;
    for (; i < n && !aligned16(src + i); ++i) put24(dst + size_t(3) * i, sat24(int32_t(ld32(src + i))));
    // Four values write 13 bytes, so a fifth must remain to own the last one. The aligned load
    // relies on the head loop above.
    for (; n - i >= 5; i += 4)
        put24x4(dst + size_t(3) * i, clamp24(_mm_load_si128(reinterpret_cast<const __m128i*>(src + i))));
    for (; i < n; ++i) put24(dst + size_t(3) * i, sat24(int32_t(ld32(src + i))));
}

// Requires s in 1..31. Clamping follows rounding because rounding can itself leave the range: with
// s = 8, 2147483647 rounds up to 8388608 and is then cut to 8388607.
void dsp_convert_i32_to_i24_shr_kernel(const int32_t* src, uint8_t* dst, int32_t n, int32_t s) {
    upper_clear uc;
    int32_t i = 0;
    for (; n - i >= 5; i += 4)
        put24x4(dst + size_t(3) * i,
                clamp24(shr_round4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), s)));
    for (; i < n; ++i) put24(dst + size_t(3) * i, sat24(shr_round(int32_t(ld32(src + i)), s)));
}

void dsp_convert_i32_to_i24_shl_kernel(const int32_t* src, uint8_t* dst, int32_t n, int32_t k) {
    upper_clear uc;
    int32_t i = 0;
    // Larger shifts skip the vector path; the last loop handles them through shl_sat, which
    // saturates every nonzero value.
    if (k <= 23) {
        const __m128i hi = _mm_set1_epi32(kMax24 >> k), lo = _mm_set1_epi32(kMin24 >> k);
        const __m128i cnt = _mm_cvtsi32_si128(k);
        for (; i < n && !aligned16(src + i); ++i) put24(dst + size_t(3) * i, shl_sat(int32_t(ld32(src + i)), k));
        for (; n - i >= 5; i += 4) {
            __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
            // Lanes may wrap in this shift, so the compares below test the unshifted x. With k =
            // 4, 268435456 shifts to 0 and is then replaced by 8388607.
            __m128i v = _mm_sll_epi32(x, cnt);
            v = select(_mm_cmpgt_epi32(x, hi), _mm_set1_epi32(kMax24), v);
            v = select(_mm_cmplt_epi32(x, lo), _mm_set1_epi32(kMin24), v);
            put24x4(dst + size_t(3) * i, v);
        }
    }
    for (; i < n; ++i) put24(dst + size_t(3) * i, shl_sat(int32_t(ld32(src + i)), k));
}

void dsp_convert_i24_to_i32_kernel(const uint8_t* src, int32_t* dst, int32_t n) {
    i24_to(
        src, dst, n, [](const uint8_t* s, int32_t* d) { st32(d, uint32_t(get24(s))); },
        [](int32_t* d, __m128i v0, __m128i v1) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d), v0);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + 4), v1);
        });
}

// Every 24-bit integer is exact in a float, so no rounding takes place and the block and single
// paths agree.
void dsp_convert_i24_to_f32_kernel(const uint8_t* src, float* dst, int32_t n) {
    i24_to(
        src, dst, n, [](const uint8_t* s, float* d) { stf(d, float(get24(s))); },
        [](float* d, __m128i v0, __m128i v1) {
            _mm_store_ps(d, _mm_cvtepi32_ps(v0));
            _mm_store_ps(d + 4, _mm_cvtepi32_ps(v1));
        });
}

void dsp_convert_f32_to_i24_kernel(const float* src, uint8_t* dst, int32_t n) {
    f32_to_i24(src, dst, n, [](__m128 x) { return x; });
}

void dsp_convert_f32_to_i24_sf_kernel(const float* src, uint8_t* dst, int32_t n, int32_t sf) {
    // The factor 2^-s is built from its exponent field, 127 - s: s = 1 gives field 126, which is
    // 0.5. The limits keep the field in 0..254, clear of the pattern for infinity and NaN; field 0
    // makes the factor 0.0.
    const int32_t s = sf > 127 ? 127 : sf < -127 ? -127 : sf;
    const __m128 factor = _mm_set1_ps(float_from_bits(static_cast<uint32_t>(127 - s) << 23));
    f32_to_i24(src, dst, n, [factor](__m128 x) { return _mm_mul_ps(x, factor); });
}

// Computes x / 2^sf, so a negative sf multiplies. Pointers are checked before the length, so a
// null pointer with n = 0 reports the null error.
dsp_status dsp_convert_i32_to_i24(const int32_t* src, uint8_t* dst, int32_t n, int32_t sf) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    // The shift counts are limited to 31 to stay within what the kernels accept. For left shifts
    // the limit changes no result, since everything from 24 up saturates alike; testing sf < -31
    // first also avoids negating the most negative integer.
    if (sf == 0)
        dsp_convert_i32_to_i24_sat_kernel(src, dst, n);
    else if (sf > 0)
        dsp_convert_i32_to_i24_shr_kernel(src, dst, n, sf > 31 ? 31 : sf);
    else
        dsp_convert_i32_to_i24_shl_kernel(src, dst, n, sf < -31 ? 31 : -sf);
    return dsp_ok;
}

namespace {

// Magnitudes above 2^24 may not fit a float exactly and are then rounded by the mode in force.
inline float to_f32(const int32_t* p) { return static_cast<float>(static_cast<int32_t>(ld32(p))); }

template <bool Scaled>
void i32_to_f32_one(const int32_t* src, float* dst, float factor) {
    float v = to_f32(src);
    if (Scaled) v = v * factor;
    stf(dst, v);
}

template <bool Scaled>
void i32_to_f32(const int32_t* src, float* dst, int32_t n, float factor) {
    const uintptr_t s = addr(src), d = addr(dst);
    const size_t bytes = size_t(4) * size_t(n);
    // True when the two 4n-byte ranges share a byte, in-place use included. For n = 8, dst 16
    // bytes after src overlaps, while 32 bytes after does not. A block loads several values before
    // storing, so overlapping buffers take the one-at-a-time loop.
    const bool overlap = (d >= s && d - s < bytes) || (s >= d && s - d < bytes);
    int32_t i = 0;
#if DSP_VARIANT_D
    constexpr uintptr_t kAlign = 32;
    // Has to equal the number of values one pass of the matching loop converts, because end is
    // computed from it.
    constexpr int32_t kStep = Scaled ? 16 : 8;
#else
    constexpr uintptr_t kAlign = 16;
    constexpr int32_t kStep = 8;
#endif
    if (n > 6 && !overlap && (d & 3) == 0) {
        // Number of floats up to the next kAlign boundary. With kAlign = 16 and d ending in 4, (16
        // - 4) / 4 = 3; the outer mask turns a full 16 into 0 when d is already aligned. Whole
        // floats can reach it only because d is a multiple of four.
        const int32_t h = static_cast<int32_t>(((kAlign - (d & (kAlign - 1))) & (kAlign - 1)) / 4);
        if (n >= h + kStep) {
            for (; i < h; ++i) i32_to_f32_one<Scaled>(src + i, dst + i, factor);
            // Cuts the vector part to whole steps: n = 30, h = 3 and a step of 8 give 3 + 24 = 27,
            // leaving values 27 to 29 to the last loop.
            const int32_t end = h + (n - h) / kStep * kStep;
#if DSP_VARIANT_D
            if (Scaled) {
                const __m256 f = _mm256_set1_ps(factor);
                for (; i < end; i += 16) {
                    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
                    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
                    // These stores need 32-byte alignment, which the head of h values has
                    // established; src may have any alignment.
                    _mm256_store_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(a), f));
                    _mm256_store_ps(dst + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(b), f));
                }
            } else {
                for (; i < end; i += 8) {
                    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
                    _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(a));
                    _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(b));
                }
            }
#else
            const __m128 f = _mm_set1_ps(factor);
            // Tested after the head, once i equals h. Each pass advances 32 bytes, so the answer
            // holds for the whole loop.
            const bool src_al = aligned16(src + i);
            for (; i < end; i += 8) {
                __m128i a, b;
                if (src_al) {
                    a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
                    b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 4));
                } else {
                    a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
                }
                __m128 x = _mm_cvtepi32_ps(a), y = _mm_cvtepi32_ps(b);
                if (Scaled) {
                    x = _mm_mul_ps(x, f);
                    y = _mm_mul_ps(y, f);
                }
                _mm_store_ps(dst + i, x);
                _mm_store_ps(dst + i + 4, y);
            }
#endif
        }
    }
    // Short, overlapping or unalignable buffers, and the tail: one value at a time, first to last.
    for (; i < n; ++i) i32_to_f32_one<Scaled>(src + i, dst + i, factor);
}

}  // namespace

dsp_status dsp_convert_i32_to_f32(const int32_t* src, float* dst, int32_t n, int32_t sf) {
    if (!src || !dst) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    upper_clear uc;
    if (sf == 0) {
        i32_to_f32<false>(src, dst, n, 1.0f);
    } else {
        // The limits keep the factor a normal float and the product finite: 126 gives 2^-126, the
        // smallest normal value, and -96 gives 2^96, which takes the largest magnitude, 2^31, to
        // 2^127.
        const int32_t s = sf > 126 ? 126 : sf < -96 ? -96 : sf;
        i32_to_f32<true>(src, dst, n, float_from_bits(static_cast<uint32_t>(127 - s) << 23));
    }
    return dsp_ok;
}

}  // namespace DSP_NS

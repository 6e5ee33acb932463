// Full-scale interleave and de-interleave kernels, one build: the most negative and most
// positive integer map exactly to -1.0 and +1.0, and each direction undoes the other.
#include "primitives/convert/kernels.h"
#include "primitives/convert/simd.h"
#include "primitives/core/builds.h"

namespace DSP_NS {

using namespace cvt;

namespace {

// 1/32767.5 and 0.5/32767.5 rounded to single precision.
constexpr float kMul16 = float_from_bits(0x38000080u);
// Half a step added after the multiply, so an integer x becomes (x + 0.5) / 32767.5 and both ends
// of the range lie equally far from zero.
constexpr float kAdd16 = float_from_bits(0x37800080u);
// 1/8388607.5 and 0.5/8388607.5 to 15 digits; the round trip of every 24-bit value rests on these.
constexpr double kMul24 = 1.19209296656209e-07;
// The same half-step offset on the 24-bit scale: (x + 0.5) / 8388607.5.
constexpr double kAdd24 = 5.96046483281045e-08;

// -32768 gives -32767.5 / 32767.5 = -1.0 and 32767 gives 32767.5 / 32767.5 = 1.0. The price of
// that symmetry is that 0 maps to about 0.0000153 rather than to zero; norm_to_i16 takes the
// offset off again.
inline float i16_to_norm(int16_t x) {
    float v = static_cast<float>(x) * kMul16;
    return v + kAdd16;
}

// The arithmetic stays in double and is rounded to single once, at the end; a 24-bit integer
// already fills a float's significand, which leaves no spare bits for the offset.
inline float i24_to_norm(int32_t x) { return static_cast<float>(static_cast<double>(x) * kMul24 + kAdd24); }

// Within its own three bytes: the upper two as a signed 16-bit number, then the low byte.
inline int32_t get24_first(const uint8_t* p) {
    // The sign comes from the 16-bit cast: bytes 00 00 80 give -32768, which shifted by 8 is
    // -8388608, and the low byte is then ORed in. The shift is done unsigned so that negative
    // values are well defined.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(ld16(p + 1))) << 8) | p[0];
}

// From the four bytes that start one before the sample; the byte before must exist.
inline int32_t get24_after(const uint8_t* p) { return static_cast<int32_t>(ld32(p - 1)) >> 8; }

// Writes exactly three bytes. A wider store would overwrite the start of the next interleaved
// sample, which may belong to a channel already written.
inline void put24(uint8_t* p, int32_t v) {
    st16(p, static_cast<uint16_t>(v));
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Inverse of i16_to_norm: 1.0 gives 32767.5 - 0.5 = 32767 and -1.0 gives -32768. The final
// conversion rounds by the current SSE mode, so callers hold round_nearest; 0.0 becomes -0.5,
// which rounds to the even 0.
inline int16_t norm_to_i16(float x) {
    __m128 v = _mm_min_ss(_mm_set_ss(x), _mm_set_ss(1.0f));  // a NaN takes the bound
    v = _mm_max_ss(v, _mm_set_ss(-1.0f));
    v = _mm_mul_ss(v, _mm_set_ss(32767.5f));
    v = _mm_add_ss(v, _mm_set_ss(-0.5f));
    return static_cast<int16_t>(_mm_cvtss_si32(v));
}

// The lower bound comes from the saturating pack instead; every input gives the same value.
inline __m128i norm_to_i16x4(__m128 x) {
    // The upper bound has to be applied before the conversion, because a lane too large for 32
    // bits converts to the most negative integer and would pack to -32768. On the low side that
    // same result is the right one: -2.0 gives -65536 here and packs to -32768.
    __m128 v = _mm_min_ps(x, _mm_set1_ps(1.0f));
    v = _mm_mul_ps(v, _mm_set1_ps(32767.5f));
    v = _mm_add_ps(v, _mm_set1_ps(-0.5f));
    return _mm_cvtps_epi32(v);
}

// Double precision keeps the product and the -0.5 from being rounded to 24 bits before the integer
// conversion. A NaN takes the 1.0 bound and ends as 8388607, and rounding follows the mode the
// caller has set.
inline int32_t norm_to_i24(float x) {
    __m128d v = _mm_min_sd(_mm_cvtss_sd(_mm_setzero_pd(), _mm_set_ss(x)), _mm_set_sd(1.0));
    v = _mm_max_sd(v, _mm_set_sd(-1.0));
    v = _mm_mul_sd(v, _mm_set_sd(8388607.5));
    v = _mm_add_sd(v, _mm_set_sd(-0.5));
    return _mm_cvtsd_si32(v);
}

// Converts the low two floats and leaves the results in integer lanes 0 and 1. Both bounds are
// applied here, since no saturating pack follows as it does for 16 bits.
inline __m128i norm_to_i24x2(__m128 pair) {
    __m128d v = _mm_min_pd(_mm_cvtps_pd(pair), _mm_set1_pd(1.0));
    v = _mm_max_pd(v, _mm_set1_pd(-1.0));
    v = _mm_mul_pd(v, _mm_set1_pd(8388607.5));
    v = _mm_add_pd(v, _mm_set1_pd(-0.5));
    return _mm_cvtpd_epi32(v);
}

// Reads just eight bytes, with no alignment requirement, and zeroes the upper two lanes.
inline __m128 load_pair(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

// Makes one pass over the stream per channel, with n counted per channel. With c = 2 the stride is
// 4 bytes, so channel 1 reads the samples at bytes 2, 6, 10 and so on.
void dsp_deinterleave_i16_to_f32_norm(const int16_t* src, float* const* ch, int64_t c, int64_t n) {
    upper_clear uc;
    const __m128 mul = _mm_set1_ps(kMul16), add = _mm_set1_ps(kAdd16);
    const size_t stride = size_t(2) * size_t(c);
    for (int64_t k = 0; k < c; ++k) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(src) + 2 * size_t(k);
        float* out = ch[k];
        int64_t i = 0;
        auto sample = [&](int64_t j) { return static_cast<int16_t>(ld16(in + size_t(j) * stride)); };
        // Single samples until out + i suits the aligned stores below. An output pointer that is
        // not a multiple of four bytes never gets there, and this loop then converts the whole
        // channel.
        for (; i < n && !aligned16(out + i); ++i) stf(out + i, i16_to_norm(sample(i)));
        for (; n - i >= 8; i += 8) {
            __m128i a = _mm_setr_epi32(sample(i), sample(i + 1), sample(i + 2), sample(i + 3));
            __m128i b = _mm_setr_epi32(sample(i + 4), sample(i + 5), sample(i + 6), sample(i + 7));
            _mm_store_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), mul), add));
            _mm_store_ps(out + i + 4, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(b), mul), add));
        }
        for (; i < n; ++i) stf(out + i, i16_to_norm(sample(i)));
    }
}

void dsp_deinterleave_i24_to_f32_norm(const uint8_t* src, float* const* ch, int64_t c, int64_t n) {
    upper_clear uc;
    // The first sample of each channel is converted before any loop tests n, so an empty request
    // has to leave here.
    if (n < 1) return;
    const __m128d mul = _mm_set1_pd(kMul24), add = _mm_set1_pd(kAdd24);
    const size_t stride = size_t(3) * size_t(c);
    for (int64_t k = 0; k < c; ++k) {
        const uint8_t* in = src + 3 * size_t(k);
        float* out = ch[k];
        // Valid for j >= 1 only: the byte before the sample then belongs to the sample ahead of it
        // in the stream. For j = 0 on channel 0 it would lie before src.
        auto sample = [&](int64_t j) { return get24_after(in + size_t(j) * stride); };
        // The first sample may be the first of the stream: read it within its own bytes.
        stf(out, i24_to_norm(get24_first(in)));
        int64_t i = 1;
        for (; i < n && !aligned16(out + i); ++i) stf(out + i, i24_to_norm(sample(i)));
        for (; n - i >= 8; i += 8) {
            for (int h = 0; h < 8; h += 4) {
                __m128i v = _mm_setr_epi32(sample(i + h), sample(i + h + 1), sample(i + h + 2), sample(i + h + 3));
                // Only two doubles fit a vector, so lanes 0-1 and, after the 8-byte shift, lanes
                // 2-3 are converted apart and joined again in order by the movelh.
                __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(v), mul), add);
                __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), mul), add);
                _mm_store_ps(out + i + h, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
            }
        }
        for (; i < n; ++i) stf(out + i, i24_to_norm(sample(i)));
    }
}

void dsp_interleave_f32_to_i16_norm(const float* const* ch, int64_t c, int64_t n, int16_t* dst) {
    // Must outlive every conversion below, as the integer conversions round by the mode in force.
    round_nearest rn;
    const size_t stride = size_t(2) * size_t(c);
    for (int64_t k = 0; k < c; ++k) {
        const float* in = ch[k];
        uint8_t* out = reinterpret_cast<uint8_t*>(dst) + 2 * size_t(k);
        auto put = [&](int64_t j, int32_t v) { st16(out + size_t(j) * stride, static_cast<uint16_t>(v)); };
        int64_t i = 0;
        for (; i < n && !aligned16(in + i); ++i) put(i, norm_to_i16(ldf(in + i)));
        for (; n - i >= 16; i += 16) {
            // The pack narrows to 16 bits with saturation, which is where the lower bound left out
            // by norm_to_i16x4 takes effect.
            __m128i p0 = _mm_packs_epi32(norm_to_i16x4(_mm_load_ps(in + i)), norm_to_i16x4(_mm_load_ps(in + i + 4)));
            __m128i p1 =
                _mm_packs_epi32(norm_to_i16x4(_mm_load_ps(in + i + 8)), norm_to_i16x4(_mm_load_ps(in + i + 12)));
            // Results go through an array because neighbouring samples of one channel land c
            // samples apart in dst and cannot be stored as one vector.
            alignas(16) int16_t v[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), p0);
            _mm_store_si128(reinterpret_cast<__m128i*>(v + 8), p1);
            for (int j = 0; j < 16; ++j) put(i + j, v[j]);
        }
        for (; i < n; ++i) put(i, norm_to_i16(ldf(in + i)));
    }
}

void dsp_interleave_f32_to_i24_norm(const float* const* ch, int64_t c, int64_t n, uint8_t* dst) {
    round_nearest rn;
    const size_t stride = size_t(3) * size_t(c);
    for (int64_t k = 0; k < c; ++k) {
        const float* in = ch[k];
        uint8_t* out = dst + 3 * size_t(k);
        int64_t i = 0;
        // One sample alone moves a source at an odd multiple of four bytes onto an 8-byte boundary
        // for the pair loads, which would also work without it.
        if (n > 0 && (addr(in) & 4)) {
            put24(out, norm_to_i24(ldf(in)));
            i = 1;
        }
        for (; n - i >= 8; i += 8) {
            for (int h = 0; h < 8; h += 2) {
                __m128i v = norm_to_i24x2(load_pair(in + i + h));
                put24(out + size_t(i + h) * stride, _mm_cvtsi128_si32(v));
                put24(out + size_t(i + h + 1) * stride, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
            }
        }
        for (; i < n; ++i) put24(out + size_t(i) * stride, norm_to_i24(ldf(in + i)));
    }
}

}  // namespace DSP_NS

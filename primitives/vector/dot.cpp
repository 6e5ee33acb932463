// Float dot product with a fixed order of additions. Build A peels one array to a 16-byte boundary
// and reads the other unaligned; builds B, C and D realign the other array with palignr and so add
// in another order when the arrays sit at different offsets.
#include "primitives/core/builds.h"
#include "primitives/vector/kernels.h"
#include "primitives/vector/simd.h"

namespace DSP_NS {

namespace {

using simd::addr;
using simd::ld;

inline float prod(const float* a, const float* b, size_t i) { return ld<float>(a, i) * ld<float>(b, i); }

// Four 4-lane partial sums, all starting at +0.0.
struct Acc {
    float v[4][4] = {};

    void rest(const float* a, const float* b, size_t i, size_t n) {
        for (; n - i >= 2; i += 2) {
            v[0][0] += prod(a, b, i);
            v[0][1] += prod(a, b, i + 1);
        }
        if (i < n) v[0][0] += prod(a, b, i);
    }
    float reduce() const {
        float t[4];
        for (int l = 0; l < 4; ++l) t[l] = (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
        return (t[1] + t[3]) + (t[0] + t[2]);
    }
};

// 16 a step while 16 remain; `a` at index i sits on a 16-byte boundary when AAligned, `b` when BAligned.
template <bool Aligned>
DSP_SSE3 inline __m128 ldf(const float* p) {
    return Aligned ? _mm_load_ps(p) : _mm_castsi128_ps(simd::load_dq(p));
}

template <bool AAligned, bool BAligned>
DSP_SSE3 size_t blocks(Acc& acc, const float* a, const float* b, size_t i, size_t n) {
    __m128 v0 = _mm_loadu_ps(acc.v[0]), v1 = _mm_loadu_ps(acc.v[1]);
    __m128 v2 = _mm_loadu_ps(acc.v[2]), v3 = _mm_loadu_ps(acc.v[3]);
    for (; n - i >= 16; i += 16) {
        v0 = _mm_add_ps(v0, _mm_mul_ps(ldf<AAligned>(a + i), ldf<BAligned>(b + i)));
        v1 = _mm_add_ps(v1, _mm_mul_ps(ldf<AAligned>(a + i + 4), ldf<BAligned>(b + i + 4)));
        v2 = _mm_add_ps(v2, _mm_mul_ps(ldf<AAligned>(a + i + 8), ldf<BAligned>(b + i + 8)));
        v3 = _mm_add_ps(v3, _mm_mul_ps(ldf<AAligned>(a + i + 12), ldf<BAligned>(b + i + 12)));
    }
    _mm_storeu_ps(acc.v[0], v0);
    _mm_storeu_ps(acc.v[1], v1);
    _mm_storeu_ps(acc.v[2], v2);
    _mm_storeu_ps(acc.v[3], v3);
    return i;
}

float dot_short(const float* a, const float* b, size_t n) {
    float e = 0.0f, o = 0.0f;
    size_t j = 0;
    for (; j + 1 < n; j += 2) {
        e += prod(a, b, j);
        o += prod(a, b, j + 1);
    }
    if (n % 2) o += prod(a, b, n - 1);
    return o + e;
}

#if DSP_VARIANT_A

// Blocks where `b` at index i is on a 16-byte boundary; `a` by its own address.
size_t blocks_b_aligned(Acc& acc, const float* a, const float* b, size_t i, size_t n) {
    return addr(a + i) % 16 == 0 ? blocks<true, true>(acc, a, b, i, n) : blocks<false, true>(acc, a, b, i, n);
}

float dot_long(const float* a, const float* b, size_t n) {
    Acc acc;
    // The peeled array: `b` if it is a multiple of 4, else `a` if it is, else `b` (then all one at a time).
    const bool peel_b = addr(b) % 4 == 0 || addr(a) % 4 != 0;
    const float* p = peel_b ? b : a;
    const size_t h = addr(p) % 4 != 0 ? n : simd::head_to_16(p, 4);
    size_t i = 0;
    for (; i < h; ++i) acc.v[0][0] += prod(a, b, i);
    if (i < n) {
        if (peel_b) i = blocks_b_aligned(acc, a, b, i, n);
        else i = addr(b + i) % 16 == 0 ? blocks<true, true>(acc, a, b, i, n) : blocks<true, false>(acc, a, b, i, n);
        acc.rest(a, b, i, n);
    }
    return acc.reduce();
}

#else

// a * b whichever of the two was realigned (the order decides which NaN comes through).
template <bool QIsA>
inline __m128 mul(__m128 q, __m128 r) { return QIsA ? _mm_mul_ps(q, r) : _mm_mul_ps(r, q); }

// Q's elements at i.. come from aligned 16-byte blocks shifted by Off bytes; R (the other array)
// sits on a 16-byte boundary at i. Three vectors a step, so V3 stays +0.0.
template <int Off, bool QIsA>
size_t realign_steps(Acc& acc, const float* q, const float* r, size_t i, size_t n) {
    const char* qb = reinterpret_cast<const char*>(q + i) - Off;
    __m128i prev = simd::load_a(qb);
    __m128 v0 = _mm_loadu_ps(acc.v[0]), v1 = _mm_loadu_ps(acc.v[1]), v2 = _mm_loadu_ps(acc.v[2]);
    for (; n - i >= 16; i += 12, qb += 48) {
        __m128i q1 = simd::load_a(qb + 16), q2 = simd::load_a(qb + 32), q3 = simd::load_a(qb + 48);
        __m128 x0 = _mm_castsi128_ps(_mm_alignr_epi8(q1, prev, Off));
        __m128 x1 = _mm_castsi128_ps(_mm_alignr_epi8(q2, q1, Off));
        __m128 x2 = _mm_castsi128_ps(_mm_alignr_epi8(q3, q2, Off));
        v0 = _mm_add_ps(v0, mul<QIsA>(x0, _mm_load_ps(r + i)));
        v1 = _mm_add_ps(v1, mul<QIsA>(x1, _mm_load_ps(r + i + 4)));
        v2 = _mm_add_ps(v2, mul<QIsA>(x2, _mm_load_ps(r + i + 8)));
        prev = q3;
    }
    _mm_storeu_ps(acc.v[0], v0);
    _mm_storeu_ps(acc.v[1], v1);
    _mm_storeu_ps(acc.v[2], v2);
    return i;
}

// From index i: one group of four into V0, then 12 a step while 16 remain, then the rest.
// Products keep the a * b operand order whichever array is realigned.
float realign(Acc& acc, const float* a, const float* b, bool q_is_a, size_t i, size_t n) {
    for (int l = 0; l < 4; ++l) acc.v[0][l] += prod(a, b, i + l);
    i += 4;
    const float* q = q_is_a ? a : b;
    const float* r = q_is_a ? b : a;
    if (n - i >= 16) {
        // The first block holding q[i] starts at or after q[1], and the last one read ends before q[i + 16].
        const uintptr_t off = addr(q + i) % 16;
        if (q_is_a) {
            i = off == 4 ? realign_steps<4, true>(acc, q, r, i, n)
                : off == 8 ? realign_steps<8, true>(acc, q, r, i, n) : realign_steps<12, true>(acc, q, r, i, n);
        } else {
            i = off == 4 ? realign_steps<4, false>(acc, q, r, i, n)
                : off == 8 ? realign_steps<8, false>(acc, q, r, i, n) : realign_steps<12, false>(acc, q, r, i, n);
        }
    }
    acc.rest(a, b, i, n);
    return acc.reduce();
}

float dot_long(const float* a, const float* b, size_t n) {
    Acc acc;
    const uintptr_t pa = addr(a), pb = addr(b);
    if (pa % 4 != 0 || pb % 4 != 0) {
        acc.rest(a, b, 0, n);
        return acc.reduce();
    }
    const bool a16 = pa % 16 == 0, b16 = pb % 16 == 0;
    if (a16 != b16) return realign(acc, a, b, !a16, 0, n);
    size_t i = 0;
    if (!b16) {
        for (size_t h = simd::head_to_16(b, 4); i < h; ++i) acc.v[0][0] += prod(a, b, i);
        if (addr(a + i) % 16 != 0) return realign(acc, a, b, true, i, n);
    }
    i = blocks<true, true>(acc, a, b, i, n);
    acc.rest(a, b, i, n);
    return acc.reduce();
}

#endif

}  // namespace

void dsp_dot_f32_kernel(const float* a, const float* b, int32_t n, float* out) {
    const size_t un = static_cast<size_t>(n);
    const float r = un <= 15 ? dot_short(a, b, un) : dot_long(a, b, un);
    simd::st<float>(out, 0, r);
}

dsp_status dsp_dot_f32(const float* a, const float* b, int32_t n, float* out) {
    if (!a || !b || !out) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    dsp_dot_f32_kernel(a, b, n, out);
    return dsp_ok;
}

}  // namespace DSP_NS

// Planar float channels to interleaved 16-bit PCM, one build: round to nearest even, saturate,
// NaN to 32767. The block kernels take channels that lie back to back from an aligned start;
// the per-count kernels take channels anywhere and align their stores on the destination.
#include "primitives/convert/kernels.h"
#include "primitives/convert/simd.h"
#include "primitives/core/builds.h"

namespace DSP_NS {

using namespace cvt;

namespace {

// Four samples: upper bound first (minps yields 32767.0 for a NaN), the pack supplies the lower.
inline __m128i cvt4(__m128 x) { return _mm_cvtps_epi32(_mm_min_ps(x, _mm_set1_ps(32767.0f))); }
// Eight samples, a in the low half. The upper bound in cvt4 cannot be left to the pack: 3e9 would
// convert to the lowest 32-bit integer and then saturate to -32768. Values far below the range
// convert to that same integer, which packs to the right end.
inline __m128i conv8(__m128 a, __m128 b) { return _mm_packs_epi32(cvt4(a), cvt4(b)); }

// One sample alone.
inline uint16_t conv1(float x) {
    // The operand order matters: minss returns its second operand when either is NaN, so a NaN
    // becomes 32767.
    __m128 v = _mm_min_ss(_mm_set_ss(x), _mm_set_ss(32767.0f));
    // No pack follows here, so the lower bound must be explicit; the cast keeps just the low 16
    // bits and would turn -40000 into 25536.
    v = _mm_max_ss(v, _mm_set_ss(-32768.0f));
    // Rounds by the current MXCSR mode, which is why the kernels construct round_nearest before
    // converting. In nearest-even mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<uint16_t>(_mm_cvtss_si32(v));
}

inline __m128 ld4u(const float* p) { return _mm_loadu_ps(p); }
// Faults on an address that is not a multiple of 16; callers use it only after checking the
// planes' alignment.
inline __m128 ld4a(const float* p) { return _mm_load_ps(p); }
inline void sta(char* d, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
// The two 8-byte halves serve destinations that are not on a 16-byte boundary, or frames whose
// neighbouring channels must stay untouched.
inline void st8lo(char* d, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v); }
inline void st8hi(char* d, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_unpackhi_epi64(v, v)); }

// A frame's pair or quartet of channels in vector form.
inline void put_pair(char* d, float a, float b) {
    __m128i v = cvt4(_mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)));
    // Packing v with itself repeats the pair; the low 32 bits hold a in the lower half, so a lands
    // first in memory.
    st32(d, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packs_epi32(v, v))));
}
inline void put_quad(char* d, float a, float b, float c, float e) {
    __m128i v = cvt4(_mm_setr_ps(a, b, c, e));
    st8lo(d, _mm_packs_epi32(v, v));
}

// Takes the selectors in output order, the reverse of _MM_SHUFFLE: the result is a[w], a[x], b[y],
// b[z].
#define SHUF(a, b, w, x, y, z) _mm_shuffle_ps(a, b, _MM_SHUFFLE(z, y, x, w))

// Four frames of three channels: a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3.
inline void weave3(__m128 a, __m128 b, __m128 c, __m128& x0, __m128& x1, __m128& x2) {
    // The unpacks give a0 b0 a1 b1 and c0 a0 c1 a1; picking 0, 1 and 0, 3 leaves a0 b0 c0 a1. The
    // other two vectors are built the same way.
    x0 = SHUF(_mm_unpacklo_ps(a, b), _mm_unpacklo_ps(c, a), 0, 1, 0, 3);
    x1 = SHUF(_mm_unpacklo_ps(b, c), _mm_unpackhi_ps(a, b), 2, 3, 0, 1);
    x2 = SHUF(_mm_unpackhi_ps(c, a), _mm_unpackhi_ps(b, c), 0, 3, 2, 3);
}

// Four frames of five channels in frame order, as five vectors of four.
inline void weave5(__m128 a, __m128 b, __m128 c, __m128 d, __m128 e, __m128 v[5]) {
    _MM_TRANSPOSE4_PS(a, b, c, d);  // now frames 0..3 of channels 0..3
    v[0] = a;
    // From a1 b1 c1 d1 the shuffle makes a1 a1 b1 c1, and the move replaces the first with e0: e0
    // a1 b1 c1, the end of frame 0 and the start of frame 1.
    v[1] = _mm_move_ss(SHUF(b, b, 0, 0, 1, 2), e);
    // The inner shuffle gathers d1 d1 e1 e1, as one shuffle can take only two values from each
    // source; the outer one yields d1 e1 a2 b2.
    v[2] = SHUF(SHUF(b, e, 3, 3, 1, 1), c, 0, 2, 0, 1);
    v[3] = SHUF(c, SHUF(e, d, 2, 2, 0, 0), 2, 3, 0, 2);
    v[4] = SHUF(d, SHUF(d, e, 3, 3, 3, 3), 1, 2, 0, 2);
}

// Four frames of six channels. After the transpose a to d each hold one frame's first four
// channels, while lo is e0 f0 e1 f1 and hi is e2 f2 e3 f3. Two frames fill exactly three vectors,
// so v[3] to v[5] repeat the pattern of v[0] to v[2].
inline void weave6(__m128 a, __m128 b, __m128 c, __m128 d, __m128 e, __m128 f, __m128 v[6]) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    const __m128 lo = _mm_unpacklo_ps(e, f), hi = _mm_unpackhi_ps(e, f);
    v[0] = a;
    v[1] = SHUF(lo, b, 0, 1, 0, 1);
    v[2] = SHUF(b, lo, 2, 3, 2, 3);
    v[3] = c;
    v[4] = SHUF(hi, d, 0, 1, 0, 1);
    v[5] = SHUF(d, hi, 2, 3, 2, 3);
}

// Joins the two smaller schemes: a transpose for the first four channels and weave3 for the last
// three, giving x0 = e0 f0 g0 e1, x1 = f1 g1 e2 f2, x2 = g2 e3 f3 g3. The shuffles below splice
// these between the quartets.
inline void weave7(__m128 a, __m128 b, __m128 c, __m128 d, __m128 e, __m128 f, __m128 g, __m128 v[7]) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    __m128 x0, x1, x2;
    weave3(e, f, g, x0, x1, x2);
    v[0] = a;
    // The inner shuffle is g0 g0 a1 a1, so the result is e0 f0 g0 a1.
    v[1] = SHUF(x0, SHUF(x0, b, 2, 2, 0, 0), 0, 1, 0, 2);
    v[2] = SHUF(b, SHUF(b, x0, 3, 3, 3, 3), 1, 2, 0, 2);
    v[3] = SHUF(x1, c, 0, 1, 0, 1);
    v[4] = SHUF(c, x1, 2, 3, 2, 3);
    // The inner shuffle is g2 g2 a3 a3, so the result is g2 a3 b3 c3; v[6] then closes with d3 e3
    // f3 g3.
    v[5] = SHUF(SHUF(x2, d, 0, 0, 0, 0), d, 0, 2, 1, 2);
    v[6] = SHUF(SHUF(d, x2, 3, 3, 1, 1), x2, 0, 2, 2, 3);
}

// Four frames of four channels as two packed vectors (frames 0-1, frames 2-3).
inline void quad4(__m128 a, __m128 b, __m128 c, __m128 d, __m128i& p0, __m128i& p1) {
    // The macro overwrites its arguments, which are this function's own copies; a to d become
    // frames 0 to 3.
    _MM_TRANSPOSE4_PS(a, b, c, d);
    p0 = conv8(a, b);
    p1 = conv8(c, d);
}

// Eight frames of two aligned planes to an aligned destination.
inline void pair8(char* d, const float* a, const float* b) {
    // Converts each plane to eight packed samples first, so the interleaving works on 16-bit
    // values: a0 b0 a1 b1 and so on.
    __m128i pa = conv8(ld4a(a), ld4a(a + 4)), pb = conv8(ld4a(b), ld4a(b + 4));
    sta(d, _mm_unpacklo_epi16(pa, pb));
    sta(d + 16, _mm_unpackhi_epi16(pa, pb));
}

// A multiple of eight frames, sixteen a step on one pointer per plane, so that the loop costs
// little beside the work.
inline void pairs_aligned(const float* a, const float* b, size_t frames, char* d) {
    // For 24 frames the loop runs once for 16 and the line after it takes the other 8. A count
    // that is not a multiple of eight would lose its tail. The pointers are copies, so a caller
    // that goes on must advance its own.
    for (const float* end = a + (frames & ~size_t(15)); a != end; a += 16, b += 16, d += 64) {
        pair8(d, a, b);
        pair8(d + 32, a + 8, b + 8);
    }
    if (frames & 8) pair8(d, a, b);
}

// True when the first plane is 16-byte aligned and plane k starts exactly k * n floats after it:
// for n = 8, at base, base + 32, base + 64. The block kernels may then address plane k as ch[0] +
// k * n.
inline bool back_to_back(const float* const* ch, int32_t c, int32_t n) {
    const uintptr_t base = addr(ch[0]);
    if (base & 15) return false;
    for (int32_t k = 1; k < c; ++k)
        if (addr(ch[k]) != base + size_t(4) * size_t(n) * size_t(k)) return false;
    return true;
}

inline bool accepts(const float* const* ch, int32_t c, int32_t n, const int16_t* dst, int32_t multiple,
                    bool dst_aligned) {
    // A multiple of four keeps the later planes aligned too, as four floats are 16 bytes, and
    // leaves no tail for the block loops.
    if (n % multiple != 0) return false;
    // Asked for only by the kernels whose loops use aligned 16-byte stores throughout.
    if (dst_aligned && !aligned16(dst)) return false;
    return back_to_back(ch, c, n);
}

inline char* bytes(int16_t* p) { return reinterpret_cast<char*>(p); }

}  // namespace

int dsp_interleave_f32_to_i16_block2(const float* const* ch, int32_t n, int16_t* dst) {
    // Returning 0 happens before anything is written, so the dispatcher can run another kernel on
    // the same buffer; 1 means all frames are done.
    if (!accepts(ch, 2, n, dst, 8, true)) return 0;
    round_nearest rn;
    pairs_aligned(ch[0], ch[1], size_t(n), bytes(dst));
    return 1;
}

int dsp_interleave_f32_to_i16_block3(const float* const* ch, int32_t n, int16_t* dst) {
    // Eight frames, not four: eight make 48 bytes, three whole vectors, whereas four would make 24
    // and push the next store off its boundary.
    if (!accepts(ch, 3, n, dst, 8, true)) return 0;
    round_nearest rn;
    const float *a = ch[0], *b = ch[1], *c = ch[2];
    char* d = bytes(dst);
    for (int32_t i = 0; i < n; i += 8, d += 48) {
        __m128 x[6];
        weave3(ld4a(a + i), ld4a(b + i), ld4a(c + i), x[0], x[1], x[2]);
        weave3(ld4a(a + i + 4), ld4a(b + i + 4), ld4a(c + i + 4), x[3], x[4], x[5]);
        // The 24 values of eight frames run on through x[0] to x[5], so the middle store joins the
        // end of the first weave to the start of the second.
        sta(d, conv8(x[0], x[1]));
        sta(d + 16, conv8(x[2], x[3]));
        sta(d + 32, conv8(x[4], x[5]));
    }
    return 1;
}

int dsp_interleave_f32_to_i16_block4(const float* const* ch, int32_t n, int16_t* dst) {
    if (!accepts(ch, 4, n, dst, 4, true)) return 0;
    round_nearest rn;
    const float* s = ch[0];
    const size_t N = size_t(n);
    char* d = bytes(dst);
    for (size_t i = 0; i < N; i += 4, d += 32) {
        __m128i p0, p1;
        // The planes are contiguous, so plane k is s + k * N and only ch[0] is read from the
        // pointer table.
        quad4(ld4a(s + i), ld4a(s + N + i), ld4a(s + 2 * N + i), ld4a(s + 3 * N + i), p0, p1);
        sta(d, p0);
        sta(d + 16, p1);
    }
    return 1;
}

int dsp_interleave_f32_to_i16_block5(const float* const* ch, int32_t n, int16_t* dst) {
    // A step writes 40 bytes, so the destination could not stay 16-byte aligned; the kernel stores
    // halves and makes no demand on dst.
    if (!accepts(ch, 5, n, dst, 4, false)) return 0;
    round_nearest rn;
    const float* s = ch[0];
    const size_t N = size_t(n);
    char* d = bytes(dst);
    for (size_t i = 0; i < N; i += 4, d += 40) {
        __m128 v[5];
        weave5(ld4a(s + i), ld4a(s + N + i), ld4a(s + 2 * N + i), ld4a(s + 3 * N + i), ld4a(s + 4 * N + i), v);
        // The fifth vector has no partner; it is packed with itself and only its low half is
        // stored.
        __m128i p0 = conv8(v[0], v[1]), p1 = conv8(v[2], v[3]), p2 = conv8(v[4], v[4]);
        st8lo(d, p0);
        st8hi(d + 8, p0);
        st8lo(d + 16, p1);
        st8hi(d + 24, p1);
        st8lo(d + 32, p2);
    }
    return 1;
}

int dsp_interleave_f32_to_i16_block6(const float* const* ch, int32_t n, int16_t* dst) {
    if (!accepts(ch, 6, n, dst, 4, true)) return 0;
    round_nearest rn;
    const float* s = ch[0];
    const size_t N = size_t(n);
    char* d = bytes(dst);
    for (size_t i = 0; i < N; i += 4, d += 48) {
        __m128 v[6];
        // Four frames of six samples are 48 bytes, three whole vectors, so the destination stays
        // aligned from step to step.
        weave6(ld4a(s + i), ld4a(s + N + i), ld4a(s + 2 * N + i), ld4a(s + 3 * N + i), ld4a(s + 4 * N + i),
               ld4a(s + 5 * N + i), v);
        sta(d, conv8(v[0], v[1]));
        sta(d + 16, conv8(v[2], v[3]));
        sta(d + 32, conv8(v[4], v[5]));
    }
    return 1;
}

int dsp_interleave_f32_to_i16_block7(const float* const* ch, int32_t n, int16_t* dst) {
    if (!accepts(ch, 7, n, dst, 4, false)) return 0;
    round_nearest rn;
    const float* s = ch[0];
    const size_t N = size_t(n);
    char* d = bytes(dst);
    for (size_t i = 0; i < N; i += 4, d += 56) {
        __m128 v[7];
        weave7(ld4a(s + i), ld4a(s + N + i), ld4a(s + 2 * N + i), ld4a(s + 3 * N + i), ld4a(s + 4 * N + i),
               ld4a(s + 5 * N + i), ld4a(s + 6 * N + i), v);
        // Seven vectors leave the last without a partner, as in the five-channel kernel: 3 * 16 +
        // 8 = 56 bytes a step.
        __m128i p0 = conv8(v[0], v[1]), p1 = conv8(v[2], v[3]), p2 = conv8(v[4], v[5]), p3 = conv8(v[6], v[6]);
        st8lo(d, p0);
        st8hi(d + 8, p0);
        st8lo(d + 16, p1);
        st8hi(d + 24, p1);
        st8lo(d + 32, p2);
        st8hi(d + 40, p2);
        st8lo(d + 48, p3);
    }
    return 1;
}

// Groups of four channels over all frames, then a pair, then a single channel.
int dsp_interleave_f32_to_i16_block_cn(const float* const* ch, int32_t c, int32_t n, int16_t* dst) {
    if (!accepts(ch, c, n, dst, 4, false)) return 0;
    round_nearest rn;
    // frame is the byte distance between frames. g is the first channel not yet written: with c =
    // 11 the quartets start at 0 and 4, the pair at 8 and the single channel at 10.
    const size_t N = size_t(n), C = size_t(c), frame = 2 * C;
    size_t g = 0;
    for (; C - g >= 4; g += 4) {
        const float* s = ch[0] + g * N;
        char* d = bytes(dst) + 2 * g;
        for (size_t i = 0; i < N; i += 4, d += 4 * frame) {
            __m128i p0, p1;
            quad4(ld4a(s + i), ld4a(s + N + i), ld4a(s + 2 * N + i), ld4a(s + 3 * N + i), p0, p1);
            // Each 8-byte store fills just this group's four samples of one frame; a wider one
            // would overwrite channels written by another pass.
            st8lo(d, p0);
            st8hi(d + frame, p0);
            st8lo(d + 2 * frame, p1);
            st8hi(d + 3 * frame, p1);
        }
    }
    if (C - g >= 2) {
        const float* s = ch[0] + g * N;
        char* d = bytes(dst) + 2 * g;
        for (size_t i = 0; i < N; i += 4, d += 4 * frame) {
            __m128i p = conv8(ld4a(s + i), ld4a(s + N + i));  // a0..a3 b0..b3
            // The unpack of the upper half brings b0..b3 down beside a0..a3, giving a0 b0 a1 b1 a2
            // b2 a3 b3: one 32-bit pair per frame, taken out by the shifts below.
            __m128i w = _mm_unpacklo_epi16(p, _mm_unpackhi_epi64(p, p));
            st32(d, static_cast<uint32_t>(_mm_cvtsi128_si32(w)));
            st32(d + frame, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(w, 4))));
            st32(d + 2 * frame, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(w, 8))));
            st32(d + 3 * frame, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(w, 12))));
        }
        g += 2;
    }
    if (C - g == 1) {
        const float* s = ch[0] + g * N;
        char* d = bytes(dst) + 2 * g;
        for (size_t i = 0; i < N; i += 4, d += 4 * frame) {
            __m128i v = cvt4(ld4a(s + i));
            __m128i p = _mm_packs_epi32(v, v);
            st16(d, static_cast<uint16_t>(_mm_extract_epi16(p, 0)));
            st16(d + frame, static_cast<uint16_t>(_mm_extract_epi16(p, 1)));
            st16(d + 2 * frame, static_cast<uint16_t>(_mm_extract_epi16(p, 2)));
            st16(d + 3 * frame, static_cast<uint16_t>(_mm_extract_epi16(p, 3)));
        }
    }
    return 1;
}

void dsp_interleave_f32_to_i16_c1(const float* src, int32_t n, int16_t* dst) {
    round_nearest rn;
    char* d = bytes(dst);
    int32_t i = 0;
    // At most seven samples reach the boundary when dst is even. From an odd address it is never
    // reached, and this loop converts everything.
    for (; i < n && !aligned16(d); ++i, d += 2) st16(d, conv1(ldf(src + i)));
    // Taken after the head loop, as i has moved. The steps below advance the source by multiples
    // of 64 bytes, so sa stays valid.
    const uintptr_t sa = addr(src + i) & 15;
    if (sa == 0) {
        for (; n - i >= 32; i += 32, d += 64) {
            const float* s = src + i;
            sta(d, conv8(ld4a(s), ld4a(s + 4)));
            sta(d + 16, conv8(ld4a(s + 8), ld4a(s + 12)));
            sta(d + 32, conv8(ld4a(s + 16), ld4a(s + 20)));
            sta(d + 48, conv8(ld4a(s + 24), ld4a(s + 28)));
        }
    }
    // Also takes the rest of the fully aligned case. Sources at 4 or 12 past a boundary go to the
    // single-sample loop.
    if ((sa & 7) == 0) {
        for (; n - i >= 16; i += 16, d += 32) {
            const float* s = src + i;
            sta(d, conv8(ld4u(s), ld4u(s + 4)));
            sta(d + 16, conv8(ld4u(s + 8), ld4u(s + 12)));
        }
    }
    for (; i < n; ++i, d += 2) st16(d, conv1(ldf(src + i)));
}

void dsp_interleave_f32_to_i16_c2(const float* const* ch, int32_t n, int16_t* dst) {
    round_nearest rn;
    const float *a = ch[0], *b = ch[1];
    char* d = bytes(dst);
    int32_t i = 0;
    // A frame is 4 bytes, so the boundary can be reached only if dst is a multiple of 4; otherwise
    // all frames are written here.
    for (; i < n && !aligned16(d); ++i, d += 4) put_pair(d, ldf(a + i), ldf(b + i));
    // The OR is 0 only if both planes are aligned; a single misaligned one sends both to the loops
    // below.
    const uintptr_t sa = (addr(a + i) | addr(b + i)) & 15;
    if (sa == 0) {
        // Aligned planes that do not lie back to back (the decoder's, a granule at a time).
        const int32_t k = (n - i) & ~7;
        // pairs_aligned works on copies of the pointers, hence the explicit advance of i and d.
        // Fewer than eight frames then remain, so the next loop does nothing.
        pairs_aligned(a + i, b + i, size_t(k), d);
        i += k;
        d += 4 * size_t(k);
    }
    if ((sa & 7) == 0) {
        for (; n - i >= 8; i += 8, d += 32) {
            __m128i pa = conv8(ld4u(a + i), ld4u(a + i + 4));
            __m128i pb = conv8(ld4u(b + i), ld4u(b + i + 4));
            sta(d, _mm_unpacklo_epi16(pa, pb));
            sta(d + 16, _mm_unpackhi_epi16(pa, pb));
        }
    }
    for (; i < n; ++i, d += 4) put_pair(d, ldf(a + i), ldf(b + i));
}

void dsp_interleave_f32_to_i16_c3(const float* const* ch, int32_t n, int16_t* dst) {
    round_nearest rn;
    const float *a = ch[0], *b = ch[1], *c = ch[2];
    char* d = bytes(dst);
    int32_t i = 0;
    // Captures by reference, so it writes the frame at the current i and d; the loops advance
    // both.
    auto one = [&] {
        put_pair(d, ldf(a + i), ldf(b + i));
        st16(d + 4, conv1(ldf(c + i)));
    };
    // Steps of 6 bytes reach a 16-byte boundary from any even address within seven frames: from 2
    // past one, five frames lead to 32.
    for (; i < n && !aligned16(d); ++i, d += 6) one();
    for (; n - i >= 8; i += 8, d += 48) {
        __m128 x[6];
        // Unaligned loads leave the planes free to start anywhere; only the destination was
        // brought to a boundary.
        weave3(ld4u(a + i), ld4u(b + i), ld4u(c + i), x[0], x[1], x[2]);
        weave3(ld4u(a + i + 4), ld4u(b + i + 4), ld4u(c + i + 4), x[3], x[4], x[5]);
        sta(d, conv8(x[0], x[1]));
        sta(d + 16, conv8(x[2], x[3]));
        sta(d + 32, conv8(x[4], x[5]));
    }
    for (; i < n; ++i, d += 6) one();
}

void dsp_interleave_f32_to_i16_c4(const float* const* ch, int32_t n, int16_t* dst) {
    round_nearest rn;
    const float *a = ch[0], *b = ch[1], *c = ch[2], *e = ch[3];
    char* d = bytes(dst);
    int32_t i = 0;
    auto one = [&] { put_quad(d, ldf(a + i), ldf(b + i), ldf(c + i), ldf(e + i)); };
    // Frames are 8 bytes, so a destination off an 8-byte boundary would never reach a 16-byte one;
    // all its frames go singly. Otherwise one frame at most is needed to align.
    if (addr(d) & 7) {
        for (; i < n; ++i, d += 8) one();
        return;
    }
    if ((addr(d) & 15) == 8 && i < n) {
        one();
        ++i;
        d += 8;
    }
    for (; n - i >= 4; i += 4, d += 32) {
        __m128i p0, p1;
        quad4(ld4u(a + i), ld4u(b + i), ld4u(c + i), ld4u(e + i), p0, p1);
        sta(d, p0);
        sta(d + 16, p1);
    }
    for (; i < n; ++i, d += 8) one();
}

void dsp_interleave_f32_to_i16_c5(const float* const* ch, int32_t n, int16_t* dst) {
    round_nearest rn;
    const float* const s[5] = {ch[0], ch[1], ch[2], ch[3], ch[4]};
    char* d = bytes(dst);
    int32_t i = 0;
    auto one = [&] {
        put_quad(d, ldf(s[0] + i), ldf(s[1] + i), ldf(s[2] + i), ldf(s[3] + i));
        st16(d + 8, conv1(ldf(s[4] + i)));
    };
    for (; i < n && !aligned16(d); ++i, d += 10) one();
    // Eight frames make 80 bytes, five whole vectors. Four would make 40 and lose the alignment.
    for (; n - i >= 8; i += 8, d += 80) {
        __m128 v[10];
        weave5(ld4u(s[0] + i), ld4u(s[1] + i), ld4u(s[2] + i), ld4u(s[3] + i), ld4u(s[4] + i), v);
        weave5(ld4u(s[0] + i + 4), ld4u(s[1] + i + 4), ld4u(s[2] + i + 4), ld4u(s[3] + i + 4), ld4u(s[4] + i + 4),
               v + 5);
        // The ten float vectors are one continuous run of 40 values, so the third store packs v[4]
        // and v[5] across the two weaves.
        for (int j = 0; j < 5; ++j) sta(d + 16 * j, conv8(v[2 * j], v[2 * j + 1]));
    }
    for (; i < n; ++i, d += 10) one();
}

void dsp_interleave_f32_to_i16_c6(const float* const* ch, int32_t n, int16_t* dst) {
    round_nearest rn;
    const float* const s[6] = {ch[0], ch[1], ch[2], ch[3], ch[4], ch[5]};
    char* d = bytes(dst);
    int32_t i = 0;
    auto one = [&] {
        put_quad(d, ldf(s[0] + i), ldf(s[1] + i), ldf(s[2] + i), ldf(s[3] + i));
        put_pair(d + 8, ldf(s[4] + i), ldf(s[5] + i));
    };
    // Steps of 12 bytes reach the boundary only from a multiple of 4; from 2 past it they cycle
    // through 14, 10, 6 and 2, and all frames are written here.
    for (; i < n && !aligned16(d); ++i, d += 12) one();
    for (; n - i >= 4; i += 4, d += 48) {
        __m128 v[6];
        weave6(ld4u(s[0] + i), ld4u(s[1] + i), ld4u(s[2] + i), ld4u(s[3] + i), ld4u(s[4] + i), ld4u(s[5] + i), v);
        sta(d, conv8(v[0], v[1]));
        sta(d + 16, conv8(v[2], v[3]));
        sta(d + 32, conv8(v[4], v[5]));
    }
    for (; i < n; ++i, d += 12) one();
}

// Frame by frame: channel pairs in vector form, an odd last channel alone.
void dsp_interleave_f32_to_i16_cn(const float* const* ch, int32_t c, int32_t n, int16_t* dst) {
    round_nearest rn;
    char* d = bytes(dst);
    for (int32_t i = 0; i < n; ++i) {
        int32_t k = 0;
        // d runs on through the whole output, as each frame ends where the next begins. Works for
        // any channel count and alignment.
        for (; c - k >= 2; k += 2, d += 4) put_pair(d, ldf(ch[k] + i), ldf(ch[k + 1] + i));
        if (k < c) {
            st16(d, conv1(ldf(ch[k] + i)));
            d += 2;
        }
    }
}

dsp_status dsp_interleave_f32_to_i16(const float* const* ch, int32_t c, int32_t n, int16_t* dst) {
    // Nothing is written before all checks pass. c is checked before the pointer table is read,
    // since it bounds that loop. dst must have room for c * n samples, which cannot be checked
    // here.
    if (!dst) return dsp_err_null_ptr;
    if (c < 1 || n < 1) return dsp_err_size;
    if (!ch) return dsp_err_null_ptr;
    for (int32_t k = 0; k < c; ++k)
        if (!ch[k]) return dsp_err_null_ptr;
    switch (c) {
    // No block attempt for one channel: the kernel tests the source's alignment itself.
    case 1: dsp_interleave_f32_to_i16_c1(ch[0], n, dst); break;
    case 2: if (!dsp_interleave_f32_to_i16_block2(ch, n, dst)) dsp_interleave_f32_to_i16_c2(ch, n, dst); break;
    case 3: if (!dsp_interleave_f32_to_i16_block3(ch, n, dst)) dsp_interleave_f32_to_i16_c3(ch, n, dst); break;
    case 4: if (!dsp_interleave_f32_to_i16_block4(ch, n, dst)) dsp_interleave_f32_to_i16_c4(ch, n, dst); break;
    case 5: if (!dsp_interleave_f32_to_i16_block5(ch, n, dst)) dsp_interleave_f32_to_i16_c5(ch, n, dst); break;
    case 6: if (!dsp_interleave_f32_to_i16_block6(ch, n, dst)) dsp_interleave_f32_to_i16_c6(ch, n, dst); break;
    // Seven channels have a block kernel but no per-count one, so the general frame loop is the
    // fallback.
    case 7: if (!dsp_interleave_f32_to_i16_block7(ch, n, dst)) dsp_interleave_f32_to_i16_cn(ch, 7, n, dst); break;
    default:
        if (!dsp_interleave_f32_to_i16_block_cn(ch, c, n, dst)) dsp_interleave_f32_to_i16_cn(ch, c, n, dst);
        break;
    }
    return dsp_ok;
}

}  // namespace DSP_NS

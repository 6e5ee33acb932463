// 32-band polyphase synthesis filterbank: fast DCT matrixing, folded 16-block history, windowing
// four outputs at a time.
#include <emmintrin.h>

#include "primitives/transform/internal.h"

namespace DSP_NS {

namespace {

constexpr uint32_t kStateBytes = 2107;  // 15 alignment + 32 header + 2048 history + 12 spare

// Each history block holds one call's matrixing output X[0..31] as two halves:
//   U[j] = X[16 + j]                 (j = 0..15), read by the calls an even number of calls later;
//   L[0] = X[0], L[j] = X[16 - j]    (j = 1..15), read by the calls an odd number later.
// With V the standard's 64-value vector, V[j] = U[j], V[32 - j] = -U[j] and V[32 + j] = -L[j],
// V[64 - j] = -L[j], V[32] = -U[0], V[48] = -L[0]; so outputs j and 32 - j share their operands.
// The generated window tables are rearranged accordingly: lo[m] gives out[0..15], hi[m] gives
// out[16] (lane 0) and out[32 - j] (lane j), with the signs of V folded in.
const float* const kLo = dsp_synth_window_lo;
const float* const kHi = dsp_synth_window_hi;

// Lee's factorisation of X[n] = sum_k x[k] cos(n (2k+1) pi / 2N): the sums form the even outputs,
// the differences scaled by 1/(2 cos((2k+1) pi / 2N)) the odd ones after adding neighbours
// (X[2n] = A[n], X[2n+1] = B[n] + B[n+1]). Four values per register throughout; the eight
// 4-point transforms at the bottom run one per lane after a transpose.
inline __m128 rev(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// (v[1], v[2], v[3], w[0]) and (v[1], v[2], v[3], 0).
inline __m128 next_of(__m128 v, __m128 w) {
    const __m128 m = _mm_move_ss(v, w);
    return _mm_shuffle_ps(m, m, _MM_SHUFFLE(0, 3, 2, 1));
}
inline __m128 next_of_last(__m128 v) { return _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)); }

// Interleaves the even outputs a[] and the neighbour sums of b[] (n vectors each) into x[2n].
template <int n>
inline __attribute__((always_inline)) void recombine(const __m128* a, const __m128* b, __m128* x) {
    for (int g = 0; g < n; ++g) {
        const __m128 nb = g + 1 < n ? next_of(b[g], b[g + 1]) : next_of_last(b[g]);
        const __m128 odd = _mm_add_ps(b[g], nb);
        x[2 * g] = _mm_unpacklo_ps(a[g], odd);
        x[2 * g + 1] = _mm_unpackhi_ps(a[g], odd);
    }
}

// One butterfly stage over n vectors (4n points): sums to a[], scaled differences to b[].
template <int n>
inline __attribute__((always_inline)) void split(const __m128* x, const float* c, __m128* a, __m128* b) {
    for (int g = 0; g < n / 2; ++g) {
        const __m128 hi = rev(x[n - 1 - g]);
        a[g] = _mm_add_ps(x[g], hi);
        b[g] = _mm_mul_ps(_mm_sub_ps(x[g], hi), _mm_loadu_ps(c + 4 * g));
    }
}

// Four 4-point transforms, one per lane of r[0..3] (r[k] holds input k of each).
inline __attribute__((always_inline)) void dct4_lanes(__m128* r) {
    const __m128 c40 = _mm_set1_ps(dsp_dct_c4[0]), c41 = _mm_set1_ps(dsp_dct_c4[1]), c2 = _mm_set1_ps(dsp_dct_c2);
    const __m128 a0 = _mm_add_ps(r[0], r[3]), a1 = _mm_add_ps(r[1], r[2]);
    const __m128 b0 = _mm_mul_ps(_mm_sub_ps(r[0], r[3]), c40), b1 = _mm_mul_ps(_mm_sub_ps(r[1], r[2]), c41);
    const __m128 B1 = _mm_mul_ps(_mm_sub_ps(b0, b1), c2);
    r[0] = _mm_add_ps(a0, a1);
    r[1] = _mm_add_ps(_mm_add_ps(b0, b1), B1);
    r[2] = _mm_mul_ps(_mm_sub_ps(a0, a1), c2);
    r[3] = B1;
}

inline __attribute__((always_inline)) void dct32(const float* src, __m128* x) {
    __m128 in[8];
    for (int g = 0; g < 8; ++g) in[g] = _mm_loadu_ps(src + 4 * g);
    __m128 s16[8];  // [0..3] the 16-point sums, [4..7] the differences
    split<8>(in, dsp_dct_c32, s16, s16 + 4);
    __m128 s8[8];   // four 8-point problems of two vectors
    split<4>(s16, dsp_dct_c16, s8, s8 + 2);
    split<4>(s16 + 4, dsp_dct_c16, s8 + 4, s8 + 6);
    __m128 s4[8];   // eight 4-point problems of one vector
    for (int p = 0; p < 4; ++p) {
        const __m128 hi = rev(s8[2 * p + 1]);
        s4[2 * p] = _mm_add_ps(s8[2 * p], hi);
        s4[2 * p + 1] = _mm_mul_ps(_mm_sub_ps(s8[2 * p], hi), _mm_load_ps(dsp_dct_c8));
    }
    for (int q = 0; q < 8; q += 4) {
        _MM_TRANSPOSE4_PS(s4[q], s4[q + 1], s4[q + 2], s4[q + 3]);
        dct4_lanes(s4 + q);
        _MM_TRANSPOSE4_PS(s4[q], s4[q + 1], s4[q + 2], s4[q + 3]);
    }
    __m128 r8[8];
    for (int p = 0; p < 4; ++p) recombine<1>(s4 + 2 * p, s4 + 2 * p + 1, r8 + 2 * p);
    __m128 r16[8];
    recombine<2>(r8, r8 + 2, r16);
    recombine<2>(r8 + 4, r8 + 6, r16 + 4);
    recombine<4>(r16, r16 + 4, x);
}

// (w[0], v[3], v[2], v[1]).
inline __m128 rotate_in(__m128 v, __m128 w) { return _mm_move_ss(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 2, 3, 0)), w); }

inline dsp_synth_state* record_of(uint8_t* p) { return reinterpret_cast<dsp_synth_state*>(align_up(p, 16)); }

}  // namespace

dsp_status dsp_synth_get_state_size(uint32_t* size) {
    if (!size) return dsp_err_null_ptr;
    *size = kStateBytes;
    return dsp_ok;
}

dsp_status dsp_synth_init(dsp_synth_state** state_out, uint8_t* buffer) {
    if (!state_out || !buffer) return dsp_err_null_ptr;
    dsp_synth_state* s = record_of(buffer);
    s->tag = dsp_synth_tag;
    s->ring = 15;
    s->reserved = 0;
    s->history = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(s) + sizeof(dsp_synth_state));
    std::memset(s->pad, 0, sizeof s->pad);
    DSP_NS::dsp_zero_f32(s->history, 512);
    *state_out = s;
    return dsp_ok;
}

dsp_status dsp_synth_filter(const float* src, float* dst, uint8_t* state, int32_t step) {
    if (!src || !dst || !state) return dsp_err_null_ptr;
    if (step != 1 && step != 2) return dsp_err_mode;
    dsp_synth_state* s = record_of(state);
    if (s->tag != dsp_synth_tag) return dsp_err_context;

    __m128 x[8];
    dct32(src, x);

    const uint32_t ring = s->ring & 15;
    // The history follows the header; found from the record itself rather than through its stored
    // address, so a record copied elsewhere cannot make the filter write where it no longer lives.
    float* hist = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(s) + sizeof(dsp_synth_state));
    float* blk = hist + ring * 32;
    // U = X[16..31]; L = X[0], X[15], X[14], ..., X[1]: each quad a reversed quad moved by one
    // lane, its first lane from the quad above.
    _mm_store_ps(blk + 0, x[4]);
    _mm_store_ps(blk + 4, x[5]);
    _mm_store_ps(blk + 8, x[6]);
    _mm_store_ps(blk + 12, x[7]);
    _mm_store_ps(blk + 16, rotate_in(x[3], x[0]));
    _mm_store_ps(blk + 20, rotate_in(x[2], x[3]));
    _mm_store_ps(blk + 24, rotate_in(x[1], x[2]));
    _mm_store_ps(blk + 28, rotate_in(x[0], x[1]));

    // Ages m = 0..15 live in blocks (ring + m) mod 16: two pointers step through them, wrapping
    // at the end of the history, and the loop is unrolled so that the window is addressed by
    // constants. The sums run over the ages in order; the first pair of ages starts them (a sum
    // started at zero would only differ in the sign of an all-zero result).
    const float* const end = hist + 512;
    const float* e = blk;                                   // even age: U
    const float* o = (ring == 15 ? hist : blk + 32) + 16;   // odd age: L
    __m128 lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3;
#define NAXO_SYNTH_TERM(acc, w, v) acc = first ? _mm_mul_ps(_mm_load_ps(w), v) : _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(w), v))
    auto ages = [&](const float* lo, const float* hi, bool first) __attribute__((always_inline)) {
        __m128 v = _mm_load_ps(e);
        NAXO_SYNTH_TERM(lo0, lo, v);
        NAXO_SYNTH_TERM(hi0, hi, v);
        v = _mm_load_ps(e + 4);
        NAXO_SYNTH_TERM(lo1, lo + 4, v);
        NAXO_SYNTH_TERM(hi1, hi + 4, v);
        v = _mm_load_ps(e + 8);
        NAXO_SYNTH_TERM(lo2, lo + 8, v);
        NAXO_SYNTH_TERM(hi2, hi + 8, v);
        v = _mm_load_ps(e + 12);
        NAXO_SYNTH_TERM(lo3, lo + 12, v);
        NAXO_SYNTH_TERM(hi3, hi + 12, v);
        // Output 0 takes U[0] (V[32]) from the odd-aged block, output 16 its L[0] (V[48]).
        v = _mm_load_ps(o);
        hi0 = _mm_add_ps(hi0, _mm_mul_ps(_mm_load_ps(hi + 16), v));
        v = _mm_move_ss(v, _mm_load_ss(o - 16));
        lo0 = _mm_add_ps(lo0, _mm_mul_ps(_mm_load_ps(lo + 16), v));
        v = _mm_load_ps(o + 4);
        lo1 = _mm_add_ps(lo1, _mm_mul_ps(_mm_load_ps(lo + 20), v));
        hi1 = _mm_add_ps(hi1, _mm_mul_ps(_mm_load_ps(hi + 20), v));
        v = _mm_load_ps(o + 8);
        lo2 = _mm_add_ps(lo2, _mm_mul_ps(_mm_load_ps(lo + 24), v));
        hi2 = _mm_add_ps(hi2, _mm_mul_ps(_mm_load_ps(hi + 24), v));
        v = _mm_load_ps(o + 12);
        lo3 = _mm_add_ps(lo3, _mm_mul_ps(_mm_load_ps(lo + 28), v));
        hi3 = _mm_add_ps(hi3, _mm_mul_ps(_mm_load_ps(hi + 28), v));
        e += 64;
        if (e >= end) e -= 512;
        o += 64;
        if (o >= end) o -= 512;
    };
#undef NAXO_SYNTH_TERM
    ages(kLo, kHi, true);
#pragma GCC unroll 7
    for (int m = 2; m < 16; m += 2) ages(kLo + 16 * m, kHi + 16 * m, false);
    s->ring = (ring - 1) & 15;

    // hi lanes hold out[16], out[31], out[30], ..., out[17]: back into output order.
    const __m128 o16 = rotate_in(hi3, hi0);
    const __m128 o20 = rotate_in(hi2, hi3);
    const __m128 o24 = rotate_in(hi1, hi2);
    const __m128 o28 = rotate_in(hi0, hi1);
    if (step == 1) {
        _mm_storeu_ps(dst + 0, lo0);
        _mm_storeu_ps(dst + 4, lo1);
        _mm_storeu_ps(dst + 8, lo2);
        _mm_storeu_ps(dst + 12, lo3);
        _mm_storeu_ps(dst + 16, o16);
        _mm_storeu_ps(dst + 20, o20);
        _mm_storeu_ps(dst + 24, o24);
        _mm_storeu_ps(dst + 28, o28);
    } else {
        alignas(16) float out[32];
        _mm_store_ps(out + 0, lo0);
        _mm_store_ps(out + 4, lo1);
        _mm_store_ps(out + 8, lo2);
        _mm_store_ps(out + 12, lo3);
        _mm_store_ps(out + 16, o16);
        _mm_store_ps(out + 20, o20);
        _mm_store_ps(out + 24, o24);
        _mm_store_ps(out + 28, o28);
        for (int j = 0; j < 32; ++j) dst[2 * j] = out[j];
    }
    return dsp_ok;
}

}  // namespace DSP_NS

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
// Quad r of either half holds j = 4r, 4r + 2, 4r + 1, 4r + 3 (the order the matrixing leaves
// them in). The generated window tables follow that layout: lo[m] gives out[0..15], hi[m]
// out[32 - j] in the lane of j (out[16] in the lane of j = 0), with the signs of V folded in.
const float* const kLo = dsp_synth_window_lo;
const float* const kHi = dsp_synth_window_hi;

// _mm_shuffle_ps with its lanes named in result order: (a[i0], a[i1], b[i2], b[i3]).
#define NAXO_SHUF(a, b, i0, i1, i2, i3) _mm_shuffle_ps(a, b, _MM_SHUFFLE(i3, i2, i1, i0))

inline __m128 rev(__m128 v) { return NAXO_SHUF(v, v, 3, 2, 1, 0); }

// Keeps a loaded value in its register: otherwise the compiler folds the load into each of the
// value's two uses, one load more per history quad.
inline __attribute__((always_inline)) __m128 held(__m128 v) {
    __asm__("" : "+x"(v));
    return v;
}

// Four 4-point transforms, one per lane of r[0..3] (r[k] holds input k of each).
inline __attribute__((always_inline)) void dct4_lanes(__m128* r) {
    const float* const c = dsp_synth_dct + 28;
    const __m128 c40 = _mm_load_ps(c), c41 = _mm_load_ps(c + 4), c2 = _mm_load_ps(c + 8);
    const __m128 a0 = _mm_add_ps(r[0], r[3]), a1 = _mm_add_ps(r[1], r[2]);
    const __m128 b0 = _mm_mul_ps(_mm_sub_ps(r[0], r[3]), c40), b1 = _mm_mul_ps(_mm_sub_ps(r[1], r[2]), c41);
    const __m128 B1 = _mm_mul_ps(_mm_sub_ps(b0, b1), c2);
    r[0] = _mm_add_ps(a0, a1);
    r[1] = _mm_add_ps(_mm_add_ps(b0, b1), B1);
    r[2] = _mm_mul_ps(_mm_sub_ps(a0, a1), c2);
    r[3] = B1;
}

// Lee's factorisation of X[n] = sum_k x[k] cos(n (2k+1) pi / 2N): each stage pairs x[k] with
// x[N-1-k], the sums form the even outputs and the differences, scaled by 1/(2 cos((2k+1) pi /
// 2N)), the odd ones after adding neighbours (X[2n] = A[n], X[2n+1] = B[n] + B[n+1], B[N/2] = 0).
// The first stage reverses every other quad, so the pairs of the 16- and 8-point stages meet in
// the same lanes; one transpose then gives the eight 4-point problems and the 8-point
// recombination one problem per lane (lanes AA, BA, AB, BB: sums and differences of the two
// stages), and the 16- and 32-point recombinations run in that layout. Writes the U and L quads.
inline __attribute__((always_inline)) void dct32(const float* src, __m128* U, __m128* L) {
    const float* const c = dsp_synth_dct;
    const __m128 q0 = _mm_loadu_ps(src), q1 = _mm_loadu_ps(src + 4), q2 = _mm_loadu_ps(src + 8);
    const __m128 q3 = _mm_loadu_ps(src + 12), q4 = _mm_loadu_ps(src + 16), q5 = _mm_loadu_ps(src + 20);
    const __m128 q6 = _mm_loadu_ps(src + 24), q7 = _mm_loadu_ps(src + 28);
    // x[k] with x[31-k]: quads 0 and 2 hold k upwards, quads 1 and 3 downwards.
    const __m128 r7 = rev(q7), r1 = rev(q1), r5 = rev(q5), r3 = rev(q3);
    const __m128 A0 = _mm_add_ps(q0, r7), B0 = _mm_mul_ps(_mm_sub_ps(q0, r7), _mm_load_ps(c));
    const __m128 A1 = _mm_add_ps(r1, q6), B1 = _mm_mul_ps(_mm_sub_ps(r1, q6), _mm_load_ps(c + 4));
    const __m128 A2 = _mm_add_ps(q2, r5), B2 = _mm_mul_ps(_mm_sub_ps(q2, r5), _mm_load_ps(c + 8));
    const __m128 A3 = _mm_add_ps(r3, q4), B3 = _mm_mul_ps(_mm_sub_ps(r3, q4), _mm_load_ps(c + 12));
    // 16 points: quad 0 with reversed quad 3, reversed quad 1 with quad 2.
    const __m128 c16a = _mm_load_ps(c + 16), c16b = _mm_load_ps(c + 20), c8 = _mm_load_ps(c + 24);
    const __m128 AA0 = _mm_add_ps(A0, A3), AB0 = _mm_mul_ps(_mm_sub_ps(A0, A3), c16a);
    const __m128 AA1 = _mm_add_ps(A1, A2), AB1 = _mm_mul_ps(_mm_sub_ps(A1, A2), c16b);
    const __m128 BA0 = _mm_add_ps(B0, B3), BB0 = _mm_mul_ps(_mm_sub_ps(B0, B3), c16a);
    const __m128 BA1 = _mm_add_ps(B1, B2), BB1 = _mm_mul_ps(_mm_sub_ps(B1, B2), c16b);
    // 8 points: the second quad of each problem is reversed.
    __m128 s[4], d[4];
    s[0] = _mm_add_ps(AA0, AA1), d[0] = _mm_mul_ps(_mm_sub_ps(AA0, AA1), c8);
    s[1] = _mm_add_ps(BA0, BA1), d[1] = _mm_mul_ps(_mm_sub_ps(BA0, BA1), c8);
    s[2] = _mm_add_ps(AB0, AB1), d[2] = _mm_mul_ps(_mm_sub_ps(AB0, AB1), c8);
    s[3] = _mm_add_ps(BB0, BB1), d[3] = _mm_mul_ps(_mm_sub_ps(BB0, BB1), c8);
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
    _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
    dct4_lanes(s);
    dct4_lanes(d);
    // R[m]: output m of the four 8-point problems.
    const __m128 zero = _mm_setzero_ps();
    __m128 R[8];
    for (int n = 0; n < 4; ++n) {
        R[2 * n] = s[n];
        R[2 * n + 1] = _mm_add_ps(d[n], n < 3 ? d[n + 1] : zero);
    }
    // E[m] = (A[2m], B[2m], A[2m+1], B[2m+1]) of the 16-point halves A (lanes AA, AB) and B
    // (lanes BA, BB); Y[m] lanes 1 and 3 = X[4m+1], X[4m+3], while E[m] lanes 0 and 2 = X[4m], X[4m+2].
    __m128 E[8], Y[8];
    for (int m = 0; m < 8; ++m) E[m] = NAXO_SHUF(R[m], _mm_add_ps(R[m], m < 7 ? R[m + 1] : zero), 0, 1, 2, 3);
    for (int m = 0; m < 8; ++m) Y[m] = _mm_add_ps(E[m], NAXO_SHUF(E[m], m < 7 ? E[m + 1] : zero, 0, 3, 0, 1));
    for (int r = 0; r < 4; ++r) {
        U[r] = NAXO_SHUF(E[4 + r], Y[4 + r], 0, 2, 1, 3);
        const __m128 even = NAXO_SHUF(E[r ? 4 - r : 0], E[3 - r], 0, 0, 2, 2);  // X[16-4r] (X[0]), X[14-4r]
        L[r] = NAXO_SHUF(even, Y[3 - r], 0, 2, 3, 1);
    }
}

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

    __m128 U[4], L[4];
    dct32(src, U, L);

    const uint32_t ring = s->ring & 15;
    // The history follows the header; found from the record itself rather than through its stored
    // address, so a record copied elsewhere cannot make the filter write where it no longer lives.
    float* hist = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(s) + sizeof(dsp_synth_state));
    float* blk = hist + ring * 32;
    for (int r = 0; r < 4; ++r) {
        _mm_store_ps(blk + 4 * r, U[r]);
        _mm_store_ps(blk + 16 + 4 * r, L[r]);
    }

    // Ages m = 0..15 live in blocks (ring + m) mod 16: two pointers step through them, wrapping
    // at the end of the history, and the loop is unrolled so that the window is addressed by
    // constants. The sums run over the ages in order; the first pair of ages starts them (a sum
    // started at zero would only differ in the sign of an all-zero result).
    const float* const end = hist + 512;
    const float* e = blk;                                   // even age: U
    const float* o = (ring == 15 ? hist : blk + 32) + 16;   // odd age: L
    __m128 lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3;
#define NAXO_SYNTH_TERM(acc, w, v) acc = first ? _mm_mul_ps(_mm_load_ps(w), v) : _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(w), v))
    // Age 0 takes U from the registers.
    auto ages = [&](const float* lo, const float* hi, bool first) __attribute__((always_inline)) {
        __m128 v = first ? U[0] : held(_mm_load_ps(e));
        NAXO_SYNTH_TERM(lo0, lo, v);
        NAXO_SYNTH_TERM(hi0, hi, v);
        v = first ? U[1] : held(_mm_load_ps(e + 4));
        NAXO_SYNTH_TERM(lo1, lo + 4, v);
        NAXO_SYNTH_TERM(hi1, hi + 4, v);
        v = first ? U[2] : held(_mm_load_ps(e + 8));
        NAXO_SYNTH_TERM(lo2, lo + 8, v);
        NAXO_SYNTH_TERM(hi2, hi + 8, v);
        v = first ? U[3] : held(_mm_load_ps(e + 12));
        NAXO_SYNTH_TERM(lo3, lo + 12, v);
        NAXO_SYNTH_TERM(hi3, hi + 12, v);
        // Output 0 takes U[0] (V[32]) from the odd-aged block, output 16 its L[0] (V[48]).
        v = held(_mm_load_ps(o));
        hi0 = _mm_add_ps(hi0, _mm_mul_ps(_mm_load_ps(hi + 16), v));
        v = _mm_move_ss(v, _mm_load_ss(o - 16));
        lo0 = _mm_add_ps(lo0, _mm_mul_ps(_mm_load_ps(lo + 16), v));
        v = held(_mm_load_ps(o + 4));
        lo1 = _mm_add_ps(lo1, _mm_mul_ps(_mm_load_ps(lo + 20), v));
        hi1 = _mm_add_ps(hi1, _mm_mul_ps(_mm_load_ps(hi + 20), v));
        v = held(_mm_load_ps(o + 8));
        lo2 = _mm_add_ps(lo2, _mm_mul_ps(_mm_load_ps(lo + 24), v));
        hi2 = _mm_add_ps(hi2, _mm_mul_ps(_mm_load_ps(hi + 24), v));
        v = held(_mm_load_ps(o + 12));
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

    // Back into output order: lo lanes hold out[4r], out[4r+2], out[4r+1], out[4r+3]; hi
    // quad r holds out[32-4r] (out[16] for r = 0), out[30-4r], out[31-4r], out[29-4r].
    auto lo_out = [](__m128 v) __attribute__((always_inline)) { return NAXO_SHUF(v, v, 0, 2, 1, 3); };
    auto hi_out = [](__m128 p, __m128 q) __attribute__((always_inline)) {  // (p[0], q[3], q[1], q[2])
        const __m128 t = _mm_move_ss(q, p);
        return NAXO_SHUF(t, t, 0, 3, 1, 2);
    };
    const __m128 r0 = lo_out(lo0), r1 = lo_out(lo1), r2 = lo_out(lo2), r3 = lo_out(lo3);
    const __m128 r4 = hi_out(hi0, hi3), r5 = hi_out(hi3, hi2), r6 = hi_out(hi2, hi1), r7 = hi_out(hi1, hi0);
    // Named values rather than an array, which the compiler would keep on the stack for both steps.
    auto put = [&](float* p, auto store) __attribute__((always_inline)) {
        store(p + 0, r0), store(p + 4, r1), store(p + 8, r2), store(p + 12, r3);
        store(p + 16, r4), store(p + 20, r5), store(p + 24, r6), store(p + 28, r7);
    };
    if (step == 1) {
        put(dst, [](float* p, __m128 v) { _mm_storeu_ps(p, v); });
    } else {
        alignas(16) float out[32];
        put(out, [](float* p, __m128 v) { _mm_store_ps(p, v); });
        for (int j = 0; j < 32; ++j) dst[2 * j] = out[j];
    }
    return dsp_ok;
}

#undef NAXO_SHUF

}  // namespace DSP_NS

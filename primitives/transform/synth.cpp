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
// the differences scaled by 1/(2 cos((2k+1) pi / 2N)) the odd ones after adding neighbours.
template <int N>
struct lee_dct {
    static const float* coef() {
        if constexpr (N == 32) return dsp_dct_c32;
        else if constexpr (N == 16) return dsp_dct_c16;
        else if constexpr (N == 8) return dsp_dct_c8;
        else return dsp_dct_c4;
    }
    static inline __attribute__((always_inline)) void run(const float* x, float* out) {
        constexpr int H = N / 2;
        float a[H], b[H], A[H], B[H];
        const float* c = coef();
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            b[k] = (x[k] - x[N - 1 - k]) * c[k];
        }
        lee_dct<H>::run(a, A);
        lee_dct<H>::run(b, B);
        for (int n = 0; n < H - 1; ++n) {
            out[2 * n] = A[n];
            out[2 * n + 1] = B[n] + B[n + 1];
        }
        out[N - 2] = A[H - 1];
        out[N - 1] = B[H - 1];
    }
};

template <>
struct lee_dct<2> {
    static inline __attribute__((always_inline)) void run(const float* x, float* out) {
        out[0] = x[0] + x[1];
        out[1] = (x[0] - x[1]) * dsp_dct_c2;
    }
};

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
    dsp_zero_f32(s->history, 512);
    *state_out = s;
    return dsp_ok;
}

dsp_status dsp_synth_filter(const float* src, float* dst, uint8_t* state, int32_t step) {
    if (!src || !dst || !state) return dsp_err_null_ptr;
    if (step != 1 && step != 2) return dsp_err_mode;
    dsp_synth_state* s = record_of(state);
    if (s->tag != dsp_synth_tag) return dsp_err_context;

    float in[32];
    std::memcpy(in, src, sizeof in);
    alignas(16) float x[32];
    lee_dct<32>::run(in, x);

    const uint32_t ring = s->ring & 15;
    float* hist = s->history;
    float* blk = hist + ring * 32;
    _mm_store_ps(blk + 0, _mm_load_ps(x + 16));
    _mm_store_ps(blk + 4, _mm_load_ps(x + 20));
    _mm_store_ps(blk + 8, _mm_load_ps(x + 24));
    _mm_store_ps(blk + 12, _mm_load_ps(x + 28));
    blk[16] = x[0];
    for (int j = 1; j < 16; ++j) blk[16 + j] = x[16 - j];

    __m128 lo0 = _mm_setzero_ps(), lo1 = lo0, lo2 = lo0, lo3 = lo0;
    __m128 hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
    for (int m = 0; m < 16; m += 2) {
        const float* e = hist + ((ring + m) & 15) * 32;
        const float* o = hist + ((ring + m + 1) & 15) * 32;
        __m128 u0 = _mm_load_ps(e + 0), u1 = _mm_load_ps(e + 4), u2 = _mm_load_ps(e + 8), u3 = _mm_load_ps(e + 12);
        lo0 = _mm_add_ps(lo0, _mm_mul_ps(_mm_load_ps((kLo + 16 * m) + 0), u0));
        lo1 = _mm_add_ps(lo1, _mm_mul_ps(_mm_load_ps((kLo + 16 * m) + 4), u1));
        lo2 = _mm_add_ps(lo2, _mm_mul_ps(_mm_load_ps((kLo + 16 * m) + 8), u2));
        lo3 = _mm_add_ps(lo3, _mm_mul_ps(_mm_load_ps((kLo + 16 * m) + 12), u3));
        hi0 = _mm_add_ps(hi0, _mm_mul_ps(_mm_load_ps((kHi + 16 * m) + 0), u0));
        hi1 = _mm_add_ps(hi1, _mm_mul_ps(_mm_load_ps((kHi + 16 * m) + 4), u1));
        hi2 = _mm_add_ps(hi2, _mm_mul_ps(_mm_load_ps((kHi + 16 * m) + 8), u2));
        hi3 = _mm_add_ps(hi3, _mm_mul_ps(_mm_load_ps((kHi + 16 * m) + 12), u3));
        __m128 l0 = _mm_load_ps(o + 16), l1 = _mm_load_ps(o + 20), l2 = _mm_load_ps(o + 24), l3 = _mm_load_ps(o + 28);
        // Output 0 takes U[0] (V[32]) from the odd-aged block, output 16 its L[0] (V[48]).
        __m128 l0u = _mm_move_ss(l0, _mm_load_ss(o));
        lo0 = _mm_add_ps(lo0, _mm_mul_ps(_mm_load_ps((kLo + 16 * (m + 1)) + 0), l0u));
        lo1 = _mm_add_ps(lo1, _mm_mul_ps(_mm_load_ps((kLo + 16 * (m + 1)) + 4), l1));
        lo2 = _mm_add_ps(lo2, _mm_mul_ps(_mm_load_ps((kLo + 16 * (m + 1)) + 8), l2));
        lo3 = _mm_add_ps(lo3, _mm_mul_ps(_mm_load_ps((kLo + 16 * (m + 1)) + 12), l3));
        hi0 = _mm_add_ps(hi0, _mm_mul_ps(_mm_load_ps((kHi + 16 * (m + 1)) + 0), l0));
        hi1 = _mm_add_ps(hi1, _mm_mul_ps(_mm_load_ps((kHi + 16 * (m + 1)) + 4), l1));
        hi2 = _mm_add_ps(hi2, _mm_mul_ps(_mm_load_ps((kHi + 16 * (m + 1)) + 8), l2));
        hi3 = _mm_add_ps(hi3, _mm_mul_ps(_mm_load_ps((kHi + 16 * (m + 1)) + 12), l3));
    }
    s->ring = (ring - 1) & 15;

    // hi lanes hold out[16], out[31], out[30], ..., out[17]: reverse them into output order.
    const __m128 r0 = _mm_shuffle_ps(hi0, hi0, _MM_SHUFFLE(0, 1, 2, 3));  // h3 h2 h1 h0
    const __m128 r1 = _mm_shuffle_ps(hi1, hi1, _MM_SHUFFLE(0, 1, 2, 3));  // h7 h6 h5 h4
    const __m128 r2 = _mm_shuffle_ps(hi2, hi2, _MM_SHUFFLE(0, 1, 2, 3));  // h11 .. h8
    const __m128 r3 = _mm_shuffle_ps(hi3, hi3, _MM_SHUFFLE(0, 1, 2, 3));  // h15 .. h12
    // Each output quad is a reversed quad moved by one lane, its first lane from the next quad up.
    const __m128 o16 = _mm_move_ss(_mm_shuffle_ps(r3, r3, _MM_SHUFFLE(2, 1, 0, 3)), hi0);
    const __m128 o20 = _mm_move_ss(_mm_shuffle_ps(r2, r2, _MM_SHUFFLE(2, 1, 0, 3)), hi3);
    const __m128 o24 = _mm_move_ss(_mm_shuffle_ps(r1, r1, _MM_SHUFFLE(2, 1, 0, 3)), hi2);
    const __m128 o28 = _mm_move_ss(_mm_shuffle_ps(r0, r0, _MM_SHUFFLE(2, 1, 0, 3)), hi1);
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

// Inverse MDCT: the fixed 12- and 36-point networks of Layer III; powers of two in imdct_pow2.cpp.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "primitives/transform/imdct_pow2.h"

namespace DSP_NS {

namespace {

bool is_pow2(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Six values to twelve samples (the closed form of the short-block transform).
void imdct12(const float* src, float* dst) {
    const float X0 = src[0], X1 = src[1], X2 = src[2], X3 = src[3], X4 = src[4], X5 = src[5];
    const float s = dsp_imdct12_s;
    const float* c = dsp_imdct12_out;
    const float a = X0 + X1;
    const float b = X2 + X3 + X4 + X5;
    const float d = X0 - (X3 + X4);
    const float p = (X1 + X2) * s;
    const float q = (X3 + X4) * -0.5f;
    const float r = (X0 + X1 + X2 + X3) * s;
    const float u = (a - b) * dsp_imdct12_sqrt_half;
    const float v = (a - r + 0.5f * b) * dsp_imdct12_v;
    const float w = (a + r + 0.5f * b) * dsp_imdct12_w;
    const float h0 = (X0 - p - q + v) * c[0];
    const float h1 = (u + d) * c[1];
    const float h2 = (X0 + p - q + w) * c[2];
    const float h3 = (X0 + p - q - w) * c[3];
    const float h4 = (d - u) * c[4];
    const float h5 = (X0 - p - q - v) * c[5];
    dst[0] = h3, dst[1] = h4, dst[2] = h5, dst[3] = -h5, dst[4] = -h4, dst[5] = -h3;
    dst[6] = -h2, dst[7] = -h1, dst[8] = -h0, dst[9] = -h0, dst[10] = -h1, dst[11] = -h2;
}

inline __m128 bcast(float v) { return _mm_set1_ps(v); }
inline __m128 rev(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// 9-point cosine transform E[n] = sum_j a[j] cos(pi j (2n+1) / 18): lanes n = 0..3 of the even
// and odd halves give E[0..3] = even + odd and E[8..5] = even - odd; E[4] alternates signs.
struct dct9 {
    __m128 lo, hi;
    float mid;
};

inline dct9 run_dct9(const float* a) {
    const float* k = dsp_imdct36_kernel;
    const __m128 even = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(bcast(a[0]), _mm_mul_ps(bcast(a[2]), _mm_load_ps(k + 8))),
                   _mm_mul_ps(bcast(a[4]), _mm_load_ps(k + 16))),
        _mm_add_ps(_mm_mul_ps(bcast(a[6]), _mm_load_ps(k + 24)), _mm_mul_ps(bcast(a[8]), _mm_load_ps(k + 32))));
    const __m128 odd = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(bcast(a[1]), _mm_load_ps(k + 4)), _mm_mul_ps(bcast(a[3]), _mm_load_ps(k + 12))),
        _mm_add_ps(_mm_mul_ps(bcast(a[5]), _mm_load_ps(k + 20)), _mm_mul_ps(bcast(a[7]), _mm_load_ps(k + 28))));
    return {_mm_add_ps(even, odd), _mm_sub_ps(even, odd), a[0] - a[2] + a[4] - a[6] + a[8]};
}

// Eighteen values to 36 samples. The output is (1/18) Y[i + 9] folded by the IMDCT symmetries,
// Y the 18-point DCT-IV of the input. With Z[k] = X[k] + X[k-1], Y[n] = T[n] / (2 cos((2n+1)pi/72))
// where T is the 18-point DCT-III of Z; T splits into the 9-point transform E of the even Z and,
// by the same folding once more, q[n] F[n] for the odd Z: T[n] = E[n] + q F, T[17-n] = E[n] - q F.
void imdct36(const float* src, float* dst) {
    // Z[k] = X[k] + X[k-1], four at a time: a[j] = Z[2j] (a[0] = X[0]), b[0] = Z[1] and
    // b[j] = Z[2j+1] + Z[2j-1].
    const __m128 z1 = _mm_add_ps(_mm_loadu_ps(src + 1), _mm_loadu_ps(src));       // Z1..Z4
    const __m128 z5 = _mm_add_ps(_mm_loadu_ps(src + 5), _mm_loadu_ps(src + 4));   // Z5..Z8
    const __m128 z9 = _mm_add_ps(_mm_loadu_ps(src + 9), _mm_loadu_ps(src + 8));   // Z9..Z12
    const __m128 z13 = _mm_add_ps(_mm_loadu_ps(src + 13), _mm_loadu_ps(src + 12)); // Z13..Z16
    const float z17 = src[17] + src[16];
    alignas(16) float a[12], b[12];
    a[0] = src[0];
    _mm_storeu_ps(a + 1, _mm_shuffle_ps(z1, z5, _MM_SHUFFLE(3, 1, 3, 1)));   // Z2, Z4, Z6, Z8
    _mm_storeu_ps(a + 5, _mm_shuffle_ps(z9, z13, _MM_SHUFFLE(3, 1, 3, 1)));  // Z10 .. Z16
    const __m128 o0 = _mm_shuffle_ps(z1, z5, _MM_SHUFFLE(2, 0, 2, 0));       // Z1, Z3, Z5, Z7
    const __m128 o1 = _mm_shuffle_ps(z9, z13, _MM_SHUFFLE(2, 0, 2, 0));      // Z9 .. Z15
    const __m128 n0 = _mm_shuffle_ps(o0, _mm_shuffle_ps(o0, o1, _MM_SHUFFLE(0, 0, 3, 3)), _MM_SHUFFLE(2, 0, 2, 1));
    const __m128 n1 = _mm_shuffle_ps(o1, _mm_shuffle_ps(o1, _mm_set_ss(z17), _MM_SHUFFLE(0, 0, 3, 3)),
                                     _MM_SHUFFLE(2, 0, 2, 1));                // Z3 .. Z9, Z11 .. Z17
    b[0] = _mm_cvtss_f32(z1);
    _mm_storeu_ps(b + 1, _mm_add_ps(n0, o0));
    _mm_storeu_ps(b + 5, _mm_add_ps(n1, o1));
    const dct9 e = run_dct9(a);
    const dct9 f = run_dct9(b);
    const float* q = dsp_imdct36_odd;
    const float* p = dsp_imdct36_out;
    const __m128 qf_lo = _mm_mul_ps(_mm_load_ps(q), f.lo);
    const __m128 qf_hi = _mm_mul_ps(_mm_load_ps(q + 4), f.hi);
    const float qf_mid = q[8] * f.mid;
    const __m128 gA = _mm_mul_ps(_mm_add_ps(e.lo, qf_lo), _mm_load_ps(p));       // G[0..3]
    const __m128 gB = _mm_mul_ps(_mm_sub_ps(e.lo, qf_lo), _mm_load_ps(p + 4));   // G[17..14]
    const __m128 gC = _mm_mul_ps(_mm_add_ps(e.hi, qf_hi), _mm_load_ps(p + 8));   // G[8..5]
    const __m128 gD = _mm_mul_ps(_mm_sub_ps(e.hi, qf_hi), _mm_load_ps(p + 12));  // G[9..12]
    const float g4 = (e.mid + qf_mid) * p[16];
    const float g13 = (e.mid - qf_mid) * p[17];
    const __m128 neg = _mm_set1_ps(-0.0f);
    _mm_storeu_ps(dst + 0, gD);
    dst[4] = g13;
    _mm_storeu_ps(dst + 5, rev(gB));
    _mm_storeu_ps(dst + 9, _mm_xor_ps(gB, neg));
    dst[13] = -g13;
    _mm_storeu_ps(dst + 14, _mm_xor_ps(rev(gD), neg));
    _mm_storeu_ps(dst + 18, _mm_xor_ps(gC, neg));
    dst[22] = -g4;
    _mm_storeu_ps(dst + 23, _mm_xor_ps(rev(gA), neg));
    _mm_storeu_ps(dst + 27, _mm_xor_ps(gA, neg));
    dst[31] = -g4;
    _mm_storeu_ps(dst + 32, _mm_xor_ps(rev(gC), neg));
}

// Four transforms side by side, one per lane of each vector: every lane runs the steps of
// imdct12()/imdct36() above in the same order on the same operands, so that its outputs are bit
// for bit those of a single call, without the per-transform shuffles and broadcasts.
struct LaneConsts {
    __m128 k[36], q[9], p[18], c12[6], s, sqrt_half, v, w, half, minus_half;
};

const LaneConsts& lane_consts() {
    static const LaneConsts c = [] {
        LaneConsts r;
        for (int i = 0; i < 36; ++i) r.k[i] = bcast(dsp_imdct36_kernel[i]);
        for (int i = 0; i < 9; ++i) r.q[i] = bcast(dsp_imdct36_odd[i]);
        for (int i = 0; i < 18; ++i) r.p[i] = bcast(dsp_imdct36_out[i]);
        for (int i = 0; i < 6; ++i) r.c12[i] = bcast(dsp_imdct12_out[i]);
        r.s = bcast(dsp_imdct12_s);
        r.sqrt_half = bcast(dsp_imdct12_sqrt_half);
        r.v = bcast(dsp_imdct12_v);
        r.w = bcast(dsp_imdct12_w);
        r.half = bcast(0.5f);
        r.minus_half = bcast(-0.5f);
        return r;
    }();
    return c;
}

inline __m128 neg(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

void imdct12_x4(const __m128* X, float* out) {
    const auto put = [out](int i, __m128 v) { _mm_storeu_ps(out + 4 * i, v); };
    const LaneConsts& c = lane_consts();
    const __m128 x34 = _mm_add_ps(X[3], X[4]);
    const __m128 a = _mm_add_ps(X[0], X[1]);
    const __m128 b = _mm_add_ps(_mm_add_ps(_mm_add_ps(X[2], X[3]), X[4]), X[5]);
    const __m128 d = _mm_sub_ps(X[0], x34);
    const __m128 p = _mm_mul_ps(_mm_add_ps(X[1], X[2]), c.s);
    const __m128 q = _mm_mul_ps(x34, c.minus_half);
    const __m128 r = _mm_mul_ps(_mm_add_ps(_mm_add_ps(a, X[2]), X[3]), c.s);
    const __m128 u = _mm_mul_ps(_mm_sub_ps(a, b), c.sqrt_half);
    const __m128 hb = _mm_mul_ps(c.half, b);
    const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(a, r), hb), c.v);
    const __m128 w = _mm_mul_ps(_mm_add_ps(_mm_add_ps(a, r), hb), c.w);
    const __m128 xm = _mm_sub_ps(_mm_sub_ps(X[0], p), q);  // X0 - p - q
    const __m128 xp = _mm_sub_ps(_mm_add_ps(X[0], p), q);  // X0 + p - q
    const __m128 h0 = _mm_mul_ps(_mm_add_ps(xm, v), c.c12[0]);
    const __m128 h1 = _mm_mul_ps(_mm_add_ps(u, d), c.c12[1]);
    const __m128 h2 = _mm_mul_ps(_mm_add_ps(xp, w), c.c12[2]);
    const __m128 h3 = _mm_mul_ps(_mm_sub_ps(xp, w), c.c12[3]);
    const __m128 h4 = _mm_mul_ps(_mm_sub_ps(d, u), c.c12[4]);
    const __m128 h5 = _mm_mul_ps(_mm_sub_ps(xm, v), c.c12[5]);
    put(0, h3), put(1, h4), put(2, h5), put(3, neg(h5)), put(4, neg(h4)), put(5, neg(h3));
    put(6, neg(h2)), put(7, neg(h1)), put(8, neg(h0)), put(9, neg(h0)), put(10, neg(h1)), put(11, neg(h2));
}

// Lane n of the 9-point transform: E[n] = even + odd, E[8 - n] = even - odd.
inline void dct9_lane(const __m128* a, const __m128* k, int n, __m128& lo, __m128& hi) {
    const __m128 even = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(a[0], _mm_mul_ps(a[2], k[8 + n])), _mm_mul_ps(a[4], k[16 + n])),
        _mm_add_ps(_mm_mul_ps(a[6], k[24 + n]), _mm_mul_ps(a[8], k[32 + n])));
    const __m128 odd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[1], k[4 + n]), _mm_mul_ps(a[3], k[12 + n])),
                                  _mm_add_ps(_mm_mul_ps(a[5], k[20 + n]), _mm_mul_ps(a[7], k[28 + n])));
    lo = _mm_add_ps(even, odd);
    hi = _mm_sub_ps(even, odd);
}

// E[4]: the alternating sum.
inline __m128 dct9_mid(const __m128* a) {
    return _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(a[0], a[2]), a[4]), a[6]), a[8]);
}

void imdct36_x4(const __m128* X, float* out) {
    const auto put = [out](int i, __m128 v) { _mm_storeu_ps(out + 4 * i, v); };
    const LaneConsts& c = lane_consts();
    __m128 Z[18];
    for (int k = 1; k < 18; ++k) Z[k] = _mm_add_ps(X[k], X[k - 1]);
    __m128 a[9], b[9];
    a[0] = X[0];
    b[0] = Z[1];
    for (int j = 1; j < 9; ++j) {
        a[j] = Z[2 * j];
        b[j] = _mm_add_ps(Z[2 * j + 1], Z[2 * j - 1]);
    }
    // Per output lane n of the two 9-point transforms, their last stage at once, so that only
    // the inputs stay live across the loop.
    for (int n = 0; n < 4; ++n) {
        __m128 elo, ehi, flo, fhi;
        dct9_lane(a, c.k, n, elo, ehi);
        dct9_lane(b, c.k, n, flo, fhi);
        const __m128 qf_lo = _mm_mul_ps(c.q[n], flo);
        const __m128 qf_hi = _mm_mul_ps(c.q[4 + n], fhi);
        const __m128 gA = _mm_mul_ps(_mm_add_ps(elo, qf_lo), c.p[n]);
        const __m128 gB = _mm_mul_ps(_mm_sub_ps(elo, qf_lo), c.p[4 + n]);
        const __m128 gC = _mm_mul_ps(_mm_add_ps(ehi, qf_hi), c.p[8 + n]);
        const __m128 gD = _mm_mul_ps(_mm_sub_ps(ehi, qf_hi), c.p[12 + n]);
        put(n, gD);
        put(8 - n, gB);
        put(9 + n, neg(gB));
        put(17 - n, neg(gD));
        put(18 + n, neg(gC));
        put(26 - n, neg(gA));
        put(27 + n, neg(gA));
        put(35 - n, neg(gC));
    }
    const __m128 qf_mid = _mm_mul_ps(c.q[8], dct9_mid(b));
    const __m128 emid = dct9_mid(a);
    const __m128 g4 = _mm_mul_ps(_mm_add_ps(emid, qf_mid), c.p[16]);
    const __m128 g13 = _mm_mul_ps(_mm_sub_ps(emid, qf_mid), c.p[17]);
    put(4, g13);
    put(13, neg(g13));
    put(22, neg(g4));
    put(31, neg(g4));
}

// Value i of rows 0..3 (each `stride` floats apart) into lane 0..3 of X[i], for i < len.
inline void load_lanes(const float* rows, int32_t stride, int32_t len, __m128* X) {
    const float* r0 = rows;
    const float* r1 = rows + stride;
    const float* r2 = rows + 2 * stride;
    const float* r3 = rows + 3 * stride;
    int32_t i = 0;
    for (; i + 4 <= len; i += 4) {
        __m128 v0 = _mm_loadu_ps(r0 + i), v1 = _mm_loadu_ps(r1 + i);
        __m128 v2 = _mm_loadu_ps(r2 + i), v3 = _mm_loadu_ps(r3 + i);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        X[i] = v0, X[i + 1] = v1, X[i + 2] = v2, X[i + 3] = v3;
    }
    // Both lengths end in a pair.
    const __m128 t0 = _mm_unpacklo_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r0 + i)),
                                      _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r1 + i)));
    const __m128 t1 = _mm_unpacklo_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r2 + i)),
                                      _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(r3 + i)));
    X[i] = _mm_movelh_ps(t0, t1);
    X[i + 1] = _mm_movehl_ps(t1, t0);
}

template <int32_t N>
void batch(const float* src, float* dst, int32_t count) {
    constexpr int32_t half = N / 2;
    for (int32_t k = 0; k < count; k += 4) {
        const float* rows = src + half * k;
        alignas(16) float pad[4 * half];
        if (count - k < 4) {
            // The last block's missing lanes transform zeros; nothing past the inputs is read.
            std::memset(pad, 0, sizeof pad);
            std::memcpy(pad, rows, sizeof(float) * half * (count - k));
            rows = pad;
        }
        __m128 X[half];
        load_lanes(rows, half, half, X);
        float* out = dst + 4 * N * (k / 4);
        if (N == 36) imdct36_x4(X, out);
        else imdct12_x4(X, out);
    }
}

}  // namespace

dsp_status dsp_imdct_get_size(int32_t N, uint32_t* spec_size, uint32_t* init_size, uint32_t* work_size) {
    if (!spec_size || !init_size || !work_size) return dsp_err_null_ptr;
    if (N == 12 || N == 36) {
        *spec_size = 2 * N + 104;
        *init_size = 0;
        *work_size = 4 * N + 64;
        return dsp_ok;
    }
    if (is_pow2(N) && N >= 32) return imdct_pow2_get_size(N, spec_size, init_size, work_size);
    return dsp_err_size;
}

dsp_status dsp_imdct_init(dsp_imdct_spec** spec_out, int32_t N, uint8_t* buffer, uint8_t* init_buffer) {
    if (is_pow2(N)) {
        if (N < 32) return dsp_err_size;
        return imdct_pow2_init(spec_out, N, buffer, init_buffer);
    }
    if (N != 12 && N != 36) return dsp_err_size;
    if (!spec_out || !buffer) return dsp_err_null_ptr;
    uint8_t* base = align_up(buffer, 32);
    DSP_NS::dsp_zero_bytes(base, sizeof(dsp_imdct_spec));
    dsp_imdct_spec* spec = reinterpret_cast<dsp_imdct_spec*>(base);
    spec->tag = dsp_imdct_tag;
    spec->n = static_cast<uint32_t>(N);
    spec->twiddle = reinterpret_cast<float*>(base + 64);
    spec->fft_order = 0;
    spec->work_size = 4 * static_cast<uint32_t>(N) + 32;
    // (sin t, cos t) / sqrt(N/2), t = (k + 1/8) 2pi/N: kept for the record's layout; the fixed
    // networks carry their own constants.
    const double scale = 1.0 / std::sqrt(N / 2.0);
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < N / 4; ++k) {
        const double t = (k + 0.125) * 2.0 * pi / N;
        spec->twiddle[2 * k] = static_cast<float>(std::sin(t) * scale);
        spec->twiddle[2 * k + 1] = static_cast<float>(std::cos(t) * scale);
    }
    *spec_out = spec;
    return dsp_ok;
}

dsp_status dsp_imdct(const float* src, float* dst, const dsp_imdct_spec* spec, uint8_t* work) {
    if (!spec) return dsp_err_null_ptr;
    if (spec->tag != dsp_imdct_tag) return dsp_err_context;
    if (!src || !dst) return dsp_err_null_ptr;
    uint8_t* own = nullptr;
    if (!work) {
        own = static_cast<uint8_t*>(DSP_NS::dsp_malloc(static_cast<int32_t>(spec->work_size)));
        if (!own) return dsp_err_no_memory;
        work = own;
    }
    dsp_status st = dsp_ok;
    if (spec->n == 36) {
        imdct36(src, dst);
    } else if (spec->n == 12) {
        imdct12(src, dst);
    } else {
        st = imdct_pow2_apply(src, dst, spec, align_up(work, 32));
    }
    if (own) DSP_NS::dsp_free(own);
    return st;
}

dsp_status dsp_imdct_batch(const float* src, float* dst, int32_t count, const dsp_imdct_spec* spec) {
    if (!spec) return dsp_err_null_ptr;
    if (spec->tag != dsp_imdct_tag) return dsp_err_context;
    if (!src || !dst) return dsp_err_null_ptr;
    if (count < 0 || (spec->n != 12 && spec->n != 36)) return dsp_err_size;
    if (spec->n == 36) batch<36>(src, dst, count);
    else batch<12>(src, dst, count);
    return dsp_ok;
}

}  // namespace DSP_NS

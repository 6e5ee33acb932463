// Unrolled forward transforms of the small orders, each with its twiddles as constants. The
// groupings below fix every rounding (and the sign of every zero).
#include <cstring>

#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

// Computes forward complex transforms of 1 to 64 points on interleaved floats, with output in
// natural order. Each kernel reads its whole input into locals before storing, so source and
// destination may be the same. From 16 points on, a first pass of 4- or 8-point butterflies runs
// over strided columns, twiddle rotates the results, and a second pass combines them. The scaled
// forms multiply by s at a point that depends on order and build, which affects rounding. The
// templates at the end select a kernel by order and fill the dispatch table.
struct cpx {
    float re, im;
};

inline cpx operator+(cpx a, cpx b) { return {a.re + b.re, a.im + b.im}; }
inline cpx operator-(cpx a, cpx b) { return {a.re - b.re, a.im - b.im}; }
inline cpx times_neg_i(cpx z) { return {z.im, -z.re}; }
inline cpx times_i(cpx z) { return {-z.im, z.re}; }
inline cpx times(float c, cpx z) { return {c * z.re, c * z.im}; }
// a + (-i*z), a - (-i*z), a + i*z, a - i*z as one addition per component.
inline cpx add_neg_i(cpx a, cpx z) { return {a.re + z.im, a.im - z.re}; }
// The same arithmetic as add_i, since a - (-i*z) equals a + i*z; likewise add_neg_i matches sub_i.
inline cpx sub_neg_i(cpx a, cpx z) { return {a.re - z.im, a.im + z.re}; }
inline cpx add_i(cpx a, cpx z) { return {a.re - z.im, a.im + z.re}; }
inline cpx sub_i(cpx a, cpx z) { return {a.re + z.im, a.im - z.re}; }

constexpr float root_half = 0.70710677f;

// cos(pi*u/32) for u = 0..16, the float nearest each value.
constexpr float cos_pi32[17] = {1.0f,        0.9951847f,  0.98078525f, 0.95694035f, 0.9238795f, 0.8819213f,
                                0.8314696f,  0.77301043f, 0.70710677f, 0.6343933f,  0.55557024f, 0.47139674f,
                                0.38268343f, 0.29028466f, 0.19509032f, 0.09801714f, 0.0f};

// The angle is u steps of pi/32, 64 to a turn, folded onto the quarter-wave table. For u = 40 the
// third branch gives -cos_pi32[8], about -0.7071. Subtracting from 0.0f instead of negating makes
// cos_u(48) +0, not -0.
constexpr float cos_u(int u) {
    u &= 63;
    if (u <= 16) return cos_pi32[u];
    if (u <= 32) return 0.0f - cos_pi32[32 - u];
    if (u <= 48) return 0.0f - cos_pi32[u - 32];
    return cos_pi32[64 - u];
}
// Adding 48 steps is three quarters of a turn, which turns cosine into sine: sin_u(16) = cos_u(64)
// = cos_u(0) = 1.
constexpr float sin_u(int u) { return cos_u(u + 48); }

// z rotated by W_N^j: (re*C + im*S, im*C + re*S'), S' = -S (+0 for S = 0).
inline cpx rotate(cpx z, int j, int n) {
    // Rescales the exponent to 64ths of a turn, so n must divide 64. For j = 3, n = 16, u is 12,
    // giving c = 0.38268343 and s = 0.9238795.
    int u = j * (64 / n);
    float c = cos_u(u), s = sin_u(u), s1 = 0.0f - s;
    return {z.re * c + z.im * s, z.im * c + z.re * s1};
}
// Not an identity: adding the zero product turns a -0 real part into +0 when the imaginary part is
// positive, and an infinite part makes the other NaN. Simplifying it away would change results.
inline cpx rotate_one(cpx z) {
    float c = 1.0f, s = 0.0f, s1 = 0.0f;
    return {z.re * c + z.im * s, z.im * c + z.re * s1};
}

inline cpx load(const float* p, int i) { return {p[2 * i], p[2 * i + 1]}; }
inline void store(float* p, int i, cpx z) {
    p[2 * i] = z.re;
    p[2 * i + 1] = z.im;
}

// 4-point butterfly; with scaled, s0, d0, s1 and d1 are multiplied by s before the final sums.
inline void bfly4(cpx a, cpx b, cpx c, cpx d, cpx y[4], bool scaled = false, float s = 1.0f) {
    cpx s0 = a + c, d0 = a - c, s1 = b + d, d1 = b - d;
    // Scaling the intermediates rounds differently from scaling the outputs, so this cannot be
    // swapped for scale_all.
    if (scaled) s0 = times(s, s0), d0 = times(s, d0), s1 = times(s, s1), d1 = times(s, d1);
    y[0] = s0 + s1;
    y[1] = add_neg_i(d0, d1);
    y[2] = s0 - s1;
    y[3] = sub_neg_i(d0, d1);
}

// Natural-order 8-point transform. The pairs (6, 2) and (7, 3) are subtracted with the higher
// index first, so b2 and b3 have the opposite sign to the textbook form; the i factors and signs
// below depend on that.
inline void bfly8(const cpx t[8], cpx y[8]) {
    cpx a0 = t[0] + t[4], b0 = t[0] - t[4], a2 = t[6] + t[2], b2 = t[6] - t[2];
    cpx a3 = t[7] + t[3], b3 = t[7] - t[3], a1 = t[1] + t[5], b1 = t[1] - t[5];
    cpx e = a0 + a2, o = a3 + a1;
    y[0] = e + o;
    y[4] = e - o;
    cpx f = a0 - a2, g = times_i(a3 - a1);
    y[2] = f + g;
    y[6] = f - g;
    // The eighth-turn twiddles share these two products. As b1*W = m - i*m and -b3*W^3 = p + i*p,
    // with W the 8th root, output 1 becomes (b0 + p + m) + i*(b2 + p - m), and output 7 takes the
    // other sign of i.
    cpx p = times(root_half, b3), m = times(root_half, b1);
    cpx u = p + m, v = p - m;
    cpx gg = b0 + u, h = b2 + v;
    y[1] = add_i(gg, h);
    y[7] = sub_i(gg, h);
    cpx g1 = b0 - u, h1 = v - b2;
    y[3] = add_i(g1, h1);
    y[5] = sub_i(g1, h1);
}

// A constant rather than a macro, so the code for both choices is compiled in every build.
constexpr bool build_d =
#if defined(DSP_VARIANT_D)
    true;
#else
    false;
#endif

// Which rk = 0 terms of orders 4 to 6 still take the full (1, 0) rotation.
inline bool full_rotation(int order, int r, int k) {
    // Tested only for r*k = 0. Build D picks rows 1 to 3 of column 0 for order 6, but columns 1 to
    // 3 of row 0 for orders 4 and 5.
    if (build_d) return order == 6 ? (k == 0 && r >= 1 && r <= 3) : (r == 0 && k >= 1 && k <= 3);
    return r == 1 && k == 0;
}

// The exponent r*k peaks at 7*7 = 49 for order 6, below the 64 points. Zero exponents pass through
// untouched unless full_rotation selects them.
inline cpx twiddle(int order, int r, int k, cpx z) {
    if (r * k != 0) return rotate(z, r * k, 1 << order);
    return full_rotation(order, r, k) ? rotate_one(z) : z;
}

inline void scale_all(cpx* z, int count, float s) {
    for (int i = 0; i < count; ++i) z[i] = times(s, z[i]);
}

// Moves the 8 bytes of one complex value unchanged; memmove allows overlap.
void fwd0(const float* src, float* dst) { std::memmove(dst, src, 8); }
void fwd0s(const float* src, float* dst, float s) {
    cpx x = load(src, 0);
    store(dst, 0, times(s, x));
}

template <bool Scaled>
void fwd1(const float* src, float* dst, float s) {
    cpx x0 = load(src, 0), x1 = load(src, 1);
    cpx y0 = x0 + x1, y1 = x0 - x1;
    if (Scaled) y0 = times(s, y0), y1 = times(s, y1);
    store(dst, 0, y0);
    store(dst, 1, y1);
}

template <bool Scaled>
void fwd2(const float* src, float* dst, float s) {
    cpx y[4];
    bfly4(load(src, 0), load(src, 1), load(src, 2), load(src, 3), y);
    if (Scaled) scale_all(y, 4, s);
    for (int i = 0; i < 4; ++i) store(dst, i, y[i]);
}

// Even and odd samples go through separate 4-point butterflies; the odd half is rotated by W_8^k,
// then added for output k and subtracted for k + 4.
template <bool Scaled>
void fwd3(const float* src, float* dst, float s) {
    cpx x[8];
    for (int i = 0; i < 8; ++i) x[i] = load(src, i);
    cpx e[4], o[4];
    bfly4(x[0], x[2], x[4], x[6], e);
    bfly4(x[1], x[3], x[5], x[7], o);
    // Adding first and multiplying once per component rounds differently from rotate, which
    // multiplies twice and then adds.
    cpx o1 = {(o[1].re + o[1].im) * root_half, (o[1].im - o[1].re) * root_half};
    cpx o2 = times_neg_i(o[2]);
    cpx o3 = {(o[3].re - o[3].im) * -root_half, (o[3].im + o[3].re) * -root_half};
    cpx ro[4] = {o[0], o1, o2, o3};
    cpx y[8];
    for (int k = 0; k < 4; ++k) {
        y[k] = e[k] + ro[k];
        y[k + 4] = e[k] - ro[k];
    }
    if (Scaled) scale_all(y, 8, s);
    for (int i = 0; i < 8; ++i) store(dst, i, y[i]);
}

// Column r holds samples r, r + 4, r + 8 and r + 12. The second pass puts result q of row k at k +
// 4*q, so k = 3, q = 2 lands at 11.
template <bool Scaled>
void fwd4(const float* src, float* dst, float s) {
    cpx x[16];
    for (int i = 0; i < 16; ++i) x[i] = load(src, i);
    cpx t[4][4];
    for (int r = 0; r < 4; ++r) {
        bfly4(x[r], x[r + 4], x[r + 8], x[r + 12], t[r]);
        for (int k = 0; k < 4; ++k) t[r][k] = twiddle(4, r, k, t[r][k]);
    }
    cpx y[16];
    for (int k = 0; k < 4; ++k) {
        cpx out[4];
        // Outside build D the factor is applied inside this last butterfly; build D scales the
        // finished outputs instead. Exactly one of the two happens.
        bfly4(t[0][k], t[1][k], t[2][k], t[3][k], out, Scaled && !build_d, s);
        for (int q = 0; q < 4; ++q) y[k + 4 * q] = out[q];
    }
    if (Scaled && build_d) scale_all(y, 16, s);
    for (int i = 0; i < 16; ++i) store(dst, i, y[i]);
}

template <bool Scaled>
void fwd5(const float* src, float* dst, float s) {
    cpx x[32];
    for (int i = 0; i < 32; ++i) x[i] = load(src, i);
    // Build D scales the input, the other builds the output.
    if (Scaled && build_d) scale_all(x, 32, s);
    cpx t[8][4];
    for (int r = 0; r < 8; ++r) {
        bfly4(x[r], x[r + 8], x[r + 16], x[r + 24], t[r]);
        for (int k = 0; k < 4; ++k) t[r][k] = twiddle(5, r, k, t[r][k]);
    }
    cpx y[32];
    for (int k = 0; k < 4; ++k) {
        cpx in[8], out[8];
        for (int r = 0; r < 8; ++r) in[r] = t[r][k];
        bfly8(in, out);
        for (int q = 0; q < 8; ++q) y[k + 4 * q] = out[q];
    }
    if (Scaled && !build_d) scale_all(y, 32, s);
    for (int i = 0; i < 32; ++i) store(dst, i, y[i]);
}

// Eight columns of stride 8, then eight rows; scaling is on the input in every build.
template <bool Scaled>
void fwd6(const float* src, float* dst, float s) {
    cpx x[64];
    for (int i = 0; i < 64; ++i) x[i] = load(src, i);
    if (Scaled) scale_all(x, 64, s);
    cpx t[8][8];
    for (int r = 0; r < 8; ++r) {
        cpx in[8];
        for (int m = 0; m < 8; ++m) in[m] = x[r + 8 * m];
        bfly8(in, t[r]);
        for (int k = 0; k < 8; ++k) t[r][k] = twiddle(6, r, k, t[r][k]);
    }
    cpx y[64];
    for (int k = 0; k < 8; ++k) {
        cpx in[8], out[8];
        for (int r = 0; r < 8; ++r) in[r] = t[r][k];
        bfly8(in, out);
        for (int q = 0; q < 8; ++q) y[k + 8 * q] = out[q];
    }
    for (int i = 0; i < 64; ++i) store(dst, i, y[i]);
}

}  // namespace

// The two families, one member per order.
template <int Order>
void dsp_fft_small_fwd_scaled(const float* src, float* dst, float s) {
    // An order above 6 would match no branch and leave dst unwritten.
    if constexpr (Order == 0) fwd0s(src, dst, s);
    if constexpr (Order == 1) fwd1<true>(src, dst, s);
    if constexpr (Order == 2) fwd2<true>(src, dst, s);
    if constexpr (Order == 3) fwd3<true>(src, dst, s);
    if constexpr (Order == 4) fwd4<true>(src, dst, s);
    if constexpr (Order == 5) fwd5<true>(src, dst, s);
    if constexpr (Order == 6) fwd6<true>(src, dst, s);
}

template <int Order>
void dsp_fft_small_fwd(const float* src, float* dst) {
    if constexpr (Order == 0) fwd0(src, dst);
    if constexpr (Order == 1) fwd1<false>(src, dst, 1.0f);
    if constexpr (Order == 2) fwd2<false>(src, dst, 1.0f);
    if constexpr (Order == 3) fwd3<false>(src, dst, 1.0f);
    if constexpr (Order == 4) fwd4<false>(src, dst, 1.0f);
    if constexpr (Order == 5) fwd5<false>(src, dst, 1.0f);
    if constexpr (Order == 6) fwd6<false>(src, dst, 1.0f);
}

// Indexed by order, unscaled kernels first, then scaled. The order 6 entries are null outside
// build D, so they must not be called there.
extern const fft_kernel_table_t dsp_fft_kernel_table = {
    {dsp_fft_small_fwd<0>, dsp_fft_small_fwd<1>, dsp_fft_small_fwd<2>, dsp_fft_small_fwd<3>, dsp_fft_small_fwd<4>,
     dsp_fft_small_fwd<5>, build_d ? dsp_fft_small_fwd<6> : nullptr},
    {dsp_fft_small_fwd_scaled<0>, dsp_fft_small_fwd_scaled<1>, dsp_fft_small_fwd_scaled<2>, dsp_fft_small_fwd_scaled<3>,
     dsp_fft_small_fwd_scaled<4>, dsp_fft_small_fwd_scaled<5>, build_d ? dsp_fft_small_fwd_scaled<6> : nullptr},
};

}  // namespace DSP_NS

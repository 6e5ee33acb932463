// The small-order kernels of every build against a scalar model written from their algorithm: the
// butterflies, rotations and groupings term by term, the full (1, 0) rotations and the place where
// each build applies the scale, so that the results must agree bit for bit (signs of zero
// included). A scale that sits elsewhere rounds differently and shows.
#include "fft_build_kernels.h"

namespace {

using namespace fft_test;

struct cpx {
    float re, im;
};
cpx operator+(cpx a, cpx b) { return {a.re + b.re, a.im + b.im}; }
cpx operator-(cpx a, cpx b) { return {a.re - b.re, a.im - b.im}; }
cpx times(float c, cpx z) { return {c * z.re, c * z.im}; }
cpx minus_i(cpx z) { return {z.im, -z.re}; }
cpx plus_i(cpx z) { return {-z.im, z.re}; }

// z times W_N^j as four products and two sums; quarter turns with exact 0 and +-1.
cpx rotate(cpx z, int j, int n) {
    float c, s;
    if (4 * j % n == 0) {
        const int q = (4 * j / n) % 4;
        c = q == 0 ? 1.0f : q == 2 ? -1.0f : 0.0f;
        s = q == 1 ? 1.0f : q == 3 ? -1.0f : 0.0f;
    } else {
        c = float(std::cos(2 * kPi * j / n));
        s = float(std::sin(2 * kPi * j / n));
    }
    const float s_neg = s == 0.0f ? 0.0f : -s;  // S' of the full (1, 0) rotation is +0
    return {z.re * c + z.im * s, z.im * c + z.re * s_neg};
}

// The 4-point butterfly; with s, its s0, d0, s1 and d1 are scaled before the final sums.
void bfly4(cpx a, cpx b, cpx c, cpx d, cpx y[4], const float* s = nullptr) {
    cpx s0 = a + c, d0 = a - c, s1 = b + d, d1 = b - d;
    if (s) s0 = times(*s, s0), d0 = times(*s, d0), s1 = times(*s, s1), d1 = times(*s, d1);
    y[0] = s0 + s1;
    y[1] = d0 + minus_i(d1);
    y[2] = s0 - s1;
    y[3] = d0 - minus_i(d1);
}

void bfly8(const cpx t[8], cpx y[8]) {
    const float h = float(std::sqrt(0.5));
    cpx a0 = t[0] + t[4], b0 = t[0] - t[4], a2 = t[6] + t[2], b2 = t[6] - t[2];
    cpx a3 = t[7] + t[3], b3 = t[7] - t[3], a1 = t[1] + t[5], b1 = t[1] - t[5];
    cpx e = a0 + a2, o = a3 + a1;
    y[0] = e + o, y[4] = e - o;
    cpx f = a0 - a2, g = plus_i(a3 - a1);
    y[2] = f + g, y[6] = f - g;
    cpx p = times(h, b3), m = times(h, b1), u = p + m, v = p - m;
    cpx G = b0 + u, H = b2 + v;
    y[1] = G + plus_i(H), y[7] = G - plus_i(H);
    cpx G2 = b0 - u, H2 = v - b2;
    y[3] = G2 + plus_i(H2), y[5] = G2 - plus_i(H2);
}

// Whether T_r[k] with rk = 0 takes the full (1, 0) rotation in this build.
bool full_rotation(int order, bool d, int r, int k) {
    if (order == 6) return k == 0 && r >= 1 && r <= 3;
    return d ? r == 0 && k >= 1 : r == 1 && k == 0;
}

cpx twiddled(cpx z, int order, bool d, int r, int k, int n) {
    if (r * k != 0 || full_rotation(order, d, r, k)) return rotate(z, r * k, n);
    return z;
}

// The model of one build's kernel (d: build D), with the scale when `s` is given.
std::vector<cpx> model(const std::vector<cpx>& in, int order, bool d, const float* s) {
    const int n = 1 << order;
    std::vector<cpx> x = in, y(n);
    const bool scale_inputs = s && d && order >= 5;
    const bool scale_outputs = s && !scale_inputs && !(order == 4 && !d);
    if (scale_inputs)
        for (cpx& v : x) v = times(*s, v);
    switch (order) {
        case 0: y[0] = x[0]; break;
        case 1: y[0] = x[0] + x[1], y[1] = x[0] - x[1]; break;
        case 2: bfly4(x[0], x[1], x[2], x[3], y.data()); break;
        case 3: {
            cpx e[4], o[4];
            bfly4(x[0], x[2], x[4], x[6], e);
            bfly4(x[1], x[3], x[5], x[7], o);
            const float h = float(std::sqrt(0.5)), mh = -h;
            cpx o2[4] = {o[0], {(o[1].re + o[1].im) * h, (o[1].im - o[1].re) * h}, minus_i(o[2]),
                         {(o[3].re - o[3].im) * mh, (o[3].im + o[3].re) * mh}};
            for (int k = 0; k < 4; ++k) y[k] = e[k] + o2[k], y[k + 4] = e[k] - o2[k];
            break;
        }
        case 4: {
            cpx f[4][4];
            for (int r = 0; r < 4; ++r) bfly4(x[r], x[r + 4], x[r + 8], x[r + 12], f[r]);
            for (int k = 0; k < 4; ++k) {
                cpx t[4], out[4];
                for (int r = 0; r < 4; ++r) t[r] = twiddled(f[r][k], order, d, r, k, n);
                bfly4(t[0], t[1], t[2], t[3], out, s && !d ? s : nullptr);
                for (int q = 0; q < 4; ++q) y[k + 4 * q] = out[q];
            }
            break;
        }
        case 5: {
            cpx f[8][4];
            for (int r = 0; r < 8; ++r) bfly4(x[r], x[r + 8], x[r + 16], x[r + 24], f[r]);
            for (int k = 0; k < 4; ++k) {
                cpx t[8], out[8];
                for (int r = 0; r < 8; ++r) t[r] = twiddled(f[r][k], order, d, r, k, n);
                bfly8(t, out);
                for (int q = 0; q < 8; ++q) y[k + 4 * q] = out[q];
            }
            break;
        }
        case 6: {
            cpx f[8][8];
            for (int r = 0; r < 8; ++r) {
                cpx col[8];
                for (int q = 0; q < 8; ++q) col[q] = x[r + 8 * q];
                bfly8(col, f[r]);
            }
            for (int k = 0; k < 8; ++k) {
                cpx t[8], out[8];
                for (int r = 0; r < 8; ++r) t[r] = twiddled(f[r][k], order, d, r, k, n);
                bfly8(t, out);
                for (int q = 0; q < 8; ++q) y[k + 8 * q] = out[q];
            }
            break;
        }
    }
    if (scale_outputs)
        for (cpx& v : y) v = times(*s, v);
    return y;
}

// Scales that round (not powers of two), so that the place of the products shows.
const float kScales[] = {0.3f, 0.17677669f, 1.0f / 3.0f, 7.1f};

template <typename Table>
void check_build(char name, const Table& table, int max_order) {
    for (int order = 0; order <= max_order; ++order) {
        SCOPED_TRACE(testing::Message() << "build " << name << " order " << order);
        const size_t n = size_t(1) << order;
        for (uint32_t seed = 0; seed < 20; ++seed) {
            std::vector<float> x = random_signal(n, 900 + seed), y(2 * n);
            std::vector<cpx> in(n);
            std::memcpy(in.data(), x.data(), 8 * n);
            table.plain[order](x.data(), y.data());
            std::vector<cpx> want = model(in, order, name == 'D', nullptr);
            ASSERT_TRUE(same_bits(y.data(), &want[0].re, 2 * n)) << "plain, seed " << seed;
            for (float s : kScales) {
                table.scaled[order](x.data(), y.data(), s);
                want = model(in, order, name == 'D', &s);
                ASSERT_TRUE(same_bits(y.data(), &want[0].re, 2 * n)) << "scale " << s << ", seed " << seed;
            }
        }
    }
}

TEST(FftSmallKernels, EveryBuildMatchesTheModelBitForBit) {
    check_build('A', dsp_vA::dsp_fft_kernel_table, 5);
    if (has_ssse3()) check_build('B', dsp_vB::dsp_fft_kernel_table, 5);
    if (has_sse41()) check_build('C', dsp_vC::dsp_fft_kernel_table, 5);
    if (has_avx()) check_build('D', dsp_vD::dsp_fft_kernel_table, 6);
}

}  // namespace

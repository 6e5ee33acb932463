// The large orders of every build (blocked bit reversal, rows, nested rows, column passes) and the
// block moves and column passes on their own.
#include "fft_build_kernels.h"

namespace {

using namespace fft_test;

uint64_t hash_of(const std::vector<float>& v) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &v[i], 4);
        h = (h ^ bits) * 1099511628211ull;
    }
    return h;
}

class FftLarge : public testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        if (!GetParam().runs()) GTEST_SKIP() << "this processor cannot run build " << GetParam().name;
    }
};

// Every large order up to 21, and the deeper paths above: A 17 permutes out of place, 18 and 19
// copy and permute in place, 20 moves 64 x 64 squares, 21 and 22 run 6 and 8 column levels; B 16
// copies first, 17 and 18 move 32 x 32 squares straight from the source, 19 and 20 copy in pieces
// and run 256-column blocks, 21 runs 8 levels, 24 splits its rows again; C 18 permutes out of
// place, 19 to 21 move squares from the source; D 19 to 21 move squares, 23 copies first and runs
// 8 levels.
std::vector<int> large_orders(const Build& b) {
    std::vector<int> orders;
    for (int o = b.large_from; o <= 21; ++o) orders.push_back(o);
    if (b.name == 'A') orders.push_back(22);
    if (b.name == 'B') orders.push_back(24);
    if (b.name == 'D') orders.push_back(23);
    return orders;
}

TEST_P(FftLarge, AgreesWithTheReferenceInAndOutOfPlace) {
    const Build& b = GetParam();
    for (int order : large_orders(b)) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        Record rec(b, order, 8);
        ASSERT_EQ(rec.status, dsp_ok);
        std::vector<float> x = random_signal(n, 700 + order), y(2 * n);
        const uint64_t before = hash_of(x);
        ASSERT_EQ(b.forward(x.data(), y.data(), rec.spec, rec.work()), dsp_ok);
        EXPECT_EQ(hash_of(x), before) << "source changed";
        EXPECT_LE(BinOracle(x).worst(y.data(), order >= 23 ? 3 : order >= 20 ? 4 : 8, uint32_t(order)), tolerance(order));
        if (order == b.large_from) {  // source and destination off their alignment: the same bits
            std::vector<float> in(2 * n + 4), out(2 * n + 4);
            std::copy(x.begin(), x.end(), in.begin() + 3);
            ASSERT_EQ(b.forward(in.data() + 3, out.data() + 1, rec.spec, rec.work(5)), dsp_ok);
            EXPECT_TRUE(same_bits(out.data() + 1, y.data(), 2 * n)) << "unaligned";
        }
        if (order >= 23) continue;  // out of place these orders copy first and then run in place anyway
        ASSERT_EQ(b.forward(x.data(), x.data(), rec.spec, rec.work()), dsp_ok);
        EXPECT_TRUE(same_bits(x.data(), y.data(), 2 * n)) << "in place";
    }
}

// Scaling happens once per value, row by row: flag 1 gives the unscaled bits times 2^-order.
TEST_P(FftLarge, ScaledRowsGiveExactlyScaledResults) {
    const Build& b = GetParam();
    const int order = b.large_from;
    size_t n = size_t(1) << order;
    Record plain(b, order, 8), scaled(b, order, 1);
    std::vector<float> x = random_signal(n, 3), y(2 * n), z(2 * n);
    ASSERT_EQ(b.forward(x.data(), y.data(), plain.spec, plain.work()), dsp_ok);
    ASSERT_EQ(b.forward(x.data(), z.data(), scaled.spec, nullptr), dsp_ok);
    for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(z[i], std::ldexp(y[i], -order)) << i;
}

// Every bin of every build's large orders (to 21) within the tolerance of build A's result.
TEST(FftLargeAcross, CloseToBuildAInEveryBin) {
    const Build& a = builds()[0];
    for (int order = 16; order <= 21; ++order) {
        size_t n = size_t(1) << order;
        Record ra(a, order, 8);
        std::vector<float> x = random_signal(n, 1200 + order), ref(2 * n), y(2 * n);
        ASSERT_EQ(a.forward(x.data(), ref.data(), ra.spec, ra.work()), dsp_ok);
        for (size_t i = 1; i < builds().size(); ++i) {
            const Build& b = builds()[i];
            if (!b.runs() || order < b.large_from) continue;
            Record rb(b, order, 8);
            ASSERT_EQ(b.forward(x.data(), y.data(), rb.spec, rb.work()), dsp_ok);
            double worst = 0;
            for (size_t j = 0; j < 2 * n; ++j) worst = std::max(worst, double(std::fabs(y[j] - ref[j])));
            EXPECT_LE(worst, tolerance(order)) << b.name << " order " << order;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FftLarge, testing::ValuesIn(builds()), build_name);

// Values in a build's block layout (runs of g values: g real parts, then g imaginary parts).
std::vector<float> to_blocks(const std::vector<float>& x, size_t g) {
    std::vector<float> b(x.size());
    for (size_t v = 0; v < x.size() / 2; ++v) b[2 * g * (v / g) + v % g] = x[2 * v], b[2 * g * (v / g) + v % g + g] = x[2 * v + 1];
    return b;
}
std::vector<float> from_blocks(const std::vector<float>& b, size_t g) {
    std::vector<float> x(b.size());
    for (size_t v = 0; v < x.size() / 2; ++v) x[2 * v] = b[2 * g * (v / g) + v % g], x[2 * v + 1] = b[2 * g * (v / g) + v % g + g];
    return x;
}

using cd = std::complex<double>;

// A twiddled column pass's sub-table in lane groups of g: for each group, for p = 1 .. pmax, g
// cosines then g negated sines of 2 pi p k / (r s).
std::vector<float> column_table(size_t s, int r, int pmax, size_t lanes, size_t g) {
    std::vector<float> t;
    for (size_t k0 = 0; k0 < lanes; k0 += g)
        for (int p = 1; p <= pmax; ++p) {
            for (size_t k = k0; k < k0 + g; ++k) t.push_back(float(std::cos(2 * kPi * p * k / double(r * s))));
            for (size_t k = k0; k < k0 + g; ++k) t.push_back(float(-std::sin(2 * kPi * p * k / double(r * s))));
        }
    return t;
}

// The radix-r step in double: block j holds sub-transform rev(j), twiddled by W^(t k) taken from
// the float table (or exactly, for the last level, whose table holds only part of them).
std::vector<float> column_reference(const std::vector<float>& x, size_t s, int r, size_t groups, bool exact) {
    static const int rev4[4] = {0, 2, 1, 3}, rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::vector<float> y(x.size());
    for (size_t g = 0; g < groups; ++g)
        for (size_t k = 0; k < s; ++k) {
            cd t[8];
            for (int j = 0; j < r; ++j) {
                int p = r == 4 ? rev4[j] : rev8[j];
                size_t at = g * r * s + j * s + k;
                double angle = -2 * kPi * p * k / double(r * s);
                cd w = exact ? std::polar(1.0, angle) : cd(float(std::cos(-angle)), float(std::sin(angle)));
                t[p] = cd(x[2 * at], x[2 * at + 1]) * w;
            }
            for (int q = 0; q < r; ++q) {
                cd sum = 0;
                for (int p = 0; p < r; ++p) sum += t[p] * std::polar(1.0, -2 * kPi * q * p / r);
                size_t at = g * r * s + q * s + k;
                y[2 * at] = float(sum.real()), y[2 * at + 1] = float(sum.imag());
            }
        }
    return y;
}

// Column passes: radix 8 and radix 4 with several groups against the double step; radix 4 with
// one group (half the twiddles stored) against the step with exact W^k, W^2k, W^3k; builds A, B
// and C give the same bits, build D too once its layout is converted.
TEST(FftColumnPasses, AgreeWithTheReferenceAndAcrossBuilds) {
    struct Case {
        int radix;
        size_t span, groups;
    };
    const Case cases[] = {{8, 32, 2}, {4, 64, 4}, {4, 128, 1}, {8, 256, 1}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "radix " << cs.radix << " span " << cs.span << " groups " << cs.groups);
        const size_t n = cs.radix * cs.span * cs.groups;
        const bool last = cs.radix == 4 && cs.groups == 1;
        std::vector<float> x = random_signal(n, uint32_t(n + cs.radix)), first;
        std::vector<float> ref = column_reference(x, cs.span, cs.radix, cs.groups, last);
        for (const Kernels& b : kernel_builds()) {
            if (!b.runs()) continue;
            std::vector<float> tw = last ? column_table(cs.span, 4, 2, cs.span / 2, b.lanes)
                                         : column_table(cs.span, cs.radix, cs.radix - 1, cs.span, b.lanes);
            std::vector<float> data = to_blocks(x, b.lanes);
            (cs.radix == 8 ? b.column8 : b.column4)(data.data(), data.data(), int32_t(cs.span), int32_t(cs.groups),
                                                    tw.data());
            std::vector<float> y = from_blocks(data, b.lanes);
            double worst = 0;
            for (size_t i = 0; i < 2 * n; ++i) worst = std::max(worst, double(std::fabs(y[i] - ref[i])));
            EXPECT_LE(worst, 4e-6 * cs.radix) << b.name;
            if (first.empty())
                first = y;
            else
                EXPECT_TRUE(same_bits(y.data(), first.data(), 2 * n)) << b.name << " differs from build A";
        }
    }
}

// The column passes in plain scalar single precision, term by term as their groupings are given,
// on values in natural order, with the twiddles read from a table in lane groups of g.
struct Cf {
    float re, im;
};
Cf operator+(Cf a, Cf b) { return {a.re + b.re, a.im + b.im}; }
Cf operator-(Cf a, Cf b) { return {a.re - b.re, a.im - b.im}; }
Cf times(Cf x, float wr, float wi) { return {x.re * wr - x.im * wi, x.re * wi + x.im * wr}; }

std::vector<float> column_model(const std::vector<float>& in, size_t s, int r, size_t groups, const float* tw, size_t g) {
    static const int rev4[4] = {0, 2, 1, 3}, rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const float c = 0.70710677f;
    std::vector<Cf> x(in.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = {in[2 * i], in[2 * i + 1]};
    auto radix4_out = [&](size_t base, size_t k, Cf x0, Cf t2, Cf e, Cf f, bool sums) {
        Cf a = x0 + t2, b = x0 - t2;
        if (!sums) {
            Cf t1 = e, t3 = f;
            e = t1 + t3, f = t1 - t3;
        }
        x[base + k] = a + e;
        x[base + k + s] = {b.re + f.im, b.im - f.re};
        x[base + k + 2 * s] = a - e;
        x[base + k + 3 * s] = {b.re - f.im, b.im + f.re};
    };
    for (size_t g0 = 0; g0 < groups * r * s; g0 += r * s)
        for (size_t k = 0; k < s; ++k) {
            if (r == 4 && groups == 1) {
                const size_t kk = k % (s / 2);
                const float* w = tw + (kk / g) * 4 * g + kk % g;
                float w1r = w[0], w1i = w[g], w2r = w[2 * g], w2i = w[3 * g];
                if (k >= s / 2) {
                    const float r1 = c * (w1r + w1i), i1 = c * (w1i - w1r);
                    w1r = r1, w1i = i1;
                    const float r2 = w2i, i2 = -w2r;
                    w2r = r2, w2i = i2;
                }
                Cf t2 = times(x[k + s], w2r, w2i), t3 = times(x[k + 3 * s], w2r, w2i);
                Cf e = times(x[k + 2 * s] + t3, w1r, w1i), f = times(x[k + 2 * s] - t3, w1r, w1i);
                radix4_out(0, k, x[k], t2, e, f, true);
                continue;
            }
            Cf t[8];
            t[0] = x[g0 + k];
            for (int j = 1; j < r; ++j) {
                const int p = r == 4 ? rev4[j] : rev8[j];
                const float* w = tw + (k / g) * 2 * (r - 1) * g + 2 * g * (p - 1) + k % g;
                t[p] = times(x[g0 + j * s + k], w[0], w[g]);
            }
            if (r == 4) {
                radix4_out(g0, k, t[0], t[2], t[1], t[3], false);
                continue;
            }
            Cf u0 = t[0] + t[4], u1 = t[0] - t[4], u2 = t[2] + t[6], u3 = t[2] - t[6];
            Cf u4 = t[1] + t[5], u5 = t[1] - t[5], u6 = t[3] + t[7], u7 = t[3] - t[7];
            float alpha = u5.re + u7.im, beta = u5.im - u7.re, gamma = u5.re - u7.im, delta = u5.im + u7.re;
            Cf d = u0 - u2, e = u4 - u6, b1 = {u1.re + u3.im, u1.im - u3.re}, b3 = {u1.re - u3.im, u1.im + u3.re};
            Cf c1 = {c * (alpha + beta), c * (beta - alpha)}, c3 = {-c * (gamma - delta), -c * (gamma + delta)};
            Cf* out = &x[g0 + k];
            out[0] = (u0 + u2) + (u4 + u6);
            out[4 * s] = (u0 + u2) - (u4 + u6);
            out[2 * s] = {d.re + e.im, d.im - e.re};
            out[6 * s] = {d.re - e.im, d.im + e.re};
            out[s] = b1 + c1;
            out[5 * s] = b1 - c1;
            out[3 * s] = b3 + c3;
            out[7 * s] = b3 - c3;
        }
    std::vector<float> y(in.size());
    for (size_t i = 0; i < x.size(); ++i) y[2 * i] = x[i].re, y[2 * i + 1] = x[i].im;
    return y;
}

TEST(FftColumnPasses, BitsOfTheScalarModel) {
    struct Case {
        int radix;
        size_t span, groups;
    };
    const Case cases[] = {{8, 32, 4}, {8, 64, 1}, {4, 32, 8}, {4, 256, 1}, {4, 16, 1}};
    for (const Case& cs : cases)
        for (const Kernels& b : kernel_builds()) {
            if (!b.runs() || cs.span % (2 * b.lanes)) continue;
            SCOPED_TRACE(testing::Message() << b.name << " radix " << cs.radix << " span " << cs.span << " groups " << cs.groups);
            const size_t n = cs.radix * cs.span * cs.groups;
            const bool last = cs.radix == 4 && cs.groups == 1;
            std::vector<float> x = random_signal(n, uint32_t(3 * n + cs.radix));
            std::vector<float> tw = last ? column_table(cs.span, 4, 2, cs.span / 2, b.lanes)
                                         : column_table(cs.span, cs.radix, cs.radix - 1, cs.span, b.lanes);
            std::vector<float> data = to_blocks(x, b.lanes);
            (cs.radix == 8 ? b.column8 : b.column4)(data.data(), data.data(), int32_t(cs.span), int32_t(cs.groups),
                                                    tw.data());
            std::vector<float> want = column_model(x, cs.span, cs.radix, cs.groups, tw.data(), b.lanes);
            ASSERT_TRUE(same_bits(from_blocks(data, b.lanes).data(), want.data(), 2 * n));
        }
}

// The column constant is the float nearest sqrt(1/2), and it multiplies the rounded sums: an input
// whose sums are exact shows both.
TEST(FftColumnPasses, RadixEightUsesTheNearestConstant) {
    for (const Kernels& b : kernel_builds()) {
        if (!b.runs()) continue;
        const size_t s = 8, n = 64;
        std::vector<float> x(2 * n, 0.0f);
        x[2 * (4 * s)] = 1.0f;  // block 4 holds sub-transform 1: T1 = 1 at lane 0
        std::vector<float> tw = column_table(s, 8, 7, s, b.lanes);
        std::vector<float> data = to_blocks(x, b.lanes);
        b.column8(data.data(), data.data(), int32_t(s), 1, tw.data());
        std::vector<float> y = from_blocks(data, b.lanes);
        // Output q at lane 0 is e^(-2 pi i q / 8).
        EXPECT_EQ(y[2 * s], 0.70710677f) << b.name;
        EXPECT_EQ(y[2 * s + 1], -0.70710677f) << b.name;
        EXPECT_EQ(y[2 * 3 * s], -0.70710677f) << b.name;
        EXPECT_EQ(y[2 * 3 * s + 1], -0.70710677f) << b.name;
    }
}

// Gather and scatter: plain byte copies without the flag; with it the block layout becomes
// interleaved pairs (build D on any non-zero flag, builds A to C on 1 only).
TEST(FftBlockMoves, GatherScatter) {
    const int32_t stride = 96, rows = 5, cols = 32;
    for (const Kernels& b : kernel_builds()) {
        if (!b.runs()) continue;
        SCOPED_TRACE(b.name);
        std::vector<float> big = random_signal(size_t(stride) * rows, 17), block(2 * rows * cols + 1);
        b.gather(big.data() + 2 * 8, block.data() + 1, stride, rows, cols);  // unaligned both ways
        for (int32_t r = 0; r < rows; ++r)
            ASSERT_TRUE(same_bits(block.data() + 1 + 2 * r * cols, big.data() + 2 * (r * stride + 8), 2 * cols)) << r;
        std::vector<float> back(big.size(), 9.0f);
        b.scatter(back.data() + 2 * 8, block.data() + 1, stride, rows, cols, 0);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t i = 0; i < 2 * stride; ++i) {
                bool inside = i >= 16 && i < 16 + 2 * cols;
                ASSERT_EQ(back[2 * r * stride + i], inside ? big[2 * r * stride + i] : 9.0f) << r << " " << i;
            }
        for (int32_t flag : {1, 2}) {
            b.scatter(back.data(), block.data() + 1, stride, rows, cols, flag);
            bool convert = flag == 1 || b.lanes == 8;
            for (int32_t r = 0; r < rows; ++r) {
                std::vector<float> row(block.begin() + 1 + 2 * r * cols, block.begin() + 1 + 2 * (r + 1) * cols);
                std::vector<float> want = convert ? from_blocks(row, b.lanes) : row;
                ASSERT_TRUE(same_bits(back.data() + 2 * r * stride, want.data(), 2 * cols)) << r << " flag " << flag;
            }
        }
    }
}

// Two-array moves (builds A to C): rows of split arrays to quad-split blocks and back.
TEST(FftBlockMoves, SplitGatherScatter) {
    using gather_fn = void (*)(const float*, const float*, float*, int32_t, int32_t, int32_t);
    using scatter_fn = void (*)(float*, float*, const float*, int32_t, int32_t, int32_t);
    struct Pair {
        bool (*runs)();
        gather_fn gather;
        scatter_fn scatter;
    };
    const Pair pairs[] = {{always, dsp_vA::dsp_fft_block_split_gather, dsp_vA::dsp_fft_block_split_scatter},
                          {has_ssse3, dsp_vB::dsp_fft_block_split_gather, dsp_vB::dsp_fft_block_split_scatter},
                          {has_sse41, dsp_vC::dsp_fft_block_split_gather, dsp_vC::dsp_fft_block_split_scatter}};
    const int32_t stride = 40, rows = 3, cols = 16;
    std::vector<float> re = random_signal(stride * rows, 1), im = random_signal(stride * rows, 2);
    for (const Pair& p : pairs) {
        if (!p.runs()) continue;
        std::vector<float> block(2 * rows * cols);
        p.gather(re.data() + 3, im.data() + 3, block.data(), stride, rows, cols);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                ASSERT_EQ(block[2 * r * cols + 8 * (c / 4) + c % 4], re[r * stride + 3 + c]);
                ASSERT_EQ(block[2 * r * cols + 8 * (c / 4) + c % 4 + 4], im[r * stride + 3 + c]);
            }
        std::vector<float> re2(re.size(), 0.0f), im2(im.size(), 0.0f);
        p.scatter(re2.data() + 3, im2.data() + 3, block.data(), stride, rows, cols);
        for (int32_t r = 0; r < rows; ++r) {
            ASSERT_TRUE(same_bits(re2.data() + r * stride + 3, re.data() + r * stride + 3, cols));
            ASSERT_TRUE(same_bits(im2.data() + r * stride + 3, im.data() + r * stride + 3, cols));
        }
    }
}

// The radix-2 passes on bit-reversed data from span 1 (a whole transform) and from span 4 (after
// four-point transforms), in any piece width.
TEST(FftScalarPasses, CompleteTheTransform) {
    const int order = 9;
    const size_t n = size_t(1) << order;
    std::vector<float> tw;
    for (size_t j = 0; j < n / 4; ++j) tw.push_back(float(std::cos(2 * kPi * j / n))), tw.push_back(float(-std::sin(2 * kPi * j / n)));
    std::vector<float> x = random_signal(n, 44);
    for (int width : {2, 8, 64}) {
        std::vector<float> y = bit_reversed(x, order);
        EXPECT_EQ(dsp_vA::dsp_fft_scalar_passes(y.data(), int32_t(n), 1, tw.data(), nullptr, width), 0);
        EXPECT_LE(deviation(x, y.data()), tolerance(order)) << width;
    }
    // Four-point transforms of the bit-reversed runs, then the passes from span 4.
    std::vector<float> y = bit_reversed(x, order);
    for (size_t b = 0; b < n / 4; ++b) {
        std::vector<float> run(y.begin() + 8 * b, y.begin() + 8 * b + 8), sub = bit_reversed(run, 2);
        cvec f = naive_dft(sub);
        for (int k = 0; k < 4; ++k) y[8 * b + 2 * k] = float(f[k].real()), y[8 * b + 2 * k + 1] = float(f[k].imag());
    }
    dsp_vD::dsp_fft_scalar_passes(y.data(), int32_t(n), 4, tw.data(), nullptr, 16);
    EXPECT_LE(deviation(x, y.data()), tolerance(order));
}

}  // namespace

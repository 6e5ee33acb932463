// The radix kernels of every build: against the reference DFT, against each other (split and
// interleaved, permuting and in place, buffer placement) and across builds where the plans agree.
#include "fft_build_kernels.h"

namespace {

using namespace fft_test;

// The decimation-in-time transform in plain scalar single precision, pass by pass as the plan
// tables give them, with the butterflies and groupings written out term by term; the twiddles are
// read from the build's table. Every build's permuting kernel must give its bits exactly.
struct C {
    float re, im;
};
C add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
C sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }

// Inputs come in bit-reversed order: p1 is element 2 and p2 element 1, so a and b combine elements
// 0 and 2. Output 1 is b - i*f forward and b + i*f inverse, so the direction merely exchanges
// outputs 1 and 3.
void butterfly4(bool inv, C p0, C p1, C p2, C p3, C y[4]) {
    C a = add(p0, p1), b = sub(p0, p1), e = add(p2, p3), f = sub(p2, p3);
    y[0] = add(a, e);
    y[2] = sub(a, e);
    C minus_i = {b.re + f.im, b.im - f.re}, plus_i = {b.re - f.im, b.im + f.re};
    y[1] = inv ? plus_i : minus_i;
    y[3] = inv ? minus_i : plus_i;
}

// Here t is in natural order, unlike the arguments of butterfly4. Elements four apart are combined
// first; the sums then give the even outputs by a radix-4 step, and the differences give the odd
// outputs with eighth-root factors.
void butterfly8(bool inv, const C t[8], C y[8]) {
    // This is the float 0x3F3504F4, one step above the float nearest to sqrt(1/2). Putting the
    // nearest one here would change last bits and break the exact comparison.
    const float c = 0.70710683f;
    C u0 = add(t[0], t[4]), u1 = sub(t[0], t[4]), u2 = add(t[2], t[6]), u3 = sub(t[2], t[6]);
    C u4 = add(t[1], t[5]), u5 = sub(t[1], t[5]), u6 = add(t[3], t[7]), u7 = sub(t[3], t[7]);
    // alpha + i*beta is u5 - i*u7 and gamma + i*delta is u5 + i*u7. Forward, output 1 takes the
    // first pair and output 3 the second; inverse, they trade places.
    float alpha = u5.re + u7.im, beta = u5.im - u7.re, gamma = u5.re - u7.im, delta = u5.im + u7.re;
    C s = add(u2, u0), r = add(u6, u4), d = sub(u0, u2), e = sub(u4, u6);
    y[0] = add(s, r);
    y[4] = sub(s, r);
    C q2 = {d.re + e.im, d.im - e.re}, q6 = {d.re - e.im, d.im + e.re};
    y[2] = inv ? q6 : q2;
    y[6] = inv ? q2 : q6;
    C b1, c1, b3, c3;
    if (!inv) {
        // Each component is scaled before the sum: c*(1 - i)*(alpha + i*beta) becomes (p + q, q -
        // p). Writing c * (alpha + beta) could round differently.
        float p = c * alpha, q = c * beta, g = -c * gamma, h = -c * delta;
        b1 = {u1.re + u3.im, u1.im - u3.re}, c1 = {p + q, q - p};
        b3 = {u1.re - u3.im, u1.im + u3.re}, c3 = {g - h, h + g};
    } else {
        float p = c * gamma, q = c * delta, g = -c * alpha, h = -c * beta;
        b1 = {u1.re - u3.im, u1.im + u3.re}, c1 = {p - q, p + q};
        b3 = {u1.re + u3.im, u1.im - u3.re}, c3 = {g + h, h - g};
    }
    y[1] = add(b1, c1), y[5] = sub(b1, c1), y[3] = add(b3, c3), y[7] = sub(b3, c3);
}

// tw starts at the first twiddled pass and moves through the table pass by pass. The order must
// have an entry in pass_plan, whose radices times the leading 4 give n, as 4 * 4 * 8 = 128 for
// order 7 on build B.
std::vector<float> scalar_model(const std::vector<float>& x, int order, char build, const float* tw, bool inv) {
    const size_t n = size_t(1) << order;
    std::vector<C> y(n);
    std::vector<float> rev = bit_reversed(x, order);
    for (size_t i = 0; i < n; ++i) y[i] = {rev[2 * i], rev[2 * i + 1]};
    // The first pass has unit twiddles, so it takes nothing from tw. It leaves transforms of
    // length 4, hence s = 4 below.
    for (size_t b = 0; b < n; b += 4) {
        C out[4];
        butterfly4(inv, y[b], y[b + 1], y[b + 2], y[b + 3], out);
        std::copy(out, out + 4, y.begin() + long(b));
    }
    // Block j of a group holds the sub-transform of the inputs with index residue p, the bit
    // reversal of j. For radix 8, block 1 has p = 4.
    static const int rev4[4] = {0, 2, 1, 3}, rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    size_t s = 4;
    for (int r : pass_plan(build, order)) {
        // g is how many real parts stand together in the twiddle table before their imaginary
        // parts. Build D uses 8 except in the pass with s = 4, where k covers just 4 values.
        const size_t g = build == 'D' && s > 4 ? 8 : 4;
        for (size_t g0 = 0; g0 < n; g0 += r * s)
            for (size_t k = 0; k < s; ++k) {
                C t[8];
                for (int j = 0; j < r; ++j) {
                    const int p = r == 4 ? rev4[j] : rev8[j];
                    C v = y[g0 + j * s + k];
                    if (j == 0) {
                        t[0] = v;
                        continue;
                    }
                    // Each group of g values of k takes 2 * (r - 1) * g floats, with no entry for
                    // p = 0. With r = 4, g = 4, k = 6 and p = 2 the offset is 24 + 8 + 2 = 34, and
                    // the imaginary part is g later, at 38.
                    const float* w = tw + (k / g) * 2 * (r - 1) * g + 2 * g * (p - 1) + k % g;
                    const float wr = w[0], wi = w[g];
                    // The inverse multiplies by the conjugate, so one table serves both
                    // directions.
                    t[p] = inv ? C{v.re * wr + v.im * wi, v.im * wr - v.re * wi} : C{v.re * wr - v.im * wi, v.re * wi + v.im * wr};
                }
                C out[8];
                if (r == 4)
                    butterfly4(inv, t[0], t[2], t[1], t[3], out);
                else
                    butterfly8(inv, t, out);
                for (int q = 0; q < r; ++q) y[g0 + q * s + k] = out[q];
            }
        // The s / g groups took 2 * (r - 1) * s floats in all. On build B at order 7 that is 24
        // for the radix-4 pass and 224 for the radix-8 pass.
        tw += 2 * (r - 1) * s;
        s *= r;
    }
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) out[2 * i] = y[i].re, out[2 * i + 1] = y[i].im;
    return out;
}

class FftBuildKernels : public testing::TestWithParam<Kernels> {
protected:
    void SetUp() override {
        if (!GetParam().runs()) GTEST_SKIP() << "this processor cannot run build " << GetParam().name;
    }
};

TEST_P(FftBuildKernels, BothDirectionsAgreeWithTheReference) {
    const Kernels& b = GetParam();
    for (int order = b.min_order; order <= b.max_order; ++order)
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " sign " << sign);
            size_t n = size_t(1) << order;
            KernelTables t(b, order);
            std::vector<float> x = random_signal(n, 3 * order + (sign > 0)), y(2 * n);
            (sign < 0 ? b.fwd : b.inv)(x.data(), y.data(), n, t.twiddles, t.bitrev, t.work());
            // Up to order 11 all bins are compared. Above that 6 are: 0, n/4 + 1, n/2, 3n/4 + 1
            // and two drawn at random. At order 10 the bound is 2^-23 * 11 * 32, about 4.2e-5.
            EXPECT_LE(deviation(x, y.data(), sign, 6), tolerance(order));
        }
}

TEST_P(FftBuildKernels, BitsOfTheScalarModel) {
    const Kernels& b = GetParam();
    // pass_plan starts at order 4 for builds A to C, so the 8-point kernels are left to other
    // tests.
    for (int order = std::max(b.min_order, 4); order <= b.max_order; ++order)
        for (bool inv : {false, true}) {
            SCOPED_TRACE(testing::Message() << "order " << order << (inv ? " inverse" : " forward"));
            size_t n = size_t(1) << order;
            KernelTables t(b, order);
            std::vector<float> x = random_signal(n, 500 + order), y(2 * n);
            (inv ? b.inv : b.fwd)(x.data(), y.data(), n, t.twiddles, t.bitrev, t.work());
            // The comparison is by memory, which tells +0 from -0, so the model must reproduce the
            // signs of zeros too.
            ASSERT_TRUE(same_bits(y.data(), scalar_model(x, order, b.name, t.twiddles, inv).data(), 2 * n));
        }
}

TEST_P(FftBuildKernels, ImpulseAtOneGivesTheTwiddles) {
    const Kernels& b = GetParam();
    for (int order : {6, 7, 12, 13}) {
        size_t n = size_t(1) << order;
        KernelTables t(b, order);
        std::vector<float> x(2 * n, 0.0f), y(2 * n);
        // x[2] is the real part of element 1, so output k is exp(sign * 2*pi*i*k/n): the cosine is
        // the same in both directions and the sine changes sign.
        x[2] = 1.0f;
        for (int sign : {-1, 1}) {
            (sign < 0 ? b.fwd : b.inv)(x.data(), y.data(), n, t.twiddles, t.bitrev, t.work());
            for (size_t k = 0; k < n; ++k) {
                ASSERT_NEAR(y[2 * k], std::cos(2 * kPi * k / n), 4e-7) << order << " " << k;
                ASSERT_NEAR(y[2 * k + 1], sign * std::sin(2 * kPi * k / n), 4e-7) << order << " " << k;
            }
        }
    }
}

// Split format gives the interleaved kernels' bits, the in-place kernels on bit-reversed input the
// permuting kernels' bits, output form 0 the same values in the build's block layout.
TEST_P(FftBuildKernels, AllFormsGiveTheSameBits) {
    const Kernels& b = GetParam();
    for (int order = b.min_order; order <= b.max_order; ++order)
        for (bool inv : {false, true}) {
            SCOPED_TRACE(testing::Message() << "order " << order << (inv ? " inverse" : " forward"));
            size_t n = size_t(1) << order;
            KernelTables t(b, order);
            std::vector<float> x = random_signal(n, 31 * order + inv), ref(2 * n);
            (inv ? b.inv : b.fwd)(x.data(), ref.data(), n, t.twiddles, t.bitrev, t.work());

            auto split_kernel = inv ? b.split_inv : b.split_fwd;
            Split s = split(x), out{std::vector<float>(n), std::vector<float>(n)};
            split_kernel(s.re.data(), s.im.data(), out.re.data(), out.im.data(), int32_t(n), t.twiddles, t.bitrev,
                         t.work());
            ASSERT_TRUE(same_bits(join(out).data(), ref.data(), 2 * n)) << "split, permuting";
            Split same = s;
            split_kernel(same.re.data(), same.im.data(), same.re.data(), same.im.data(), int32_t(n), t.twiddles,
                         t.bitrev, t.work());
            ASSERT_TRUE(same_bits(join(same).data(), ref.data(), 2 * n)) << "split, in the source arrays";
            if (order < b.min_inplace) continue;

            std::vector<float> r = bit_reversed(x, order);
            (inv ? b.inv_inplace : b.fwd_inplace)(r.data(), n, t.twiddles, t.work(), 1);
            ASSERT_TRUE(same_bits(r.data(), ref.data(), 2 * n)) << "in place";
            Split rs = split(bit_reversed(x, order));
            (inv ? b.split_inv_inplace : b.split_fwd_inplace)(rs.re.data(), rs.im.data(), n, t.twiddles, t.work());
            ASSERT_TRUE(same_bits(join(rs).data(), ref.data(), 2 * n)) << "split, in place";
            // With last argument 0 the result stays in blocks of b.lanes real parts followed by as
            // many imaginary parts. The input is rebuilt because the earlier call overwrote its
            // own.
            std::vector<float> blocks = bit_reversed(x, order);
            (inv ? b.inv_inplace : b.fwd_inplace)(blocks.data(), n, t.twiddles, t.work(), 0);
            const size_t g = size_t(b.lanes);
            for (size_t v = 0; v < n; ++v) {
                // With g = 4, value 6 has its real part at 8 + 2 = 10 and its imaginary part at
                // 14.
                size_t at = 2 * g * (v / g) + v % g;
                ASSERT_EQ(blocks[at], ref[2 * v]) << v;
                ASSERT_EQ(blocks[at + g], ref[2 * v + 1]) << v;
            }
        }
}

// In place, unaligned source or destination (4-byte steps), unaligned split arrays: same bits.
TEST_P(FftBuildKernels, BufferPlacementDoesNotChangeTheBits) {
    const Kernels& b = GetParam();
    for (int order : {6, 9, 10, 11, 12, 13, 14}) {
        if (order < b.min_order) continue;
        SCOPED_TRACE(testing::Message() << "order " << order);
        size_t n = size_t(1) << order;
        KernelTables t(b, order);
        std::vector<float> x = random_signal(n, 5 + order), ref(2 * n), keep = x;
        b.fwd(x.data(), ref.data(), n, t.twiddles, t.bitrev, t.work());
        EXPECT_TRUE(same_bits(x.data(), keep.data(), 2 * n)) << "source changed";
        std::vector<float> in(2 * n + 16), out(2 * n + 16);
        for (int skew : {0, 1, 2, 3, 4, 6}) {
            // Refilled for each skew because the in-place run below overwrites in.
            std::copy(x.begin(), x.end(), in.begin() + skew);
            // The destination offset 7 - skew never equals skew, as 7 is odd, so the two buffers
            // are displaced differently. The 16 spare floats leave room for either offset.
            b.fwd(in.data() + skew, out.data() + (7 - skew), n, t.twiddles, t.bitrev, t.work());
            ASSERT_TRUE(same_bits(out.data() + (7 - skew), ref.data(), 2 * n)) << "skew " << skew;
            b.fwd(in.data() + skew, in.data() + skew, n, t.twiddles, t.bitrev, t.work());
            ASSERT_TRUE(same_bits(in.data() + skew, ref.data(), 2 * n)) << "in place, skew " << skew;
            Split s = split(x);
            std::vector<float> re(n + 8), im(n + 8);
            std::copy(s.re.begin(), s.re.end(), re.begin() + skew);
            std::copy(s.im.begin(), s.im.end(), im.begin() + (skew + 1) % 8);
            std::vector<float> ore(n + 8), oim(n + 8);
            b.split_fwd(re.data() + skew, im.data() + (skew + 1) % 8, ore.data() + 1, oim.data() + skew, int32_t(n),
                        t.twiddles, t.bitrev, t.work());
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(ore[1 + k], ref[2 * k]);
                ASSERT_EQ(oim[skew + k], ref[2 * k + 1]);
            }
        }
        if (order < b.min_inplace) continue;
        std::vector<float> r = bit_reversed(x, order);
        std::vector<float> odd(2 * n + 1);
        std::copy(r.begin(), r.end(), odd.begin() + 1);
        b.fwd_inplace(odd.data() + 1, n, t.twiddles, t.work(), 1);  // works in the work buffer
        EXPECT_TRUE(same_bits(odd.data() + 1, ref.data(), 2 * n)) << "in place, unaligned";
    }
}

TEST_P(FftBuildKernels, ForwardThenInverseScalesByN) {
    const Kernels& b = GetParam();
    for (int order : {7, 10, 13, 16}) {
        size_t n = size_t(1) << order;
        KernelTables t(b, order);
        std::vector<float> x = random_signal(n, order), y(2 * n), z(2 * n);
        b.fwd(x.data(), y.data(), n, t.twiddles, t.bitrev, t.work());
        b.inv(y.data(), z.data(), n, t.twiddles, t.bitrev, t.work());
        // Neither direction divides by n, so z is close to n times x. The first transform's error
        // grows by about sqrt(n) in the second, hence the factor: at order 10 the bound is about
        // 2.7e-3 on values up to 1024.
        for (size_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(z[i], double(n) * x[i], 2 * tolerance(order) * std::sqrt(double(n)));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FftBuildKernels, testing::ValuesIn(kernel_builds()), kernels_name);

// Builds B and C are one implementation: the same bits everywhere. Where a build's pass plan is
// build A's (B, C: orders 5, 6, 11, 14, 16; D: 8, 9) it gives build A's bits; elsewhere the
// plans differ and so may the last bits.
TEST(FftBuildKernelsAcross, SameBitsWherePlansAgree) {
    const auto& all = kernel_builds();
    // The indices rely on kernel_builds() listing builds A, B, C and D in that order.
    const Kernels &a = all[0], &bb = all[1], &c = all[2], &d = all[3];
    struct Case {
        const Kernels* k;
        const Kernels* model;
        std::vector<int> orders;
    };
    std::vector<int> every;
    for (int o = 3; o <= 17; ++o) every.push_back(o);
    // At order 11 builds A and B both run radices 8, 8, 8 after the first pass. At order 10 A runs
    // 8, 8, 4 and B runs 4, 8, 8, so that order is left out.
    const Case cases[] = {{&c, &bb, every}, {&bb, &a, {5, 6, 11, 14, 16}}, {&c, &a, {5, 6, 11, 14, 16}}, {&d, &a, {8, 9}}};
    for (const Case& cs : cases) {
        if (!cs.k->runs() || !cs.model->runs()) continue;
        for (int order : cs.orders)
            for (bool inv : {false, true}) {
                SCOPED_TRACE(testing::Message() << cs.k->name << " vs " << cs.model->name << " order " << order);
                size_t n = size_t(1) << order;
                // Each kernel reads its own tables, since the twiddle grouping can differ: build D
                // groups by 8 where A groups by 4.
                KernelTables tk(*cs.k, order), tm(*cs.model, order);
                std::vector<float> x = random_signal(n, 900 + order), y(2 * n), z(2 * n);
                (inv ? cs.k->inv : cs.k->fwd)(x.data(), y.data(), n, tk.twiddles, tk.bitrev, tk.work());
                (inv ? cs.model->inv : cs.model->fwd)(x.data(), z.data(), n, tm.twiddles, tm.bitrev, tm.work());
                ASSERT_TRUE(same_bits(y.data(), z.data(), 2 * n));
            }
    }
}

// Elsewhere the builds agree with build A within the stated tolerance, in every bin.
TEST(FftBuildKernelsAcross, CloseToBuildAEverywhere) {
    const Kernels& a = kernel_builds()[0];
    for (int order = 6; order <= 16; ++order) {
        size_t n = size_t(1) << order;
        KernelTables ta(a, order);
        std::vector<float> x = random_signal(n, 300 + order), ref(2 * n), y(2 * n);
        a.fwd(x.data(), ref.data(), n, ta.twiddles, ta.bitrev, ta.work());
        for (const Kernels& b : kernel_builds()) {
            if (!b.runs() || order < b.min_order) continue;
            KernelTables tb(b, order);
            b.fwd(x.data(), y.data(), n, tb.twiddles, tb.bitrev, tb.work());
            double worst = 0;
            for (size_t i = 0; i < 2 * n; ++i) worst = std::max(worst, double(std::fabs(y[i] - ref[i])));
            EXPECT_LE(worst, tolerance(order)) << b.name << " order " << order;
        }
    }
}

// Eight points (permuting kernels of builds A to C): the impulse at 1 gives the constant vectors'
// values with c = 0x3F3504F4, and positive zeros for the real parts of X[2] and X[6].
TEST(FftBuildKernelsAcross, EightPointPath) {
    for (const Kernels& b : kernel_builds()) {
        if (!b.runs() || b.min_order > 3) continue;
        float x[16] = {}, y[16];
        x[2] = 1.0f;
        // The null pointers hold the kernels to using no twiddles, table or work buffer at 8
        // points.
        b.fwd(x, y, 8, nullptr, nullptr, nullptr);
        const float c = 0.70710683f;
        const float want[16] = {1, 0, c, -c, 0, -1, -c, -c, -1, 0, -c, c, 0, 1, c, c};
        for (int i = 0; i < 16; ++i) EXPECT_EQ(y[i], want[i]) << b.name << " " << i;
        // EXPECT_EQ takes -0 as equal to 0, so the signs need checks of their own.
        EXPECT_FALSE(std::signbit(y[4])) << b.name;
        EXPECT_FALSE(std::signbit(y[12])) << b.name;
        b.inv(x, y, 8, nullptr, nullptr, nullptr);
        // The input is real, so the inverse gives the conjugate: odd positions, the imaginary
        // parts, change sign.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(y[i], i % 2 ? -want[i] : want[i]) << b.name << " " << i;
    }
}

}  // namespace

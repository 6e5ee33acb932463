// The radix kernels of build A: forward and inverse, interleaved and split, permuting and in place.
#include "fft_test_support.h"

#define DSP_NS dsp_vA
#include "primitives/fft/fft_internal.h"
#undef DSP_NS

namespace {

using namespace fft_test;
namespace A = dsp_vA;

// The bit-reversal and twiddle tables of one order, laid out by build A's builders.
struct Tables {
    std::vector<uint8_t> buf, sine, work;
    uint32_t* bitrev;
    float* twiddles;
    explicit Tables(int order) : buf((size_t(12) << order) + 256), sine((size_t(4) << order) + 64), work((size_t(8) << order) + 32) {
        bitrev = reinterpret_cast<uint32_t*>(A::fft_align32(buf.data()));
        twiddles = reinterpret_cast<float*>(A::dsp_fft_make_bitrev_table(order, bitrev));
        const float* s = dsp_fft_sine_table;
        int q = 10;
        if (order > 10) {
            float* t = reinterpret_cast<float*>(A::fft_align32(sine.data()));
            A::dsp_fft_make_sine_table(order, t);
            s = t, q = order;
        }
        A::dsp_fft_make_twiddles(order, s, q, twiddles);
    }
    uint8_t* w() { return A::fft_align32(work.data()); }
};

TEST(FftRadixKernels, BothDirectionsAgreeWithTheReference) {
    for (int order = 3; order <= 11; ++order)
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " sign " << sign);
            size_t n = size_t(1) << order;
            Tables t(order);
            std::vector<float> x = random_signal(n, order), y(2 * n);
            auto kernel = sign < 0 ? A::dsp_fft_radix_fwd : A::dsp_fft_radix_inv;
            kernel(x.data(), y.data(), n, t.twiddles, t.bitrev, t.w());
            cvec ref = naive_dft(x, sign);
            double worst = 0;
            for (size_t k = 0; k < n; ++k)
                worst = std::max({worst, std::fabs(y[2 * k] - ref[k].real()), std::fabs(y[2 * k + 1] - ref[k].imag())});
            EXPECT_LE(worst, tolerance(order));
        }
}

// The split-format kernels give the interleaved kernels' bits, and the in-place kernels (on
// bit-reversed input) the permuting kernels' bits, in both directions.
TEST(FftRadixKernels, AllFormsGiveTheSameBits) {
    for (int order = 3; order <= 16; ++order)
        for (bool inv : {false, true}) {
            SCOPED_TRACE(testing::Message() << "order " << order << (inv ? " inverse" : " forward"));
            size_t n = size_t(1) << order;
            Tables t(order);
            std::vector<float> x = random_signal(n, 31 * order), ref(2 * n);
            (inv ? A::dsp_fft_radix_inv : A::dsp_fft_radix_fwd)(x.data(), ref.data(), n, t.twiddles, t.bitrev, t.w());

            Split s = split(x), out{std::vector<float>(n), std::vector<float>(n)};
            (inv ? A::dsp_fft_split_radix_inv : A::dsp_fft_split_radix_fwd)(s.re.data(), s.im.data(), out.re.data(),
                                                                            out.im.data(), int32_t(n), t.twiddles,
                                                                            t.bitrev, order == 3 ? nullptr : t.w());
            ASSERT_TRUE(same_bits(join(out).data(), ref.data(), 2 * n)) << "split, permuting";
            // Output arrays equal to the input arrays.
            Split same = s;
            (inv ? A::dsp_fft_split_radix_inv : A::dsp_fft_split_radix_fwd)(same.re.data(), same.im.data(), same.re.data(),
                                                                            same.im.data(), int32_t(n), t.twiddles,
                                                                            t.bitrev, t.w());
            ASSERT_TRUE(same_bits(join(same).data(), ref.data(), 2 * n)) << "split, in the source arrays";
            if (order < 6) continue;
            std::vector<float> r = bit_reversed(x, order);
            (inv ? A::dsp_fft_radix_inv_inplace : A::dsp_fft_radix_fwd_inplace)(r.data(), n, t.twiddles, t.w(), 1);
            ASSERT_TRUE(same_bits(r.data(), ref.data(), 2 * n)) << "in place";
            Split rs = split(bit_reversed(x, order));
            (inv ? A::dsp_fft_split_radix_inv_inplace : A::dsp_fft_split_radix_fwd_inplace)(rs.re.data(), rs.im.data(), n,
                                                                                          t.twiddles, t.w());
            ASSERT_TRUE(same_bits(join(rs).data(), ref.data(), 2 * n)) << "split, in place";
            // Output form 0: natural order in quad-split blocks.
            std::vector<float> qs = bit_reversed(x, order);
            (inv ? A::dsp_fft_radix_inv_inplace : A::dsp_fft_radix_fwd_inplace)(qs.data(), n, t.twiddles, t.w(), 0);
            for (size_t b = 0; b < n / 4; ++b)
                for (int l = 0; l < 4; ++l) {
                    ASSERT_EQ(qs[8 * b + l], ref[8 * b + 2 * l]);
                    ASSERT_EQ(qs[8 * b + 4 + l], ref[8 * b + 2 * l + 1]);
                }
        }
}

TEST(FftRadixKernels, ForwardThenInverseScalesByN) {
    for (int order : {4, 7, 10, 13}) {
        size_t n = size_t(1) << order;
        Tables t(order);
        std::vector<float> x = random_signal(n, order), y(2 * n), z(2 * n);
        A::dsp_fft_radix_fwd(x.data(), y.data(), n, t.twiddles, t.bitrev, t.w());
        A::dsp_fft_radix_inv(y.data(), z.data(), n, t.twiddles, t.bitrev, t.w());
        for (size_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(z[i], double(n) * x[i], 2 * tolerance(order) * std::sqrt(double(n)));
    }
}

// An unaligned destination makes the kernel work in the work buffer: the same bits.
TEST(FftRadixKernels, UnalignedDestination) {
    int order = 9;
    size_t n = size_t(1) << order;
    Tables t(order);
    std::vector<float> x = random_signal(n, 5), ref(2 * n), out(2 * n + 1);
    A::dsp_fft_radix_fwd(x.data(), ref.data(), n, t.twiddles, t.bitrev, t.w());
    A::dsp_fft_radix_fwd(x.data(), out.data() + 1, n, t.twiddles, t.bitrev, t.w());
    EXPECT_TRUE(same_bits(out.data() + 1, ref.data(), 2 * n));
}

}  // namespace

namespace {

// Scale 1.0 in a scaled small kernel gives the plain kernel's bits; src = dst the same bits too.
TEST(FftSmallKernels, ScaledByOneIsPlain) {
    for (int order = 0; order <= 5; ++order) {
        size_t n = size_t(1) << order;
        std::vector<float> x = fft_test::random_signal(n, 77 + order), plain(2 * n), scaled(2 * n);
        A::dsp_fft_kernel_table.plain[order](x.data(), plain.data());
        A::dsp_fft_kernel_table.scaled[order](x.data(), scaled.data(), 1.0f);
        EXPECT_TRUE(fft_test::same_bits(plain.data(), scaled.data(), 2 * n)) << order;
        A::dsp_fft_kernel_table.plain[order](x.data(), x.data());
        EXPECT_TRUE(fft_test::same_bits(plain.data(), x.data(), 2 * n)) << order;
    }
    EXPECT_EQ(A::dsp_fft_kernel_table.plain[6], nullptr);
}

}  // namespace

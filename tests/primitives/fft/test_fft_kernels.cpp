// The small-order kernels of build A (the radix kernels of every build: test_fft_builds.cpp).
#include "fft_test_support.h"

#define DSP_NS dsp_vA
#include "primitives/fft/fft_internal.h"
#undef DSP_NS

namespace {

namespace A = dsp_vA;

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

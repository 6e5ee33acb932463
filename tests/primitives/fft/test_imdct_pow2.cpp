// The inverse MDCT of power-of-two lengths, through its dispatch entry, against the direct formula.
#include "fft_test_support.h"

namespace {

using namespace fft_test;

// x[i] = (2/N) sum_k X[k] cos(pi/(2N) (2i + 1 + N/2)(2k + 1)), in long double with exact reduction
// of the angle index modulo 4N (a table of the 4N cosines for the smaller lengths).
std::vector<long double> imdct_direct(const std::vector<float>& X, int n, const std::vector<size_t>& outputs) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const bool tabled = n <= (1 << 18);
    std::vector<long double> c(tabled ? 4 * size_t(n) : 0);
    for (size_t j = 0; j < c.size(); ++j) c[j] = std::cos(pi * (long double)j / (2.0L * n));
    auto cosine = [&](uint64_t j) { return tabled ? c[j] : std::cos(pi * (long double)j / (2.0L * n)); };
    std::vector<long double> x;
    for (size_t i : outputs) {
        long double s = 0;
        uint64_t a = 2 * i + 1 + n / 2;
        for (int k = 0; k < n / 2; ++k) s += X[k] * cosine((a * (2 * k + 1)) % (4 * uint64_t(n)));
        x.push_back(s * 2.0L / n);
    }
    return x;
}

struct Imdct {
    std::vector<uint8_t> spec_buf, init_buf, work_buf;
    dsp_imdct_spec* spec = nullptr;
    uint32_t spec_size = 0, init_size = 0, work_size = 0;
    explicit Imdct(int n) {
        EXPECT_EQ(dsp_imdct_get_size(n, &spec_size, &init_size, &work_size), dsp_ok);
        spec_buf.resize(spec_size + 1, 0xCD);
        init_buf.resize(init_size + 1);
        work_buf.resize(work_size);
        EXPECT_EQ(dsp_imdct_init(&spec, n, spec_buf.data() + 1, init_buf.data() + 1), dsp_ok);
    }
};

TEST(ImdctPow2, AgreesWithTheDirectFormula) {
    for (int log_n : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 20}) {  // FFT orders 3 to 18, every path
        int n = 1 << log_n;
        SCOPED_TRACE(testing::Message() << "N " << n);
        Imdct m(n);
        ASSERT_NE(m.spec, nullptr);
        std::vector<float> X(n / 2), x(n);
        std::mt19937 rng(log_n);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& v : X) v = d(rng);
        ASSERT_EQ(dsp_imdct(X.data(), x.data(), m.spec, m.work_buf.data()), dsp_ok);
        EXPECT_EQ(m.spec_buf.back(), 0xCD);
        std::vector<size_t> outputs;
        if (log_n <= 10) {
            for (int i = 0; i < n; ++i) outputs.push_back(i);
        } else {
            for (int i = 0; i < (log_n > 18 ? 5 : 24); ++i) outputs.push_back((size_t(i) * 2654435761u) % n);
            outputs.push_back(0), outputs.push_back(n - 1), outputs.push_back(n / 2);
        }
        std::vector<long double> ref = imdct_direct(X, n, outputs);
        // The transform is scaled by 2/N: the outputs are of size about sqrt(2/N), the error
        // stated for the path is 2^-23 (log2 N) sqrt(N/2) of that unit scaled back down.
        double tol = std::ldexp(1.0, -23) * log_n * std::sqrt(n / 2.0) * (2.0 / n) * 4;
        double worst = 0;
        for (size_t j = 0; j < outputs.size(); ++j) worst = std::max(worst, double(std::fabs(x[outputs[j]] - ref[j])));
        EXPECT_LE(worst, tol);
        // Null work: the same bits.
        std::vector<float> y(n);
        ASSERT_EQ(dsp_imdct(X.data(), y.data(), m.spec, nullptr), dsp_ok);
        EXPECT_TRUE(same_bits(x.data(), y.data(), n));
    }
}

TEST(ImdctPow2, Sizes) {
    uint32_t s, i, w;
    ASSERT_EQ(dsp_imdct_get_size(32, &s, &i, &w), dsp_ok);
    EXPECT_EQ(s, 368u);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(w, 224u);
    // The FFT's sizes plus the transform's own: order 11 for N = 8192.
    ASSERT_EQ(dsp_imdct_get_size(8192, &s, &i, &w), dsp_ok);
    EXPECT_EQ(s, 18688u + 32 + 2 * 8192 + 104);
    EXPECT_EQ(i, 2112u);
    EXPECT_EQ(w, 16416u + 32 + 4 * 8192 + 64);
    ASSERT_EQ(dsp_imdct_get_size(1 << 28, &s, &i, &w), dsp_ok);
    EXPECT_LT(uint64_t(w), uint64_t(1) << 31);
    EXPECT_GT(uint64_t(w), uint64_t(1) << 30);
}

// Lengths whose buffers would pass 2^31 bytes are bad lengths, never wrapped sizes.
TEST(ImdctPow2, HugeLengthsAreRefused) {
    for (int n : {1 << 29, 1 << 30}) {
        uint32_t s = 1, i = 2, w = 3;
        EXPECT_EQ(dsp_imdct_get_size(n, &s, &i, &w), dsp_err_size);
        EXPECT_EQ(s + i + w, 6u);
        std::vector<uint8_t> buf(256, 0xAB);
        dsp_imdct_spec* spec = nullptr;
        EXPECT_EQ(dsp_imdct_init(&spec, n, buf.data(), buf.data()), dsp_err_size);
        EXPECT_EQ(spec, nullptr);
        EXPECT_EQ(buf[40], 0xAB);
    }
}

TEST(ImdctPow2, InitChecksAndSymmetries) {
    std::vector<uint8_t> buf(4096), init(64);
    dsp_imdct_spec* spec = nullptr;
    EXPECT_EQ(dsp_imdct_init(&spec, 16, buf.data(), init.data()), dsp_err_size);
    EXPECT_EQ(dsp_imdct_init(&spec, 64, buf.data(), nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_init(nullptr, 64, buf.data(), init.data()), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_init(&spec, 64, nullptr, init.data()), dsp_err_null_ptr);
    Imdct m(256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.spec) % 32, 0u);
    const uint32_t* head = reinterpret_cast<const uint32_t*>(m.spec);
    EXPECT_EQ(head[0], 56u);
    EXPECT_EQ(head[1], 256u);
    EXPECT_EQ(head[3], 6u);  // FFT order log2(N/4)
    uint32_t fft_work = 0;
    const dsp_fft_spec* fft = *reinterpret_cast<dsp_fft_spec* const*>(reinterpret_cast<const uint8_t*>(m.spec) + 32);
    ASSERT_EQ(dsp_fft_get_work_size(fft, &fft_work), dsp_ok);
    EXPECT_EQ(head[2], 4 * 256 + 32 + fft_work);
    // The outputs' symmetries: antisymmetric first half, symmetric second half.
    std::vector<float> X(128), x(256);
    std::mt19937 rng(3);
    for (float& v : X) v = float(rng() % 2001) / 1000.0f - 1.0f;
    ASSERT_EQ(dsp_imdct(X.data(), x.data(), m.spec, nullptr), dsp_ok);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(x[127 - i], -x[i], 2e-6);
    for (int i = 128; i < 256; ++i) EXPECT_NEAR(x[383 - i], x[i], 2e-6);
}

}  // namespace

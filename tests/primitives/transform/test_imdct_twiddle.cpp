// The rotation kernels of the power-of-two MDCT pair in every build: the inverse's against the
// direct formula and the entry point, the forward's against the direct MDCT, and a windowed
// forward/inverse round trip that reconstructs its input by overlap-add.
#include <cmath>
#include <vector>

#include "transform_test.h"

#define DSP_NS dsp_vA
#include "primitives/transform/imdct_twiddle.h"
#undef DSP_NS
#define DSP_NS dsp_vB
#include "primitives/transform/imdct_twiddle.h"
#undef DSP_NS
#define DSP_NS dsp_vC
#include "primitives/transform/imdct_twiddle.h"
#undef DSP_NS
#define DSP_NS dsp_vD
#include "primitives/transform/imdct_twiddle.h"
#undef DSP_NS

namespace {

using kernel = void (*)(const float*, float*, const float*, int32_t);
struct Build {
    const char* name;
    kernel imdct_pre, imdct_post, mdct_pre, mdct_post;
};
#define TWIDDLE_BUILD(ns) \
    { #ns, ns::dsp_imdct_pre_twiddle, ns::dsp_imdct_post_twiddle, ns::dsp_mdct_pre_twiddle, ns::dsp_mdct_post_twiddle }
const Build kBuilds[4] = {TWIDDLE_BUILD(dsp_vA), TWIDDLE_BUILD(dsp_vB), TWIDDLE_BUILD(dsp_vC), TWIDDLE_BUILD(dsp_vD)};
#undef TWIDDLE_BUILD

constexpr double kPi = 3.14159265358979323846;

// cos(pi/(2N) (2i + 1 + N/2)(2k + 1)) with the angle index reduced exactly modulo 4N.
double Basis(int n, int i, int k) {
    const uint64_t a = (2 * uint64_t(i) + 1 + uint64_t(n) / 2) * (2 * uint64_t(k) + 1) % (4 * uint64_t(n));
    return std::cos(kPi * double(a) / (2.0 * n));
}

struct Pow2 {
    int n;
    std::vector<uint8_t> spec_buf, init_buf, work_buf;
    dsp_imdct_spec* spec = nullptr;
    float* z = nullptr;
    uint8_t* fft_work = nullptr;
    explicit Pow2(int length) : n(length) {
        uint32_t s = 0, i = 0, w = 0;
        EXPECT_EQ(dsp_imdct_get_size(n, &s, &i, &w), dsp_ok);
        spec_buf.resize(s);
        init_buf.resize(i + 1);
        work_buf.resize(w + 32);
        EXPECT_EQ(dsp_imdct_init(&spec, n, spec_buf.data(), init_buf.data()), dsp_ok);
        uint8_t* aligned = work_buf.data() + (32 - reinterpret_cast<uintptr_t>(work_buf.data()) % 32) % 32;
        z = reinterpret_cast<float*>(aligned);
        fft_work = aligned + 8 * size_t(n / 4);
    }
    void Inverse(const Build& b, const float* X, float* x) {
        b.imdct_pre(X, z, spec->twiddle, n);
        ASSERT_EQ(dsp_fft_forward(z, z, spec->fft, fft_work), dsp_ok);
        b.imdct_post(z, x, spec->twiddle, n);
    }
    void Forward(const Build& b, const float* x, float* X) {
        b.mdct_pre(x, z, spec->twiddle, n);
        ASSERT_EQ(dsp_fft_forward(z, z, spec->fft, fft_work), dsp_ok);
        b.mdct_post(z, X, spec->twiddle, n);
    }
};

// The largest difference of got from the direct sum out[r] = (2/N) sum_c in[c] Basis(n, i, k),
// with (i, k) = (r, c) for the inverse and (c, r) for the forward transform; against its peak.
void ExpectDirect(int n, const std::vector<float>& in, const std::vector<float>& got, bool forward) {
    double peak = 0, worst = 0;
    for (size_t r = 0; r < got.size(); ++r) {
        double ref = 0;
        for (size_t c = 0; c < in.size(); ++c)
            ref += double(in[c]) * (forward ? Basis(n, int(c), int(r)) : Basis(n, int(r), int(c)));
        ref *= 2.0 / n;
        peak = std::fmax(peak, std::fabs(ref));
        worst = std::fmax(worst, std::fabs(ref - got[r]));
    }
    EXPECT_LE(worst, 2e-6 * std::log2(double(n)) * peak) << "peak " << peak;
}

std::vector<float> Random(size_t count, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = d(g);
    return v;
}

const int kLengths[] = {32, 64, 128, 512, 4096};

TEST(ImdctTwiddle, InverseKernelsGiveTheDirectFormulaAndTheEntryPoint) {
    for (int b = 0; b < 4; ++b) {
        if (!tt::build_runs(b)) continue;
        SCOPED_TRACE(kBuilds[b].name);
        for (int n : kLengths) {
            SCOPED_TRACE(n);
            Pow2 p(n);
            ASSERT_NE(p.spec, nullptr);
            const std::vector<float> X = Random(size_t(n) / 2, uint32_t(n));
            std::vector<float> x(static_cast<size_t>(n)), entry(static_cast<size_t>(n));
            p.Inverse(kBuilds[b], X.data(), x.data());
            ASSERT_EQ(dsp_imdct(X.data(), entry.data(), p.spec, nullptr), dsp_ok);
            EXPECT_EQ(x, entry);
            ExpectDirect(n, X, x, false);
        }
    }
}

TEST(ImdctTwiddle, ForwardKernelsGiveTheDirectMdct) {
    for (int b = 0; b < 4; ++b) {
        if (!tt::build_runs(b)) continue;
        SCOPED_TRACE(kBuilds[b].name);
        for (int n : kLengths) {
            SCOPED_TRACE(n);
            Pow2 p(n);
            const std::vector<float> x = Random(size_t(n), uint32_t(n) + 7);
            std::vector<float> X(size_t(n) / 2);
            p.Forward(kBuilds[b], x.data(), X.data());
            ExpectDirect(n, x, X, true);
        }
    }
}

// Blocks of N at a hop of N/2, each with the sine window before the forward transform and after
// the inverse; the overlap-added middle is the input over N (the two 2/N scales and the window's
// time-domain aliasing cancellation).
TEST(ImdctTwiddle, WindowedRoundTripReconstructsTheInput) {
    for (int b = 0; b < 4; ++b) {
        if (!tt::build_runs(b)) continue;
        SCOPED_TRACE(kBuilds[b].name);
        for (int n : {32, 256, 2048}) {
            SCOPED_TRACE(n);
            Pow2 p(n);
            const int hop = n / 2, blocks = 6;
            const std::vector<float> signal = Random(size_t(hop) * (blocks + 1), uint32_t(n) + 3);
            std::vector<double> out(signal.size(), 0.0);
            std::vector<float> block(static_cast<size_t>(n)), X(static_cast<size_t>(hop)), y(static_cast<size_t>(n));
            auto window = [&](int i) { return std::sin(kPi * (i + 0.5) / n); };
            for (int k = 0; k < blocks; ++k) {
                for (int i = 0; i < n; ++i) block[size_t(i)] = float(signal[size_t(k * hop + i)] * window(i));
                p.Forward(kBuilds[b], block.data(), X.data());
                p.Inverse(kBuilds[b], X.data(), y.data());
                for (int i = 0; i < n; ++i) out[size_t(k * hop + i)] += double(y[size_t(i)]) * window(i);
            }
            double worst = 0;
            for (size_t i = size_t(hop); i < size_t(hop) * blocks; ++i)
                worst = std::fmax(worst, std::fabs(out[i] * n - signal[i]));
            EXPECT_LE(worst, 1e-5 * std::log2(double(n))) << "the middle blocks";
        }
    }
}

}  // namespace

// Shared helpers of the FFT tests: the four builds, record set-up, reference transforms.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/core/builds.h"
#include "support/skips.h"
#include "primitives/dsp.h"

namespace fft_test {

constexpr double kPi = 3.14159265358979323846;

struct Build {
    char name;
    bool (*runs)();
    dsp_status (*get_size)(int32_t, int32_t, int32_t, uint32_t*, uint32_t*, uint32_t*);
    dsp_status (*get_work_size)(const dsp_fft_spec*, uint32_t*);
    dsp_status (*init)(dsp_fft_spec**, int32_t, int32_t, uint32_t, uint8_t*, uint8_t*);
    dsp_status (*free)(dsp_fft_spec*);
    dsp_status (*forward)(const float*, float*, const dsp_fft_spec*, uint8_t*);
    int small_max, radix_max, large_from;
};

// Whether this processor runs a build; a build left out is reported.
inline bool always() { return true; }
inline bool has_ssse3() { return testsupport::BuildRuns(1); }
inline bool has_sse41() { return testsupport::BuildRuns(2); }
inline bool has_avx() { return testsupport::BuildRuns(3); }

#define FFT_BUILD(L, ns, runs, small, radix, large)                                                            \
    Build { L, runs, ns::dsp_fft_get_size, ns::dsp_fft_get_work_size, ns::dsp_fft_init, ns::dsp_fft_free,      \
            ns::dsp_fft_forward, small, radix, large }
inline const std::vector<Build>& builds() {
    static const std::vector<Build> all = {
        FFT_BUILD('A', dsp_vA, always, 5, 16, 17),
        FFT_BUILD('B', dsp_vB, has_ssse3, 5, 15, 16),
        FFT_BUILD('C', dsp_vC, has_sse41, 5, 17, 18),
        FFT_BUILD('D', dsp_vD, has_avx, 6, 18, 19),
    };
    return all;
}
#undef FFT_BUILD

inline std::string build_name(const testing::TestParamInfo<Build>& info) { return std::string(1, info.param.name); }

// A record with its buffers, set up by one build. The buffers are offset by `skew` bytes from a
// 32-byte boundary so that alignment is exercised.
struct Record {
    std::vector<uint8_t> spec_buf, init_buf, work_buf;
    dsp_fft_spec* spec = nullptr;
    uint32_t spec_size = 0, init_size = 0, work_size = 0;
    dsp_status status = -1;

    Record(const Build& b, int order, int flag, int skew = 3) {
        EXPECT_EQ(b.get_size(order, flag, 0, &spec_size, &init_size, &work_size), dsp_ok);
        spec_buf.assign(spec_size + skew, 0xCD);
        init_buf.assign(init_size + skew + 1, 0xCD);
        work_buf.assign(work_size + skew + 1, 0xCD);
        status = b.init(&spec, order, flag, 0, spec_buf.data() + skew, init_buf.data() + skew);
    }
    uint8_t* work(int skew = 3) { return work_buf.data() + skew; }
    const uint8_t* spec_end() const { return spec_buf.data() + spec_buf.size(); }
};

using cvec = std::vector<std::complex<double>>;

// 2n floats uniform in [-1, 1), from a xorshift generator (cheap enough for the largest orders).
inline std::vector<float> random_signal(size_t n, uint32_t seed) {
    uint64_t state = 0x9E3779B97F4A7C15ull * (uint64_t(seed) + 1);
    std::vector<float> v(2 * n);
    for (auto& x : v) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        x = float(int32_t(state >> 40) - (1 << 23)) * 0x1p-23f;
    }
    return v;
}

// Naive DFT in double precision, sign -1 forward, +1 inverse.
inline cvec naive_dft(const std::vector<float>& x, int sign = -1) {
    size_t n = x.size() / 2;
    std::vector<std::complex<double>> w(n);
    for (size_t k = 0; k < n; ++k) w[k] = std::polar(1.0, sign * 2.0 * kPi * double(k) / double(n));
    cvec out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        size_t idx = 0;
        for (size_t m = 0; m < n; ++m) {
            s += std::complex<double>(x[2 * m], x[2 * m + 1]) * w[idx];
            idx += k;
            if (idx >= n) idx -= n;
        }
        out[k] = s;
    }
    return out;
}

// The accuracy bound this engine states for a transform of 2^order values with components in
// [-1, 1]: every output component within 2^-23 * (order + 1) * sqrt(N) of the exact DFT.
inline double tolerance(int order) { return std::ldexp(1.0, -23) * (order + 1) * std::sqrt(std::ldexp(1.0, order)); }

inline bool same_bits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, 4 * n) == 0; }

// Single bins of a DFT in long double, any length: the twiddle of index j is the product of two
// entries of tables of about sqrt(N) values, so no table of N values is needed.
class BinOracle {
public:
    explicit BinOracle(const std::vector<float>& x, int sign = -1) : x_(x), n_(x.size() / 2) {
        while ((size_t(1) << bits_) < n_) ++bits_;
        low_bits_ = bits_ / 2;
        const long double step = sign * 2.0L * 3.14159265358979323846264338327950288L / (long double)n_;
        for (size_t i = 0; i < (size_t(1) << low_bits_); ++i) low_.push_back(std::polar(1.0L, step * (long double)i));
        for (size_t i = 0; i < (n_ >> low_bits_); ++i)
            high_.push_back(std::polar(1.0L, step * (long double)(i << low_bits_)));
    }
    std::complex<long double> bin(size_t k) const {
        long double re = 0, im = 0;
        const size_t mask = n_ - 1, low_mask = (size_t(1) << low_bits_) - 1;
        size_t idx = 0;
        for (size_t m = 0; m < n_; ++m, idx = (idx + k) & mask) {
            const std::complex<long double>&h = high_[idx >> low_bits_], &l = low_[idx & low_mask];
            const long double wr = h.real() * l.real() - h.imag() * l.imag();  // written out: no library call
            const long double wi = h.real() * l.imag() + h.imag() * l.real();
            re += x_[2 * m] * wr - x_[2 * m + 1] * wi;
            im += x_[2 * m] * wi + x_[2 * m + 1] * wr;
        }
        return {re, im};
    }
    // The largest deviation of y from the oracle over some bins: the four quarter points (and
    // their neighbours) and random ones.
    double worst(const float* y, int count, uint32_t seed) const {
        std::mt19937 rng(seed);
        double worst = 0;
        for (int i = 0; i < count; ++i) {
            size_t k = i < 4 ? size_t(i) * (n_ / 4) + (i & 1) : rng() % n_;
            k &= n_ - 1;
            auto ref = bin(k);
            worst = std::max({worst, double(std::fabs(y[2 * k] - ref.real())), double(std::fabs(y[2 * k + 1] - ref.imag()))});
        }
        return worst;
    }

private:
    const std::vector<float>& x_;
    size_t n_;
    int bits_ = 0, low_bits_ = 0;
    std::vector<std::complex<long double>> low_, high_;
};

// The largest deviation of interleaved y from a reference: exhaustive (double naive DFT) up to
// order 11, sampled long-double bins above.
inline double deviation(const std::vector<float>& x, const float* y, int sign = -1, int bins = 12) {
    size_t n = x.size() / 2;
    double worst = 0;
    if (n <= 2048) {
        cvec ref = naive_dft(x, sign);
        for (size_t k = 0; k < n; ++k)
            worst = std::max({worst, std::fabs(y[2 * k] - ref[k].real()), std::fabs(y[2 * k + 1] - ref[k].imag())});
        return worst;
    }
    return BinOracle(x, sign).worst(y, bins, uint32_t(n));
}

// The radices of the twiddled passes of a build's plan (the untwiddled first pass not listed), as
// the tables of the plans give them.
inline std::vector<int> pass_plan(char build, int order) {
    using P = std::vector<int>;
    static const std::vector<P> a = {{4}, {8}, {4, 4}, {8, 4}, {4, 4, 4}, {4, 8, 4}, {8, 8, 4}, {8, 8, 8},
                                     {4, 8, 8, 4}, {8, 8, 8, 4}, {8, 8, 8, 8}, {4, 8, 8, 8, 4}, {4, 8, 8, 8, 8}};
    static const std::vector<P> bc = {{4}, {8}, {4, 4}, {4, 8}, {8, 8}, {4, 4, 8}, {4, 8, 8}, {8, 8, 8}, {4, 4, 8, 8},
                                      {4, 8, 8, 8}, {8, 8, 8, 8}, {4, 4, 8, 8, 8}, {4, 8, 8, 8, 8}, {8, 8, 8, 8, 8}};
    static const std::vector<P> d = {{4, 4}, {4, 8}, {4, 4, 4}, {4, 8, 4}, {4, 8, 8}, {4, 8, 4, 4}, {4, 4, 4, 4, 4},
                                     {4, 8, 4, 4, 4}, P(6, 4), {4, 8, 4, 4, 4, 4}, P(7, 4), {4, 8, 4, 4, 4, 4, 4}, P(8, 4)};
    if (build == 'D') return d.at(size_t(order - 6));
    return (build == 'A' ? a : bc).at(size_t(order - 4));
}

struct Split {
    std::vector<float> re, im;
};
inline Split split(const std::vector<float>& x) {
    Split s;
    for (size_t i = 0; i < x.size(); i += 2) s.re.push_back(x[i]), s.im.push_back(x[i + 1]);
    return s;
}
inline std::vector<float> join(const Split& s) {
    std::vector<float> x;
    for (size_t i = 0; i < s.re.size(); ++i) x.push_back(s.re[i]), x.push_back(s.im[i]);
    return x;
}
inline std::vector<float> bit_reversed(const std::vector<float>& x, int order) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size() / 2; ++i) {
        size_t r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1) << (order - 1 - b);
        y[2 * r] = x[2 * i], y[2 * r + 1] = x[2 * i + 1];
    }
    return y;
}

}  // namespace fft_test

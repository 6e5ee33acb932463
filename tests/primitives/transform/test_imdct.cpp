// Inverse MDCT of lengths 12 and 36 against the direct formula; sizes, records and refusals.
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "transform_test.h"

namespace {

using imdct_fn = dsp_status (*)(const float*, float*, const dsp_imdct_spec*, uint8_t*);

// x[i] = (2/N) sum_k X[k] cos(pi/(2N) (2i + 1 + N/2)(2k + 1)), in long double.
std::vector<long double> direct(const std::vector<float>& x, int n) {
    static std::map<int, std::vector<long double>> kernels;
    std::vector<long double>& c = kernels[n];
    if (c.empty()) {
        const long double pi = 3.141592653589793238462643383279L;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n / 2; ++k) c.push_back(std::cos(pi / (2 * n) * (2 * i + 1 + n / 2.0L) * (2 * k + 1)));
    }
    std::vector<long double> out(n);
    for (int i = 0; i < n; ++i) {
        long double acc = 0;
        for (int k = 0; k < n / 2; ++k) acc += x[k] * c[i * (n / 2) + k];
        out[i] = acc * 2 / n;
    }
    return out;
}

struct spec_holder {
    std::vector<uint8_t> buf;
    dsp_imdct_spec* spec = nullptr;
    uint32_t work_size = 0;
    std::vector<uint8_t> init;
    explicit spec_holder(int n) {
        uint32_t ss, is;
        EXPECT_EQ(dsp_imdct_get_size(n, &ss, &is, &work_size), 0);
        buf.assign(ss, 0);
        init.assign(is + 1, 0);
        EXPECT_EQ(dsp_imdct_init(&spec, n, buf.data(), init.data()), 0);
    }
};

TEST(Imdct, Sizes) {
    struct { int n; uint32_t spec, init, work; } ok[] = {{12, 128, 0, 112}, {36, 176, 0, 208}, {32, 368, 0, 224}};
    for (const auto& c : ok) {
        uint32_t s = 1, i = 1, w = 1;
        EXPECT_EQ(dsp_imdct_get_size(c.n, &s, &i, &w), 0);
        EXPECT_EQ(s, c.spec);
        EXPECT_EQ(i, c.init);
        EXPECT_EQ(w, c.work);
    }
    for (int n : {24, 16, 0, -4, 35, 37, 48}) {
        uint32_t s = 7, i = 7, w = 7;
        EXPECT_EQ(dsp_imdct_get_size(n, &s, &i, &w), dsp_err_size) << n;
        EXPECT_EQ(s + i + w, 21u);
    }
    uint32_t v;
    EXPECT_EQ(dsp_imdct_get_size(12, nullptr, &v, &v), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_get_size(36, &v, nullptr, &v), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_get_size(24, &v, &v, nullptr), dsp_err_null_ptr);
}

TEST(Imdct, InitLaysTheRecordAtTheNext32ByteBoundary) {
    for (int n : {12, 36}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> raw(2 * n + 104 + 64, 0xCD);
        uint8_t* buf = raw.data();
        while ((reinterpret_cast<uintptr_t>(buf) & 31) != 1) ++buf;
        dsp_imdct_spec* spec = nullptr;
        ASSERT_EQ(dsp_imdct_init(&spec, n, buf, nullptr), 0);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(spec), buf + 31);
        EXPECT_EQ(spec->tag, 56u);
        EXPECT_EQ(spec->n, static_cast<uint32_t>(n));
        EXPECT_EQ(spec->work_size, static_cast<uint32_t>(4 * n + 32));
        EXPECT_EQ(spec->fft_order, 0u);
        EXPECT_EQ(spec->owned, 0u);
        EXPECT_EQ(spec->fft, nullptr);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(spec->twiddle), reinterpret_cast<uint8_t*>(spec) + 64);
        const long double pi = 3.141592653589793238462643383279L;
        for (int k = 0; k < n / 4; ++k) {
            const long double t = (k + 0.125L) * 2 * pi / n, scale = 1 / std::sqrt(n / 2.0L);
            EXPECT_EQ(spec->twiddle[2 * k], static_cast<float>(static_cast<double>(std::sin(t) * scale)));
            EXPECT_EQ(spec->twiddle[2 * k + 1], static_cast<float>(static_cast<double>(std::cos(t) * scale)));
        }
        // Nothing past the size that the size query reported.
        const uint8_t* end = buf + 2 * n + 104;
        for (const uint8_t* p = end; p < raw.data() + raw.size(); ++p) ASSERT_EQ(*p, 0xCD);
    }
}

TEST(Imdct, InitRefusals) {
    std::vector<uint8_t> buf(512, 0xEE), init(64);
    dsp_imdct_spec* spec = reinterpret_cast<dsp_imdct_spec*>(0x1234);
    for (int n : {24, 16, 0, -4, 8, 13}) EXPECT_EQ(dsp_imdct_init(&spec, n, buf.data(), init.data()), dsp_err_size) << n;
    EXPECT_EQ(dsp_imdct_init(nullptr, 24, buf.data(), nullptr), dsp_err_size);  // the length comes first
    EXPECT_EQ(dsp_imdct_init(nullptr, 12, buf.data(), nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_init(&spec, 36, nullptr, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct_init(&spec, 32, buf.data(), nullptr), dsp_err_null_ptr);  // powers of two need it
    EXPECT_EQ(spec, reinterpret_cast<dsp_imdct_spec*>(0x1234));
    for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);
}

TEST(Imdct, RandomInputsAgreeWithTheFormula) {
    tt::for_each_build<imdct_fn>(TT_BUILDS(dsp_imdct), [](imdct_fn imdct) {
        for (int n : {12, 36, 32, 64}) {
            SCOPED_TRACE(n);
            spec_holder h(n);
            std::vector<uint8_t> work(h.work_size);
            for (int trial = 0; trial < 200; ++trial) {
                std::vector<float> x(n / 2);
                const float scale = trial % 3 == 0 ? 1.0f : trial % 3 == 1 ? 3000.0f : 1e-3f;
                for (float& v : x) v = tt::uniform(-scale, scale);
                if (trial < n / 2) std::fill(x.begin(), x.end(), 0.0f), x[trial] = 1.0f;  // unit impulses
                const std::vector<long double> want = direct(x, n);
                long double norm = 0;
                for (float v : x) norm += std::fabs(v);
                const double tol = static_cast<double>(norm) * 4e-7;
                std::vector<float> out(n, 99.0f);
                ASSERT_EQ(imdct(x.data(), out.data(), h.spec, trial % 2 ? nullptr : work.data()), 0);
                std::vector<float> inplace(n, -5.0f);
                std::copy(x.begin(), x.end(), inplace.begin());
                const bool fixed = n == 12 || n == 36;  // only the fixed networks work in place
                if (fixed) {
                    ASSERT_EQ(imdct(inplace.data(), inplace.data(), h.spec, work.data()), 0);
                }
                for (int i = 0; i < n; ++i) {
                    ASSERT_NEAR(out[i], static_cast<double>(want[i]), tol) << trial << "/" << i;
                    if (fixed) {
                        ASSERT_EQ(inplace[i], out[i]) << "in place " << trial << "/" << i;
                    }
                }
            }
        }
    });
}

TEST(Imdct, ImpulseFiguresOfTheShortAndLongBlocks) {
    spec_holder h12(12), h36(36);
    float x[18] = {1.0f}, out[36];
    ASSERT_EQ(dsp_imdct(x, out, h12.spec, nullptr), 0);
    const float want12[12] = {0.10146f, 0.06378f, 0.02175f, -0.02175f, -0.06378f, -0.10146f,
                              -0.13223f, -0.15398f, -0.16524f, -0.16524f, -0.15398f, -0.13223f};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], want12[i], 1e-5) << i;
    ASSERT_EQ(dsp_imdct(x, out, h36.spec, nullptr), 0);
    EXPECT_NEAR(out[0], 0.03753, 1e-5);
    EXPECT_NEAR(out[8], 0.00242, 1e-5);
    EXPECT_NEAR(out[9], -0.00242, 1e-5);
    EXPECT_NEAR(out[26], -0.0555, 1e-4);
    EXPECT_EQ(out[26], out[27]);
}

TEST(Imdct, RefusalsWriteNothing) {
    spec_holder h(36);
    float x[18] = {1.0f}, out[36];
    std::fill(out, out + 36, 3.0f);
    EXPECT_EQ(dsp_imdct(x, out, nullptr, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct(nullptr, out, h.spec, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_imdct(x, nullptr, h.spec, nullptr), dsp_err_null_ptr);
    h.spec->tag = 57;
    EXPECT_EQ(dsp_imdct(nullptr, nullptr, h.spec, nullptr), dsp_err_context);  // the tag before the samples
    EXPECT_EQ(dsp_imdct(x, out, h.spec, nullptr), dsp_err_context);
    for (float v : out) ASSERT_EQ(v, 3.0f);
}

}  // namespace

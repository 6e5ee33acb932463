// Buffer sizes, record set-up and release, and the sine and twiddle tables of the records.
#include "fft_test_support.h"

#include <set>

#define DSP_NS dsp_vA
#include "primitives/fft/fft_internal.h"
#undef DSP_NS

namespace {

using namespace fft_test;

struct SizeCase {
    char build;  // 0: every build
    int order;
    uint32_t spec, init, work;
};

const SizeCase kWorkedSizes[] = {
    {0, 0, 168, 0, 0},
    {0, 5, 168, 0, 0},
    {'D', 6, 168, 0, 0},
    {'A', 6, 832, 0, 544},
    {'B', 6, 832, 0, 544},
    {'C', 6, 832, 0, 544},
    {0, 10, 9472, 0, 8224},
    {0, 11, 18688, 2112, 16416},
    {'A', 16, 590080, 65600, 524320},
    {'A', 17, 721152, 131136, 65568},
    {'A', 20, 4723968, 1048640, 524320},
    {'A', 28, 1078726912, 268435520, 524320},
    {'B', 16, 360704, 65600, 32800},
    {'B', 17, 591616, 131136, 65568},
    {'C', 18, 1442048, 262208, 131104},
    {'D', 19, 2364160, 524352, 262176},
};

TEST(FftSizes, WorkedValuesForEveryFlag) {
    for (const SizeCase& c : kWorkedSizes)
        for (const Build& b : builds()) {
            if (c.build && c.build != b.name) continue;
            for (int flag : {1, 2, 4, 8}) {
                uint32_t s = 1, i = 1, w = 1;
                ASSERT_EQ(b.get_size(c.order, flag, 0, &s, &i, &w), dsp_ok);
                EXPECT_EQ(s, c.spec) << b.name << " order " << c.order;
                EXPECT_EQ(i, c.init) << b.name << " order " << c.order;
                EXPECT_EQ(w, c.work) << b.name << " order " << c.order;
            }
        }
}

TEST(FftSizes, CheckOrderAndUntouchedOutputs) {
    for (const Build& b : builds()) {
        uint32_t s = 11, i = 22, w = 33;
        EXPECT_EQ(b.get_size(10, 3, 0, &s, &i, &w), dsp_err_fft_flag);
        EXPECT_EQ(b.get_size(10, 0, 0, &s, &i, &w), dsp_err_fft_flag);
        EXPECT_EQ(b.get_size(29, 8, 0, &s, &i, &w), dsp_err_fft_order);
        EXPECT_EQ(b.get_size(30, 3, 0, &s, &i, &w), dsp_err_fft_flag);  // 29 and 30 pass the first range test
        EXPECT_EQ(b.get_size(30, 8, 0, nullptr, &i, &w), dsp_err_null_ptr);
        EXPECT_EQ(b.get_size(-1, 8, 0, nullptr, &i, &w), dsp_err_fft_order);
        EXPECT_EQ(b.get_size(31, 8, 0, &s, nullptr, &w), dsp_err_fft_order);
        EXPECT_EQ(b.get_size(5, 8, 0, &s, &i, nullptr), dsp_err_null_ptr);
        EXPECT_EQ(s, 11u);
        EXPECT_EQ(i, 22u);
        EXPECT_EQ(w, 33u);
    }
}

// Set-up writes inside the sizes it reported, and the record's work size matches them.
TEST(FftSetup, RecordsFitTheirSizes) {
    for (const Build& b : builds())
        for (int order = 0; order <= 21; ++order) {
            SCOPED_TRACE(testing::Message() << b.name << " order " << order);
            const int skew = 5;
            Record rec(b, order, 8, skew);
            ASSERT_EQ(rec.status, dsp_ok);
            uintptr_t base = reinterpret_cast<uintptr_t>(rec.spec_buf.data() + skew);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(rec.spec) % 32, 0u);
            EXPECT_LT(reinterpret_cast<uintptr_t>(rec.spec) - base, 32u);
            // The guard bytes past each reported size are untouched.
            EXPECT_EQ(rec.spec_buf.back(), 0xCD);
            EXPECT_EQ(rec.init_buf.back(), 0xCD);
            uint32_t ws = 1;
            ASSERT_EQ(b.get_work_size(rec.spec, &ws), dsp_ok);
            EXPECT_EQ(ws, rec.work_size);
            const dsp_fft_spec* sp = rec.spec;
            EXPECT_EQ(sp->order, order);
            EXPECT_EQ(sp->owned, 0u);
            if (sp->bitrev) EXPECT_EQ(reinterpret_cast<const uint8_t*>(sp->bitrev), reinterpret_cast<const uint8_t*>(sp) + 136);
            for (const float* col : sp->column)
                if (col) EXPECT_LT(reinterpret_cast<const uint8_t*>(col), rec.spec_end());
            EXPECT_EQ(sp->column[2], nullptr);
        }
}

TEST(FftSetup, HeaderFieldsByFlag) {
    const Build& a = builds()[0];
    {
        Record r(a, 10, 8);
        EXPECT_EQ(r.spec->tag, 4u);
        EXPECT_EQ(std::signbit(r.spec->scale), false);
        EXPECT_EQ(r.spec->scale, 0.0f);
        EXPECT_EQ(r.spec->fwd_scale + r.spec->inv_scale, 0u);
    }
    {
        Record r(a, 10, 1);
        EXPECT_EQ(r.spec->scale, std::ldexp(1.0f, -10));
        EXPECT_EQ(r.spec->fwd_scale, 1u);
        EXPECT_EQ(r.spec->inv_scale, 0u);
    }
    {
        Record r(a, 10, 2);
        EXPECT_EQ(r.spec->fwd_scale, 0u);
        EXPECT_EQ(r.spec->inv_scale, 1u);
    }
    for (int order : {0, 2, 7}) {
        Record r(a, order, 4);
        EXPECT_NEAR(r.spec->scale, std::pow(2.0, -order / 2.0), std::ldexp(1.0, -20));
        EXPECT_EQ(r.spec->fwd_scale + r.spec->inv_scale, 2u);
    }
}

TEST(FftSetup, FailuresLeaveNoValidRecord) {
    for (const Build& b : builds()) {
        std::vector<uint8_t> buf(1 << 20, 0xFF), init(1 << 16);
        dsp_fft_spec* spec = reinterpret_cast<dsp_fft_spec*>(0x1234);
        EXPECT_EQ(b.init(nullptr, 4, 8, 0, buf.data(), nullptr), dsp_err_null_ptr);
        EXPECT_EQ(b.init(&spec, 29, 8, 0, buf.data(), nullptr), dsp_err_fft_order);
        EXPECT_EQ(b.init(&spec, -1, 8, 0, nullptr, nullptr), dsp_err_fft_order);
        EXPECT_EQ(b.init(&spec, 4, 8, 0, nullptr, nullptr), dsp_err_null_ptr);
        EXPECT_EQ(spec, reinterpret_cast<dsp_fft_spec*>(0x1234));
        dsp_fft_spec* rec = reinterpret_cast<dsp_fft_spec*>((reinterpret_cast<uintptr_t>(buf.data()) + 31) & ~uintptr_t(31));
        // A rejected flag, and an order that needs an init buffer without one: no tag 4 remains.
        ASSERT_EQ(b.init(&spec, 6, 8, 0, buf.data(), nullptr), dsp_ok);
        EXPECT_EQ(b.init(&spec, 6, 3, 0, buf.data(), nullptr), dsp_err_fft_flag);
        EXPECT_EQ(rec->tag, 0u);
        ASSERT_EQ(b.init(&spec, 6, 8, 0, buf.data(), nullptr), dsp_ok);
        EXPECT_EQ(b.init(&spec, 11, 8, 0, buf.data(), nullptr), dsp_err_null_ptr);
        EXPECT_EQ(rec->tag, 0u);
        uint32_t ws;
        EXPECT_EQ(b.get_work_size(rec, &ws), dsp_err_context);
        std::vector<float> x(4096), y(4096);
        EXPECT_EQ(b.forward(x.data(), y.data(), rec, nullptr), dsp_err_context);
        // Orders up to 10 need no init buffer; 11 succeeds with one.
        EXPECT_EQ(b.init(&spec, 10, 8, 0, buf.data(), nullptr), dsp_ok);
        EXPECT_EQ(b.init(&spec, 11, 8, 0, buf.data(), init.data()), dsp_ok);
        EXPECT_EQ(spec, rec);
    }
}

TEST(FftSetup, Release) {
    for (const Build& b : builds()) {
        Record r(b, 3, 8);
        uint32_t ws = 9;
        ASSERT_EQ(b.get_work_size(r.spec, &ws), dsp_ok);
        EXPECT_EQ(ws, 0u);
        EXPECT_EQ(b.get_work_size(r.spec, nullptr), dsp_err_null_ptr);
        EXPECT_EQ(b.get_work_size(nullptr, &ws), dsp_err_null_ptr);
        EXPECT_EQ(b.free(nullptr), dsp_err_null_ptr);
        EXPECT_EQ(b.free(r.spec), dsp_ok);
        EXPECT_EQ(r.spec->tag, 0u);
        EXPECT_EQ(b.free(r.spec), dsp_err_context);
        EXPECT_EQ(b.get_work_size(r.spec, &ws), dsp_err_context);
    }
}

// The engine's order-10 sine table holds the float nearest each sine.
TEST(FftTables, SineTableIsNearest) {
    for (int k = 0; k <= 256; ++k) {
        long double exact = std::sin(2.0L * 3.14159265358979323846264338327950288L * k / 1024.0L);
        float v = dsp_fft_sine_table[k];
        long double err = std::fabs((long double)v - exact);
        EXPECT_LE(err, std::fabs((long double)std::nextafter(v, 2.0f) - exact)) << k;
        EXPECT_LE(err, std::fabs((long double)std::nextafter(v, -2.0f) - exact)) << k;
    }
    EXPECT_EQ(dsp_fft_sine_table[256], 1.0f);
}

// The twiddle components as copies of a quarter-wave sine table S of order q: sin(2 pi a / 2^q)
// read by quadrant symmetry, a negative formed as 0 - S[i] (so a zero is +0.0); the stored pair
// is (cos, -sin), cos being the sine a quarter turn on and -sin the sine of -a.
float rule_sin(const float* S, int q, int64_t a) {
    const int64_t quarter = (int64_t(1) << q) / 4;
    a &= 4 * quarter - 1;
    if (a <= quarter) return S[a];
    if (a <= 2 * quarter) return S[2 * quarter - a];
    if (a <= 3 * quarter) return 0.0f - S[a - 2 * quarter];
    return 0.0f - S[4 * quarter - a];
}
// The stored pair of the angle 2 pi num / den (den a power of two not above 2^q).
float w_re(const float* S, int q, int64_t num, int64_t den) {
    return rule_sin(S, q, num * ((int64_t(1) << q) / den) + (int64_t(1) << q) / 4);
}
float w_im(const float* S, int q, int64_t num, int64_t den) { return rule_sin(S, q, -num * ((int64_t(1) << q) / den)); }
uint32_t bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}
float w_re(int p, int k, int n) { return w_re(dsp_fft_sine_table, 10, int64_t(p) * k, n); }
float w_im(int p, int k, int n) { return w_im(dsp_fft_sine_table, 10, int64_t(p) * k, n); }
#define EXPECT_SAME_FLOAT(a, b) EXPECT_EQ(bits(a), bits(b))

TEST(FftTables, BuildATwiddlesOfOrder6) {
    Record r(builds()[0], 6, 8);
    const float* t = r.spec->twiddles;
    // W16^(k*p), k = 0..3, p = 1..3, then W64^(k*p), k = 0..15 in four lane groups.
    int i = 0;
    for (int p = 1; p <= 3; ++p) {
        for (int k = 0; k < 4; ++k) EXPECT_SAME_FLOAT(t[i + k], w_re(p, k, 16));
        for (int k = 0; k < 4; ++k) EXPECT_SAME_FLOAT(t[i + 4 + k], w_im(p, k, 16));
        i += 8;
    }
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[4], 0.0f);
    EXPECT_FALSE(std::signbit(t[4]));
    for (int g = 0; g < 4; ++g)
        for (int p = 1; p <= 3; ++p) {
            for (int k = 0; k < 4; ++k) EXPECT_SAME_FLOAT(t[i + k], w_re(p, 4 * g + k, 64));
            for (int k = 0; k < 4; ++k) EXPECT_SAME_FLOAT(t[i + 4 + k], w_im(p, 4 * g + k, 64));
            i += 8;
        }
    EXPECT_EQ(i, 120);
    EXPECT_EQ(t[24], 1.0f);
    EXPECT_FALSE(std::signbit(t[28]));
}

// Builds B and C share one layout; A differs from it exactly for the orders whose plans differ.
TEST(FftTables, TwiddleLayoutsByBuild) {
    for (int order = 6; order <= 15; ++order) {
        Record a(builds()[0], order, 8), b(builds()[1], order, 8), c(builds()[2], order, 8);
        size_t floats = 2 * ((size_t(1) << order) - 4);
        EXPECT_TRUE(same_bits(b.spec->twiddles, c.spec->twiddles, floats)) << order;
        bool differs = !same_bits(a.spec->twiddles, b.spec->twiddles, floats);
        bool expected = order == 7 || order == 8 || order == 9 || order == 10 || order == 12 || order == 13 || order == 15;
        EXPECT_EQ(differs, expected) << order;
    }
}

// The pass plans, read back from the twiddle tables: each sub-table's first lane group holds
// -sin(2 pi k / (R s)) for t = 1, which tells the radix R of the pass at span s.
std::vector<int> plan_of(const float* t, int order, char build) {
    std::vector<int> radices;
    for (long span = 4; span < (1L << order);) {
        const int lanes = build == 'D' && span > 4 ? 8 : 4;
        const double s4 = -std::sin(2 * kPi / (4.0 * span)), s8 = -std::sin(2 * kPi / (8.0 * span));
        const int radix = std::fabs(t[lanes + 1] - s8) < std::fabs(t[lanes + 1] - s4) ? 8 : 4;
        EXPECT_NEAR(t[lanes + 1], radix == 8 ? s8 : s4, 1e-7) << build << " " << order << " " << span;
        radices.push_back(radix);
        t += 2 * (radix - 1) * span;
        span *= radix;
    }
    return radices;
}

TEST(FftTables, PassPlansOfEveryBuild) {
    for (const Build& b : builds())
        for (int order = b.name == 'D' ? 7 : 6; order <= b.radix_max; ++order) {
            Record r(b, order, 8);
            EXPECT_EQ(plan_of(r.spec->twiddles, order, b.name), pass_plan(b.name, order)) << b.name << " order " << order;
        }
}

TEST(FftTables, BuildDOrder7) {
    Record d(builds()[3], 7, 8);
    const float* t = d.spec->twiddles;
    // Radix 4 at span 4 (4 lanes), then radix 8 at span 16 in two groups of 8 lanes.
    for (int p = 1; p <= 3; ++p)
        for (int k = 0; k < 4; ++k) EXPECT_SAME_FLOAT(t[8 * (p - 1) + k], w_re(p, k, 16));
    for (int g = 0; g < 2; ++g)
        for (int p = 1; p <= 7; ++p)
            for (int k = 0; k < 8; ++k) {
                EXPECT_SAME_FLOAT(t[24 + 112 * g + 16 * (p - 1) + k], w_re(p, 8 * g + k, 128));
                EXPECT_SAME_FLOAT(t[24 + 112 * g + 16 * (p - 1) + 8 + k], w_im(p, 8 * g + k, 128));
            }
}

TEST(FftTables, BuildALargeOrder17) {
    Record r(builds()[0], 17, 8);
    const dsp_fft_spec* s = r.spec;
    EXPECT_EQ(s->work_size, 65536);
    // Twiddles of row order 13 right after the bit-reversal table, then the level-0 column table.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->twiddles),
              reinterpret_cast<const uint8_t*>(s) + ((136 + 4 * 32769 + 31) & ~31));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->column[0]), reinterpret_cast<const uint8_t*>(s->twiddles) + 8 * 8192);
    EXPECT_EQ(s->column[1], nullptr);
    const float* c = s->column[0];
    // Order 17 reads the record's own sine table of order 17 (in the init buffer).
    const float* S = reinterpret_cast<const float*>(dsp_vA::fft_align32(r.init_buf.data() + 3));
    for (int block = 0; block < 2; ++block) {
        const float* t = c + block * (1792 / 4);
        int i = 0;
        for (int g = 0; g < 8; ++g)
            for (int p = 1; p <= 3; ++p) {
                for (int l = 0; l < 4; ++l) {
                    int col = 32 * block + 4 * g + l;
                    ASSERT_EQ(bits(t[i + l]), bits(w_re(S, 17, int64_t(p) * col, 32768))) << block << " " << g;
                    ASSERT_EQ(bits(t[i + 4 + l]), bits(w_im(S, 17, int64_t(p) * col, 32768))) << block << " " << g;
                }
                i += 8;
            }
        ASSERT_EQ(i * 4, 768);
        for (int tt = 0; tt < 2; ++tt)
            for (int g = 0; g < 8; ++g)
                for (int p = 1; p <= 2; ++p) {
                    for (int l = 0; l < 4; ++l) {
                        const int64_t a = int64_t(p) * (32 * block + 4 * g + l + 8192 * tt);
                        ASSERT_EQ(bits(t[i + l]), bits(w_re(S, 17, a, 131072)));
                        ASSERT_EQ(bits(t[i + 4 + l]), bits(w_im(S, 17, a, 131072)));
                    }
                    i += 8;
                }
        ASSERT_EQ(i * 4, 1792);
    }
}

// Every twiddle component of every build's radix tables is a copy of an entry of the record's
// sine table (order 10, or the record's own from order 11), or 0 - that entry: never a value
// computed anew, and never -0.0.
TEST(FftTables, EveryTwiddleIsASineTableEntry) {
    for (const Build& b : builds()) {
        if (!b.runs()) continue;
        for (int order = b.small_max + 1; order <= b.radix_max; ++order) {
            Record r(b, order, 8);
            ASSERT_EQ(r.status, dsp_ok);
            const int q = order <= 10 ? 10 : order;
            const float* S = order <= 10 ? dsp_fft_sine_table : reinterpret_cast<const float*>(dsp_vA::fft_align32(r.init_buf.data() + 3));
            std::set<uint32_t> entries;
            for (int64_t k = 0; k <= (int64_t(1) << q) / 4; ++k) entries.insert(bits(S[k])), entries.insert(bits(0.0f - S[k]));
            const size_t floats = 2 * ((size_t(1) << order) - 4);
            size_t strays = 0, negative_zeros = 0;
            for (size_t i = 0; i < floats; ++i) {
                const uint32_t u = bits(r.spec->twiddles[i]);
                negative_zeros += u == 0x80000000u;
                strays += !entries.count(u);
            }
            EXPECT_EQ(strays, 0u) << b.name << " order " << order;
            EXPECT_EQ(negative_zeros, 0u) << b.name << " order " << order;
        }
    }
}

}  // namespace

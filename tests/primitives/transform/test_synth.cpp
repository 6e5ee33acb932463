// Polyphase synthesis filterbank against the standard's algorithm evaluated in double precision.
#include <cmath>
#include <cstring>
#include <vector>

#include "transform_test.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using synth_fn = dsp_status (*)(const float*, float*, uint8_t*, int32_t);
using init_fn = dsp_status (*)(dsp_synth_state**, uint8_t*);

// The standard's synthesis: V shift register of 1024, U from alternate 32-value halves, window,
// sum of 16. The window is the float the filter uses, so only the arithmetic differs.
class reference_synth {
public:
    reference_synth() : v_(1024, 0.0) {}
    void run(const float* s, double* out) {
        for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double acc = 0;
            for (int k = 0; k < 32; ++k) acc += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
            v_[i] = acc;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = v_[128 * i + j];
                u[64 * i + 32 + j] = v_[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double acc = 0;
            for (int i = 0; i < 16; ++i) acc += u[j + 32 * i] * dsp_vA::dsp_synth_window[j + 32 * i];
            out[j] = acc;
        }
    }

private:
    std::vector<double> v_;
};

struct synth_buffer {
    std::vector<uint8_t> raw = std::vector<uint8_t>(2107 + 16, 0);
    uint8_t* at(size_t off) { return raw.data() + off; }
};

TEST(SynthWindow, EqualsTheDataFile) {
    const tt::window_file w = tt::read_window_file();
    ASSERT_EQ(w.d.size(), 512u) << "cannot read tables/synthesis_window.csv";
    for (int i = 0; i < 512; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dsp_vA::dsp_synth_window[i], static_cast<float>(w.d[i]));
        EXPECT_NEAR(static_cast<double>(w.d[i]), w.k[i] / 65536.0, 0.5e-9);
    }
    EXPECT_EQ(dsp_vA::dsp_synth_window[1], -0.000015259f);
    EXPECT_EQ(dsp_vA::dsp_synth_window[256], 1.144989014f);
    EXPECT_EQ(dsp_vA::dsp_synth_window[257], 1.144287109f);
    for (const float* t : {dsp_vB::dsp_synth_window, dsp_vC::dsp_synth_window, dsp_vD::dsp_synth_window})
        EXPECT_EQ(std::memcmp(t, dsp_vA::dsp_synth_window, sizeof dsp_vA::dsp_synth_window), 0);
}

TEST(Synth, StateSizeAndInitLayout) {
    uint32_t size = 0;
    EXPECT_EQ(dsp_synth_get_state_size(&size), 0);
    EXPECT_EQ(size, 2107u);
    EXPECT_EQ(dsp_synth_get_state_size(nullptr), dsp_err_null_ptr);

    synth_buffer b;
    std::memset(b.raw.data(), 0x5A, b.raw.size());
    uint8_t* buf = b.at(1);  // odd address
    while ((reinterpret_cast<uintptr_t>(buf) & 15) != 1) ++buf;
    dsp_synth_state* s = nullptr;
    ASSERT_EQ(dsp_synth_init(&s, buf), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s), buf + 15);
    EXPECT_EQ(s->tag, 0x434D4167u);
    EXPECT_EQ(s->ring, 15u);
    EXPECT_EQ(s->reserved, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s->history), reinterpret_cast<uint8_t*>(s) + 32);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(s->history[i], 0.0f);
    EXPECT_EQ(dsp_synth_init(nullptr, buf), dsp_err_null_ptr);
    EXPECT_EQ(dsp_synth_init(&s, nullptr), dsp_err_null_ptr);
}

// A unit impulse in subband k gives D[j+32m] cos((16 + j + 32(m mod 2))(2k+1)pi/64) in call m
// and nothing from call 16 on (the fast DCT costs a few units of 1e-6 at most).
TEST(Synth, ImpulseResponseOfEverySubband) {
    const tt::window_file w = tt::read_window_file();
    ASSERT_EQ(w.d.size(), 512u);
    synth_buffer b;
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        dsp_synth_state* s;
        ASSERT_EQ(dsp_synth_init(&s, b.at(3)), 0);
        float in[32] = {}, out[32];
        in[k] = 1.0f;
        for (int m = 0; m < 18; ++m) {
            ASSERT_EQ(dsp_synth_filter(in, out, b.at(3), 1), 0);
            in[k] = 0.0f;
            for (int j = 0; j < 32; ++j) {
                const double want = m < 16 ? static_cast<double>(w.d[j + 32 * m]) *
                                                 std::cos((16 + j + 32 * (m % 2)) * (2 * k + 1) * kPi / 64)
                                           : 0.0;
                ASSERT_NEAR(out[j], want, 3e-6) << "call " << m << " output " << j;
            }
        }
    }
}

TEST(Synth, RandomSlotsAgreeWithTheStandardsAlgorithm) {
    tt::for_each_build<synth_fn>(TT_BUILDS(dsp_synth_filter), [](synth_fn filter) {
        for (int step : {1, 2}) {
            SCOPED_TRACE(step);
            synth_buffer b;
            dsp_synth_state* s;
            ASSERT_EQ(dsp_synth_init(&s, b.at(0)), 0);
            reference_synth ref;
            for (int call = 0; call < 60; ++call) {
                float in[32];
                for (float& v : in) v = tt::uniform(-1.0f, 1.0f);
                std::vector<float> out(64 + 1, 7.0f);
                ASSERT_EQ(filter(in, out.data() + 1, b.at(0), step), 0);  // unaligned output
                double want[32];
                ref.run(in, want);
                for (int j = 0; j < 32; ++j) {
                    ASSERT_NEAR(out[1 + j * step], want[j], 1e-5) << call << "/" << j;
                    if (step == 2) {
                        ASSERT_EQ(out[2 + 2 * j], 7.0f);  // the other channel's samples
                    }
                }
            }
        }
    });
}

TEST(Synth, RingIndexStepsDownAndRawOrAlignedAddressAgree) {
    synth_buffer a, b;
    dsp_synth_state *sa, *sb;
    ASSERT_EQ(dsp_synth_init(&sa, a.at(5)), 0);
    ASSERT_EQ(dsp_synth_init(&sb, b.at(5)), 0);
    for (int call = 0; call < 40; ++call) {
        float in[32], oa[32], ob[32];
        for (float& v : in) v = tt::uniform(-1.0f, 1.0f);
        ASSERT_EQ(dsp_synth_filter(in, oa, a.at(5), 1), 0);
        ASSERT_EQ(dsp_synth_filter(in, ob, reinterpret_cast<uint8_t*>(sb), 1), 0);
        ASSERT_EQ(std::memcmp(oa, ob, sizeof oa), 0);
    }
    EXPECT_EQ(sa->ring, 7u);
}

// A record copied to another buffer without a new init works on its own history there and
// leaves the buffer it came from alone.
TEST(Synth, ACopiedRecordUsesItsOwnHistory) {
    synth_buffer a, b;
    dsp_synth_state* s;
    ASSERT_EQ(dsp_synth_init(&s, a.at(0)), 0);
    float in[32], oa[32], ob[32];
    for (float& v : in) v = tt::uniform(-1.0f, 1.0f);
    ASSERT_EQ(dsp_synth_filter(in, oa, a.at(0), 1), 0);
    const size_t rec = reinterpret_cast<uint8_t*>(s) - a.at(0);
    std::memcpy(b.at(rec), a.at(rec), 32 + 2048);
    const std::vector<uint8_t> before = a.raw;
    ASSERT_EQ(dsp_synth_filter(in, ob, b.at(rec), 1), 0);
    EXPECT_EQ(a.raw, before);
    ASSERT_EQ(dsp_synth_filter(in, oa, a.at(0), 1), 0);
    EXPECT_EQ(std::memcmp(oa, ob, sizeof oa), 0);
}

TEST(Synth, ConstantInputBecomesStationary) {
    synth_buffer b;
    dsp_synth_state* s;
    ASSERT_EQ(dsp_synth_init(&s, b.at(0)), 0);
    float in[32] = {}, out[32], prev[32];
    in[5] = 0.5f;
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(dsp_synth_filter(in, out, b.at(0), 1), 0);
        // Once all 16 history blocks hold the same values, every call gives the same output.
        if (call >= 16) {
            ASSERT_EQ(std::memcmp(out, prev, sizeof out), 0) << call;
        }
        std::memcpy(prev, out, sizeof out);
    }
}

TEST(Synth, RefusalsLeaveTheRecordAlone) {
    synth_buffer b;
    dsp_synth_state* s;
    ASSERT_EQ(dsp_synth_init(&s, b.at(0)), 0);
    float in[32] = {1.0f}, out[32];
    ASSERT_EQ(dsp_synth_filter(in, out, b.at(0), 1), 0);
    const std::vector<uint8_t> before = b.raw;
    for (int step : {0, 3, -1}) EXPECT_EQ(dsp_synth_filter(in, out, b.at(0), step), dsp_err_mode);
    EXPECT_EQ(dsp_synth_filter(nullptr, out, b.at(0), 1), dsp_err_null_ptr);
    EXPECT_EQ(dsp_synth_filter(in, nullptr, b.at(0), 1), dsp_err_null_ptr);
    EXPECT_EQ(dsp_synth_filter(in, out, nullptr, 1), dsp_err_null_ptr);
    EXPECT_EQ(dsp_synth_filter(in, out, nullptr, 7), dsp_err_null_ptr);
    EXPECT_EQ(b.raw, before);
    s->tag = 0;
    const std::vector<uint8_t> untagged = b.raw;
    EXPECT_EQ(dsp_synth_filter(in, out, b.at(0), 1), dsp_err_context);
    EXPECT_EQ(dsp_synth_filter(in, out, b.at(0), 5), dsp_err_mode);  // the step is checked first
    EXPECT_EQ(b.raw, untagged);
}

}  // namespace

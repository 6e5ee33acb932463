// Polyphase synthesis filterbank against the standard's algorithm evaluated in double precision.
#include <algorithm>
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

// The filter's arithmetic one value at a time: Lee's factorisation with the same butterflies and
// the same order of additions (the last odd output of the 8-, 16- and 32-point recombinations
// adds a zero), and each output's 16 products summed from the newest call on, the window's signs
// taken with it. Every step is one single-precision operation, so the filter, however it lays
// the values into registers and its history, must agree bit for bit.
class exact_synth {
public:
    exact_synth() {
        for (auto& block : x_) std::fill(block, block + 32, 0.0f);
    }
    void run(const float* s, float* out) {
        newest_ = (newest_ + 15) % 16;
        lee(s, 32, x_[newest_]);
        const float* d = dsp_vA::dsp_synth_window;
        for (int j = 0; j < 32; ++j) {
            float acc = 0.0f;
            for (int m = 0; m < 16; ++m) {
                const float* x = x_[(newest_ + m) % 16];
                const bool odd = m % 2;
                const float dw = d[j + 32 * m];
                float w, v;
                if (j == 0) {
                    w = odd ? -dw : dw, v = x[16];
                } else if (j < 16) {
                    w = odd ? -dw : dw, v = odd ? x[16 - j] : x[16 + j];
                } else if (j == 16) {
                    w = odd ? -dw : 0.0f, v = odd ? x[0] : x[16];
                } else {
                    w = -dw, v = odd ? x[j - 16] : x[48 - j];
                }
                acc = m == 0 ? w * v : acc + w * v;
            }
            out[j] = acc;
        }
    }

private:
    static float factor(int n, int k) {
        return static_cast<float>(1.0 / (2.0 * std::cos((2 * k + 1) * kPi / (2 * n))));
    }
    static void lee(const float* x, int n, float* out) {
        if (n == 4) {
            const float a0 = x[0] + x[3], a1 = x[1] + x[2];
            const float b0 = (x[0] - x[3]) * factor(4, 0), b1 = (x[1] - x[2]) * factor(4, 1);
            const float b = (b0 - b1) * factor(2, 0);
            out[0] = a0 + a1;
            out[1] = (b0 + b1) + b;
            out[2] = (a0 - a1) * factor(2, 0);
            out[3] = b;
            return;
        }
        float a[16] = {}, b[16] = {}, ta[16] = {}, tb[16] = {};
        for (int k = 0; k < n / 2; ++k) {
            a[k] = x[k] + x[n - 1 - k];
            b[k] = (x[k] - x[n - 1 - k]) * factor(n, k);
        }
        lee(a, n / 2, ta);
        lee(b, n / 2, tb);
        for (int k = 0; k < n / 2; ++k) {
            out[2 * k] = ta[k];
            out[2 * k + 1] = tb[k] + (k + 1 < n / 2 ? tb[k + 1] : 0.0f);
        }
    }

    float x_[16][32];
    int newest_ = 0;
};

// Subband samples of several kinds: full scale, decoder-sized, sparse, signed zeros, one impulse.
void fill_slot(float* in, int kind) {
    for (int k = 0; k < 32; ++k) {
        float v = tt::uniform(-1.0f, 1.0f);
        switch (kind % 5) {
            case 1: v *= 30000.0f; break;
            case 2: v = tt::rng()() % 4 ? 0.0f : v; break;
            case 3: v = tt::rng()() % 2 ? -0.0f : 0.0f; break;
            case 4: v = k == static_cast<int>(tt::rng()() % 32) ? 1.0f : 0.0f; break;
        }
        in[k] = v;
    }
}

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

// Near the standard's algorithm, and bit for bit the arithmetic done one value at a time; 70
// calls at each step cross every ring position, so every place where the history wraps.
TEST(Synth, RandomSlotsAgreeWithTheStandardsAlgorithm) {
    tt::for_each_build<synth_fn>(TT_BUILDS(dsp_synth_filter), [](synth_fn filter) {
        for (int step : {1, 2}) {
            SCOPED_TRACE(step);
            synth_buffer b;
            dsp_synth_state* s;
            ASSERT_EQ(dsp_synth_init(&s, b.at(7)), 0);
            reference_synth ref;
            exact_synth exact;
            float scale[16] = {};  // largest input of each of the last 16 calls
            for (int call = 0; call < 70; ++call) {
                float in[32], bits[32];
                fill_slot(in, call / 3);
                scale[call % 16] = 1.0f;
                for (float v : in) scale[call % 16] = std::max(scale[call % 16], std::fabs(v));
                std::vector<float> out(64 + 1, 7.0f);
                ASSERT_EQ(filter(in, out.data() + 1, b.at(7), step), 0);  // unaligned output
                double want[32];
                ref.run(in, want);
                exact.run(in, bits);
                const double tolerance = 1e-5 * *std::max_element(scale, scale + 16);
                for (int j = 0; j < 32; ++j) {
                    const float got = out[1 + j * step];
                    ASSERT_NEAR(got, want[j], tolerance) << call << "/" << j;
                    ASSERT_EQ(std::memcmp(&got, &bits[j], 4), 0) << call << "/" << j << ": " << got << " for " << bits[j];
                    if (step == 2) {
                        ASSERT_EQ(out[2 + 2 * j], 7.0f);  // the other channel's samples
                    }
                }
            }
        }
    });
}

// A record copied (to another alignment) at any ring position goes on as the original does.
TEST(Synth, ACopiedRecordGoesOnAtEveryRingPosition) {
    for (int calls = 1; calls <= 16; ++calls) {
        SCOPED_TRACE(calls);
        synth_buffer a, b;
        dsp_synth_state *sa, *sb;
        ASSERT_EQ(dsp_synth_init(&sa, a.at(0)), 0);
        exact_synth ref;
        float in[32], oa[32], ob[32], want[32];
        for (int call = 0; call < calls; ++call) {
            fill_slot(in, 1);
            ASSERT_EQ(dsp_synth_filter(in, oa, a.at(0), 1), 0);
            ref.run(in, want);
        }
        ASSERT_EQ(dsp_synth_init(&sb, b.at(9)), 0);
        std::memcpy(sb, sa, 32 + 2048);
        EXPECT_EQ(sb->ring, static_cast<uint32_t>((15 - calls) & 15));
        for (int call = 0; call < 20; ++call) {
            fill_slot(in, 1);
            ASSERT_EQ(dsp_synth_filter(in, oa, a.at(0), 1), 0);
            ASSERT_EQ(dsp_synth_filter(in, ob, b.at(9), 1), 0);
            ref.run(in, want);
            ASSERT_EQ(std::memcmp(ob, want, sizeof ob), 0) << call;
            ASSERT_EQ(std::memcmp(oa, want, sizeof oa), 0) << call;
        }
    }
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

// Shared test tools for the convert primitives: the four builds, MXCSR rounding, guarded buffers.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/convert/kernels.h"
#include "primitives/core/builds.h"
#include "support/skips.h"
#include "primitives/dsp.h"

namespace convert_test {

// The four builds of one routine, A to D.
#define CONVERT_BUILDS(name) {&dsp_vA::name, &dsp_vB::name, &dsp_vC::name, &dsp_vD::name}

inline const char* build_name(int b) { return b == 0 ? "A" : b == 1 ? "B" : b == 2 ? "C" : "D"; }

// Whether this processor can run build b (asks the processor, not the library); a build left
// out is reported.
inline bool build_runs(int b) { return testsupport::BuildRuns(b); }

// MXCSR rounding-control values.
constexpr uint32_t kNearest = 0x0000, kDown = 0x2000, kUp = 0x4000, kZero = 0x6000;
constexpr uint32_t kRoundingModes[] = {kNearest, kDown, kUp, kZero};
constexpr uint32_t kFlags = 0x3F;
constexpr uint32_t kInexact = 0x20;

// Sets the thread's rounding mode with the exception flags cleared; puts the old MXCSR back.
class MxcsrScope {
public:
    explicit MxcsrScope(uint32_t mode) : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & ~(0x6000u | kFlags)) | mode); }
    ~MxcsrScope() { _mm_setcsr(saved_); }

private:
    uint32_t saved_;
};

// A byte area with a known fill around the payload, so that stray writes show.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    // offset: payload address modulo 64.
    Guarded(size_t bytes, size_t offset) : store_(bytes + 3 * kGuard + 64, kFill), size_(bytes) {
        uintptr_t a = reinterpret_cast<uintptr_t>(store_.data()) + kGuard;
        a = (a + 63) & ~uintptr_t(63);
        begin_ = reinterpret_cast<uint8_t*>(a) + offset;
    }
    uint8_t* data() { return begin_; }
    template <typename T>
    T* as() { return reinterpret_cast<T*>(begin_); }
    size_t size() const { return size_; }
    bool intact() const {
        for (size_t i = 0; i < store_.size(); ++i) {
            const uint8_t* p = store_.data() + i;
            if ((p < begin_ || p >= begin_ + size_) && *p != kFill) return false;
        }
        return true;
    }

private:
    std::vector<uint8_t> store_;
    size_t size_;
    uint8_t* begin_;
};

inline float bits_to_float(uint32_t b) { float f; std::memcpy(&f, &b, 4); return f; }
inline uint32_t float_to_bits(float f) { uint32_t b; std::memcpy(&b, &f, 4); return b; }
inline float load_float(const void* p) { float f; std::memcpy(&f, p, 4); return f; }
inline void store_float(void* p, float f) { std::memcpy(p, &f, 4); }

// x rounded to an integer, ties to even, in exact double arithmetic (|x| < 2^52).
inline double round_half_even(double x) {
    double f = std::floor(x), r = x - f;
    if (r > 0.5) return f + 1;
    if (r < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Samples that exercise rounding and saturation: halves, near-bounds, specials, plain values.
inline float sample_value(std::mt19937& rng, float scale) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    switch (kind(rng)) {
    case 0: return std::floor(u(rng) * scale) + 0.5f;
    case 1: return u(rng) * scale * 1.3f;
    case 2: {
        const float specials[] = {NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 1e10f, -1e10f, scale, -scale, 0.5f, -0.5f};
        return specials[rng() % (sizeof specials / sizeof specials[0])];
    }
    default: return u(rng) * scale;
    }
}

}  // namespace convert_test

// Shared tools of the vector primitive tests: the four builds, buffers at chosen byte offsets with
// guard bytes, random data with IEEE specials, and the rounding-mode switch.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "primitives/core/builds.h"
#include "support/skips.h"
#include "primitives/dsp.h"
#include "primitives/vector/kernels.h"

namespace vt {

// Builds A..D (index 0..3) and whether this processor can run them.
inline bool build_runs(int b) { return testsupport::BuildRuns(b); }
inline const char* build_name(int b) { return b == 0 ? "A" : b == 1 ? "B" : b == 2 ? "C" : "D"; }

// The dispatched entry point (index -1 in loops that include it) and the four builds of one routine.
#define VT_BUILDS(name) {&::name, &dsp_vA::name, &dsp_vB::name, &dsp_vC::name, &dsp_vD::name}
// Runs `body(fn, label)` for the entry point and every build this processor can run.
template <typename F, typename Body>
void for_each_build(const F (&fns)[5], Body body) {
    for (int i = 0; i < 5; ++i) {
        if (i > 0 && !build_runs(i - 1)) continue;
        std::string label = i == 0 ? "entry" : std::string("build ") + build_name(i - 1);
        SCOPED_TRACE(label);
        body(fns[i], i - 1);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSlack = 0;  // the allocation ends with the data, so any overrun is reported
#else
constexpr size_t kSlack = 48;  // guard bytes after the data
#endif
constexpr unsigned char kGuard = 0xA7;

// `count` elements of T starting `offset` bytes past a 64-byte boundary, guard bytes around them.
template <typename T>
class Buf {
public:
    Buf(size_t count, size_t offset) : count_(count), offset_(offset), size_(offset + count * sizeof(T) + kSlack) {
        raw_ = static_cast<unsigned char*>(::operator new(size_, std::align_val_t(64)));
        std::memset(raw_, kGuard, size_);
    }
    ~Buf() { ::operator delete(raw_, std::align_val_t(64)); }
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;

    T* data() { return reinterpret_cast<T*>(raw_ + offset_); }
    size_t size() const { return count_; }
    T get(size_t i) const {
        T v;
        std::memcpy(&v, raw_ + offset_ + i * sizeof(T), sizeof v);
        return v;
    }
    void set(size_t i, T v) { std::memcpy(raw_ + offset_ + i * sizeof(T), &v, sizeof v); }
    void load(const std::vector<T>& v) {
        for (size_t i = 0; i < count_; ++i) set(i, v[i]);
    }
    std::vector<T> values() const {
        std::vector<T> v(count_);
        for (size_t i = 0; i < count_; ++i) v[i] = get(i);
        return v;
    }
    // No byte outside the elements was written.
    bool guards_intact() const {
        for (size_t i = 0; i < offset_; ++i)
            if (raw_[i] != kGuard) return false;
        for (size_t i = offset_ + count_ * sizeof(T); i < size_; ++i)
            if (raw_[i] != kGuard) return false;
        return true;
    }

private:
    size_t count_, offset_, size_;
    unsigned char* raw_;
};

inline uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float from_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Same bits, or both NaN (which NaN survives an operation on two NaNs is not part of the contract).
inline bool same_float(float x, float y) { return bits(x) == bits(y) || (std::isnan(x) && std::isnan(y)); }

// Random floats over many binades, with zeros of both signs, infinities, NaNs and subnormals mixed in.
inline std::vector<float> random_floats(std::mt19937& rng, size_t n, bool specials = true) {
    std::vector<float> v(n);
    std::uniform_int_distribution<int> kind(0, 19), expo(-30, 30);
    std::uniform_real_distribution<float> mant(-2.0f, 2.0f);
    for (auto& x : v) {
        int k = specials ? kind(rng) : 19;
        switch (k) {
            case 0: x = 0.0f; break;
            case 1: x = -0.0f; break;
            case 2: x = INFINITY; break;
            case 3: x = -INFINITY; break;
            case 4: x = from_bits(0x7FC00000u | (rng() & 0x3FFFFF)); break;  // quiet NaN with a payload
            case 5: x = from_bits((rng() & 0x807FFFFFu) | 1u); break;         // subnormal
            default: x = std::ldexp(mant(rng), expo(rng));
        }
    }
    return v;
}

inline std::vector<int16_t> random_i16(std::mt19937& rng, size_t n) {
    std::vector<int16_t> v(n);
    std::uniform_int_distribution<int> kind(0, 9), any(-32768, 32767), small(-300, 300);
    for (auto& x : v) {
        int k = kind(rng);
        x = int16_t(k == 0 ? -32768 : k == 1 ? 32767 : k == 2 ? 0 : k < 6 ? small(rng) : any(rng));
    }
    return v;
}

// The four rounding modes of MXCSR; a guard restores the caller's register.
constexpr unsigned kModes[] = {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO};
inline const char* mode_name(unsigned m) {
    return m == _MM_ROUND_NEAREST ? "nearest" : m == _MM_ROUND_DOWN ? "down" : m == _MM_ROUND_UP ? "up" : "zero";
}
class RoundingMode {
public:
    explicit RoundingMode(unsigned mode) : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & ~0x6000u) | mode); }
    ~RoundingMode() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

// Lengths around every vector-width and peel boundary the kernels have, and a few longer ones.
inline std::vector<size_t> lengths() {
    std::vector<size_t> v;
    for (size_t n = 1; n <= 48; ++n) v.push_back(n);
    for (size_t n : {63, 64, 65, 95, 96, 97, 127, 128, 129, 200, 257}) v.push_back(n);
    return v;
}

// The exact value v * 2^-sf rounded to nearest with ties to the even neighbour, saturated to 16
// bits: exact integer arithmetic, independent of the kernels' shift-and-add formula.
inline int16_t ref_scaled(int64_t v, int64_t sf) {
    int64_t r;
    if (v == 0) {
        r = 0;
    } else if (sf <= 0) {
        r = -sf >= 40 ? (v > 0 ? (int64_t(1) << 40) : -(int64_t(1) << 40)) : v * (int64_t(1) << -sf);
    } else if (sf >= 62) {
        r = 0;  // |v| < 2^61, so below one half
    } else {
        const int64_t d = int64_t(1) << sf;
        int64_t q = v / d, rem = v % d;
        if (rem < 0) {
            q -= 1;
            rem += d;
        }
        if (2 * rem > d || (2 * rem == d && (q & 1))) q += 1;
        r = q;
    }
    return int16_t(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

// Scale factors of every kernel case and its edges, and the extremes.
inline std::vector<int32_t> scale_factors() {
    std::vector<int32_t> v = {INT32_MIN, -1000, -40};
    for (int32_t sf = -17; sf <= 33; ++sf) v.push_back(sf);
    for (int32_t sf : {40, 1000, INT32_MAX}) v.push_back(sf);
    return v;
}

}  // namespace vt

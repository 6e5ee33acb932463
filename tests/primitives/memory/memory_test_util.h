// Shared pieces of the memory-primitive tests: which builds this processor runs, and buffers
// with guard bytes around the range under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/core/builds.h"
#include "support/skips.h"

namespace memtest {

constexpr int kBuilds = 4;
constexpr const char* kBuildName[kBuilds] = {"A", "B", "C", "D"};

// Asks the processor itself (not the library's seam, which tests may replace).
// A build left out is reported.
inline bool build_runs(int b) { return testsupport::BuildRuns(b); }

// The four builds of one routine.
#define MEMTEST_BUILDS(name) {{dsp_vA::name, dsp_vB::name, dsp_vC::name, dsp_vD::name}}
template <typename F>
struct Builds {
    F fn[kBuilds];
};

// A 64-byte-aligned area with 128 guard bytes before `base`.
class Arena {
public:
    explicit Arena(size_t bytes) : raw_(bytes + 512) {
        uintptr_t p = reinterpret_cast<uintptr_t>(raw_.data());
        base_ = raw_.data() + ((64 - p % 64) % 64) + 128;
    }
    uint8_t* base() { return base_; }
    size_t room() const { return raw_.size() - static_cast<size_t>(base_ - raw_.data()) - 128; }

private:
    std::vector<uint8_t> raw_;
    uint8_t* base_;
};

// Fast enough for megabyte blocks: splitmix64 seeded from the test's generator.
inline void fill_random(uint8_t* p, size_t n, std::mt19937& rng) {
    uint64_t x = (uint64_t(rng()) << 32) | rng();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(p + i, &z, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// Lengths around every vector width and every block, streaming and step-size threshold of the
// four builds, up to `limit`.
inline std::vector<size_t> boundary_lengths(size_t limit) {
    std::vector<size_t> out;
    for (size_t n = 0; n <= 300 && n <= limit; ++n) out.push_back(n);
    const size_t edges[] = {511, 512, 1024, 4096, 16 * 1024, 32 * 1024, 128 * 1024, 512 * 1024, 1024 * 1024,
                            2 * 1024 * 1024};
    for (size_t e : edges) {
        std::vector<size_t> around = {e - 1, e + 67};
        if (e < 128 * 1024) around = {e - 1, e, e + 1, e + 67};
        for (size_t n : around)
            if (n > 300 && n <= limit) out.push_back(n);
    }
    return out;
}

}  // namespace memtest

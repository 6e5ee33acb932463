// Shared tools of the transform primitive tests: the four builds and whether this processor can
// run them, and a deterministic random source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "primitives/core/builds.h"
#include "support/skips.h"
#include "primitives/dsp.h"
#include "primitives/transform/records.h"
#include "primitives/transform/tables.h"

namespace tt {

// Whether this processor runs build b (0..3 = A..D); a build left out is reported.
inline bool build_runs(int b) { return testsupport::BuildRuns(b); }

// The entry point (index 0) and builds A..D (1..4) of one routine.
#define TT_BUILDS(name) {&::name, &dsp_vA::name, &dsp_vB::name, &dsp_vC::name, &dsp_vD::name}

// Runs body(fn) for the entry point and each build this processor runs.
template <typename F, typename Body>
void for_each_build(const F (&fns)[5], Body body) {
    static const char* names[5] = {"entry", "build A", "build B", "build C", "build D"};
    for (int i = 0; i < 5; ++i) {
        if (i > 0 && !build_runs(i - 1)) continue;
        SCOPED_TRACE(names[i]);
        body(fns[i]);
    }
}

inline std::mt19937& rng() {
    static std::mt19937 g(12345);
    return g;
}

inline float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng()); }

}  // namespace tt

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tt {

// The standard's synthesis window as the data file gives it: D[i] as its nine-decimal figure
// and as k / 65536. Empty when the file cannot be read.
struct window_file {
    std::vector<long double> d;
    std::vector<long> k;
};

inline window_file read_window_file() {
    window_file w;
    std::FILE* f = std::fopen(NAXO_SOURCE_DIR "/tables/synthesis_window.csv", "r");
    if (!f) return w;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == 'i') continue;
        char* p = line;
        const long i = std::strtol(p, &p, 10);
        const long k = std::strtol(p + 1, &p, 10);
        const long double d = std::strtold(p + 1, nullptr);
        if (i != static_cast<long>(w.d.size())) break;
        w.d.push_back(d);
        w.k.push_back(k);
    }
    std::fclose(f);
    return w;
}

}  // namespace tt

// Streams for the Layer III tests: test signals, and random frames for the test-side writer.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/layer3_writer.h"

constexpr double kPi = 3.14159265358979323846;

// Tones, noise and short bursts (so that the encoder switches to short blocks), 16-bit interleaved.
inline std::vector<int16_t> BurstSignal(int rate, int channels, double seconds, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm;
    pcm.reserve(n * channels);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double phase = std::fmod(t, 0.25);
        const double burst = phase < 0.02 ? 0.6 * std::exp(-phase * 150.0) : 0.0;
        const double common = burst * noise(rng);
        for (int c = 0; c < channels; ++c) {
            const double v = 0.3 * std::sin(2 * kPi * (330.0 + 110.0 * c) * t) +
                             0.12 * std::sin(2 * kPi * (0.19 * rate) * t + c) + 0.03 * noise(rng) + common;
            pcm.push_back(static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, v)) * 32000.0)));
        }
    }
    return pcm;
}

// Fills a granule-channel with random values: `bigValues` pairs coded with its three tables, then
// count1 quadruples up to count1End, values of each region at most `cap` (and what the table codes).
inline void FillRandomValues(testsupport::Layer3GranuleSpec& g, const testsupport::Layer3FrameSpec& f,
                             std::mt19937& rng, int cap, int nonzeroEnd = 576) {
    const std::vector<int> lb = testsupport::Layer3LongBands(f), sb = testsupport::Layer3ShortBands(f);
    int r1, r2;
    if (g.windowSwitching) {
        r1 = g.blockType == 2 ? 3 * sb[3] : lb[8];
        r2 = 576;
    } else {
        r1 = lb[std::min(g.region0Count + 1, 22)];
        r2 = lb[std::min(g.region0Count + g.region1Count + 2, 22)];
    }
    const int big = 2 * g.bigValues;
    g.values.fill(0);
    for (int i = 0; i < big; ++i) {
        const int region = i < r1 ? 0 : i < r2 ? 1 : 2;
        const int m = std::min(cap, testsupport::Layer3TableMaxValue(g.tableSelect[region]));
        if (m == 0 || i >= nonzeroEnd)
            continue;
        // Mostly small values, now and then the region's largest ones.
        std::uniform_int_distribution<int> small(-std::min(m, 6), std::min(m, 6)), any(-m, m);
        g.values[i] = (rng() % 8 == 0) ? any(rng) : small(rng);
    }
    std::uniform_int_distribution<int> unit(-1, 1);
    for (int i = big; i < g.count1End; ++i)
        g.values[i] = i < nonzeroEnd ? unit(rng) : 0;
}

// Random scale factors within their transmitted lengths, at most cap; with belowMax, never the
// largest value of a length.
inline void FillRandomScalefactors(testsupport::Layer3FrameSpec& f, int gr, int ch, std::mt19937& rng, int cap = 15,
                                   bool belowMax = false) {
    const std::vector<int> lengths = testsupport::Layer3ScalefactorLengths(f, gr, ch);
    auto& g = f.gr[gr][ch];
    g.scalefactors.clear();
    for (int len : lengths) {
        const int range = std::min((1 << len) - (belowMax ? 1 : 0), cap + 1);
        g.scalefactors.push_back(len && range > 0 ? static_cast<int>(rng() % range) : 0);
    }
}

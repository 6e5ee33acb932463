// Frames of the test-side Layer III writer shared by the peer tests and the fixture writer.
#pragma once

#include <random>
#include <vector>

#include "layer3/layer3_streams.h"
#include "support/layer3_writer.h"

namespace layer3test {

using testsupport::Layer3FrameSpec;
using testsupport::Layer3GranuleSpec;

// A frame like `like` with every granule silent (its scale factors all zero).
inline Layer3FrameSpec SilentFrame(const Layer3FrameSpec& like) {
    Layer3FrameSpec f = like;
    for (auto& gr : f.gr)
        for (auto& g : gr) {
            g = Layer3GranuleSpec();
        }
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch)
            f.gr[gr][ch].scalefactors.assign(testsupport::Layer3ScalefactorLengths(f, gr, ch).size(), 0);
    return f;
}

inline Layer3FrameSpec BaseFrame(int version, int samplingIndex, int mode) {
    Layer3FrameSpec f;
    f.version = version;
    f.samplingIndex = samplingIndex;
    f.bitrateIndex = 14;
    f.mode = mode;
    return f;
}

inline void LongGranule(Layer3GranuleSpec& g, const int tables[3], int r0, int r1, int bigValues, int count1End) {
    g = Layer3GranuleSpec();
    g.tableSelect[0] = tables[0];
    g.tableSelect[1] = tables[1];
    g.tableSelect[2] = tables[2];
    g.region0Count = r0;
    g.region1Count = r1;
    g.bigValues = bigValues;
    g.count1End = count1End;
}

// A granule with window switching: block type 1, 2 (pure short or mixed) or 3.
inline void SwitchedGranule(Layer3GranuleSpec& g, int blockType, bool mixed, int t0, int t1, int bigValues, int count1End) {
    g = Layer3GranuleSpec();
    g.windowSwitching = true;
    g.blockType = blockType;
    g.mixed = mixed;
    g.tableSelect[0] = t0;
    g.tableSelect[1] = t1;
    g.bigValues = bigValues;
    g.count1End = count1End;
}

struct RateCase {
    int version, samplingIndex;
    const char* name;
};
inline const RateCase kRates[] = {{1, 0, "44.1 kHz"}, {1, 1, "48 kHz"}, {1, 2, "32 kHz"}, {2, 0, "22.05 kHz"},
                           {2, 2, "16 kHz"},   {25, 0, "11.025 kHz"}, {25, 2, "8 kHz"}};

// Intensity stereo: the right channel carries signal only below a bound band and its scale factors
// are the positions (7, or 2^slen - 1 for MPEG-2, marks a band that is not intensity-coded).
inline void IntensityFrames(const RateCase& rc, int modeExtension, std::vector<Layer3FrameSpec>* frames) {
    std::mt19937 rng(rc.version * 100 + rc.samplingIndex * 10 + modeExtension);
    const int granules = rc.version == 1 ? 2 : 1;
    const std::vector<int> lbands = testsupport::Layer3LongBands(BaseFrame(rc.version, rc.samplingIndex, 1));
    const std::vector<int> sbands = testsupport::Layer3ShortBands(BaseFrame(rc.version, rc.samplingIndex, 1));
    // The band (long, or short per window) below which the right channel has signal; 22 / 13: all.
    const int longBounds[] = {0, 4, 10, 17, 20, 21, 22};
    // MPEG-2 right-channel scalefac_compress values of the intensity rows 3, 4 and 5 (i = c / 2).
    const int lsfCompress[] = {2 * 129, 2 * 129 + 1, 2 * 222, 2 * 250 + 1, 2 * 20};
    int k = 0;
    for (int blockKind = 0; blockKind < 3; ++blockKind)
        for (int bound : longBounds) {
            Layer3FrameSpec f = BaseFrame(rc.version, rc.samplingIndex, 1);
            f.modeExtension = modeExtension;
            if (rc.version == 25)
                f.bitrateIndex = 8;
            for (int gr = 0; gr < granules; ++gr)
                for (int ch = 0; ch < 2; ++ch) {
                    auto& g = f.gr[gr][ch];
                    const int big = rc.version == 25 ? 150 : 200;
                    if (blockKind == 0) {
                        const int t[3] = {7, 10, 11};
                        LongGranule(g, t, 7, 7, big, 2 * big);
                    } else {
                        SwitchedGranule(g, 2, blockKind == 2, 7, 10, big, 2 * big);
                    }
                    g.globalGain = 165;
                    if (ch == 0) {
                        g.scalefacCompress = rc.version == 1 ? 13 : 100;
                    } else {
                        g.scalefacCompress = rc.version == 1 ? 13 : lsfCompress[k % 5];
                    }
                    // Both peers take an MPEG-2 position of 2^slen - 1 as an ordinary one, where
                    // ISO/IEC 13818-3 leaves that band as it is: the comparison keeps below it.
                    FillRandomScalefactors(f, gr, ch, rng, 7, rc.version != 1 && ch == 1);
                    // Lines below the bound: whole long bands, or for short blocks the band's three windows.
                    int end;
                    if (blockKind == 0)
                        end = bound >= 22 ? 576 : lbands[bound];
                    else
                        end = 3 * sbands[std::min(bound * 13 / 22, 13)];
                    FillRandomValues(g, f, rng, 3, ch == 0 ? 576 : end);
                    if (ch == 1) {
                        // Fewer coded values for the right channel, as an encoder would send.
                        int last = 575;
                        while (last >= 0 && g.values[last] == 0)
                            --last;
                        const int pairs = (last + 2) / 2;
                        g.bigValues = std::min(pairs, 288);
                        g.count1End = 2 * g.bigValues;
                    }
                }
            ++k;
            frames->push_back(f);
        }
}

}  // namespace layer3test

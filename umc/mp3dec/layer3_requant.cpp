// Layer III requantisation and joint-stereo processing, in the coded line order.
#include "umc/mp3dec/layer3_internal.h"

namespace mp3dec {

namespace {

// Turns the quantised lines of a channel into a scaled spectrum, then undoes joint stereo across
// the channel pair. Layer3Requantize builds one exponent per band, or per window of a short band,
// and scales the lines by it. Layer3JointStereo needs both channels requantised first, since it
// rewrites both spectra in place and looks for zeros in the right one. Both walk the coded order,
// window after window inside each short band, so they must run before the short lines are
// reordered. Gains, block layout and scale factors come from s->l3.
const int16_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// 32768 = 2^(60/4): the spectrum comes out on the scale of 16-bit PCM.
constexpr int32_t kPcmScaleQuarters = 60;
constexpr float kSqrtHalf = 0.70710677f;

// A band (or band-window) of the coded order.
struct StereoBand {
    int32_t start;
    int32_t width;
    // The scale factor of the right channel, read here as a stereo position instead of a gain.
    int32_t position;
    // True when the band is not intensity-coded: it then gets mid/side or stays as it is.
    bool illegal;
};

inline bool AnyNonzero(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return true;
    return false;
}

inline void MidSide(float* l, float* r, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Both inputs are copied first because l[i] is overwritten before r[i] is computed.
        const float a = l[i], b = r[i];
        l[i] = (a + b) * kSqrtHalf;
        r[i] = (a - b) * kSqrtHalf;
    }
}

}  // namespace

int32_t Layer3Requantize(FrameDecoderState* s, int32_t granule, int32_t channel) {
    Layer3State& l3 = s->l3;
    const Layer3SideInfo& si = l3.si;
    const int32_t i = 2 * granule + channel;
    const int32_t n = l3.nonzero[channel];
    float* x = Layer3Spectrum(s, channel);
    dsp_requant_pow43(l3.quant[channel], x, n);
    // The whole 576-line spectrum must be defined even when little was coded: the last band scaled
    // below may reach past n, and the stereo stage tests the right channel for exact zeros.
    if (n < 576)
        dsp_zero_f32(x + n, 576 - n);
    if (n == 0)
        return 1;

    const int32_t row = Layer3BandRow(s);
    const int32_t* lb = kLayer3LongBounds[row];
    const int32_t* sb = kLayer3ShortBounds[row];
    // Exponents count quarter powers of two, so one scale-factor step is -2 (a factor 2^-0.5) or,
    // with scalefacScale set, -4 (a factor 1/2).
    const int32_t c = -2 * (1 + si.scalefacScale[i]);
    // A global gain of 210 with zero scale factors gives 270 - 210 = 60 quarters, a gain of 2^15 =
    // 32768.
    const int32_t base = si.globalGain[i] + kPcmScaleQuarters;  // 210 is taken off by dsp_exp2_quarter
    const uint16_t* sl = l3.sfLong[channel];

    // The fullest case is a pure short block, 13 bands x 3 windows = 39 entries; bounds needs one
    // more for the closing edge.
    int16_t exps[48];
    int32_t bounds[49];
    float gains[48];
    int32_t nb = 0;
    if (!Layer3IsShort(si, i)) {
        const int32_t pre = si.preflag[i];
        for (int32_t b = 0; b < 22 && lb[b] < n; ++b) {
            exps[nb] = static_cast<int16_t>(base + c * (sl[b] + (pre ? kPretab[b] : 0)));
            bounds[nb++] = lb[b];
        }
        // Bands were added from 0 without gaps, so lb[nb] is the end of the last one.
        bounds[nb] = lb[nb];
    } else {
        int32_t first = 0, line = 0;
        if (si.mixedBlock[i]) {
            const int32_t longBands = Layer3MixedLongBands(s);
            for (int32_t b = 0; b < longBands && lb[b] < n; ++b) {
                exps[nb] = static_cast<int16_t>(base + c * sl[b]);
                bounds[nb++] = lb[b];
            }
            // Short band 3 starts on the line where the long part ends, so the two parts join
            // without gap or overlap.
            first = 3;
            line = Layer3MixedLongLines(row);
        }
        for (int32_t band = first; band < 13 && line < n; ++band) {
            const int32_t width = sb[band + 1] - sb[band];
            for (int32_t w = 0; w < 3 && line < n; ++w) {
                // subblockGain is already negative (-8 per coded step), so it is added; each step
                // divides the window by 4.
                exps[nb] = static_cast<int16_t>(base + si.subblockGain[i][w] + c * l3.sfShort[channel][w][band]);
                bounds[nb++] = line;
                line += width;
            }
        }
        bounds[nb] = line;
    }
    if (nb > 0) {
        dsp_exp2_quarter(exps, 210, gains, nb);
        dsp_scale_bands(x, gains, bounds, nb);
    }
    return 1;
}

int32_t Layer3JointStereo(FrameDecoderState* s, int32_t granule) {
    Layer3State& l3 = s->l3;
    const Layer3SideInfo& si = l3.si;
    float* left = Layer3Spectrum(s, 0);
    float* right = Layer3Spectrum(s, 1);
    // The longer of the two channels: past it both spectra are zero and need no stereo work.
    const int32_t n = l3.nonzero[0] > l3.nonzero[1] ? l3.nonzero[0] : l3.nonzero[1];
    const bool midSide = (s->header.modeExtension & 2) != 0;
    if (!(s->header.modeExtension & 1)) {
        if (midSide)
            MidSide(left, right, n);
        return 1;
    }

    // Intensity stereo: the right channel's block layout and scale factors give the positions.
    const int32_t i = 2 * granule + 1;
    const bool mpeg1 = s->header.id == 1;
    const int32_t row = Layer3BandRow(s);
    const int32_t* lb = kLayer3LongBounds[row];
    const int32_t* sb = kLayer3ShortBounds[row];
    const uint16_t* sl = l3.sfLong[1];
    StereoBand bands[8 + 39];
    int32_t sfIndex[8 + 39];  // the band's place in the MPEG-2 scale-factor list
    int32_t nLong = 0, nb = 0;
    const bool shortBlock = Layer3IsShort(si, i);
    const bool mixed = shortBlock && si.mixedBlock[i];
    if (!shortBlock)
        nLong = 22;
    else if (mixed)
        nLong = Layer3MixedLongBands(s);
    // Position 0 for band 21 is a placeholder, replaced further down by that of band 20.
    for (int32_t b = 0; b < nLong; ++b) {
        bands[nb] = {lb[b], lb[b + 1] - lb[b], b < 21 ? sl[b] : 0, false};
        sfIndex[nb++] = b < 21 ? b : -1;
    }
    const int32_t firstShort = mixed ? 3 : 0;
    if (shortBlock) {
        for (int32_t band = firstShort; band < 13; ++band) {
            const int32_t width = sb[band + 1] - sb[band];
            for (int32_t w = 0; w < 3; ++w) {
                bands[nb] = {3 * sb[band] + w * width, width, band < 12 ? l3.sfShort[1][w][band] : 0, false};
                // The list index follows the reading order of Layer3ScalefactorsLsf: in a mixed
                // block 6 long values come first, so band 4, window 1 is 6 + 3 + 1 = 10.
                sfIndex[nb++] = band < 12 ? (mixed ? 6 + 3 * (band - 3) + w : 3 * band + w) : -1;
            }
        }
    }
    const int32_t nShort = (nb - nLong) / 3;  // short bands per window
    auto shortAt = [&](int32_t band, int32_t w) -> StereoBand& { return bands[nLong + 3 * (band - firstShort) + w]; };

    // Intensity bound: the highest band where the right channel has signal, and all below it.
    auto scanLong = [&]() {
        for (int32_t b = nLong - 1; b >= 0; --b)
            if (AnyNonzero(right + bands[b].start, bands[b].width)) {
                // Bands above b keep illegal == false and stay candidates for intensity.
                for (int32_t k = 0; k <= b; ++k)
                    bands[k].illegal = true;
                return;
            }
    };
    if (!shortBlock) {
        scanLong();
    } else {
        bool found = false;
        // Each window has its own bound, so one window may turn to intensity at a lower band than
        // another.
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t band = firstShort + nShort - 1; band >= firstShort; --band) {
                const StereoBand& sbw = shortAt(band, w);
                if (AnyNonzero(right + sbw.start, sbw.width)) {
                    for (int32_t k = firstShort; k <= band; ++k)
                        shortAt(k, w).illegal = true;
                    found = true;
                    break;
                }
            }
        // The long part lies below every short band, so signal in any short window puts all of it
        // under the bound; only when the short part is silent are the long bands searched.
        if (mixed) {
            if (found)
                for (int32_t b = 0; b < nLong; ++b)
                    bands[b].illegal = true;
            else
                scanLong();
        }
    }

    // The top band has no scale factor of its own: it is coded with the position of the band below
    // it, whether or not that band lies under the bound.
    if (!shortBlock) {
        bands[21].position = bands[20].position;
        sfIndex[21] = sfIndex[20];
    } else {
        for (int32_t w = 0; w < 3; ++w) {
            shortAt(12, w).position = shortAt(11, w).position;
            sfIndex[nLong + 3 * (12 - firstShort) + w] = sfIndex[nLong + 3 * (11 - firstShort) + w];
        }
    }
    // Positions that mark a band as not intensity-coded.
    for (int32_t k = 0; k < nb; ++k) {
        if (mpeg1) {
            if (bands[k].position == 7)
                bands[k].illegal = true;
        } else {
            // The marker is the largest value the partition's width can hold, such as 7 for 3
            // bits. A zero-width partition has no marker, so its position 0 stays valid.
            int32_t p = 0;
            if (Layer3PartitionOf(l3.partitionRow[1], l3.blockNumber[1], sfIndex[k], &p) && l3.slen[1][p] > 0 &&
                bands[k].position == (1 << l3.slen[1][p]) - 1)
                bands[k].illegal = true;
        }
    }

    // The low bit selects the factor table, which is why the width decoding of the right channel
    // uses only the bits above it.
    const int32_t lsfScale = si.scalefacCompress[i] & 1;
    for (int32_t k = 0; k < nb; ++k) {
        const StereoBand& b = bands[k];
        if (b.start >= n)
            continue;
        float* l = left + b.start;
        float* r = right + b.start;
        if (b.illegal) {
            if (midSide)
                MidSide(l, r, b.width);
            continue;
        }
        float kl, kr;
        if (mpeg1) {
            // The ratios for p and 6 - p add up to 1: p = 3 gives both sides one half, p = 0 puts
            // everything on the right. The clamp keeps larger positions inside the 7-entry table.
            const int32_t p = b.position < 6 ? b.position : 6;
            kl = kLayer3IntensityRatio[p];
            kr = kLayer3IntensityRatio[6 - p];
        } else {
            // Odd positions attenuate the left side, even ones the right. With lsfScale 0,
            // position 3 gives e = 2, so left is scaled by 2^-0.5 and right by 1; position 0
            // leaves both at 1.
            int32_t e = (b.position + 1) >> 1;
            if (e > 15)
                e = 15;
            const float t = kLayer3LsfIntensity[lsfScale][e];
            kl = (b.position & 1) ? t : 1.0f;
            kr = (b.position & 1) ? 1.0f : t;
        }
        // Both outputs come from the left sample, the only one carrying signal here, so it is
        // saved before being overwritten.
        for (int32_t j = 0; j < b.width; ++j) {
            const float v = l[j];
            l[j] = v * kl;
            r[j] = v * kr;
        }
    }
    return 1;
}

}  // namespace mp3dec

// Multichannel extension of Layer II: scale factors and crosstalk copies, prediction, dematrixing
// and the removal of the dematrix weights.
#include <cmath>

#include "umc/mp3dec/mc.h"
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

namespace {

// 2^(i/3 - 1), the reciprocals of the scale factors; index 63 undoes 1.0e-20.
struct InverseScaleFactors {
    float v[64];
    // v() zeroes the array because, before C++20, a constexpr constructor has to initialise every
    // member. The loop splits i into whole octaves and a remainder: i = 7 gives p = 0.5 * 2 * 2 =
    // 2 and kRoot[1], so v[7] = 2.52 = 2^(7/3 - 1).
    constexpr InverseScaleFactors() : v() {
        constexpr double kRoot[3] = {1.0, 1.2599210498948731647672, 1.5874010519681994747517};  // 2^(k/3)
        for (int i = 0; i < 63; ++i) {
            double p = 0.5;
            for (int k = 0; k < i / 3; ++k)
                p *= 2.0;
            v[i] = static_cast<float>(p * kRoot[i % 3]);
        }
        v[63] = 1.0e20f;
    }
};
constexpr InverseScaleFactors kInverse;

float Sf(const FrameDecoderState* s, int32_t ch, int32_t p, int32_t sb) {
    return Layer12ScaleFactors[s->scalefactors[ch][p][sb] & 63];
}

// Loudspeaker channels from the downmix Lo, Ro (t[0], t[1]) and the transmitted t[2..4], in place:
// afterwards L, R, then the extension channels in their configuration's order.
void Dematrix32(float* t, int32_t tc, bool p2) {
    // Copied first because the results overwrite t. The equations solved are T0 = L + C + Ls and
    // T1 = R + C + Rs; with p2 they are T0 = L + C - sm and T1 = R + C + sm, sm being the mean of
    // the two surrounds. tc tells which three channels arrived in T2..T4, and its case solves for
    // the other two.
    const float T0 = t[0], T1 = t[1], T2 = t[2], T3 = t[3], T4 = t[4];
    // This is the surround mean only while T3 and T4 hold Ls and Rs, as in cases 0 to 2; the later
    // cases do not use it.
    const float sm = (T3 + T4) * 0.5f;
    float L, R, C, Ls, Rs;
    switch (tc) {
    case 0:
        C = T2, Ls = T3, Rs = T4;
        // With p2 and L, R, C, Ls, Rs = 1, 2, 3, 4, 6: sm = 5, T0 = -1 and T1 = 10, so L = -1 - 3
        // + 5 = 1 and R = 10 - 3 - 5 = 2.
        L = p2 ? T0 - T2 + sm : T0 - T2 - T3;
        R = p2 ? T1 - T2 - sm : T1 - T2 - T4;
        break;
    case 1:
        L = T2, Ls = T3, Rs = T4;
        // C has to be solved before R, which subtracts it; case 2 has the same dependency between
        // C and L.
        C = p2 ? T0 - T2 + sm : T0 - T2 - T3;
        R = p2 ? T1 - C - sm : T1 - C - T4;
        break;
    case 2:
        R = T2, Ls = T3, Rs = T4;
        C = p2 ? T1 - T2 - sm : T1 - T2 - T4;
        L = p2 ? T0 - C + sm : T0 - C - T3;
        break;
    case 3:
        C = T2, L = T3, Rs = T4;
        // With p2, T0 holds half of Ls + Rs with a minus sign, hence the factor -2 and the
        // subtraction of Rs. R comes from T0 + T1, where the surround terms cancel.
        Ls = p2 ? -2.0f * (T0 - T2 - T3) - T4 : T0 - T3 - T2;
        R = p2 ? T0 + T1 - 2.0f * T2 - T3 : T1 - T2 - T4;
        break;
    case 4:
        C = T2, Ls = T3, R = T4;
        L = p2 ? T0 + T1 - 2.0f * T2 - T4 : T0 - T2 - T3;
        Rs = p2 ? 2.0f * T1 - 2.0f * (T2 + T4) - T3 : T1 - T4 - T2;
        break;
    case 5:
        C = T2, L = T3, R = T4;
        if (p2) {
            // The p2 downmix holds just the mean of the surrounds, so with neither of them
            // transmitted both get that mean.
            Ls = Rs = (T1 - T0 + T3 - T4) * 0.5f;
        } else {
            Ls = T0 - T3 - T2;
            Rs = T1 - T4 - T2;
        }
        break;
    case 6:
        R = T2, L = T3, Rs = T4;
        if (p2) {
            // T1 - T0 cancels C and leaves Ls + Rs; T0 + T1 cancels the surrounds and leaves 2C.
            Ls = T1 - T0 - T2 + T3 - T4;
            C = (T0 + T1 - T2 - T3) * 0.5f;
        } else {
            C = T1 - T2 - T4;
            Ls = T0 - T3 - C;
        }
        break;
    default:
        L = T2, Ls = T3, R = T4;
        if (p2) {
            Rs = T1 - T0 + T2 - T3 - T4;
            C = (T0 + T1 - T2 - T4) * 0.5f;
        } else {
            C = T0 - T2 - T3;
            Rs = T1 - T4 - C;
        }
        break;
    }
    t[0] = L, t[1] = R, t[2] = C, t[3] = Ls, t[4] = Rs;
}

// One surround S takes the place of the pair: T0 = L + C + S, or L + C - S with p2, while T1 = R +
// C + S in both. That is why p2 changes the T0 equations but not those for T1. t[4] is not part of
// this layout.
void Dematrix31(float* t, int32_t tc, bool p2) {
    const float T0 = t[0], T1 = t[1], T2 = t[2], T3 = t[3];
    float L, R, C, S;
    switch (tc) {
    case 0:
        C = T2, S = T3;
        L = p2 ? T0 - T2 + T3 : T0 - T2 - T3;
        R = T1 - T2 - T3;
        break;
    case 1:
        L = T2, S = T3;
        C = p2 ? T0 - T2 + T3 : T0 - T2 - T3;
        R = T1 - C - T3;
        break;
    case 2:
        R = T2, S = T3;
        C = T1 - T2 - T3;
        L = p2 ? T0 - C + T3 : T0 - C - T3;
        break;
    case 3:
        C = T2, L = T3;
        S = p2 ? T2 + T3 - T0 : T0 - T2 - T3;
        R = T1 - T2 - S;
        break;
    case 4:
        C = T2, R = T3;
        // S comes from T1 first because L needs it, with the sign that p2 selects.
        S = T1 - T2 - T3;
        L = p2 ? T0 - T2 + S : T0 - T2 - S;
        break;
    case 5:
        L = T2, R = T3;
        // Neither C nor S was transmitted. When S has opposite signs in T0 and T1, their sum
        // cancels S and their difference cancels C, leaving twice the wanted channel.
        C = (T0 + T1 - T2 - T3) * 0.5f;
        S = (T1 - T0 + T2 - T3) * 0.5f;
        break;
    default:
        // An unlisted tc leaves t as transmitted.
        return;
    }
    t[0] = L, t[1] = R, t[2] = C, t[3] = S;
}

void Dematrix22(float* t, int32_t tc) {
    const float T0 = t[0], T1 = t[1], T2 = t[2], T3 = t[3];
    // (L or Ls) = T0 - T2 and (R or Rs) = T1 - T3; tc bit 0 says T2 is L, bit 1 that T3 is R.
    const float a = T0 - T2, b = T1 - T3;
    // Example: tc = 1 means T2 is L and T3 is Rs, so the output is L = T2, R = T1 - T3, Ls = T0 -
    // T2, Rs = T3.
    const bool t2IsL = tc & 1, t3IsR = tc & 2;
    t[0] = t2IsL ? T2 : a;
    t[2] = t2IsL ? a : T2;
    t[1] = t3IsR ? T3 : b;
    t[3] = t3IsR ? b : T3;
}

void Dematrix30(float* t, int32_t tc) {
    const float T0 = t[0], T1 = t[1], T2 = t[2];
    switch (tc) {
    case 0: t[0] = T0 - T2, t[1] = T1 - T2; break;
    // The comma operator fixes the order: t[2] must hold the solved third channel before t[1]
    // subtracts it.
    case 1: t[2] = T0 - T2, t[0] = T2, t[1] = T1 - t[2]; break;
    case 2: t[2] = T1 - T2, t[1] = T2, t[0] = T0 - t[2]; break;
    default: break;
    }
}

}  // namespace

const float* const Layer12InverseScaleFactors = kInverse.v;


void McScaleSubbands(FrameDecoderState* s) {
    const int32_t rows = 2 + s->extChannelCount;
    for (int32_t p = 0; p < 3; ++p)
        for (int32_t sb = 0; sb < s->sblimit; ++sb)
            // Downwards, so that a channel that repeats another still finds it without its scale factor.
            for (int32_t ch = rows - 1; ch >= 2; --ch) {
                // A copied channel still has a scale factor of its own, so the copy takes the
                // source's waveform at its own level.
                const float own = Sf(s, ch, p, sb);
                float* dst = s->subband[ch] + 32 * 12 * p + sb;
                const McSource src = McChannelSource(s, ch, sb);
                if (src == kMcOwn) {
                    for (int32_t i = 0; i < 12; ++i)
                        dst[32 * i] *= own;
                } else if (src == kMcFromT0 || src == kMcFromT1) {
                    const int32_t k = src == kMcFromT0 ? 0 : 1;
                    // Rows 0 and 1 are already scaled, so their factor is divided out before the
                    // channel's own is applied. Index 6 for the source (0.5) and 3 for this
                    // channel (1.0) give f = 2 * 1 = 2.
                    const float f = Layer12InverseScaleFactors[s->scalefactors[k][p][sb] & 63] * own;
                    const float* from = s->subband[k] + 32 * 12 * p + sb;
                    for (int32_t i = 0; i < 12; ++i)
                        dst[32 * i] = from[32 * i] * f;
                } else if (src == kMcSameT2 || src == kMcSameT3) {
                    const float* from = s->subband[src == kMcSameT2 ? 2 : 3] + 32 * 12 * p + sb;
                    for (int32_t i = 0; i < 12; ++i)
                        dst[32 * i] = from[32 * i] * own;
                } else {
                    // A channel with no source is cleared so that no old samples reach the
                    // prediction and the dematrixing.
                    for (int32_t i = 0; i < 12; ++i)
                        dst[32 * i] = 0.0f;
                }
            }
}

void McPredict(FrameDecoderState* s) {
    McState& m = s->mc;
    // The history follows every frame with an extension, so that a predicted frame always
    // draws on the frame just before it.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t sb = 0; sb < 8; ++sb) {
            // h holds 45 samples: the last nine slots of the previous frame, then the 36 of this
            // one. It is filled before the dematrixing below replaces rows 0 and 1 with L and R,
            // as the predictors work on the downmix.
            float* h = m.history[c][sb];
            for (int32_t i = 0; i < 9; ++i)
                h[i] = h[36 + i];
            for (int32_t slot = 0; slot < 36; ++slot)
                h[9 + slot] = s->subband[c][32 * slot + sb];
        }

    if (m.predictionOn) {
        for (int32_t sb = 0; sb < 8; ++sb) {
            if (!m.prediction[sb])
                continue;
            const int32_t mode = m.dynCrossMode[sb];
            int32_t predicted[3], n = 0;
            // Lists the rows to predict. Their order matters, because the position in the list,
            // not the row number, selects the predictor fields below.
            auto add = [&](int32_t a, int32_t b = -1, int32_t c = -1) {
                predicted[n++] = a;
                if (b >= 0)
                    predicted[n++] = b;
                if (c >= 0)
                    predicted[n++] = c;
            };
            switch (m.config) {
            case 0:
                switch (mode) {
                case 0: add(2, 3, 4); break;
                case 1: add(2, 3); break;
                case 2: add(2, 4); break;
                case 3: add(3, 4); break;
                case 4: case 8: add(2); break;
                case 5: case 10: add(3); break;
                case 6: case 9: add(4); break;
                default: break;
                }
                break;
            case 1:
            case 3:
                if (mode == 0)
                    add(2, 3);
                else if (mode == 1)
                    add(2);
                else if (mode == 2)
                    add(3);
                break;
            case 2:
            case 4:
                if (mode == 0)
                    add(2);
                break;
            default:
                break;
            }
            for (int32_t i = 0; i < n; ++i) {
                float* x = s->subband[predicted[i]];
                for (int32_t side = 0; side < 2; ++side) {
                    // Two predictors per listed row, one from each downmix channel. In config 0
                    // with mode 2, rows 2 and 4 are listed, so row 4 uses px 2 and 3.
                    const int32_t px = 2 * i + side;
                    const float* h = m.history[side][sb];
                    const int32_t taps = m.predsi[sb][px];
                    const int32_t delay = static_cast<int32_t>(m.predDelay[sb][px] & 7);
                    for (int32_t slot = 0; slot < 36; ++slot) {
                        float sum = 0.0f;
                        // At slot 0 with delay 7 and three taps the oldest index is 0 + 9 - 2 - 7
                        // = 0, the start of the history; more taps would read before it.
                        // Coefficient codes are offset by 127 in steps of 1/32: 127 gives 0 and
                        // 159 gives 1.0.
                        for (int32_t j = 0; j < taps; ++j)
                            sum += h[slot + 9 - j - delay] *
                                   (static_cast<float>(static_cast<int32_t>(m.predCoef[sb][px][j] & 255) - 127) *
                                    0.03125f);
                        x[32 * slot + sb] += sum;
                    }
                }
            }
        }
    }

    // Prediction has been applied by now, as it completes the transmitted channels that the
    // dematrixing subtracts. Procedure 3 leaves rows 0 and 1 as they are, and McDematrix skips its
    // gains for it too.
    if (m.dematrixProcedure == 3)
        return;
    const bool p2 = m.dematrixProcedure == 2;
    for (int32_t sb = 0; sb < 32; ++sb) {
        // Either one tc serves the whole spectrum or each subband takes that of its group.
        const int32_t tc = m.tcSbgrSelect ? m.tcCommon : m.tcAllocation[McSubbandGroups[sb]];
        for (int32_t slot = 0; slot < 36; ++slot) {
            float t[5];
            // Five rows are loaded whatever the configuration; those a layout does not use are
            // written back unchanged.
            for (int32_t ch = 0; ch < 5; ++ch)
                t[ch] = s->subband[ch][32 * slot + sb];
            switch (m.config) {
            case 0: Dematrix32(t, tc, p2); break;
            case 1: Dematrix31(t, tc, p2); break;
            case 3: Dematrix22(t, tc); break;
            case 2: case 4: Dematrix30(t, tc); break;
            default: break;
            }
            for (int32_t ch = 0; ch < 5; ++ch)
                s->subband[ch][32 * slot + sb] = t[ch];
        }
    }
}

void McDematrix(FrameDecoderState* s) {
    const McState& m = s->mc;
    if (m.dematrixProcedure == 3)
        return;
    const bool p1 = m.dematrixProcedure == 1;
    // The factors belong together: centreF is base times sqrt(2), and surroundF is base times
    // sqrt(2), or base times 2 in procedure 1.
    const float base = p1 ? 2.20710683f : 2.41421366f;
    const float centreF = p1 ? 3.12132025f : 3.41421366f;
    const float surroundF = p1 ? 4.41421366f : 3.41421366f;
    dsp_scale_f32_inplace(base, s->subband[0], kSamplesMax);
    dsp_scale_f32_inplace(base, s->subband[1], kSamplesMax);
    const int32_t e = s->extChannelCount;
    const bool centre = s->mcCentre == 1 || s->mcCentre == 3;  // 2 is reserved: no centre
    // In this mode the extension rows other than the centre keep their level, so the surround
    // gains below must not be reached.
    if (s->mcSurround == 3) {
        if (centre)
            dsp_scale_f32_inplace(centreF, s->subband[2], kSamplesMax);
        return;
    }
    // Outside procedure 1 centreF and surroundF are equal, so the role of a row does not matter.
    if (!p1) {
        for (int32_t ch = 2; ch < 2 + e; ++ch)
            dsp_scale_f32_inplace(3.41421366f, s->subband[ch], kSamplesMax);
        return;
    }
    if (e == 3) {
        dsp_scale_f32_inplace(centreF, s->subband[2], kSamplesMax);
        dsp_scale_f32_inplace(surroundF, s->subband[3], kSamplesMax);
        dsp_scale_f32_inplace(surroundF, s->subband[4], kSamplesMax);
    } else if (e == 2) {
        // With two extension channels, config 3 has a surround pair; otherwise row 2 is the centre
        // and row 3 the surround.
        dsp_scale_f32_inplace(m.config == 3 ? surroundF : centreF, s->subband[2], kSamplesMax);
        dsp_scale_f32_inplace(surroundF, s->subband[3], kSamplesMax);
    } else if (e == 1) {
        dsp_scale_f32_inplace(centre ? centreF : surroundF, s->subband[2], kSamplesMax);
    }
}

}  // namespace mp3dec

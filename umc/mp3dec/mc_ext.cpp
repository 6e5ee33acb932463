// Multichannel extension of Layer II: header, configuration, composite status, allocation, scale
// factors, sample codes and their dequantisation.
#include "umc/mp3dec/mc.h"
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

const uint8_t McSubbandGroups[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9, 10, 10, 10, 10,
                                     11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

const int32_t McPredictorCounts[6][16] = {
    {6, 4, 4, 4, 2, 2, 2, 0, 2, 2, 2, 0, 0, 0, 0, 0},
    {4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {4, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

uint32_t Get(FrameDecoderState* s, int32_t n) { return BitReaderGetBits(&s->main, n); }

bool CentrePresent(const FrameDecoderState* s) { return s->mcCentre == 1 || s->mcCentre == 3; }

// Rules A, B, C and S of the crosstalk modes: which base channel a channel takes its data from.
McSource RuleA(int32_t tc, int32_t lr) {
    if (tc == 1 || tc == 7)
        return kMcFromT0;
    if (tc == 2 || tc == 6)
        return kMcFromT1;
    return lr ? kMcFromT1 : kMcFromT0;
}
McSource RuleB(int32_t tc, int32_t lr) {
    if (tc == 1)
        return kMcFromT0;
    if (tc == 2)
        return kMcFromT1;
    return lr ? kMcFromT1 : kMcFromT0;
}
McSource RuleC(int32_t config, int32_t tc, int32_t lr) {
    if (config == 3)
        return kMcFromT0;
    return (tc == 1 || tc == 5 || (tc != 2 && lr == 0)) ? kMcFromT0 : kMcFromT1;
}
McSource RuleS(int32_t config, int32_t tc, int32_t lr) {
    if (config == 3)
        return kMcFromT1;
    return (tc == 4 || tc == 5 || (tc < 3 && lr == 1)) ? kMcFromT1 : kMcFromT0;
}

// The 3/2 modes: T2, T3, T4 (rule A for T2 marked by kMcNone here, resolved by the caller).
constexpr McSource kA = kMcNone;
const McSource kModes32[15][3] = {
    {kMcOwn, kMcOwn, kMcOwn},         {kMcOwn, kMcOwn, kMcFromT1},      {kMcOwn, kMcFromT0, kMcOwn},
    {kA, kMcOwn, kMcOwn},             {kMcOwn, kMcFromT0, kMcFromT1},   {kA, kMcOwn, kMcFromT1},
    {kA, kMcFromT0, kMcOwn},          {kA, kMcFromT0, kMcFromT1},       {kMcOwn, kMcOwn, kMcSameT3},
    {kMcOwn, kMcSameT2, kMcOwn},      {kMcOwn, kMcOwn, kMcSameT2},      {kMcOwn, kMcSameT2, kMcFromT1},
    {kMcOwn, kMcFromT0, kMcSameT2},   {kA, kMcOwn, kMcSameT3},          {kMcOwn, kMcSameT2, kMcSameT2},
};

// One triple of sample codes of a channel with quantisation class k.
void ReadTriple(FrameDecoderState* s, const Layer2Class& k, uint32_t* codes) {
    if (k.width < 0) {
        // Three samples of 3, 5 or 9 levels in one codeword, first sample lowest; a codeword past
        // the last valid one wraps round, as in the base channels.
        const uint32_t levels = k.width == -5 ? 3 : k.width == -7 ? 5 : 9;
        const uint32_t cube = levels * levels * levels;
        uint32_t c = Get(s, -k.width);
        if (c >= cube)
            c -= cube;
        codes[0] = c % levels;
        codes[1] = (c / levels) % levels;
        codes[2] = c / (levels * levels);
    } else {
        codes[0] = Get(s, k.width);
        codes[1] = Get(s, k.width);
        codes[2] = Get(s, k.width);
    }
}


}  // namespace

McSource McChannelSource(const FrameDecoderState* s, int32_t ch, int32_t sb) {
    const McState& m = s->mc;
    const int32_t g = McSubbandGroups[sb];
    const bool centre = CentrePresent(s);
    if (ch == 2 && s->mcCentre == 3 && sb >= 12)
        return kMcNone;
    if (!m.dynCrossOn)
        return kMcOwn;
    // The second programme's right channel repeats its left one, whatever the mode.
    if (s->mcSurround == 3 && m.dynSecondStereo[g] && ch == (centre ? 4 : 3))
        return centre ? kMcSameT3 : kMcSameT2;
    int32_t mode = m.dynCrossMode[g];
    const int32_t tc = m.tcAllocation[g], lr = m.dynCrossLR;
    switch (m.dynCrossWidth) {
    case 4: {
        if (mode > 14)
            return kMcOwn;  // reserved; such extensions are dropped before decoding
        const McSource src = kModes32[mode][ch - 2];
        return src == kA ? RuleA(tc, lr) : src;
    }
    case 3:
        // The reserved modes 5 to 7 copy both allocations as mode 3 does.
        if (mode >= 5)
            mode = 3;
        if (ch == 2)
            return (mode == 2 || mode == 3) ? RuleC(m.config, tc, lr) : kMcOwn;
        if (mode == 1 || mode == 3)
            return RuleS(m.config, tc, lr);
        return mode == 4 ? kMcSameT2 : kMcOwn;
    case 1:
        return (ch == 2 && mode == 1) ? RuleB(tc, lr) : kMcOwn;
    default:
        return kMcOwn;
    }
}

// Reserved values that the stages can decode are used (centre 2 is no centre, the 3-bit modes 5
// to 7 act as mode 3). The extension is dropped only where decoding would leave rows unwritten or
// read stale state: a single-channel base frame (the crosstalk, prediction and dematrix rules fix
// the extension rows at 2 to 4), 3/2 mode 15 (no allocation, samples or scaling for the subband),
// tc_allocation 6 and 7 in 3/1 (allocation and sample copy disagree, no dematrixing) and 3 in 3/0
// and 2/1 (no samples for a T2 that is not transmitted).
bool McFieldsConsistent(const FrameDecoderState* s) {
    const McState& m = s->mc;
    if (s->channelCount != 2)
        return false;
    for (int32_t g = 0; g < 12; ++g) {
        const int32_t tc = m.tcAllocation[g];
        if (m.config == 1 && tc > 5)
            return false;
        if ((m.config == 2 || m.config == 4) && tc == 3)
            return false;
        if (m.dynCrossOn && m.dynCrossWidth == 4 && m.dynCrossMode[g] > 14)
            return false;
    }
    return true;
}

void McReadHeader(FrameDecoderState* s) {
    McState& m = s->mc;
    m.extStreamFlag = static_cast<int32_t>(Get(s, 1));
    m.ancillaryBytes = m.extStreamFlag ? static_cast<int32_t>(Get(s, 8)) : 0;
    s->mcCentre = static_cast<int32_t>(Get(s, 2));
    s->mcSurround = static_cast<int32_t>(Get(s, 2));
    s->lfePresent = static_cast<int32_t>(Get(s, 1));
    m.audioMix = static_cast<int32_t>(Get(s, 1));
    m.dematrixProcedure = static_cast<int32_t>(Get(s, 2));
    m.multilingualCount = static_cast<int32_t>(Get(s, 3));
    m.multilingualFs = static_cast<int32_t>(Get(s, 1));
    m.multilingualLayer = static_cast<int32_t>(Get(s, 1));
    m.idBit = static_cast<int32_t>(Get(s, 1));
    m.idStartBit = static_cast<int32_t>(Get(s, 1));
    s->crcWord = Get(s, 16);
    m.headerBits = m.extStreamFlag ? 24 : 16;
}

void McChannelSetup(FrameDecoderState* s) {
    McState& m = s->mc;
    // By surround (0..3), for a centre absent and present: channels, tc width, dyn_cross width, configuration.
    static const int8_t kSetup[4][2][4] = {
        {{0, 0, 0, 5}, {1, 2, 1, 2}},
        {{1, 2, 1, 4}, {2, 3, 3, 1}},
        {{2, 2, 3, 3}, {3, 3, 4, 0}},
        {{2, 0, 0, 5}, {3, 2, 1, 2}},
    };
    const int8_t* e = kSetup[s->mcSurround & 3][CentrePresent(s) ? 1 : 0];
    s->extChannelCount = e[0];
    m.tcWidth = e[1];
    m.dynCrossWidth = e[2];
    m.config = e[3];
    if (m.multilingualCount > 0 && m.multilingualLayer > 0)
        m.multilingualCount = 0;
}

void McCompositeStatus(FrameDecoderState* s) {
    McState& m = s->mc;
    m.tcSbgrSelect = static_cast<int32_t>(Get(s, 1));
    m.dynCrossOn = static_cast<int32_t>(Get(s, 1));
    m.predictionOn = static_cast<int32_t>(Get(s, 1));
    for (int32_t g = 0; g < 12; ++g)
        m.tcAllocation[g] = m.dynCrossMode[g] = 0;
    m.tcCommon = 0;
    if (m.tcWidth != 0) {
        if (m.tcSbgrSelect) {
            m.tcCommon = static_cast<int32_t>(Get(s, m.tcWidth));
            for (int32_t g = 0; g < 12; ++g)
                m.tcAllocation[g] = m.tcCommon;
        } else {
            for (int32_t g = 0; g < 12; ++g)
                m.tcAllocation[g] = static_cast<int32_t>(Get(s, m.tcWidth));
        }
    }
    m.dynCrossLR = 0;
    if (m.dynCrossOn) {
        m.dynCrossLR = static_cast<int32_t>(Get(s, 1));
        // dyn_second_stereo is read per group whenever there is a second programme, so that a
        // 2/0 second programme never decodes from an earlier frame's flags.
        if (m.dynCrossWidth != 0 || s->mcSurround == 3) {
            for (int32_t g = 0; g < 12; ++g) {
                if (m.dynCrossWidth != 0)
                    m.dynCrossMode[g] = static_cast<int32_t>(Get(s, m.dynCrossWidth));
                if (s->mcSurround == 3)
                    m.dynSecondStereo[g] = static_cast<int32_t>(Get(s, 1));
            }
        }
    }
    if (m.predictionOn) {
        for (int32_t g = 0; g < 8; ++g) {
            m.prediction[g] = static_cast<int32_t>(Get(s, 1));
            if (!m.prediction[g])
                continue;
            const int32_t n = McPredictorCounts[m.config][m.dynCrossMode[g] & 15];
            for (int32_t px = 0; px < n; ++px)
                m.predsi[g][px] = static_cast<int32_t>(Get(s, 2));
        }
    }
}

void McDecodeAllocation(FrameDecoderState* s) {
    McState& m = s->mc;
    const int32_t sblimit = s->sblimit;
    const int32_t rows = 2 + s->extChannelCount;
    m.lfeAllocation = 0;
    if (s->lfePresent)
        m.lfeAllocation = static_cast<int32_t>(Get(s, static_cast<int32_t>(s->allocWidths[0])));
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const int32_t w = static_cast<int32_t>(s->allocWidths[sb]);
        for (int32_t ch = 2; ch < rows; ++ch) {
            uint16_t a = 0;
            switch (McChannelSource(s, ch, sb)) {
            case kMcOwn: a = static_cast<uint16_t>(Get(s, w)); break;
            case kMcFromT0: a = s->allocation[0][sb]; break;
            case kMcFromT1: a = s->allocation[1][sb]; break;
            case kMcSameT2: a = s->allocation[2][sb]; break;
            case kMcSameT3: a = s->allocation[3][sb]; break;
            case kMcNone: a = 0; break;
            }
            s->allocation[ch][sb] = a;
        }
    }
    for (int32_t ch = 2; ch < kChannelsMax; ++ch)
        for (int32_t sb = ch < rows ? sblimit : 0; sb < 32; ++sb)
            s->allocation[ch][sb] = 0;
    for (int32_t sb = 0; sb < 32; ++sb)
        for (int32_t ch = 2; ch < kChannelsMax; ++ch)
            s->scfsi[ch][sb] = (ch < rows && sb < sblimit && s->allocation[ch][sb])
                                   ? static_cast<uint16_t>(Get(s, 2))
                                   : uint16_t{4};
}

void McDecodeScalefactors(FrameDecoderState* s) {
    McState& m = s->mc;
    const int32_t rows = 2 + s->extChannelCount;
    if (s->extChannelCount > 0 && m.predictionOn) {
        dsp_zero_i32(reinterpret_cast<int32_t*>(&m.predDelay[0][0]), 48);
        dsp_set_i32(127, reinterpret_cast<int32_t*>(&m.predCoef[0][0][0]), 144);
        for (int32_t g = 0; g < 8; ++g) {
            if (!m.prediction[g])
                continue;
            const int32_t n = McPredictorCounts[m.config][m.dynCrossMode[g] & 15];
            for (int32_t px = 0; px < n; ++px) {
                if (m.predsi[g][px] == 0)
                    continue;
                m.predDelay[g][px] = Get(s, 3);
                for (int32_t j = 0; j < m.predsi[g][px]; ++j)
                    m.predCoef[g][px][j] = Get(s, 8);
            }
        }
    }
    m.lfeScalefactor = 63;
    if (s->lfePresent && m.lfeAllocation)
        m.lfeScalefactor = static_cast<int32_t>(Get(s, 6));
    for (int32_t sb = 0; sb < 32; ++sb)
        for (int32_t ch = 2; ch < kChannelsMax; ++ch) {
            if (ch < rows && sb < s->sblimit) {
                Layer2ReadScalefactors(s, ch, sb);
            } else {
                s->scalefactors[ch][0][sb] = s->scalefactors[ch][1][sb] = s->scalefactors[ch][2][sb] = 63;
            }
        }
}

void McDecodeSamples(FrameDecoderState* s) {
    McState& m = s->mc;
    const int32_t rows = 2 + s->extChannelCount;
    const int32_t sblimit = s->sblimit;
    const uint8_t* classes = s->allocClasses;
    for (int32_t g = 0; g < 12; ++g) {
        const int32_t slot = 3 * g;
        if (s->lfePresent && m.lfeAllocation > 0)
            m.lfeCodes[g] = Get(s, m.lfeAllocation + 1);
        for (int32_t sb = 0; sb < 32; ++sb)
            for (int32_t ch = 2; ch < kChannelsMax; ++ch) {
                uint32_t* codes = &s->sampleCodes[ch][sb][slot];
                const int32_t a = s->allocation[ch][sb];
                if (ch < rows && sb < sblimit && a && McChannelSource(s, ch, sb) == kMcOwn)
                    ReadTriple(s, kLayer2Classes[classes[16 * sb + a]], codes);
                else
                    codes[0] = codes[1] = codes[2] = 0;
            }
    }
}

void McDequantizeSamples(FrameDecoderState* s) {
    const int32_t rows = 2 + s->extChannelCount;
    const int32_t sblimit = s->sblimit;
    const uint8_t* classes = s->allocClasses;
    alignas(16) float scratch[36];
    for (int32_t ch = 2; ch < kChannelsMax; ++ch) {
        float* out = s->subband[ch];
        for (int32_t sb = 0; sb < 32; ++sb) {
            const int32_t a = s->allocation[ch][sb];
            if (ch >= rows || sb >= sblimit || !a) {
                for (int32_t slot = 0; slot < 36; ++slot)
                    out[32 * slot + sb] = 0.0f;
                continue;
            }
            if (McChannelSource(s, ch, sb) != kMcOwn)
                continue;  // filled from its source when the scale factors are applied
            const Layer2Class& k = kLayer2Classes[classes[16 * sb + a]];
            int32_t* codes = reinterpret_cast<int32_t*>(s->sampleCodes[ch][sb]);
            dsp_xor_const_i32_inplace(1u << (k.nb - 1), codes, 36);
            dsp_shift_left_i32_inplace(32 - k.nb, codes, 36);
            dsp_convert_i32_to_f32(codes, scratch, 36, 0);
            dsp_add_const_f32_inplace(k.d, scratch, 36);
            for (int32_t slot = 0; slot < 36; ++slot)
                out[32 * slot + sb] = k.c * scratch[slot];
        }
    }
}

}  // namespace mp3dec

// The Layer II multichannel extension: its part of the frame decoder state and its stages.
#pragma once

#include <cstdint>

namespace mp3dec {

struct FrameDecoderState;

// Where an extension channel's allocation and samples come from in one subband group.
enum McSource : int32_t {
    kMcOwn = 0,     // transmitted
    kMcFromT0 = 1,  // a base channel's samples, rescaled to the channel's own scale factor
    kMcFromT1 = 2,
    kMcSameT2 = 3,  // another extension channel's samples before its scale factor
    kMcSameT3 = 4,
    kMcNone = 5,    // not coded at all (the phantom centre's upper subbands)
};

enum { kMcHistory = 45 };

struct McState {
    // Header.
    int32_t extStreamFlag;
    int32_t ancillaryBytes;
    int32_t audioMix;
    int32_t dematrixProcedure;
    int32_t multilingualCount;
    int32_t multilingualFs;
    int32_t multilingualLayer;
    int32_t idBit;
    int32_t idStartBit;
    int32_t headerBits;  // 16, or 24 with the ancillary byte count

    // Configuration.
    int32_t tcWidth;
    int32_t dynCrossWidth;
    int32_t config;  // 0 3/2, 1 3/1, 2 3/0, 3 2/2, 4 2/1, 5 2/0

    // Composite status.
    int32_t tcSbgrSelect;
    int32_t dynCrossOn;
    int32_t dynCrossLR;
    int32_t predictionOn;
    int32_t tcCommon;
    int32_t tcAllocation[12];
    int32_t dynCrossMode[12];
    int32_t dynSecondStereo[12];
    int32_t prediction[8];
    int32_t predsi[8][6];

    // Prediction coefficients and delays, LFE.
    uint32_t predCoef[8][6][3];
    uint32_t predDelay[8][6];
    int32_t lfeAllocation;
    int32_t lfeScalefactor;
    uint32_t lfeCodes[12];

    // Carried from frame to frame: T0 and T1 of subbands 0..7 (9 old samples, then this frame's 36),
    // and the LFE interpolation window (5 old samples, then this frame's 12).
    float history[2][8][kMcHistory];
    float lfeWindow[17];
};

// The stages, in the driver's order.
void McReadHeader(FrameDecoderState* s);
void McChannelSetup(FrameDecoderState* s);
void McCompositeStatus(FrameDecoderState* s);
void McDecodeAllocation(FrameDecoderState* s);
void McDecodeScalefactors(FrameDecoderState* s);
void McDecodeSamples(FrameDecoderState* s);
void McDequantizeSamples(FrameDecoderState* s);
void McScaleSubbands(FrameDecoderState* s);
void McPredict(FrameDecoderState* s);
void McDematrix(FrameDecoderState* s);
void McDequantizeLfe(FrameDecoderState* s, float* lfe);

// The source of extension row ch (2..4) in subband sb under the dynamic crosstalk rules.
McSource McChannelSource(const FrameDecoderState* s, int32_t ch, int32_t sb);
// False for field combinations whose decoding is reserved or undefined; such an extension is dropped.
bool McFieldsConsistent(const FrameDecoderState* s);

// The driver's extension step for a decoded Layer II frame: finds and decodes the extension, or
// leaves extension channels and LFE at 0. Returns 7 when the frame's channels do not fit capacity
// (nothing carried over has changed then), else 0.
int32_t McDecodeExtension(FrameDecoderState* s, int32_t capacity);
// Synthesis and interleaving of every channel of a decoded Layer II frame.
void McSynthesize(FrameDecoderState* s);
// A new stream position: the prediction history goes.
void McReset(FrameDecoderState* s);

// The LFE interpolation kernel: 480 taps, 96 phases of 5.
const float* LfeInterpolationFilter();

extern const uint8_t McSubbandGroups[32];
extern const int32_t McPredictorCounts[6][16];
// 2^(i/3 - 1) for i = 0..62, 1.0e20 for 63: the reciprocals of Layer12ScaleFactors.
extern const float* const Layer12InverseScaleFactors;

}  // namespace mp3dec

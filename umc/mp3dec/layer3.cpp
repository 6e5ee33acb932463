// Layer III: the parts of the state block, the bit reservoir and the granule loop.
#include "umc/mp3dec/layer3_internal.h"

namespace mp3dec {

namespace {

// main_data_begin reaches back at most 511 bytes, so that much history is all a compaction keeps.
constexpr int32_t kReservoirHistory = 512;

enum { kFillOk = 0, kFillSkip = 1, kFillBad = 2 };

// Bytes of the frame's main data: the payload less the CRC word and the side information.
int32_t MainDataBytes(const FrameDecoderState* s, int32_t payload) {
    const int32_t channels = s->header.mode == 3 ? 1 : 2;
    return payload + Layer3SideInfoOffset(channels, s->header.id, s->header.crcPresent);
}

// Appends m bytes of main data; returns the fill before them, or -1 when they cannot be held.
int32_t AppendMainData(Layer3State& l3, const uint8_t* data, int32_t m) {
    if (m > kReservoirCapacity - kReservoirHistory) {
        // Nothing after this frame can refer back past it.
        l3.reservoirFill = 0;
        return -1;
    }
    if (l3.reservoirFill + m > kReservoirCapacity) {
        const int32_t keep = l3.reservoirFill < kReservoirHistory ? l3.reservoirFill : kReservoirHistory;
        if (keep > 0)
            dsp_copy_bytes(l3.reservoir + l3.reservoirFill - keep, l3.reservoir, keep);
        l3.reservoirFill = keep;
    }
    const int32_t before = l3.reservoirFill;
    if (m > 0)
        dsp_copy_bytes(data, l3.reservoir + before, m);
    l3.reservoirFill = before + m;
    return before;
}

}  // namespace

int32_t Layer3PartsInit(FrameDecoderState* state, uint8_t* cursor, uint32_t* size) {
    uint32_t huff = 0, spec36 = 0, init36 = 0, work36 = 0, spec12 = 0, init12 = 0, work12 = 0;
    if (!Layer3HuffmanTablesInit(nullptr, nullptr, &huff) || dsp_imdct_get_size(36, &spec36, &init36, &work36) ||
        dsp_imdct_get_size(12, &spec12, &init12, &work12))
        return kAllocFailed;
    const uint32_t work = work36 > work12 ? work36 : work12;
    *size += kReservoirCapacity + huff + spec36 + spec12 + work;
    if (!state)
        return kDone;
    Layer3State& l3 = state->l3;
    l3.reservoir = cursor;
    l3.reservoirFill = 0;
    cursor += kReservoirCapacity;
    if (!Layer3HuffmanTablesInit(l3.huffman, cursor, nullptr))
        return kAllocFailed;
    cursor += huff;
    if (dsp_imdct_init(&l3.imdct36, 36, cursor, nullptr) != dsp_ok)
        return kAllocFailed;
    cursor += spec36;
    if (dsp_imdct_init(&l3.imdct12, 12, cursor, nullptr) != dsp_ok)
        return kAllocFailed;
    cursor += spec12;
    l3.imdctWork = cursor;
    return kDone;
}

void Layer3Reset(FrameDecoderState* state) {
    Layer3State& l3 = state->l3;
    l3.reservoirFill = 0;
    std::memset(l3.overlap, 0, sizeof(l3.overlap));
    l3.prevSubbands[0] = l3.prevSubbands[1] = 0;
    l3.nonzero[0] = l3.nonzero[1] = 0;
}

// 0: decode from the reservoir bit l3.mainStart; 1: the main data begin before what the reservoir
// holds (the frame's own main data are kept for the frames after it); 2: the frame is too short
// for its side information.
int32_t Layer3FillReservoir(FrameDecoderState* s) {
    Layer3State& l3 = s->l3;
    const int32_t m = MainDataBytes(s, s->payloadLength);
    if (m < 0)
        return kFillBad;
    const int32_t before = AppendMainData(l3, s->frameStart + s->frameLength - m, m);
    if (before < 0)
        return kFillSkip;
    const int32_t start = before - l3.si.mainDataBegin;
    if (start < 0)
        return kFillSkip;
    l3.mainStart = 8 * start;
    return kFillOk;
}

void Layer3KeepMainData(FrameDecoderState* s, const uint8_t* frameEnd) {
    if (s->header.layer != 3 || s->header.bitrateIndex == 0)
        return;
    const int32_t m = MainDataBytes(s, FrameLengthBytes(&s->header, s->mpeg25) - 4);
    if (m > 0)
        AppendMainData(s->l3, frameEnd - m, m);
}

int32_t Layer3DecodeGranules(FrameDecoderState* s) {
    Layer3State& l3 = s->l3;
    const int32_t fill = Layer3FillReservoir(s);
    if (fill == kFillBad)
        return kBadData;
    if (fill == kFillSkip)
        return kNoHeader;
    const int32_t mpeg1 = s->header.id == 1;
    const int32_t granules = mpeg1 ? 2 : 1;
    const int32_t channels = s->channelCount;
    const int32_t dataBits = 8 * l3.reservoirFill;
    const bool joint = channels == 2 && s->header.mode == 1 && s->header.modeExtension != 0;
    int32_t pos = l3.mainStart;
    const float* planes[2] = {s->pcm[0], s->pcm[1]};

    for (int32_t g = 0; g < granules; ++g) {
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t len = l3.si.part23Length[2 * g + c];
            if (len > dataBits - pos)
                return kBadData;
            l3.part2Pos = pos;
            Layer3Bits bits = {l3.reservoir, pos, pos + len};
            if (mpeg1)
                Layer3ScalefactorsMpeg1(s, &bits, g, c);
            else
                Layer3ScalefactorsLsf(s, &bits, c);
            if (Layer3HuffmanDecode(s, &bits, g, c) != 0)
                return kBadData;
            Layer3Requantize(s, g, c);
            pos += len;
        }
        if (joint) {
            const int32_t n = l3.nonzero[0] > l3.nonzero[1] ? l3.nonzero[0] : l3.nonzero[1];
            l3.nonzero[0] = l3.nonzero[1] = n;
            Layer3JointStereo(s, g);
        }
        for (int32_t c = 0; c < channels; ++c) {
            Layer3ReorderShort(s, g, c);
            Layer3AliasReduce(s, g, c);
            Layer3Imdct(s, g, c);
            uint8_t* synth = reinterpret_cast<uint8_t*>(s->synth[c]);
            for (int32_t t = 0; t < 18; ++t)
                dsp_synth_filter(s->subband[c] + 32 * t, s->pcm[c] + 32 * t, synth, 1);
        }
        dsp_interleave_f32_to_i16(planes, channels, 576, s->output + g * channels * 576);
    }
    return kDone;
}

int32_t Layer3DecodeFrame(FrameDecoderState* s) {
    const int32_t side = s->header.id == 1 ? Layer3SideInfoMpeg1(s) : Layer3SideInfoLsf(s);
    if (side != 1) {
        // Damaged side information; the main data still serve the frames that follow.
        Layer3FillReservoir(s);
        return kBadData;
    }
    return Layer3DecodeGranules(s);
}

}  // namespace mp3dec

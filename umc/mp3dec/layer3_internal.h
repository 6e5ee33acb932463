// Helpers shared by the Layer III stages.
#pragma once

#include <cstdint>

#include "umc/mp3dec/layer3_tables.h"
#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

// MSB-first reader over the reservoir that never reads at or past `limit` (a bit position):
// bits there read as 0 and the position stops at the limit, so a granule-channel's scale factors
// cannot run into the next one.
struct Layer3Bits {
    const uint8_t* data;
    int32_t pos;
    int32_t limit;
};

inline uint32_t Layer3GetBits(Layer3Bits* b, int32_t n) {  // n 1..16
    const int32_t bytes = (b->limit + 7) >> 3;
    const int32_t at = b->pos >> 3;
    uint32_t w = 0;
    for (int32_t i = 0; i < 3; ++i)
        w = (w << 8) | (at + i < bytes && at + i >= 0 ? b->data[at + i] : 0u);
    uint32_t v = (w >> (24 - (b->pos & 7) - n)) & ((1u << n) - 1);
    const int32_t over = b->pos + n - b->limit;
    if (over > 0) {
        v = over >= n ? 0 : v & ~((1u << over) - 1);
        b->pos = b->limit > b->pos ? b->limit : b->pos;
        return v;
    }
    b->pos += n;
    return v;
}

// Row of the band tables: (id + MPEG-2.5 flag) x 3 + sampling index.
inline int32_t Layer3BandRow(const FrameDecoderState* s) {
    const int32_t row = (s->header.id + s->mpeg25) * 3 + s->header.samplingIndex;
    return row >= 0 && row < 9 ? row : 3;
}

// The long part of a mixed block: 8 long bands for MPEG-1, 6 for MPEG-2 and 2.5; it ends where
// short band 3 starts (36 lines, 72 at 8 kHz).
inline int32_t Layer3MixedLongBands(const FrameDecoderState* s) { return s->header.id ? 8 : 6; }
inline int32_t Layer3MixedLongLines(int32_t row) { return 3 * kLayer3ShortBounds[row][3]; }

inline bool Layer3IsShort(const Layer3SideInfo& si, int32_t i) {
    return si.windowSwitching[i] && si.blockType[i] == 2;
}

// The stages, in the order the granule loop runs them.
int32_t Layer3SideInfoMpeg1(FrameDecoderState* state);
int32_t Layer3SideInfoLsf(FrameDecoderState* state);
int32_t Layer3FillReservoir(FrameDecoderState* state);
int32_t Layer3DecodeGranules(FrameDecoderState* state);
int32_t Layer3ScalefactorsMpeg1(FrameDecoderState* state, Layer3Bits* bits, int32_t granule, int32_t channel);
int32_t Layer3ScalefactorsLsf(FrameDecoderState* state, Layer3Bits* bits, int32_t channel);
int32_t Layer3HuffmanDecode(FrameDecoderState* state, Layer3Bits* bits, int32_t granule, int32_t channel);
int32_t Layer3Requantize(FrameDecoderState* state, int32_t granule, int32_t channel);
int32_t Layer3JointStereo(FrameDecoderState* state, int32_t granule);
int32_t Layer3ReorderShort(FrameDecoderState* state, int32_t granule, int32_t channel);
int32_t Layer3AliasReduce(FrameDecoderState* state, int32_t granule, int32_t channel);
int32_t Layer3Imdct(FrameDecoderState* state, int32_t granule, int32_t channel);
// The partition (into *slenIndex) of the index-th scale factor of an MPEG-2 list; 0 past the list.
int32_t Layer3PartitionOf(int32_t row, int32_t blockNumber, int32_t index, int32_t* slenIndex);

inline float* Layer3Spectrum(FrameDecoderState* s, int32_t channel) { return s->pcm[channel]; }

}  // namespace mp3dec

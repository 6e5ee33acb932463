// Layer III part of the frame decoder state, and the hooks the state block and the driver call.
#pragma once

#include <cstdint>

#include "primitives/dsp.h"

namespace mp3dec {

struct FrameDecoderState;

enum { kReservoirCapacity = 112000 };

// Side information of one frame; index granule x 2 + channel (MPEG-2 and 2.5 use granule 0 only).
struct Layer3SideInfo {
    int32_t mainDataBegin;
    int32_t privateBits;
    int32_t part23Length[4];
    int32_t bigValues[4];
    int16_t globalGain[4];
    int32_t scalefacCompress[4];
    int32_t windowSwitching[4];
    int32_t blockType[4];
    int32_t mixedBlock[4];
    int32_t tableSelect[4][3];
    int16_t subblockGain[4][3];  // -8 x subblock_gain: the exponent in quarter steps
    int32_t region0Count[4];
    int32_t region1Count[4];
    int32_t preflag[4];
    int32_t scalefacScale[4];
    int32_t count1TableSelect[4];
    int32_t scfsi[2];  // first band group in the top bit
};

struct Layer3HuffmanTable {
    uint32_t linbits;
    const uint8_t* spec;  // null for tables 0, 4 and 14
    int32_t longest;  // bits of the longest code word, sign bits included
};

struct Layer3State {
    uint8_t* reservoir;  // kReservoirCapacity bytes in the state block
    int32_t reservoirFill;

    Layer3SideInfo si;
    // Scale factors per channel: long bands 0..22, short [window][band 0..12]. Granule 0's stay in
    // place for granule 1 (scfsi).
    uint16_t sfLong[2][23];
    uint16_t sfShort[2][3][13];
    // MPEG-2/2.5: slen of the four partitions, nr_of_sfb row and block-type number per channel.
    int32_t slen[2][4];
    int32_t partitionRow[2];
    int32_t blockNumber[2];

    Layer3HuffmanTable huffman[34];

    alignas(16) int16_t quant[2][576];
    int32_t nonzero[2];  // index just past the last nonzero value
    alignas(16) float overlap[2][576];  // [slot 18][subband 32]: second halves of the last windowed IMDCT
    int32_t prevSubbands[2];
    int32_t mainStart;  // reservoir bit position where the frame's main data begin
    int32_t part2Pos;  // reservoir bit position of the current granule-channel's part 2

    dsp_imdct_spec* imdct36;
    dsp_imdct_spec* imdct12;
    uint8_t* imdctWork;

    // Bits each granule-channel's scale factors and Huffman data used (for tests and diagnostics).
    int32_t bitsUsed[4];
};

// Sizes (state null) or lays out the Layer III parts of the block at cursor; adds their bytes to *size.
int32_t Layer3PartsInit(FrameDecoderState* state, uint8_t* cursor, uint32_t* size);
// Clears the Layer III history (a new stream position).
void Layer3Reset(FrameDecoderState* state);
// Decodes the accepted Layer III frame into state->output: 0, 4 (undecodable main data) or
// 6 (main data begin before what the reservoir holds: the frame is skipped).
int32_t Layer3DecodeFrame(FrameDecoderState* state);
// A frame whose CRC failed still brings main data that later frames refer back to. frameEnd is
// one past the frame's last byte; the header of state is the frame's.
void Layer3KeepMainData(FrameDecoderState* state, const uint8_t* frameEnd);

// Builds (records and buffer non-null) or sizes the 34 Huffman tables; 1 on success.
int32_t Layer3HuffmanTablesInit(Layer3HuffmanTable* records, uint8_t* buffer, uint32_t* size);

}  // namespace mp3dec

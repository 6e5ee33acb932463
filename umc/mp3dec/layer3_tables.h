// Constant tables of the Layer III decoder, generated at build time from tables/ (gen_layer3.py).
#pragma once

#include <cstdint>

#include "primitives/dsp.h"

namespace mp3dec {

// One sign-folded Huffman code list: its table_select value (32, 33 for count1 A and B), its
// place in kLayer3Codes and the widths of its lookup levels.
struct Layer3CodeList {
    int32_t table;
    int32_t offset;
    int32_t count;
    uint32_t widths[3];
    int32_t levels;
};

enum { kLayer3BuiltTables = 17 };
extern const dsp_huff_code kLayer3Codes[];
extern const Layer3CodeList kLayer3CodeLists[kLayer3BuiltTables];
extern const uint8_t kLayer3Linbits[34];

// Scale-factor band boundaries by row (id + MPEG-2.5 flag) x 3 + sampling index.
extern const int32_t kLayer3LongBounds[9][23];
extern const int32_t kLayer3ShortBounds[9][14];

// IMDCT windows by block type, already scaled by N/2; row 2 is the short window three times.
extern const float kLayer3Window[4][36];
extern const float kLayer3AliasCs[8];
extern const float kLayer3AliasCa[8];
// MPEG-1 intensity ratios tan(p pi/12) / (1 + tan(p pi/12)); MPEG-2 factors 2^(-k/4), 2^(-k/2).
extern const float kLayer3IntensityRatio[7];
extern const float kLayer3LsfIntensity[2][16];

}  // namespace mp3dec

// Constant tables of the frame decoder, generated at build time from the standard's tables.
#pragma once

#include <cstdint>

namespace mp3dec {

// Bit rates in kbit/s, [id][layer - 1][bitrate index]; id 1 is MPEG-1, id 0 MPEG-2 and MPEG-2.5.
// Index 0 is free format; index 15 (forbidden) holds 0.
extern const uint16_t kBitrateKbps[2][3][16];

// A Layer II quantisation class. A negative width is a grouped class: one codeword of -width bits
// carries three samples.
struct Layer2Class {
    int32_t width;
    int32_t nb;
    float c;  // C x 2^-16
    float d;  // D x 2^31
};
extern const Layer2Class kLayer2Classes[17];

// A Layer II allocation table: field width per subband (0 at and above sblimit), and per coded
// subband a row of 16 class indices by allocation code.
struct Layer2AllocTable {
    const uint32_t* widths;
    const uint8_t* classes;  // [sblimit][16]
    uint32_t sblimit;
};
enum { kAllocTableA, kAllocTableB, kAllocTableC, kAllocTableD, kAllocTableLsf };
extern const Layer2AllocTable kLayer2AllocTables[5];

extern const float Layer12ScaleFactors[64];
extern const float Layer1StepFactors[16];

}  // namespace mp3dec

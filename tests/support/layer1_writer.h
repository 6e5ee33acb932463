// A writer of random but valid Layer I frames (Layer I has no encoder in Debian).
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct Layer1StreamParams {
    int version = 1;            // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int samplingIndex = 0;      // header's sampling_frequency field
    int bitrateIndex = 8;       // 0: free format, frames of freeFormatBytes
    int freeFormatBytes = 0;    // a multiple of 4
    int freeFormatPadEvery = 0; // free format: every n-th frame carries the 4-byte padding slot (no audio in it)
    int mode = 0;               // 0 stereo, 1 joint, 2 dual, 3 mono
    int modeExtension = 0;
    bool crc = false;
    int frames = 20;
    uint32_t seed = 1;
    // Scale-factor indices are drawn from [minScalefactor, 62], which keeps the sum of the subbands
    // mostly below full scale.
    int minScalefactor = 8;
};

// Sample rate in Hz of a version and sampling index, and the Layer I bit rate (read from tables/bitrates.csv).
int SampleRateHz(int version, int samplingIndex);
int Layer1BitrateKbps(int version, int bitrateIndex);

std::vector<uint8_t> MakeLayer1Stream(const Layer1StreamParams& p);

}  // namespace testsupport

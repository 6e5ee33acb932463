// Test-side Layer III frame writer, written apart from the decoder: it codes given quantised
// values with the standard's Huffman codewords (read from tables/layer3_huffman.txt at run time),
// so that streams with features no encoder here writes (mixed blocks, intensity stereo, every
// table) can be decoded by the peers and by our decoder. Every frame carries its own main data
// (main_data_begin 0); the rest of the frame is zero padding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Layer3GranuleSpec {
    bool windowSwitching = false;
    int blockType = 0;  // 1, 2 or 3 with window switching
    bool mixed = false;
    int tableSelect[3] = {0, 0, 0};  // the third only without window switching
    int region0Count = 0;            // without window switching
    int region1Count = 0;
    int subblockGain[3] = {0, 0, 0};
    int globalGain = 140;
    int scalefacCompress = 0;  // 4 bits (MPEG-1) or 9 bits
    bool preflag = false;      // MPEG-1 only
    bool scalefacScale = false;
    int count1Table = 0;
    // Scale factors in the order they are transmitted, each within its slen.
    std::vector<int> scalefactors;
    int bigValues = 0;  // pairs in the big-value regions
    int count1End = 0;  // end line of the count1 quadruples (2 x bigValues + a multiple of 4)
    std::array<int, 576> values{};
};

struct Layer3FrameSpec {
    int version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int samplingIndex = 0;
    int bitrateIndex = 14;  // 0: free format of freeBytes bytes (padding slot excluded)
    int freeBytes = 0;
    bool padding = false;
    bool crc = false;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 single channel
    int modeExtension = 0;
    int scfsi[2] = {0, 0};
    Layer3GranuleSpec gr[2][2];
};

// Scale factors a granule-channel transmits (their count and slen each), the standard's syntax.
std::vector<int> Layer3ScalefactorLengths(const Layer3FrameSpec& f, int granule, int channel);

// The long-block scale-factor band boundaries (23) of a frame's rate, from tables/layer3_sfb_bands.csv.
std::vector<int> Layer3LongBands(const Layer3FrameSpec& f);
std::vector<int> Layer3ShortBands(const Layer3FrameSpec& f);

// Largest magnitude a big-value table codes (its escape range included); 0 for 0, 4 and 14.
int Layer3TableMaxValue(int table);

// Writes the frames; on a frame whose main data do not fit, returns an empty stream and the reason.
std::vector<uint8_t> WriteLayer3Frames(const std::vector<Layer3FrameSpec>& frames, std::string* error);

// Side information of a Layer III stream, parsed apart from the decoder (for checks of what a
// stream contains).
struct Layer3SideInfoView {
    size_t offset;  // of the frame's header in the stream
    int bytes;      // of the whole frame
    int version, samplingIndex, channels, granules;
    int mainDataBegin, mainDataBytes;  // bytes back into earlier frames; bytes this frame brings
    int part23Length[2][2], bigValues[2][2];
    int windowSwitching[2][2], blockType[2][2], mixed[2][2];
    int region0Count[2][2], region1Count[2][2];
    int tableSelect[2][2][3];
};
// Every frame's side information (fixed-rate frames only, found by walking the frame lengths).
std::vector<Layer3SideInfoView> ParseLayer3SideInfo(const std::vector<uint8_t>& stream);

}  // namespace testsupport

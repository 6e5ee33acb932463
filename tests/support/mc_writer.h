// A test-side writer of Layer II frames with the multichannel extension, and a reader of plain
// Layer II frames, written from the standard's syntax apart from the decoder's code.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// One Layer II allocation table, from tables/layer2_alloc.csv.
struct L2AllocTable {
    int sblimit = 0;
    int nbal[32] = {};
    int steps[32][16] = {};  // quantisation levels by allocation code (0: none)
};
L2AllocTable LoadLayer2AllocTable(const std::string& name);  // "A", "B", "C", "D", "LSF"
int Layer2BitrateKbps(int version, int bitrateIndex);

// How a channel's codes of `levels` levels are written: grouped (one codeword of `bits` for three
// samples) or three codes of `bits` each.
struct L2Quant {
    int levels;
    int bits;
    bool grouped;
};
L2Quant QuantOf(int levels);

// Per channel and subband: allocation, scale-factor selection (4: none), scale-factor indices per
// part, and the 36 sample codes (0..levels-1, ungrouped).
struct L2Channel {
    int alloc[32] = {};
    int scfsi[32] = {};
    int sf[3][32] = {};
    uint32_t codes[32][36] = {};
};

struct McFrame {
    // Base frame: stereo Layer II.
    int version = 1;  // 1 MPEG-1, 2 MPEG-2
    int samplingIndex = 1;
    int bitrateIndex = 14;
    int mode = 0;  // 0 stereo, 2 dual channel, 3 single channel
    bool crc = false;
    L2Channel base[2];

    bool extension = true;
    // Extension header.
    int extStreamFlag = 0, ancillaryBytes = 0, centre = 0, surround = 0, lfe = 0, audioMix = 0, dematrix = 0;
    int mlCount = 0, mlFs = 0, mlLayer = 0, idBit = 0, idStart = 0;
    // Composite status.
    int tcSbgrSelect = 1, dynCrossOn = 0, dynCrossLR = 0, predictionOn = 0;
    int tc[12] = {}, dynCrossMode[12] = {}, dynSecondStereo[12] = {};
    int prediction[8] = {}, predsi[8][6] = {}, delay[8][6] = {}, coef[8][6][3] = {};
    int lfeAlloc = 0, lfeSf = 0;
    uint32_t lfeCodes[12] = {};
    L2Channel ext[3];  // T2, T3, T4
};

// Channel counts and configuration of a centre/surround pair: 0 3/2, 1 3/1, 2 3/0, 3 2/2, 4 2/1, 5 2/0.
struct McConfig {
    int channels, tcBits, dynCrossBits, config;
};
McConfig McConfigOf(int centre, int surround);
int McPredictors(int config, int mode);

// Where extension channel T(2 + i) takes its data from in subband sb: 'o' own, '0'/'1' from T0/T1,
// '2'/'3' the same as T2/T3, 'z' nothing (phantom centre).
char McSourceOf(const McFrame& f, int i, int sb);

struct McWritten {
    std::vector<uint8_t> bytes;
    // Bit positions from the frame's first bit, after each part.
    uint64_t afterBase = 0, afterHeader = 0, afterComposite = 0, afterAllocation = 0, afterScalefactors = 0,
             afterSamples = 0;
    uint64_t extCrcAt = 0;   // the extension CRC word
    uint64_t extAllocAt = 0; // first bit of the extension allocation
};

// Makes the fields consistent with the copying rules (copied allocations and codes, zero allocations
// above sblimit, scfsi 4 for unallocated channels) and writes the frame, padded with zeros.
McWritten WriteMcFrame(McFrame& f, const L2AllocTable& table);
int FrameBytes(const McFrame& f);

// Random but valid contents for a configuration, sized to fit the frame.
struct McRandom {
    int version = 1;
    int centre = 1, surround = 2, lfe = 1;
    bool prediction = false, dynCross = false;
    int dematrix = 0;
    int minScalefactor = 20;
};
McFrame RandomMcFrame(const McRandom& p, const L2AllocTable& table, int samplingIndex, int bitrateIndex,
                          std::mt19937& rng);

// Ten frames of Layer II with the multichannel extension (3/2 and LFE, 48 kHz, 192 kbit/s, table A)
// from a fixed seed: the robustness sweep's multichannel stream, and the codec fuzz seeds' frames.
std::vector<std::vector<uint8_t>> SweepMcFrames();

// A plain stereo (mode 0 or 2) Layer II frame read back into a fields; false when it is not one.
bool ReadLayer2Frame(const uint8_t* frame, size_t size, const L2AllocTable& table, McFrame* out, size_t* length);

}  // namespace testsupport

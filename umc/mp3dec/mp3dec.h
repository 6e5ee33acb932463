// The MPEG audio frame decoder: one state block and the free functions that work on it.
#pragma once

#include <cstdint>
#include <cstring>

#include "primitives/dsp.h"
#include "umc/mp3dec/layer3.h"
#include "umc/mp3dec/mc.h"

namespace mp3dec {

// Results of the frame decoder's functions (the codec maps them to UMC codes).
enum : int32_t {
    kDone = 0,
    kNeedInput = 1,
    kAllocFailed = 3,
    kBadData = 4,
    kNullArg = 5,
    kNoHeader = 6,
    kOutputTooSmall = 7,
    kBadParam = 8,
    kUnsupportedLayer = 9,
    kDamagedFrame = 10,
};

struct FrameHeader {
    int32_t id;            // 1 MPEG-1, 0 MPEG-2 or MPEG-2.5
    int32_t layer;         // 1, 2, 3
    int32_t crcPresent;    // 1 when a CRC word follows the header
    int32_t bitrateIndex;
    int32_t samplingIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExtension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
};

// MSB-first reader over a byte range. Bits past the end read as zero and never touch memory
// outside the range; `pos` keeps counting so callers can tell that they ran over.
struct BitReader {
    const uint8_t* start;
    int32_t length;  // bytes
    int32_t pos;     // bits consumed since start
    int32_t savedPos;
};

inline void BitReaderInit(BitReader* r, const uint8_t* input, int32_t length) {
    r->start = input;
    r->length = input ? (length > 0 ? length : 0) : 0;
    r->pos = 0;
    r->savedPos = 0;
}

// The next n bits (0..32), first bit most significant.
inline uint32_t BitReaderGetBits(BitReader* r, int32_t n) {
    if (n <= 0)
        return 0;
    const uint32_t byte = static_cast<uint32_t>(r->pos) >> 3;
    const uint32_t len = static_cast<uint32_t>(r->length);
    uint64_t w = 0;
    if (byte + 8 <= len) {
        std::memcpy(&w, r->start + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        for (uint32_t i = 0; i < 8 && byte + i < len; ++i)
            w |= static_cast<uint64_t>(r->start[byte + i]) << (56 - 8 * i);
    }
    const uint32_t v = static_cast<uint32_t>((w << (r->pos & 7)) >> (64 - n));
    r->pos += n;
    return v;
}

inline int32_t BitReaderPosition(const BitReader* r) { return r->pos; }
// Bits not yet read before the end of the range; negative after an overrun.
inline int32_t BitReaderBitsLeft(const BitReader* r) { return 8 * r->length - r->pos; }
inline void BitReaderSkip(BitReader* r, int32_t n) { r->pos += n; }
inline void BitReaderByteAlign(BitReader* r) { r->pos = (r->pos + 7) & ~7; }
inline int32_t BitReaderBytesUsed(const BitReader* r) { return r->pos >> 3; }
inline void BitReaderSave(BitReader* r) { r->savedPos = r->pos; }
inline void BitReaderRestore(BitReader* r) { r->pos = r->savedPos; }

// A bit writer on the same record: BitReaderInit over the output, then BitWriterPutBits. Words are
// the 32-bit words from `start`, written as native integers with the first bit most significant;
// SwapWordBytes turns them into stream byte order. Bits past `length` are dropped (pos still counts).
// value must fit in n bits (1..32).
void BitWriterPutBits(BitReader* writer, uint32_t value, int32_t n);
// Reverses the bytes of each of the nbytes / 4 words in place; returns the nbytes % 4 left alone.
int32_t SwapWordBytes(uint32_t* words, int32_t nbytes);
// Byte-pointer reader: the n bits (0..32) that start bitOffset (0..7) bits into *p, then *p and
// bitOffset move past them. It reads the five bytes at *p: the caller keeps them readable.
uint32_t ByteReaderGetBits(const uint8_t** p, int32_t* bitOffset, int32_t n);
void ByteReaderAlign(const uint8_t** p, int32_t* bitOffset);

// CRC-16 of ISO/IEC 11172-3: polynomial 0x8005, initial value 0xFFFF, MSB first.
void Crc16Init(uint32_t* crc);
void Crc16UpdateValue(uint32_t value, int32_t n, uint32_t* crc);
// Feeds n bits starting at the reader's position; the reader does not move.
void Crc16UpdateFromReader(const BitReader* reader, int32_t n, uint32_t* crc);
// Feeds n bits that start (32 - bitsLeft) bits into the big-endian word at `word` (bitsLeft 0: at
// the next word); returns the new register as well.
uint32_t Crc16UpdateBits(const uint32_t* word, int32_t bitsLeft, int32_t n, uint32_t* crc);
// Advances the register over n zero bits.
void Crc16FeedZeroBits(int32_t n, uint32_t* crc);

enum { kChannelsMax = 5, kPlanesMax = 6, kSamplesMax = 1152 };  // 3/2 + LFE: six PCM planes

struct FrameDecoderState {
    // Headers.
    FrameHeader header;
    FrameHeader prevHeader;
    int32_t mpeg25;      // 2 for an MPEG-2.5 header, else 0
    int32_t prevMpeg25;

    // Facts of the current frame.
    int32_t channelCount;
    int32_t intensityStereo;
    int32_t midSide;
    int32_t payloadLength;  // frame bytes after the 4 header bytes
    const uint8_t* frameStart;  // header's first byte in the caller's input
    int32_t frameLength;        // bytes of the whole frame

    // CRC work.
    int32_t crcMark;  // reader position where the protected range starts
    uint32_t crc;
    uint32_t crcWord;

    // Multichannel extension (filled only when a frame carries one).
    int32_t mcCentre;
    int32_t mcSurround;
    int32_t lfePresent;
    int32_t extChannelCount;
    uint32_t lfeUpsampleMode;

    // Readers: `main` spans the caller's input during the search, then the accepted frame only.
    BitReader main;
    int16_t* output;
    int32_t byteCounter;

    // Layers I and II.
    uint16_t allocation[kChannelsMax][32];
    uint16_t scfsi[kChannelsMax][32];
    uint16_t scalefactors[kChannelsMax][3][32];
    uint16_t l1Scalefactors[2][32];
    uint32_t sampleCodes[kChannelsMax][32][36];
    const uint32_t* allocWidths;
    const uint8_t* allocClasses;
    int32_t intensityBound;
    int32_t sblimit;
    int32_t validSlots;  // Layer I: slots whose codes were all in the frame

    // Stream facts.
    int32_t lastBitrateIndex;
    int32_t freeFormatLength;  // bytes of the last free-format frame, padding slot excluded
    int32_t frameCount;
    int32_t locked;
    int32_t id3Remaining;  // bytes of an ID3v2 tag still to skip; <= 0 none
    uint32_t strictHeaderCheck;

    // Signal buffers: subband samples per channel as slot-major rows of 32, PCM planes.
    alignas(16) float subband[kChannelsMax][kSamplesMax];
    alignas(16) float pcm[kPlanesMax][kSamplesMax];

    // Five synthesis filter states in the block.
    dsp_synth_state* synth[kChannelsMax];
    uint8_t* synthArea;
    uint32_t synthStateSize;

    // Layer III: its own record, and its parts of the block.
    Layer3State l3;

    // The multichannel extension of Layer II.
    McState mc;
};

// State block.
int32_t DecoderStateInit(FrameDecoderState* state, uint32_t lfeUpsampleMode, uint32_t strictHeaderCheck,
                         uint32_t* size);
int32_t DecoderStateReset(FrameDecoderState* state);
int32_t DecoderStateRebase(FrameDecoderState* state, int32_t delta);
int32_t ResetFrameState(FrameDecoderState* state);
// First-time clearing of the frame state, with `reservoir` as the Layer III bit reservoir.
int32_t ClearFrameState(FrameDecoderState* state, uint8_t* reservoir);
// The block moved by delta bytes: the reservoir pointer follows.
int32_t RebaseReservoir(FrameDecoderState* state, int32_t delta);
int32_t GetReservoirCapacity(uint32_t* size);
int32_t CloseFrameState();

// Sync, header and CRC.
int32_t Id3TagLength(const uint8_t* input, int32_t size, FrameDecoderState* state);
int32_t Id3Skip(int32_t size, int32_t* consumed, FrameDecoderState* state);
int32_t FindFrameHeader(FrameDecoderState* state);
int32_t FrameLengthBytes(const FrameHeader* header, int32_t mpeg25Flag);
int32_t HeaderSampleRate(const FrameHeader* header, int32_t mpeg25Flag);
int32_t HeaderBitrateKbps(const FrameHeader* header);
// 1 when the CRC word after the header does not match the header and the protected bits that
// follow it, else 0. The main reader stands just after the header (state->header parsed) and is
// left there.
int32_t CheckFrameCrc(FrameDecoderState* state, uint32_t header);
int32_t Layer3SideInfoOffset(int32_t channels, int32_t id, int32_t crcPresent);
void CrcMark(FrameDecoderState* state);
void CrcUpdateFromMark(FrameDecoderState* state, uint32_t* crc);

// Layers I and II.
int32_t Layer1DecodeAudioData(FrameDecoderState* state);
int32_t Layer1Synthesize(FrameDecoderState* state);
int32_t Layer2SelectAllocTable(int32_t id, int32_t mpeg25, int32_t layer, int32_t bitrateIndex,
                               int32_t samplingIndex, uint32_t channels, const uint32_t** widths,
                               const uint8_t** classes, uint32_t* sblimit);
// The same for a bit rate in kbit/s (a free-format frame's, from its length).
int32_t Layer2SelectAllocTableForRate(int32_t id, int32_t mpeg25, int32_t rateKbps, int32_t samplingIndex,
                                      uint32_t channels, const uint32_t** widths, const uint8_t** classes,
                                      uint32_t* sblimit);
void Layer2ReadScalefactors(FrameDecoderState* state, int32_t ch, int32_t sb);
int32_t Layer2DecodeAudioData(FrameDecoderState* state);
int32_t Layer2Dequantize(FrameDecoderState* state);

// Driver.
int32_t DecodeFrame(const uint8_t* input, int32_t size, int32_t* consumed, int16_t* output, int32_t capacity,
                    FrameDecoderState* state);

// Stream queries.
int32_t GetFrameSamples(const FrameDecoderState* state, int32_t* samples);
int32_t GetStreamSampleRate(const FrameDecoderState* state, int32_t* rate);
int32_t GetChannelLayout(const FrameDecoderState* state, int32_t* channels, int32_t* layout, int32_t* modeWord);
int32_t GetStreamDuration(const FrameDecoderState* state, float* seconds);
uint32_t LayoutSpeakerMask(int32_t layout);

}  // namespace mp3dec

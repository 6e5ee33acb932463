// A decoder engine that records what it delivers, and the stream formats of the committed fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/mpa_decoder.h"
#include <fstream>
#include <iterator>
#include <random>

// Captures decoder output in memory and builds the inputs for it, so that one run can be compared
// byte for byte with another. A format builder fills the record given to Init, FeedSplit passes a
// stream to Decode in pieces, and the delivered blocks collect in a RecordingDecoder as raw bytes
// plus their times and format. CodecConvert bypasses the engine and drives the codec directly,
// which gives an independent expected result.
struct RecordedBlock {
    uint64_t offset;  // into RecordingDecoder::pcm
    uint64_t size;
    uint32_t rate, channels, mask, bits;
    int64_t start, stop;
};

class RecordingDecoder : public MpaDecoder {
public:
    int32_t OnDeliverAudio(AudioOutputBlock* b) override {
        // Must come before the insert: pcm.size() is still the offset where this block's bytes
        // will begin.
        blocks.push_back({pcm.size(), b->size, b->sample_rate, b->channels, b->channel_mask, b->bits_per_sample,
                          b->start, b->stop});
        pcm.insert(pcm.end(), b->data, b->data + b->size);
        return 0;
    }
    std::vector<int16_t> Pcm16() const {
        // Halving drops an odd last byte: 5 bytes give 2 samples.
        std::vector<int16_t> v(pcm.size() / 2);
        std::memcpy(v.data(), pcm.data(), v.size() * 2);
        return v;
    }
    std::vector<uint8_t> pcm;
    std::vector<RecordedBlock> blocks;
};

inline NAXO::StreamFormat MpegFormat(uint32_t layer, uint32_t version, uint32_t rate, uint32_t channels) {
    NAXO::StreamFormat f{};
    f.kind = NAXO::kStreamMpegAudio;
    f.channels = channels;
    // Any count other than 1 gets 0x3, so a 6-channel record carries a two-bit mask.
    f.channel_mask = channels == 1 ? 0x4 : 0x3;
    f.sample_rate = rate;
    f.bits = 16;
    f.output_bits = 16;
    f.output_mask = f.channel_mask;
    f.output_channels = channels;
    f.layer = layer;
    f.mpeg_version = version;
    return f;
}

inline NAXO::StreamFormat PackedFormat(uint32_t kind, uint32_t rate, uint32_t channels, uint32_t bits) {
    NAXO::StreamFormat f{};
    f.kind = kind;
    f.channels = channels;
    f.channel_mask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0x3F;
    f.sample_rate = rate;
    f.bits = bits;
    // AES3 is delivered as 16 bits whatever its input depth; other kinds keep theirs, including 0
    // for a depth not yet known.
    f.output_bits = kind == NAXO::kStreamAes3 ? 16 : bits;
    f.output_mask = f.channel_mask;
    f.output_channels = channels;
    return f;
}

struct MpegFixture {
    const char* path;  // under tests/fixtures
    uint32_t layer, version, rate, channels;
};

inline const MpegFixture kMpegFixtures[] = {
    {"mp3dec/l1_48k_joint_crc.mp1", 1, 1, 48000, 2},
    {"mp3dec/l1_22k_mono.mp1", 1, 2, 22050, 1},
    {"mp3dec/l2_44k_joint_crc.mp2", 2, 1, 44100, 2},
    {"mp3dec/l2_48k_free.mp2", 2, 1, 48000, 2},
    {"layer3/l3_44k_joint_vbr.mp3", 3, 1, 44100, 2},
    {"layer3/l3_22k_mono_crc.mp3", 3, 2, 22050, 1},
};

inline std::vector<uint8_t> ReadFixture(const std::string& rel) {
    // A file that can't be opened gives an empty vector, not an error.
    std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + rel, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Feeds bytes as samples cut at the given offsets; the first sample stamped `start`, the others
// without a time (so that the blocks follow the codec's clock).
inline void FeedSplit(MpaDecoder& d, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts,
                      int64_t start = AudioDecoder::kNoTime) {
    // Cuts must ascend and stay within the stream, as end - pos is unsigned. Cuts {100, 250} of
    // 400 bytes give pieces of 100, 150 and 150; no cuts give one piece.
    size_t pos = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        d.Decode(bytes.data() + pos, static_cast<uint32_t>(end - pos), i == 0 ? start : AudioDecoder::kNoTime,
                 AudioDecoder::kNoTime, true);
        pos = end;
    }
}

// The codec's own conversion of a whole payload at once into an output that holds all of it.
inline std::vector<uint8_t> CodecConvert(std::vector<uint8_t> payload, uint32_t type, uint32_t rate, uint32_t channels,
                                  uint32_t bits) {
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams p;
    p.inputInfo.streamType = type;
    p.inputInfo.sampleRate = rate;
    p.inputInfo.channels = channels;
    p.inputInfo.bitsPerSample = bits;
    p.inputInfo.channelMask = 0x3;
    p.outputInfo.bitsPerSample = type == UMC::AES3_AUDIO ? 16 : bits;
    // EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(codec.Init(&p), UMC::UMC_OK);
    // Twice the payload leaves ample room, and the extra 64 keep the buffer non-empty for an empty
    // payload.
    std::vector<uint8_t> out(payload.size() * 2 + 64);
    UMC::MediaData in;
    in.SetBufferPointer(payload.data(), payload.size());
    in.SetDataSize(payload.size());
    UMC::AudioData o;
    o.SetBufferPointer(out.data(), out.size());
    EXPECT_EQ(codec.GetFrame(&in, &o), UMC::UMC_OK);
    // Only the bytes the codec reports are returned, not the whole buffer.
    return std::vector<uint8_t>(o.GetDataPointer(), o.GetDataPointer() + o.GetDataSize());
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

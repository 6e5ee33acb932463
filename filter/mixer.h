// Speaker masks, the layouts the filter can mix between, their mixing matrices and the mixer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media_types.h"
#include "umc/media_data.h"

namespace NAXO {

// Speaker bits (WAVEFORMATEXTENSIBLE dwChannelMask).
enum SpeakerBit : uint32_t {
    kSpeakerFrontLeft = 0x1,
    kSpeakerFrontRight = 0x2,
    kSpeakerFrontCenter = 0x4,
    kSpeakerLowFrequency = 0x8,
    kSpeakerBackLeft = 0x10,
    kSpeakerBackRight = 0x20,
    kSpeakerFrontLeftOfCenter = 0x40,
    kSpeakerFrontRightOfCenter = 0x80,
    kSpeakerBackCenter = 0x100,
    kSpeakerSideLeft = 0x200,
    kSpeakerSideRight = 0x400,
    kSpeakerTopCenter = 0x800,
    kSpeakerTopFrontLeft = 0x1000,
    kSpeakerTopFrontCenter = 0x2000,
    kSpeakerTopFrontRight = 0x4000,
    kSpeakerTopBackLeft = 0x8000,
    kSpeakerTopBackCenter = 0x10000,
    kSpeakerTopBackRight = 0x20000,
};
constexpr uint32_t kDefinedSpeakerBits = 0x3FFFF;

// mask & 0x3FFFF: the 18 defined speaker bits.
uint32_t NormalizeChannelMask(uint32_t mask);
// Set bits of all 32.
uint32_t CountChannels(uint32_t mask);
// A mask for a channel count (0 for counts without one; even counts above 12 give 0x8).
uint32_t DefaultChannelMask(int channels);
// 0..18 for the mixing layouts (masks compared whole), -1 for any other mask.
int ChannelLayoutIndex(uint32_t mask);

constexpr int kMixLayoutCount = 19;
constexpr int kMaxMixChannels = 8;
// Row: output channel, column: input channel, both in mask-bit order of their layout.
typedef double MixMatrix[kMaxMixChannels][kMaxMixChannels];

enum MixSampleType : int {
    kMixSampleS8 = 1,
    kMixSampleS16 = 2,
    kMixSampleS24 = 3,  // 3 bytes, little-endian
    kMixSampleS32 = 4,
    kMixSampleF32 = 5,
};
// Bytes per sample of a sample type (any unknown type is taken as 16-bit).
uint32_t MixSampleWidth(int sample_type);

// The filter's mixer: one work buffer reused from block to block. No lock: only the streaming
// thread mixes; the lookups read constant tables and are safe from any thread.
class ChannelMixer {
public:
    static constexpr size_t kInitialBufferSize = 8192;

    ChannelMixer();

    static bool IsMixSupported(uint32_t input_mask, uint32_t output_mask);
    // Output channels of the pair from the count table; 0 when either mask has no layout.
    static uint32_t MixOutputChannels(uint32_t input_mask, uint32_t output_mask);
    static void GetMixChannelCounts(int input_index, int output_index, uint32_t* input_channels,
                                    uint32_t* output_channels);
    // Null for a pair that cannot be mixed (or an index outside 0..18).
    static const MixMatrix* GetMixMatrix(int input_index, int output_index);

    // Mixes interleaved frames into the work buffer; false for a pair outside the table, or
    // when the mixed block would not fit a 32-bit size or the buffer cannot grow. Integer
    // samples saturate at their type's range.
    bool MixChannels(const void* source, uint32_t input_mask, uint32_t output_mask, uint32_t frames,
                     int sample_type);

    uint32_t GetDataSize() const { return m_mixed_size; }
    // Copies up to byte_count bytes of the mixed data (never more than the last mix made).
    void CopyOut(void* destination, uint32_t byte_count) const;
    const uint8_t* Data() const { return m_buffer.data(); }
    size_t BufferSize() const { return m_buffer.size(); }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_mixed_size = 0;
};

// Remixes a decoded block in place to the target mask (normalised): S_OK when done or when
// there is nothing to do (target 0 or equal to the block mask); E_FAIL, with the block
// unchanged, for a depth without a kernel, a block without channels, a channel count that is
// not the block mask's, or a pair outside the table; E_OUTOFMEMORY when the block needed a
// larger buffer and none could be had (the block is then empty).
HRESULT MixAudioData(ChannelMixer& mixer, UMC::AudioData& block, uint32_t block_mask, uint32_t target);

}  // namespace NAXO

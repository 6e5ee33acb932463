// The codec-independent half of the decoder engine: the output buffer, the bytes carried over from
// one sample to the next, and the clock that keeps block times from running backwards.
#pragma once

#include <cstdint>
#include <vector>

#include "umc/audio_codec.h"
#include "umc/media_data.h"

// One decoded block as the engine hands it to OnDeliverAudio.
struct AudioOutputBlock {
    uint8_t* data;
    uint64_t size;             // bytes of PCM
    uint32_t sample_rate;      // Hz
    uint32_t channels;         // interleaved
    uint32_t channel_mask;     // WAVEFORMATEXTENSIBLE speaker bits
    uint32_t bits_per_sample;  // 16 for MPEG audio and AES3, the stream's depth for LPCM
    int64_t start;             // 100-ns units, never before the previous block's stop
    int64_t stop;
};

class AudioDecoder {
public:
    // The codec writes every block into one buffer of this size.
    static constexpr uint32_t kOutputBufferSize = 65536;
    // Carried bytes plus the new bytes taken in one round never exceed this: a larger sample is
    // decoded in rounds. A working codec leaves far less than kMaxCarry behind (part of a frame,
    // under 10 ms of LPCM or AES3); more means it is not consuming, and that remainder is dropped.
    static constexpr uint32_t kMaxBuffered = 256 * 1024;
    static constexpr uint32_t kMaxCarry = 128 * 1024;
    static constexpr int64_t kNoTime = INT64_MAX;

    AudioDecoder();
    virtual ~AudioDecoder();

    virtual void Reset();
    virtual void Clear();
    // May change the block in place (the filter mixes channels here).
    virtual void OnAudioData(UMC::AudioData* data) {}
    virtual UMC::BaseCodec* GetCodec() = 0;
    virtual UMC::AudioCodecParams* GetCodecParams() = 0;
    // Delivers the block; the engine ignores the result.
    virtual int32_t OnDeliverAudio(AudioOutputBlock* block) = 0;

    // Decodes what the carried bytes and these allow; the rest waits for the next call. The stop
    // time is not used (the codec's clock gives each block its length). False after a fatal
    // codec status, which drops every undecoded byte.
    bool DecodeBuffered(const uint8_t* data, uint32_t size, int64_t start, int64_t stop);
    // Hands the parameters to the codec again and forgets carried bytes and times.
    bool ApplyCodecParams();

    // For tests and diagnostics.
    int32_t StoredSize() const { return m_stored_size; }
    int64_t StoredTime() const { return m_stored_time; }
    int64_t LastStopTime() const { return m_last_stop; }
    size_t CarryCapacity() const { return m_carry.capacity(); }

    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

private:
    // A block that starts before time 0: false when it ends there too (not delivered); else cuts
    // the sample frames before 0 off the front and sets start to 0.
    static bool TrimPreroll(AudioOutputBlock& block, int64_t& start, int64_t stop);
    // One round: at most kMaxBuffered bytes in the carry-over buffer.
    bool DecodeRound(const uint8_t* data, uint32_t size, int64_t start);

    std::vector<uint8_t> m_output;
    int64_t m_last_stop = 0;
    int64_t m_stored_time = kNoTime;
    int32_t m_stored_size = 0;
    std::vector<uint8_t> m_carry;
};

// A view onto a byte buffer with the valid data inside it and the time of that data.
#pragma once

#include <cstdint>

#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

// Unset times are the smallest 64-bit value.
constexpr int64_t kTimeUnset = INT64_MIN;

class MediaData {
    UMC_DECLARE_ROOT_TYPE(MediaData)

public:
    // size != 0 allocates and owns a buffer of that many bytes (none when the allocation fails).
    explicit MediaData(uint64_t size = 0);
    virtual ~MediaData();

    // Frees what this object owns and frees nothing of the other's: the result is a view onto
    // the other's buffer and data, with its times and attributes.
    MediaData& Assign(const MediaData& other);

    virtual Result ReleaseBuffer();
    virtual Result Alloc(uint64_t size);
    virtual uint8_t* GetBufferPointer() const;
    virtual uint8_t* GetDataPointer() const;
    virtual uint64_t GetBufferSize() const;
    virtual uint64_t GetDataSize() const;
    // A view onto ptr (not owned); the data starts there and is empty.
    virtual Result SetBufferPointer(uint8_t* ptr, uint64_t size);
    virtual Result SetDataSize(uint64_t size);
    // Forward (n > 0) consumes data; backward (n < 0) takes bytes before the data pointer back.
    virtual Result MoveDataPointer(int32_t n);
    virtual Result GetTime(int64_t& start, int64_t& end) const;
    virtual int64_t GetStartTime() const;
    virtual Result SetTime(int64_t start, int64_t end);
    virtual Result Reset();
    // Appends as much of this data as fits after the destination's data and consumes it here.
    virtual Result MoveDataTo(MediaData* destination);

    // Two words carried along with the data; nothing on the decoding path interprets them.
    uint32_t GetFirstAttribute() const { return m_attribute1; }
    uint32_t GetSecondAttribute() const { return m_attribute2; }
    void SetAttributes(uint32_t first, uint32_t second) {
        m_attribute1 = first;
        m_attribute2 = second;
    }
    bool OwnsBuffer() const { return m_ownsBuffer != 0; }

    MediaData(const MediaData&) = delete;
    MediaData& operator=(const MediaData&) = delete;

protected:
    int64_t m_startTime = kTimeUnset;
    int64_t m_endTime = kTimeUnset;
    uint64_t m_bufferSize = 0;
    uint64_t m_dataSize = 0;
    uint8_t* m_buffer = nullptr;
    uint8_t* m_data = nullptr;
    uint32_t m_attribute1 = 0;
    uint32_t m_attribute2 = 0;
    uint32_t m_ownsBuffer = 0;
};

// Description of a stream or of one block of audio. Every field is 0 in a new record.
struct AudioFormatInfo {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;          // bit/s; 0 for decoded PCM
    uint32_t bitRateMode = 0;      // 1 constant, 2 variable, 0 not known
    uint32_t bitsPerSample = 0;
    double duration = 0;           // seconds
    uint32_t streamType = 0;       // an AudioFormatKind
    uint32_t reserved1 = 0;
    uint32_t channelMask = 0;      // WAVEFORMATEXTENSIBLE speaker bits
    uint32_t streamId = 0;
    uint8_t isProtected = 0;       // frames carry a CRC
    uint32_t reserved2 = 0;
};

class AudioData : public MediaData {
    UMC_DECLARE_TYPE(AudioData, MediaData)

public:
    AudioData();
    ~AudioData() override;

    AudioFormatInfo m_info;
};

inline AudioData* CastToAudioData(MediaData* data) { return CastTo<AudioData>(data); }
inline const AudioData* CastToAudioData(const MediaData* data) { return CastTo<const AudioData>(data); }

}  // namespace UMC

// The decoder engine over the MPEG audio codec: configured from the stream-format record, it takes
// off the packet headers of DVD LPCM (for the sample depth) and of AES3 payloads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/audio_decoder.h"
#include "filter/stream_format.h"
#include "umc/umc_mp3_decoder.h"

// AES3 packets: a 4-byte header (payload length, big-endian, in the first two bytes), then the
// payload. Packets may run over sample boundaries; a sync point starts a new packet.
class Aes3PayloadBuffer {
public:
    static constexpr uint32_t kHeaderSize = 4;

    // Takes the payload bytes out of the packets in data; always 0.
    int32_t Append(const uint8_t* data, uint32_t size, bool sync_point);
    void GetPayload(std::vector<uint8_t>& destination) const;
    const std::vector<uint8_t>& Payload() const { return m_payload; }

private:
    std::vector<uint8_t> m_payload;
    int32_t m_packet_remaining = 0;
    // A header cut by the end of a sample is completed from the next one.
    uint8_t m_header[kHeaderSize] = {};
    uint32_t m_header_size = 0;
};

struct MpaDecodedBlock {
    const uint8_t* data;
    uint64_t size;
    double start;  // seconds; -1 for no time
    double stop;
};

typedef void (*MpaDecoderCallback)(MpaDecodedBlock* block, void* context);

class MpaDecoder : public AudioDecoder {
public:
    // Bytes of the DVD LPCM packet header that carries the sample depth in byte 4.
    static constexpr uint32_t kLpcmHeaderSize = 6;

    MpaDecoder();
    MpaDecoder(MpaDecoderCallback callback, void* context);
    ~MpaDecoder() override;

    // Configures the codec for the stream and resets; false for a null record, an unknown kind or
    // a codec that refuses the parameters.
    bool Init(const NAXO::StreamFormat* format);
    // One media sample, in stream order.
    bool Decode(const uint8_t* data, uint32_t size, int64_t start, int64_t stop, bool sync_point);
    int32_t CallbackDeliver(AudioOutputBlock* block);

    UMC::BaseCodec* GetCodec() override { return &m_codec; }
    UMC::AudioCodecParams* GetCodecParams() override { return &m_params; }
    int32_t OnDeliverAudio(AudioOutputBlock* block) override { return CallbackDeliver(block); }

    UMC::MP3Decoder& Codec() { return m_codec; }
    UMC::MP3DecoderParams& Params() { return m_params; }

private:
    UMC::MP3Decoder m_codec;
    UMC::MP3DecoderParams m_params;
    MpaDecoderCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::unique_ptr<Aes3PayloadBuffer> m_aes3;
};

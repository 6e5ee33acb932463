/*
 * Configures an MPEG audio codec from a stream-format record and feeds it media samples, first
 * taking packet headers off the stream types that carry them. Init must succeed before Decode,
 * which reads the stream type back from the codec to choose its path. AES3 samples pass through a
 * payload buffer that remembers half-read packets between calls, so samples have to arrive in
 * stream order. Decoded blocks reach the client's callback with their times turned into seconds.
 */
#include "filter/mpa_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

int32_t Aes3PayloadBuffer::Append(const uint8_t* data, uint32_t size, bool sync_point) {
    if (sync_point) {
        // Drops a packet or header left unfinished by earlier samples, even when data is null.
        m_packet_remaining = 0;
        m_header_size = 0;
    }
    // Only the payload of this sample is kept, while the packet state carries over to the next
    // call.
    m_payload.clear();
    if (!data)
        return 0;
    uint32_t pos = 0;
    while (pos < size) {
        if (m_packet_remaining == 0) {
            const uint32_t take = std::min(kHeaderSize - m_header_size, size - pos);
            std::memcpy(m_header + m_header_size, data + pos, take);
            m_header_size += take;
            pos += take;
            if (m_header_size < kHeaderSize)
                break;  // the rest of the header comes with the next sample
            // Header bytes 0x01, 0x80 announce 384 payload bytes. If only 100 follow in this
            // sample, 284 stay in m_packet_remaining and the next call starts with them. A length
            // of 0 leads straight to the next header.
            m_packet_remaining = (m_header[0] << 8) | m_header[1];
            m_header_size = 0;
            continue;
        }
        const uint32_t n = std::min(static_cast<uint32_t>(m_packet_remaining), size - pos);
        m_payload.insert(m_payload.end(), data + pos, data + pos + n);
        m_packet_remaining -= static_cast<int32_t>(n);
        pos += n;
    }
    return 0;
}

void Aes3PayloadBuffer::GetPayload(std::vector<uint8_t>& destination) const {
    destination.assign(m_payload.begin(), m_payload.end());
}

MpaDecoder::MpaDecoder() = default;

MpaDecoder::MpaDecoder(MpaDecoderCallback callback, void* context) : m_callback(callback), m_context(context) {}

MpaDecoder::~MpaDecoder() = default;

bool MpaDecoder::Init(const NAXO::StreamFormat* format) {
    if (!format)
        return false;
    const NAXO::StreamFormat& f = *format;
    uint32_t input_type = 0, output_type = UMC::PCM_AUDIO, output_bits = f.bits;
    switch (f.kind) {
    case NAXO::kStreamMpegAudio:
        output_bits = 16;
        input_type = f.mpeg_version == 1 ? uint32_t(UMC::MPEG1_AUDIO) : f.mpeg_version == 2 ? uint32_t(UMC::MPEG2_AUDIO) : 0u;
        // MPEG-1 audio starts at 32000 Hz and has at most two channels, so a record outside those
        // limits is set up as MPEG-2 whatever version it states: version 1, layer 3 at 24000 Hz
        // gives MPEG2_AUDIO with MPEGx_LAYER3.
        if (static_cast<int32_t>(f.sample_rate) < 32000 || static_cast<int32_t>(f.channels) > 2)
            input_type = UMC::MPEG2_AUDIO;
        input_type |= f.layer == 1   ? uint32_t(UMC::MPEGx_LAYER1)
                      : f.layer == 2 ? uint32_t(UMC::MPEGx_LAYER2)
                      : f.layer == 3 ? uint32_t(UMC::MPEGx_LAYER3)
                                     : 0u;
        break;
    case NAXO::kStreamAes3:
        input_type = UMC::AES3_AUDIO;
        output_bits = f.output_bits;
        break;
    case NAXO::kStreamLpcm: input_type = UMC::LPCM_AUDIO; break;
    case NAXO::kStreamLpcmFloat:
        input_type = UMC::LPCM_FLOAT_AUDIO;
        output_type = UMC::LPCM_FLOAT_AUDIO;
        break;
    default: return false;
    }

    UMC::AudioFormatInfo& in = m_params.inputInfo;
    in.channelMask = f.channel_mask;
    in.channels = f.channels;
    in.sampleRate = f.sample_rate;
    in.bitsPerSample = f.bits;
    in.bitRate = 0;
    in.streamType = input_type;
    UMC::AudioFormatInfo& out = m_params.outputInfo;
    out.streamType = output_type;
    out.channelMask = f.channel_mask;
    out.channels = f.channels;
    out.sampleRate = f.sample_rate;
    out.bitsPerSample = output_bits;

    // An unknown kind has already returned, leaving the codec and m_params as they were. Closing
    // first lets Init be called again for another stream.
    m_codec.Close();
    if (m_codec.Init(&m_params) != UMC::UMC_OK)
        return false;
    Reset();
    return true;
}

bool MpaDecoder::Decode(const uint8_t* data, uint32_t size, int64_t start, int64_t stop, bool sync_point) {
    // A null pointer counts as an empty sample, so the header size test below also keeps data[4]
    // from being read through it.
    if (!data)
        size = 0;
    m_codec.GetInfo(&m_params);
    const uint32_t type = m_params.inputInfo.streamType;
    if (sync_point && (type == UMC::LPCM_AUDIO || type == UMC::LPCM_FLOAT_AUDIO) &&
        m_params.inputInfo.bitsPerSample == 0) {
        // A packet shorter than its header has no samples and no depth to read.
        if (size < kLpcmHeaderSize)
            return true;
        static const uint32_t kDepth[4] = {16, 20, 24, 16};
        // The top two bits of byte 4 select the depth: 0x40 gives index 1, 20 bits, and 0x80 gives
        // index 2, 24 bits.
        const uint32_t bits = kDepth[(data[4] >> 6) & 3];
        m_params.inputInfo.bitsPerSample = bits;
        // The output keeps the input's depth; the media type left it unknown too.
        if (m_params.outputInfo.bitsPerSample == 0)
            m_params.outputInfo.bitsPerSample = bits;
        m_codec.SetParams(&m_params);
        data += kLpcmHeaderSize;
        size -= kLpcmHeaderSize;
    } else if (type == UMC::AES3_AUDIO) {
        if (!m_aes3) {
            m_aes3.reset(new (std::nothrow) Aes3PayloadBuffer());
            if (!m_aes3)
                return false;
        }
        // Runs for an empty sample too, because a sync point must still reset the packet state.
        m_aes3->Append(data, size, sync_point);
        std::vector<uint8_t> payload;
        m_aes3->GetPayload(payload);
        return DecodeBuffered(payload.data(), static_cast<uint32_t>(payload.size()), start, stop);
    }
    return DecodeBuffered(data, size, start, stop);
}

int32_t MpaDecoder::CallbackDeliver(AudioOutputBlock* block) {
    if (!m_callback || !block)
        return 0;
    // Times count 100 ns units, so 15,000,000 becomes 1.5 seconds.
    auto seconds = [](int64_t t) { return t == kNoTime ? -1.0 : static_cast<double>(t) / 1e7; };
    MpaDecodedBlock b{block->data, block->size, seconds(block->start), seconds(block->stop)};
    m_callback(&b, m_context);
    return 0;
}

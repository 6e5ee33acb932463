#include "filter/audio_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Codes after which the buffered input cannot become decodable.
bool IsFatal(UMC::Result r) {
    return r == UMC::UMC_ERR_INIT || r == UMC::UMC_ERR_UNSUPPORTED || r == UMC::UMC_ERR_INVALID_STREAM;
}

// The codec's clock and MediaData's own "unset" values.
bool HasTime(int64_t t) { return t != AudioDecoder::kNoTime && t != INT64_MIN && t != -1; }

}  // namespace

bool AudioDecoder::TrimPreroll(AudioOutputBlock& block, int64_t& start, int64_t stop) {
    if (!HasTime(start) || start >= 0)
        return true;
    if (stop == kNoTime)
        return true;
    if (stop <= 0)
        return false;
    const uint64_t frame_bytes = uint64_t(block.channels) * ((block.bits_per_sample + 7) / 8);
    if (frame_bytes == 0 || block.sample_rate == 0)
        return true;
    // Sample frames before time 0, to the nearest one (whole seconds apart, so that no product
    // overflows).
    const uint64_t before = static_cast<uint64_t>(-start);
    const uint64_t rate = block.sample_rate;
    const uint64_t total = block.size / frame_bytes;
    if (before / 10000000 >= total)
        return false;
    const uint64_t frames = (before / 10000000) * rate + ((before % 10000000) * rate + 5000000) / 10000000;
    if (frames >= total)
        return false;
    block.data += frames * frame_bytes;
    block.size -= frames * frame_bytes;
    start = 0;
    return true;
}

AudioDecoder::AudioDecoder() : m_output(kOutputBufferSize) {}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::Reset() {
    if (UMC::BaseCodec* codec = GetCodec())
        codec->Reset();
    m_stored_size = 0;
    m_stored_time = kNoTime;
    m_last_stop = 0;
}

void AudioDecoder::Clear() { AudioDecoder::Reset(); }

bool AudioDecoder::DecodeBuffered(const uint8_t* data, uint32_t size, int64_t start, int64_t /*stop*/) {
    if (!data)
        size = 0;
    // Only the first round carries the sample's time; later rounds follow the codec's clock, or
    // the time of carried bytes that no block has used yet.
    uint32_t done = 0;
    do {
        const uint32_t room = kMaxBuffered - static_cast<uint32_t>(m_stored_size);
        const uint32_t n = std::min(size - done, room);
        if (!DecodeRound(data ? data + done : nullptr, n, done == 0 ? start : kNoTime))
            return false;
        done += n;
    } while (done < size);
    return true;
}

bool AudioDecoder::DecodeRound(const uint8_t* data, uint32_t size, int64_t start) {
    if (m_stored_size != 0 && m_stored_time != kNoTime)
        start = m_stored_time;
    const size_t total = static_cast<size_t>(m_stored_size) + size;
    if (m_carry.size() < total)
        m_carry.resize(total);
    if (size)
        std::memcpy(m_carry.data() + m_stored_size, data, size);

    UMC::MediaData in;
    in.SetBufferPointer(m_carry.data(), total);
    in.SetDataSize(total);
    m_stored_size = 0;
    in.SetTime(start, 0);
    if (total == 0)
        return true;

    UMC::BaseCodec* codec = GetCodec();
    for (;;) {
        UMC::AudioData out;
        out.SetBufferPointer(m_output.data(), m_output.size());
        const uint64_t before = in.GetDataSize();
        const UMC::Result status = codec ? codec->GetFrame(&in, &out) : UMC::UMC_ERR_NOT_INITIALIZED;
        if (status == UMC::UMC_OK) {
            OnAudioData(&out);
            AudioOutputBlock block{};
            block.data = out.GetDataPointer();
            block.size = out.GetDataSize();
            block.sample_rate = out.m_info.sampleRate;
            block.channels = out.m_info.channels;
            block.channel_mask = out.m_info.channelMask;
            block.bits_per_sample = out.m_info.bitsPerSample;
            int64_t s = 0, e = 0;
            out.GetTime(s, e);
            // A splitter restarts a segment a little before the seek position, with negative times
            // (preroll): those blocks are decoded, as the decoder needs them to settle, but only
            // what lies from time 0 on is delivered.
            if (TrimPreroll(block, s, e)) {
                block.start = std::max(s, m_last_stop);
                block.stop = std::max(e, m_last_stop);
                m_last_stop = block.stop;
                OnDeliverAudio(&block);
            }
            // Only the first block of a call starts at the call's time.
            in.SetTime(kNoTime, 0);
        } else if (IsFatal(status)) {
            m_stored_size = 0;
            return false;
        }
        const uint64_t left = in.GetDataSize();
        // A block that consumed nothing would repeat forever: keep the bytes for the next call.
        if (status != UMC::UMC_OK || (left == before && left != 0)) {
            if (left != 0) {
                std::memmove(m_carry.data(), in.GetDataPointer(), left);
                m_stored_size = static_cast<int32_t>(left);
                m_stored_time = in.GetStartTime();
            }
            // A codec that keeps this much unconsumed is not going to decode it: drop it, so that a
            // long run of such bytes cannot grow the buffer.
            if (m_stored_size > static_cast<int32_t>(kMaxCarry)) {
                m_stored_size = 0;
                m_stored_time = kNoTime;
            }
            return true;
        }
        if (left == 0)
            return true;
    }
}

bool AudioDecoder::ApplyCodecParams() {
    UMC::BaseCodec* codec = GetCodec();
    UMC::AudioCodecParams* params = GetCodecParams();
    if (!codec || !params)
        return false;
    if (codec->SetParams(params) != UMC::UMC_OK)
        return false;
    const UMC::Result info = codec->GetInfo(params);
    if (info != UMC::UMC_OK && info != UMC::UMC_WRN_INFO_NOT_READY)
        return false;
    m_stored_time = kNoTime;
    m_stored_size = 0;
    m_last_stop = 0;
    return true;
}

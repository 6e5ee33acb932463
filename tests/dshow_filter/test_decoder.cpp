/*
 * Feeds compressed or LPCM input to the audio engine and hands its PCM blocks back to the filter
 * graph. An accepted input type becomes m_format, which initialises the engine; each sample then
 * goes through DecodeData, and its blocks come back through OnAudioData, which may fold them, and
 * OnDeliverAudio, which sends them on. The encoder half records hook calls and input bytes under
 * one mutex, so a test can compare them afterwards.
 */
#include "dshow_filter/test_decoder.h"

#include <cstring>
#include <new>

namespace dstest {

namespace {
const CLSID kTestDecoderClsid = {0x5e0b1a77, 0x4c2d, 0x4f1e, {0x9a, 0x31, 0x70, 0x11, 0x22, 0x33, 0x44, 0x55}};
const CLSID kTestEncoderClsid = {0x5e0b1a78, 0x4c2d, 0x4f1e, {0x9a, 0x31, 0x70, 0x11, 0x22, 0x33, 0x44, 0x56}};
}  // namespace

TestDecoder::TestDecoder(HRESULT* phr) : ds_dec_audio(L"Test decoder", nullptr, nullptr, kTestDecoderClsid, phr) {}

TestDecoder* TestDecoder::Create() {
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) TestDecoder(&hr);
    if (f)
        f->NonDelegatingAddRef();
    return f;
}

// Derived on each call from m_format and m_mono, so type negotiation describes the same layout and
// mask that OnAudioData gives a folded block. The channels field stays 2, since the input is still
// stereo.
NAXO::StreamFormat TestDecoder::OutputFormat() const {
    NAXO::StreamFormat f = m_format;
    if (m_mono && f.channels == 2) {
        f.output_channels = 1;
        f.output_mask = 0x4;
    }
    return f;
}

HRESULT TestDecoder::SetMono(bool mono) {
    // Like a committed preset: the setting and the reconnection under the filter lock.
    CAutoLock lock(FilterLock());
    // Set before OutputFormat reads it. It stays set if the reconnection fails, so later stereo
    // blocks are folded anyway.
    m_mono = mono;
    CMediaType type;
    HRESULT hr = NAXO::SetOutputChannelFormat(OutputFormat(), &type);
    if (FAILED(hr))
        return hr;
    return ReconnectOutput(&type);
}

HRESULT TestDecoder::SetMediaTypeInput(const CMediaType* type) {
    // Parsed into a local, so a refused type leaves m_format, the engine and the counter as they
    // were.
    NAXO::StreamFormat f{};
    if (NAXO::ParseInputMediaType(type, &f) != S_OK)
        return E_FAIL;
    f.output_channels = f.channels;
    f.output_mask = f.channel_mask;
    m_format = f;
    MpaDecoder::Init(&m_format);
    ++inputTypes;
    return S_OK;
}

HRESULT TestDecoder::SetMediaTypeOutput(const CMediaType* type) {
    return NAXO::CheckOutputMediaType(OutputFormat(), type) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT TestDecoder::GetOutputMediaType(int position, CMediaType* type) {
    return NAXO::GetOutputMediaType(OutputFormat(), position, type);
}

HRESULT TestDecoder::StartStreaming() {
    MpaDecoder::Init(&m_format);
    return S_OK;
}

HRESULT TestDecoder::DecodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop,
                                bool syncPoint) {
    ++decodeCalls;
    MpaDecoder::Decode(data, static_cast<uint32_t>(size), start, stop, syncPoint);
    return S_OK;
}

void TestDecoder::OnAudioData(UMC::AudioData* data) {
    // Blocks that are not 16-bit stereo pass unchanged.
    if (!m_mono || data->m_info.channels != 2 || data->m_info.bitsPerSample != 16)
        return;
    auto* s = reinterpret_cast<int16_t*>(data->GetDataPointer());
    const size_t frames = data->GetDataSize() / 4;
    // Folding in place works because the write index i never passes the read index 2 * i. The sum
    // is an int and cannot overflow: 1000 and -1000 give 0, and 400 bytes (100 frames) shrink to
    // 200.
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<int16_t>((s[2 * i] + s[2 * i + 1]) / 2);
    data->SetDataSize(frames * 2);
    data->m_info.channels = 1;
    data->m_info.channelMask = 0x4;
}

int32_t TestDecoder::OnDeliverAudio(AudioOutputBlock* b) {
    HRESULT hr = DeliverBlock(b->data, static_cast<long>(b->size), b->start, b->stop, b->sample_rate,
                              static_cast<WORD>(b->channels), b->channel_mask, static_cast<WORD>(b->bits_per_sample));
    // Any result but S_OK counts as dropped, even another success code such as S_FALSE.
    if (hr == S_OK)
        ++deliveredBlocks;
    else
        ++droppedBlocks;
    return hr;
}

TestEncoder::TestEncoder(HRESULT* phr) : ds_enc_audio(L"Test encoder", nullptr, nullptr, kTestEncoderClsid, phr) {}

TestEncoder* TestEncoder::Create() {
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) TestEncoder(&hr);
    if (f)
        f->NonDelegatingAddRef();
    return f;
}

void TestEncoder::Log(const char* what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(what);
}

HRESULT TestEncoder::SetMediaTypeInput(const CMediaType* type) {
    Log("SetMediaTypeInput");
    m_inputType = *type;
    return S_OK;
}

HRESULT TestEncoder::GetOutputMediaType(int position, CMediaType* type) {
    // The sole output type is a copy of the input type, so nothing is offered until one has been
    // set.
    if (position != 0 || !m_inputType.IsValid())
        return VFW_S_NO_MORE_ITEMS;
    *type = m_inputType;
    return S_OK;
}

HRESULT TestEncoder::EncodeData(const BYTE* data, long size, REFERENCE_TIME, REFERENCE_TIME) {
    Log("EncodeData");
    // Taken after Log has released the same mutex, which is not recursive; locking earlier would
    // deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_encoded.insert(m_encoded.end(), data, data + size);
    return S_OK;
}

std::vector<std::string> TestEncoder::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<uint8_t> TestEncoder::Encoded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoded;
}

}  // namespace dstest

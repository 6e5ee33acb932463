#include "filter/filter.h"

#include <new>

#include "filter/media_types.h"
#include "filter/param_table.h"
#include "filter/registration.h"

namespace NAXO {

CUnknown* WINAPI filter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT local = S_OK;
    if (!phr)
        phr = &local;
    filter* f = nullptr;
    try {
        f = new (std::nothrow) filter(outer, phr);
    } catch (...) {
        f = nullptr;  // a member's allocation failed; what was built is gone already
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (!f) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*phr)) {
        // A pin could not be made: no half-built filter leaves here.
        delete f;
        return nullptr;
    }
    return f;
}

filter::filter(LPUNKNOWN outer, HRESULT* phr)
    : ds_dec_audio(kFilterName, outer, nullptr, CLSID_Filter, phr),
      decoder_mc(static_cast<decoder_host*>(this), &m_config),
      m_format{} {
    // The user's settings for this host become proposals; a filter that is not whole reads none
    // (and so writes none back).
    if (phr && SUCCEEDED(*phr)) {
        LoadHostSettings();
        m_settings_loaded = true;
    }
}

filter::~filter() {
    if (m_settings_loaded)
        SaveHostSettings();
}

STDMETHODIMP filter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStream) || IsEqualIID(riid, IID_IModuleConfig))
        return GetInterface(static_cast<IModuleConfig*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return ds_dec_audio::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP filter::GetPages(CAUUID* pages) {
    if (!pages)
        return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->cElems = 2;
    pages->pElems[0] = CLSID_AboutPage;
    pages->pElems[1] = CLSID_SettingsPage;
    return S_OK;
}

// ---- the stream-format record and the codec's report, shared between threads

StreamFormat filter::Format() const {
    CAutoLock lock(&m_format_lock);
    return m_format;
}

void filter::SetFormat(const StreamFormat& format) {
    CAutoLock lock(&m_format_lock);
    m_format = format;
}

void filter::PublishStreamInfo() {
    const UMC::InfoParamList* list = Codec().GetInfoParamList();
    if (list) {
        // The codec brings its report up to the frames decoded so far when asked for its info;
        // a scratch record keeps the engine's own parameters as they are.
        UMC::MP3DecoderParams scratch;
        Codec().GetInfo(&scratch);
    }
    const stream_info info = ReadStreamInfo(list, Params().inputInfo.channelMask);
    CAutoLock lock(&m_info_lock);
    m_info = info;
    m_has_info = list != nullptr;
}

bool filter::GetStreamInfo(stream_info& info) {
    CAutoLock lock(&m_info_lock);
    if (!m_has_info)
        return false;
    info = m_info;
    return true;
}

uint32_t filter::CodecInputMask() {
    CAutoLock lock(&m_info_lock);
    return m_info.codec_input_mask;
}

bool filter::CanMixTo(int preset) {
    return ChannelMixer::IsMixSupported(CodecInputMask(), static_cast<uint32_t>(preset));
}

HRESULT filter::ApplyMixPreset(int preset) {
    // Under the filter lock (the commit's hook). The streaming thread sees the new layout on its
    // next block; the reconnection is handed to it when the filter streams.
    const uint32_t mask = CodecInputMask();
    StreamFormat f;
    {
        CAutoLock lock(&m_format_lock);
        if (preset != -1) {
            m_format.output_mask = static_cast<uint32_t>(preset);
            m_format.output_channels = ChannelMixer::MixOutputChannels(mask, static_cast<uint32_t>(preset));
        } else {
            m_format.output_mask = m_format.channel_mask;
            m_format.output_channels = m_format.channels;
        }
        f = m_format;
    }
    CMediaType type;
    HRESULT hr = SetOutputChannelFormat(f, &type);
    if (FAILED(hr))
        return hr;
    return ReconnectOutput(&type);
}

// ---- media types

HRESULT filter::SetMediaTypeInput(const CMediaType* type) {
    StreamFormat f = Format();
    if (ParseInputMediaType(type, &f) != S_OK)
        return E_FAIL;  // the record keeps the type it had
    const int32_t preset = ModuleConfig::LoadWhole(&m_config.mix_preset);
    if (preset != -1) {
        if (!ChannelMixer::IsMixSupported(f.channel_mask, static_cast<uint32_t>(preset)))
            return E_FAIL;
        f.output_channels = ChannelMixer::MixOutputChannels(f.channel_mask, static_cast<uint32_t>(preset));
        f.output_mask = static_cast<uint32_t>(preset);
    } else {
        f.output_channels = f.channels;
        f.output_mask = f.channel_mask;
    }
    SetFormat(f);
    MpaDecoder::Init(&f);
    PublishStreamInfo();
    return S_OK;
}

HRESULT filter::SetMediaTypeOutput(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    VARIANT value;
    VariantInit(&value);
    int32_t preset = -1;
    if (SUCCEEDED(GetValue(&kMixPresetId, &value)) && (value.vt == VT_INT || value.vt == VT_I4))
        preset = value.intVal;
    VariantClear(&value);
    StreamFormat f;
    {
        CAutoLock lock(&m_format_lock);
        m_format.output_mask = static_cast<uint32_t>(preset);
        if (preset != -1) {
            m_format.output_channels = ChannelMixer::MixOutputChannels(m_format.channel_mask, static_cast<uint32_t>(preset));
        } else {
            m_format.output_channels = m_format.channels;
            m_format.output_mask = m_format.channel_mask;
        }
        f = m_format;
    }
    return CheckOutputMediaType(f, type) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT filter::GetOutputMediaType(int position, CMediaType* type) {
    return NAXO::GetOutputMediaType(Format(), position, type);
}

// ---- streaming

HRESULT filter::StartStreaming() {
    const StreamFormat f = Format();
    MpaDecoder::Init(&f);
    PublishStreamInfo();
    RefreshStatusParams();
    return S_OK;
}

void filter::ResetDecoder() { AudioDecoder::Reset(); }

HRESULT filter::DecodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop, bool syncPoint) {
    if (size < 0)
        size = 0;
    MpaDecoder::Decode(data, static_cast<uint32_t>(size), start, stop, syncPoint);
    PublishStreamInfo();
    return S_OK;
}

void filter::OnAudioData(UMC::AudioData* data) {
    if (!data)
        return;
    // Between two frames: the codec's report of the frame just decoded is published first, so
    // that the refresh inside GetValue below (and any reader elsewhere) sees this stream.
    PublishStreamInfo();
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(GetValue(&kMixPresetId, &value)) && (value.vt == VT_INT || value.vt == VT_I4) &&
        value.intVal != -1)
        MixAudioData(m_mixer, *data, data->m_info.channelMask, static_cast<uint32_t>(value.intVal));
    VariantClear(&value);
}

int32_t filter::OnDeliverAudio(AudioOutputBlock* block) {
    if (!block)
        return E_POINTER;
    const DWORD rate = block->sample_rate;
    const WORD channels = static_cast<WORD>(block->channels);
    const DWORD mask = block->channel_mask;
    const WORD bits = static_cast<WORD>(block->bits_per_sample);
    // The filter layer reconnects when the block's format differs from the output's type, and
    // drops the block when downstream did not take the new type (the next block tries again).
    const StreamFormat before = Format();
    const HRESULT hr = DeliverBlock(block->data, static_cast<long>(block->size), block->start, block->stop, rate,
                                    channels, mask, bits);
    const bool recorded = before.output_channels == channels && before.output_mask == mask &&
                          before.sample_rate == rate && before.output_bits == bits;
    if (!recorded && OutputPin()->IsConnected() && OutputTypeMatches(rate, channels, mask, bits)) {
        CAutoLock lock(&m_format_lock);
        // A mix preset committed on another thread meanwhile has set a newer layout: keep it.
        if (m_format.output_channels == before.output_channels && m_format.output_mask == before.output_mask &&
            m_format.sample_rate == before.sample_rate && m_format.output_bits == before.output_bits) {
            m_format.output_channels = channels;
            m_format.sample_rate = rate;
            m_format.output_mask = mask;
            m_format.output_bits = bits;
        }
    }
    return hr;
}

}  // namespace NAXO

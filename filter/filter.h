// The decoder filter: the DirectShow audio filter (ds_dec_audio), its configuration object
// (decoder_mc, reached through IModuleConfig), the provider of its two property pages and the
// decoder engine (MpaDecoder) in one COM object, with the channel mixer for mix presets.
//
// Threads. The streaming thread owns the codec while the filter streams; the application thread
// owns it while the filter is stopped. What the other thread needs of the codec (the status
// values, the input mask a preset is checked against) is copied out by the owning thread into
// m_info under m_info_lock, so no status read ever touches the codec. The stream-format record is
// shared too (the preset hook changes its output fields on the application thread, the streaming
// thread follows format changes of the decoded audio): it is read and written as a whole under
// m_format_lock. Neither lock is held while calling out.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <streams.h>

#include "base/dshow/ds_dec_audio.h"
#include "filter/decoder_config.h"
#include "filter/mixer.h"
#include "filter/mpa_decoder.h"
#include "filter/stream_format.h"

namespace NAXO {

class filter : public ds_dec_audio,
               public decoder_mc,
               public ISpecifyPropertyPages,
               private decoder_host,
               private MpaDecoder {
public:
    // The factory's creation function: null and a failure in *phr when the filter cannot be built
    // whole (memory, pins).
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    ~filter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISpecifyPropertyPages: About, then Settings.
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // ds_base_audio / ds_dec_audio hooks.
    HRESULT SetMediaTypeInput(const CMediaType* type) override;
    HRESULT SetMediaTypeOutput(const CMediaType* type) override;
    HRESULT GetOutputMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    void ResetDecoder() override;
    void OnInputTypeChanged() override {}
    void RefreshStatusParams() override { decoder_mc::RefreshStatusParams(); }
    void SetMediaTimes(LONGLONG a, LONGLONG b) override { decoder_mc::SetMediaTimes(a, b); }
    HRESULT DecodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop,
                       bool syncPoint) override;

    // The stream-format record as it stands (a copy).
    StreamFormat Format() const;

private:
    filter(LPUNKNOWN outer, HRESULT* phr);

    // Engine hooks (streaming thread).
    void OnAudioData(UMC::AudioData* data) override;
    int32_t OnDeliverAudio(AudioOutputBlock* block) override;

    // decoder_host
    IUnknown* ConfigOwner() override { return GetOwner(); }
    CCritSec* FilterLock() override { return pStateLock(); }
    bool GetStreamInfo(stream_info& info) override;
    bool CanMixTo(int preset) override;
    HRESULT ApplyMixPreset(int preset) override;
    void* CodecParams() override { return &Params(); }

    // On the thread that owns the codec: copies what it reports for the other thread.
    void PublishStreamInfo();
    uint32_t CodecInputMask();
    void SetFormat(const StreamFormat& format);

    decoder_config m_config;  // no initialiser: the configuration object's constructor fills it
    StreamFormat m_format;
    ChannelMixer m_mixer;

    mutable CCritSec m_format_lock;
    CCritSec m_info_lock;
    stream_info m_info;
    bool m_has_info = false;
    bool m_settings_loaded = false;
};

}  // namespace NAXO

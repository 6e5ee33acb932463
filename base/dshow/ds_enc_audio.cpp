/*
 * Accepts PCM input and hands each sample's bytes to EncodeData under the streaming lock. A new
 * type carried by a sample takes the encoder through a fixed sequence of close, new input type,
 * init and output reconnection, and the pin stores the type only after all four succeed. A
 * discontinuity calls ResetDecoder before the new data goes in. EncodeData's result is not passed
 * upstream.
 */
#include "base/dshow/ds_enc_audio.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include "base/dshow/Logging.h"

ds_enc_audio::ds_enc_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
    : ds_base_audio(name, outer, lock, clsid, phr) {}

HRESULT ds_enc_audio::CheckInputType(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (!IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_PCM))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A type without a format block passes on its subtype alone; tag and channel count are not
    // looked at.
    if (!type->Format() || type->FormatLength() == 0)
        return S_OK;
    // Must come before the cast below, which reads the block as a WAVEFORMATEX.
    if (!IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) || !IsFormatBlockSound(type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The length is tested first, so SubFormat is read only from a full 40-byte structure; an
        // 18-byte block with the extensible tag is refused without touching it.
        if (type->FormatLength() < sizeof(WAVEFORMATEXTENSIBLE) ||
            !IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            return VFW_E_TYPE_NOT_ACCEPTED;
    } else if (wfx->wFormatTag != WAVE_FORMAT_PCM) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (wfx->nChannels > 255)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ds_enc_audio::Receive(IMediaSample* sample) {
    LogMessage(LOG_TRACE, 1, L"%s enter", L"ds_enc_audio::Receive");
    if (!sample)
        return S_OK;
    CAutoLock lock(&m_stream_lock);
    StreamingScope scope(this);
    HRESULT result = S_OK;
    if (!BeginReceive(sample, &result))
        return result;

    CMediaType type;
    if (GetSampleMediaType(sample, &type) == 0 && type != m_input->CurrentMediaType()) {
        HRESULT hr = EncClose();
        if (SUCCEEDED(hr))
            hr = SetMediaTypeInput(&type);
        if (FAILED(hr)) {
            LogMessage(LOG_TRACE, 1, L"%s FAILED SetMediaTypeInput", L"ds_enc_audio::Receive");
            return hr;
        }
        hr = EncInit();
        if (FAILED(hr)) {
            LogMessage(LOG_TRACE, 1, L"%s FAILED EncInit", L"ds_enc_audio::Receive");
            return hr;
        }
        hr = EncRecconect();
        if (FAILED(hr)) {
            LogMessage(LOG_TRACE, 1, L"%s FAILED EncRecconect", L"ds_enc_audio::Receive");
            return hr;
        }
        // Until this line CurrentMediaType is still the old type, so after a failed step the next
        // sample carrying the new one runs the whole sequence again.
        m_input->CBasePin::SetMediaType(&type);
    }
    if (sample->IsDiscontinuity() == S_OK)
        ResetDecoder();

    const long length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || length <= 0 || !data) {
        LogMessage(LOG_TRACE, 1, L"%s FAILED GetPointer", L"ds_enc_audio::Receive");
        return S_OK;
    }
    REFERENCE_TIME start, stop;
    ReadSampleTimes(sample, length, &start, &stop);
    EncodeData(data, length, start, stop);
    LogMessage(LOG_TRACE, 1, L"%s exit", L"ds_enc_audio::Receive");
    return S_OK;
}

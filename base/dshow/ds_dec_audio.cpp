/*
 * Takes each upstream sample through one path under the streaming lock: the base class settles
 * dropped samples and pending output changes, a new type carried by the sample reconfigures the
 * decoder and then the output, and the payload goes to DecodeData. A failed type change returns
 * its error, while an empty sample or a decoding error is still answered with S_OK.
 */
#include "base/dshow/ds_dec_audio.h"

#include <mmreg.h>

#include "base/dshow/Logging.h"

ds_dec_audio::ds_dec_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
    : ds_base_audio(name, outer, lock, clsid, phr) {}

HRESULT ds_dec_audio::Receive(IMediaSample* sample) {
    if (!sample)
        return S_OK;
    LogMessage(LOG_TRACE, 1, L"ds_dec_audio::Receive enter");
    CAutoLock lock(&m_stream_lock);
    // Marks this thread as the streaming one, so the ReconnectOutput reached through DecRecconect
    // is done at once instead of being queued.
    StreamingScope scope(this);
    HRESULT result = S_OK;
    if (!BeginReceive(sample, &result))
        return result;

    CMediaType type;
    if (GetSampleMediaType(sample, &type) == 0 && type != m_input->CurrentMediaType()) {
        HRESULT hr = SetMediaTypeInput(&type);
        if (FAILED(hr)) {
            LogMessage(LOG_TRACE, 1, L"ds_dec_audio::Receive FAILED SetMediaTypeInput");
            return hr;
        }
        hr = DecRecconect();
        if (FAILED(hr)) {
            LogMessage(LOG_TRACE, 1, L"ds_dec_audio::Receive FAILED DecRecconect");
            return hr;
        }
        // Stored last, so after a failure above the next sample carrying this type tries again.
        // The qualified call bypasses input_pin::SetMediaType, which would notify the filter
        // through OnPinMediaTypeSet.
        m_input->CBasePin::SetMediaType(&type);
    }

    const long length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || length <= 0 || !data) {
        LogMessage(LOG_TRACE, 1, L"ds_dec_audio::Receive FAILED GetPointer");
        return S_OK;
    }
    REFERENCE_TIME start, stop;
    ReadSampleTimes(sample, length, &start, &stop);
    DecodeData(data, length, start, stop, sample->IsSyncPoint() == S_OK);
    LogMessage(LOG_TRACE, 1, L"ds_dec_audio::Receive exit");
    return S_OK;
}

HRESULT ds_dec_audio::DecRecconect() {
    if (!m_output->IsConnected())
        return S_OK;
    const CMediaType& current = m_output->CurrentMediaType();
    if (!current.Format() || current.FormatLength() < sizeof(WORD))
        return E_FAIL;
    const WORD tag = reinterpret_cast<const WAVEFORMATEX*>(current.Format())->wFormatTag;
    // Ends at the first match or the hook's first answer other than S_OK. With tag 1 connected and
    // tags 3, 1, 1 offered, position 1 is taken.
    for (int i = 0;; ++i) {
        CMediaType offered;
        if (GetOutputMediaType(i, &offered) != S_OK)
            break;
        if (offered.Format() && offered.FormatLength() >= sizeof(WORD) &&
            reinterpret_cast<const WAVEFORMATEX*>(offered.Format())->wFormatTag == tag)
            return ReconnectOutput(&offered);
    }
    return E_FAIL;
}

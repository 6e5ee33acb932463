// The encoder-side twin of ds_dec_audio: PCM in, each sample to EncodeData.
#pragma once

#include "base/dshow/ds_base_audio.h"

class ds_enc_audio : public ds_base_audio {
public:
    ds_enc_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);

    // PCM only (a plain or extensible PCM format, at most 255 channels).
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    virtual HRESULT EncodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    virtual HRESULT EncClose() = 0;
    virtual HRESULT EncInit() = 0;
    virtual HRESULT EncRecconect() = 0;
};

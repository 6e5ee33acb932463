// The decoder side of the audio filter layer: each input sample goes to DecodeData, and an
// in-band input type change reconnects the output.
#pragma once

#include "base/dshow/ds_base_audio.h"

class ds_dec_audio : public ds_base_audio {
public:
    ds_dec_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);

    // Returns a failure only when an in-band type change fails, or what downstream answered for
    // a sample that is not media.
    HRESULT Receive(IMediaSample* sample) override;
    // After a new input type: the output again with the first offered type of its format tag.
    virtual HRESULT DecRecconect();
    virtual HRESULT DecodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop,
                               bool syncPoint) = 0;
};

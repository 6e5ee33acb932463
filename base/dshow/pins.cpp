/*
 * Connects the DirectShow pin calls to the filter that owns both pins. Type changes,
 * disconnection, new segments and samples go through the base class first and reach the filter
 * only if that succeeds, so its hooks see the pin already updated. Type checks, offered types and
 * buffer sizes are answered by the filter alone. Seeking and quality requests go upstream by way
 * of the input pin.
 */
#include "base/dshow/pins.h"

#include "base/dshow/ds_base_audio.h"

input_pin::input_pin(ds_base_audio* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Input Pin", filter, lock, phr, L"Input Pin"), m_owner(filter) {}

HRESULT input_pin::CheckMediaType(const CMediaType* type) { return m_owner->CheckInputType(type); }

HRESULT input_pin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_owner->OnPinMediaTypeSet(PINDIR_INPUT, type);
}

HRESULT input_pin::BreakConnect() {
    HRESULT hr = CBaseInputPin::BreakConnect();
    if (FAILED(hr))
        return hr;
    return m_owner->OnBreakConnect(PINDIR_INPUT);
}

STDMETHODIMP input_pin::BeginFlush() {
    HRESULT hr = m_owner->BeginFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP input_pin::EndFlush() {
    // The filter finishes first; the base class then lifts the flushing state, and until it does
    // Receive turns samples away.
    HRESULT hr = m_owner->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP input_pin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (FAILED(hr))
        return hr;
    return m_owner->EndOfStream();
}

STDMETHODIMP input_pin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    HRESULT hr = CBasePin::NewSegment(start, stop, rate);
    if (FAILED(hr))
        return hr;
    return m_owner->NewSegment(start, stop, rate);
}

STDMETHODIMP input_pin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // While flushing, the base class answers S_FALSE, which a FAILED test would let through. It
    // has also run CheckMediaType on any type the sample carries, so the filter's in-band change
    // starts from an accepted type.
    if (hr != S_OK)
        return hr;
    return m_owner->Receive(sample);
}

output_pin::output_pin(ds_base_audio* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Output Pin", filter, lock, phr, L"Output Pin"), m_owner(filter) {}

output_pin::~output_pin() {
    if (m_passThru)
        m_passThru->Release();
}

STDMETHODIMP output_pin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
        if (!m_passThru) {
            // Aggregated with the pin's owner and kept for later queries; m_passThru holds one
            // reference, which the destructor releases.
            HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_owner->InputPin(), &m_passThru);
            if (FAILED(hr))
                return hr;
        }
        return m_passThru->QueryInterface(riid, ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT output_pin::CheckMediaType(const CMediaType* type) { return m_owner->CheckOutputType(type); }

HRESULT output_pin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_owner->OnPinMediaTypeSet(PINDIR_OUTPUT, type);
}

HRESULT output_pin::BreakConnect() {
    HRESULT hr = CBaseOutputPin::BreakConnect();
    if (FAILED(hr))
        return hr;
    // The base class has already released the allocator and the peer's input interface, so the
    // hook must not count on either.
    return m_owner->OnBreakConnect(PINDIR_OUTPUT);
}

HRESULT output_pin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    // The base call negotiates the allocator, calling DecideBufferSize on the way, so the buffers
    // are settled before the hook runs.
    return m_owner->OnCompleteConnect(PINDIR_OUTPUT, receivePin);
}

HRESULT output_pin::GetMediaType(int position, CMediaType* type) { return m_owner->GetMediaType(position, type); }

HRESULT output_pin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    return m_owner->DecideBufferSize(allocator, props);
}

STDMETHODIMP output_pin::Notify(IBaseFilter* sender, Quality q) {
    Quality copy = q;
    return m_owner->InputPin()->PassNotify(copy);
}

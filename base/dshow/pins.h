// The audio filter's two pins: thin subclasses of the base classes that hand every decision to
// their owning ds_base_audio.
#pragma once

#include <windows.h>

#include <streams.h>

class ds_base_audio;

class input_pin : public CBaseInputPin {
public:
    input_pin(ds_base_audio* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;

    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;

private:
    ds_base_audio* const m_owner;
};

class output_pin : public CBaseOutputPin {
public:
    output_pin(ds_base_audio* filter, CCritSec* lock, HRESULT* phr);
    ~output_pin() override;

    DECLARE_IUNKNOWN
    // + IMediaSeeking and IMediaPosition, passed through to the upstream filter.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    // Quality messages go upstream.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    // The downstream pin's IMemInputPin with a reference added, or null.
    IMemInputPin* AcquirePeerInput() { return AcquireInputPin(); }
    // The connected pin with a reference added, or null.
    IPin* AcquirePeer() { return AcquireConnected(); }

private:
    ds_base_audio* const m_owner;
    IUnknown* m_passThru = nullptr;  // made on the first query for a seeking interface
};

// A stand-in for the decoder filter: an audio filter with the decoder's two pins that passes its
// input samples through unchanged (bytes, times, flags, an attached type), with end of stream,
// flushes and new segments. The base-layer tests run it with Wine's filters and our own.
#pragma once

#include <windows.h>

#include <streams.h>

namespace NAXO {

class passthrough_filter;

class passthrough_input final : public CBaseInputPin {
public:
  passthrough_input(passthrough_filter* owner, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;  // any audio type
  HRESULT CompleteConnect(IPin* receivePin) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
  passthrough_filter* const m_owner;
};

class passthrough_output final : public CBaseOutputPin {
public:
  passthrough_output(passthrough_filter* owner, CCritSec* lock, HRESULT* phr);
  ~passthrough_output() override;

  DECLARE_IUNKNOWN
  // + IMediaSeeking and IMediaPosition, passed upstream.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* type) override;  // the input's type only
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;  // upstream

private:
  passthrough_filter* const m_owner;
  IUnknown* m_passThru = nullptr;  // seeking pass-through, made on first query
};

class passthrough_filter final : public CBaseFilter {
public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  passthrough_filter(LPUNKNOWN outer, HRESULT* phr);
  ~passthrough_filter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;

private:
  friend class passthrough_input;
  friend class passthrough_output;

  CCritSec m_filterLock;
  CCritSec m_streamLock;  // Receive, EndOfStream, NewSegment
  passthrough_input* m_input = nullptr;
  passthrough_output* m_output = nullptr;
};

}  // namespace NAXO

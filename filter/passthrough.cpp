/*
 * Copies audio samples from an input pin to an output pin without changing the bytes. Receive runs
 * on the upstream thread and pushes each sample on in one or more output buffers, under a
 * streaming lock shared with end of stream and new segment, so these stay in order with the data.
 * Flushes and the base part of Stop use the filter lock instead, since they must get through while
 * a Receive is blocked. The output takes its media type from the input, which therefore has to be
 * connected first.
 */
#include "filter/passthrough.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filter/registration.h"

namespace NAXO {

// ---------------------------------------------------------------------------------------------
passthrough_input::passthrough_input(passthrough_filter* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Input Pin", owner, lock, phr, L"Input Pin"), m_owner(owner) {}

HRESULT passthrough_input::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return IsEqualGUID(*type->Type(), MEDIATYPE_Audio) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT passthrough_input::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  // The output offers only the input's type: a connected output with another one reconnects.
  passthrough_output* output = m_owner->m_output;
  if (output->IsConnected() && output->CurrentMediaType() != m_mt) m_owner->ReconnectPin(output, nullptr);
  return S_OK;
}

STDMETHODIMP passthrough_input::Receive(IMediaSample* sample) {
  CAutoLock streaming(&m_owner->m_streamLock);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Compared with S_OK and not tested by FAILED, because the base returns S_FALSE for a sample
  // refused during a flush.
  if (hr != S_OK) return hr;
  passthrough_output* output = m_owner->m_output;
  if (!output->IsConnected()) return S_OK;

  const AM_SAMPLE2_PROPERTIES props = m_SampleProps;
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached) {
    CMediaType changed(*attached);
    DeleteMediaType(attached);
    attached = nullptr;
    // The input's current type has to follow the change, since the output checks and offers types
    // against it. A fresh copy is kept to attach to the first output buffer.
    SetMediaType(&changed);
    attached = CreateMediaType(&changed);
  }
  BYTE* data = nullptr;
  // A sample that claims more data than its buffer holds is cut to the buffer.
  const long length = std::min(sample->GetActualDataLength(), sample->GetSize());
  // A sample whose bytes cannot be reached is dropped and the stream goes on; the copied type must
  // be freed on this path too.
  if (FAILED(sample->GetPointer(&data)) || (length > 0 && !data)) {
    if (attached) DeleteMediaType(attached);
    return S_OK;
  }

  // One input sample may need several output buffers; the first carries times, flags and type.
  long offset = 0;
  // Lets the loop run once for an empty sample, so its times and flags still go downstream. With
  // 65536-byte buffers, a 150000-byte sample goes out as 65536, 65536 and 18928 bytes.
  bool first = true;
  hr = S_OK;
  while (first || offset < length) {
    IMediaSample* out = nullptr;
    hr = output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr) || !out) break;
    BYTE* target = nullptr;
    out->GetPointer(&target);
    const long room = out->GetSize();
    const long chunk = std::min(room, length - offset);
    if (chunk > 0 && target) std::memcpy(target, data + offset, static_cast<size_t>(chunk));
    out->SetActualDataLength(chunk > 0 ? chunk : 0);
    if (first) {
      REFERENCE_TIME start = props.tStart, stop = props.tStop;
      // A start without a valid stop is passed on with a null stop, so the stale tStop value is
      // not delivered as a time.
      if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        out->SetTime(&start, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
      out->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
      out->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? TRUE : FALSE);
      out->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
      if (attached) out->SetMediaType(attached);
    }
    hr = output->Deliver(out);
    out->Release();
    first = false;
    offset += chunk > 0 ? chunk : 0;
    // Any result but S_OK, including S_FALSE from a peer that wants no more data, ends the sample
    // and goes back upstream. The chunk test stops a buffer with no room from looping forever.
    if (hr != S_OK || chunk <= 0) break;
  }
  if (attached) DeleteMediaType(attached);
  return hr;
}

STDMETHODIMP passthrough_input::EndOfStream() {
  // Waits for a Receive in progress, so the end of stream cannot overtake the last buffers of a
  // sample.
  CAutoLock streaming(&m_owner->m_streamLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  passthrough_output* output = m_owner->m_output;
  return output->IsConnected() ? output->DeliverEndOfStream() : S_OK;
}

STDMETHODIMP passthrough_input::BeginFlush() {
  // Not the streaming lock: a Receive blocked downstream ends once the flush reaches it.
  CAutoLock guard(m_pLock);
  // The input is marked as flushing first, so new samples are refused before the flush travels
  // downstream.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  passthrough_output* output = m_owner->m_output;
  return output->IsConnected() ? output->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP passthrough_input::EndFlush() {
  CAutoLock guard(m_pLock);
  passthrough_output* output = m_owner->m_output;
  // The reverse order of BeginFlush: downstream leaves the flush before this pin accepts samples
  // again, or a new sample could meet a peer that is still flushing.
  HRESULT hr = output->IsConnected() ? output->DeliverEndFlush() : S_OK;
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP passthrough_input::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Keeps the segment change from falling between two buffers cut from the same input sample.
  CAutoLock streaming(&m_owner->m_streamLock);
  HRESULT hr = CBasePin::NewSegment(start, stop, rate);
  if (FAILED(hr)) return hr;
  passthrough_output* output = m_owner->m_output;
  return output->IsConnected() ? output->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---------------------------------------------------------------------------------------------
passthrough_output::passthrough_output(passthrough_filter* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Output Pin", owner, lock, phr, L"Output Pin"), m_owner(owner) {}

passthrough_output::~passthrough_output() {
  if (m_passThru) m_passThru->Release();
}

STDMETHODIMP passthrough_output::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
    // The pass-through object is created once and kept, and the lock stops two queries from each
    // making one. It is aggregated with the pin as its outer object, so its interfaces share the
    // pin's identity and reference count.
    CAutoLock guard(m_pLock);
    if (!m_passThru) {
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_owner->m_input, &m_passThru);
      if (FAILED(hr)) return hr;
    }
    return m_passThru->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT passthrough_output::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  passthrough_input* input = m_owner->m_input;
  if (!input->IsConnected()) return E_UNEXPECTED;
  return *type == input->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT passthrough_output::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  passthrough_input* input = m_owner->m_input;
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Position 0 is the input's type and the only entry in the list.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(input->CurrentMediaType());
}

HRESULT passthrough_output::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  if (!allocator || !props) return E_POINTER;
  long size = 0x10000;
  ALLOCATOR_PROPERTIES upstream{};
  IMemAllocator* inputAllocator = nullptr;
  if (SUCCEEDED(m_owner->m_input->GetAllocator(&inputAllocator)) && inputAllocator) {
    // Makes room for a whole upstream buffer where possible: an upstream size of 4096 leaves
    // 65536, while 200000 raises it to 200000.
    if (SUCCEEDED(inputAllocator->GetProperties(&upstream))) size = std::max(size, upstream.cbBuffer);
    inputAllocator->Release();
  }
  ALLOCATOR_PROPERTIES wanted = *props;
  wanted.cBuffers = std::max(wanted.cBuffers, 8L);
  wanted.cbBuffer = std::max(wanted.cbBuffer, size);
  // Allocators reject an alignment of 0, which is what a peer without a preference leaves here.
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may settle on other values than those asked for, and a buffer without room could
  // carry no data.
  return actual.cbBuffer > 0 ? S_OK : E_FAIL;
}

STDMETHODIMP passthrough_output::Notify(IBaseFilter*, Quality q) { return m_owner->m_input->PassNotify(q); }

// ---------------------------------------------------------------------------------------------
CUnknown* WINAPI passthrough_filter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) passthrough_filter(outer, phr);
  // On a constructor failure the object is still returned with *phr set, and the class factory
  // deletes it.
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

// The base class is constructed before m_filterLock, so at that point it can only store the lock's
// address. Both pins get the same lock, which is the m_pLock they use.
passthrough_filter::passthrough_filter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(kFilterName, outer, &m_filterLock, CLSID_Filter, phr) {
  m_input = new (std::nothrow) passthrough_input(this, &m_filterLock, phr);
  m_output = new (std::nothrow) passthrough_output(this, &m_filterLock, phr);
  if ((!m_input || !m_output) && phr) *phr = E_OUTOFMEMORY;
}

passthrough_filter::~passthrough_filter() {
  // The filter owns its pins: their reference counts are forwarded to the filter, so they are
  // deleted here and not released.
  delete m_input;
  delete m_output;
}

CBasePin* passthrough_filter::GetPin(int n) {
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  return nullptr;
}

STDMETHODIMP passthrough_filter::Stop() {
  HRESULT hr;
  {
    CAutoLock guard(&m_filterLock);
    // Must come before the wait on the streaming lock. Stopping the pins decommits the allocator,
    // which wakes a Receive waiting for a buffer; taking the streaming lock first could wait on
    // that Receive forever.
    hr = CBaseFilter::Stop();
  }
  // A Receive in progress finishes before Stop returns (its deliveries now fail).
  CAutoLock streaming(&m_streamLock);
  return hr;
}

}  // namespace NAXO

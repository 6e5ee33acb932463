/*
 * Keeps a log of what an upstream pin does to a renderer's input pin, for a test to read back. The
 * pin's overrides count or copy a call under m_dataLock and mostly leave the real work to the base
 * class, called outside that lock. Receive and EndOfStream store their record first and then set
 * an auto-reset event, so the Wait methods can sleep on the event and look at the record again.
 * The answers a test sets are read without a lock, so set them before the call they affect can
 * arrive.
 */
#include "support/dshow/recording_sink.h"

#include <evcode.h>

#include <new>

namespace dshowtest {

namespace {
// {8E7D0C2A-1B5F-4A67-8C3D-2F4E6A8B0C13}: not registered anywhere.
const CLSID kRecordingSinkClsid = {0x8e7d0c2a, 0x1b5f, 0x4a67, {0x8c, 0x3d, 0x2f, 0x4e, 0x6a, 0x8b, 0x0c, 0x13}};
}  // namespace

RecordingSinkPin::RecordingSinkPin(RecordingSink* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Recording sink input", owner, lock, phr, L"Input"), m_owner(owner) {}

HRESULT RecordingSinkPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  // GUID_NULL stands for no refusal, so a type whose subtype is itself GUID_NULL cannot be refused
  // this way.
  if (!IsEqualGUID(m_owner->m_refusedSubtype, GUID_NULL) && IsEqualGUID(*type->Subtype(), m_owner->m_refusedSubtype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT RecordingSinkPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // VFW_S_NO_MORE_ITEMS ends the enumeration. With the default empty list that happens at position
  // 0, so the sink proposes no type of its own.
  if (static_cast<size_t>(position) >= m_owner->m_preferred.size()) return VFW_S_NO_MORE_ITEMS;
  return type->Set(m_owner->m_preferred[position]);
}

STDMETHODIMP RecordingSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  {
    CAutoLock guard(&m_owner->m_dataLock);
    // Counted before the base class decides, so refused connections are included.
    ++m_owner->m_receiveConnections;
  }
  return CBaseInputPin::ReceiveConnection(connector, type);
}

STDMETHODIMP RecordingSinkPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  {
    CAutoLock guard(&m_owner->m_dataLock);
    ++m_owner->m_queryAccepts;
  }
  // The fixed answer replaces this reply alone; the base class still asks CheckMediaType when a
  // connection is made.
  if (m_owner->m_queryAnswer) return *m_owner->m_queryAnswer;
  return CBaseInputPin::QueryAccept(type);
}

STDMETHODIMP RecordingSinkPin::Receive(IMediaSample* sample) {
  // The base class refuses samples while stopped or flushing, and those with an attached type that
  // CheckMediaType rejects. None of these are recorded.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  RecordedSample record;
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  if (SUCCEEDED(sample->GetPointer(&data)) && data && length > 0) record.bytes.assign(data, data + length);
  // The result is kept because start and stop mean nothing when the sample carries no time.
  record.timeResult = sample->GetTime(&record.start, &record.stop);
  record.syncPoint = sample->IsSyncPoint() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  record.preroll = sample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* attached = nullptr;
  // GetMediaType answers S_FALSE when no type is attached. Otherwise it hands over an allocated
  // copy, which must be freed here.
  if (sample->GetMediaType(&attached) == S_OK && attached) {
    record.type.emplace(*attached);
    DeleteMediaType(attached);
  }
  {
    CAutoLock guard(&m_owner->m_dataLock);
    m_owner->m_samples.push_back(std::move(record));
  }
  SetEvent(m_owner->m_sampleEvent);
  // The sample is already recorded, so a failure set by the test still leaves it in the log.
  return m_owner->m_receiveAnswer;
}

STDMETHODIMP RecordingSinkPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  {
    CAutoLock guard(&m_owner->m_dataLock);
    ++m_owner->m_eos;
  }
  SetEvent(m_owner->m_eosEvent);
  // An end of stream that arrives while paused is counted and signalled but raises no EC_COMPLETE.
  if (m_owner->State() == State_Running) m_owner->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

STDMETHODIMP RecordingSinkPin::BeginFlush() {
  {
    CAutoLock guard(&m_owner->m_dataLock);
    ++m_owner->m_beginFlush;
  }
  // From here until EndFlush the base class makes CheckStreaming turn samples and ends of stream
  // away. Samples recorded earlier stay until Clear.
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP RecordingSinkPin::EndFlush() {
  {
    CAutoLock guard(&m_owner->m_dataLock);
    ++m_owner->m_endFlush;
  }
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP RecordingSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    CAutoLock guard(&m_owner->m_dataLock);
    m_owner->m_segments.push_back({start, stop});
  }
  return CBaseInputPin::NewSegment(start, stop, rate);
}

STDMETHODIMP RecordingSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP RecordingSinkPin::GetAllocator(IMemAllocator** allocator) {
  if (!m_owner->m_offerAllocator) {
    // The output pin must now bring its own allocator; the null keeps it from using a stale
    // pointer.
    if (allocator) *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  return CBaseInputPin::GetAllocator(allocator);
}

RecordingSink* RecordingSink::Create() {
  HRESULT hr = S_OK;
  auto* sink = new (std::nothrow) RecordingSink(&hr);
  if (!sink) return nullptr;
  // Base class objects start with a count of zero, so this makes the caller's one reference.
  sink->NonDelegatingAddRef();
  return sink;
}

RecordingSink::RecordingSink(HRESULT* phr) : CBaseFilter(L"Recording sink", nullptr, &m_lock, kRecordingSinkClsid, phr) {
  m_pin = new RecordingSinkPin(this, &m_lock, phr);
  m_eosEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_sampleEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

RecordingSink::~RecordingSink() {
  // Pins share the filter's reference count, so the filter owns the pin and deletes it directly.
  delete m_pin;
  CloseHandle(m_eosEvent);
  CloseHandle(m_sampleEvent);
}

STDMETHODIMP RecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

std::vector<RecordedSample> RecordingSink::Samples() {
  CAutoLock guard(&m_dataLock);
  return m_samples;
}

std::vector<uint8_t> RecordingSink::AllBytes() {
  CAutoLock guard(&m_dataLock);
  std::vector<uint8_t> all;
  for (const RecordedSample& s : m_samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

int RecordingSink::EndOfStreams() {
  CAutoLock guard(&m_dataLock);
  return m_eos;
}
int RecordingSink::BeginFlushes() {
  CAutoLock guard(&m_dataLock);
  return m_beginFlush;
}
int RecordingSink::EndFlushes() {
  CAutoLock guard(&m_dataLock);
  return m_endFlush;
}
int RecordingSink::QueryAccepts() {
  CAutoLock guard(&m_dataLock);
  return m_queryAccepts;
}
int RecordingSink::ReceiveConnections() {
  CAutoLock guard(&m_dataLock);
  return m_receiveConnections;
}
std::vector<std::vector<REFERENCE_TIME>> RecordingSink::Segments() {
  CAutoLock guard(&m_dataLock);
  return m_segments;
}

CMediaType RecordingSink::ConnectionType() {
  // The connection type belongs to the filter's state, hence m_lock and not m_dataLock.
  CAutoLock guard(&m_lock);
  return m_pin->CurrentMediaType();
}

bool RecordingSink::WaitForEndOfStream(DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  for (;;) {
    if (EndOfStreams() > 0) return true;
    const DWORD now = GetTickCount();
    // The signed difference survives the tick counter's wrap: with until at 0x54 and now at
    // 0xFFFFFFF8, 92 ms are left. Timeouts must stay below 2^31 ms, as larger ones, INFINITE
    // included, count as already past.
    if (static_cast<LONG>(until - now) <= 0) return false;
    WaitForSingleObject(m_eosEvent, until - now);
  }
}

bool RecordingSink::WaitForSamples(size_t count, DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  for (;;) {
    {
      CAutoLock guard(&m_dataLock);
      // Several samples may collapse into one signal, so the size is compared and wake-ups are not
      // counted.
      if (m_samples.size() >= count) return true;
    }
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(until - now) <= 0) return false;
    WaitForSingleObject(m_sampleEvent, until - now);
  }
}

void RecordingSink::Clear() {
  CAutoLock guard(&m_dataLock);
  m_samples.clear();
  // The records start afresh, but the answers set by the test stay in force.
  m_eos = m_beginFlush = m_endFlush = m_queryAccepts = m_receiveConnections = 0;
  m_segments.clear();
  ResetEvent(m_eosEvent);
}

}  // namespace dshowtest

/*
 * Plays a scripted list of steps into the connected pin from a worker thread that starts when the
 * filter leaves the stopped state and is joined on Stop. The test thread steers it through gates
 * and reads back the result of each delivery. m_mutex guards the flags, gate count and results,
 * and m_changed announces their changes, whereas m_lock covers the filter state. The worker reads
 * m_data and m_steps without a lock, so both must be set before Pause and left alone while it
 * runs.
 */
#include "support/dshow/push_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace dshowtest {

namespace {
// {5C3B1B0E-5E0B-4C59-9E7C-3F1D7A0C2B11}: not registered anywhere.
const CLSID kPushSourceClsid = {0x5c3b1b0e, 0x5e0b, 0x4c59, {0x9e, 0x7c, 0x3f, 0x1d, 0x7a, 0x0c, 0x2b, 0x11}};
}  // namespace

PushSourcePin::PushSourcePin(PushSource* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Push source output", owner, lock, phr, L"Output"), m_owner(owner) {}

// Accepts just the type given at construction, so a connection cannot settle on another format.
HRESULT PushSourcePin::CheckMediaType(const CMediaType* type) {
  return type && *type == m_owner->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushSourcePin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return type->Set(m_owner->m_type);
}

HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES wanted = *props;
  wanted.cBuffers = std::max(wanted.cBuffers, 4L);
  // Buffers must hold the longest scripted sample, because ThreadMain cuts a sample to its buffer.
  // With m_bufferSize 4096 and a step of 10000 bytes, at least 10000 are requested. The script
  // therefore has to be set before the pins connect.
  long largest = m_owner->m_bufferSize;
  for (const SourceStep& step : m_owner->m_steps)
    if (step.kind == SourceStep::kSample) largest = std::max(largest, static_cast<long>(step.length));
  wanted.cbBuffer = std::max(wanted.cbBuffer, largest);
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

PushSource* PushSource::Create(const CMediaType& type) {
  HRESULT hr = S_OK;
  auto* source = new (std::nothrow) PushSource(type, &hr);
  if (!source) return nullptr;
  // The base class starts its count at zero; this gives the caller the one reference it must
  // release.
  source->NonDelegatingAddRef();
  return source;
}

PushSource::PushSource(const CMediaType& type, HRESULT* phr)
    : CBaseFilter(L"Push source", nullptr, &m_lock, kPushSourceClsid, phr), m_type(type) {
  m_pin = new PushSourcePin(this, &m_lock, phr);
}

PushSource::~PushSource() {
  // The worker uses m_pin, so it has to be joined before the pin is deleted.
  StopThread();
  delete m_pin;
}

CBasePin* PushSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

void PushSource::ScriptWholeData(const std::vector<size_t>& sizes, uint32_t bytesPerSecond) {
  std::vector<SourceStep> steps;
  size_t offset = 0;
  size_t index = 0;
  while (offset < m_data.size()) {
    // Sizes are used in order and the last one repeats: 1000 bytes with sizes {300, 200} become
    // 300, 200, 200, 200, 100. No sizes means a single sample. SetData must come first, as the
    // steps are cut from m_data.
    size_t size = sizes.empty() ? m_data.size() : sizes[std::min(index, sizes.size() - 1)];
    // A size of 0 is raised to 1, otherwise the offset would never advance and the loop would not
    // end.
    size = std::min(std::max<size_t>(size, 1), m_data.size() - offset);
    SourceStep step;
    step.offset = offset;
    step.length = size;
    if (bytesPerSecond) {
      step.hasTime = true;
      // Times are in 100 ns units and come from the byte offset, so rounding does not add up and
      // each stop equals the next start. At 192000 bytes per second, offset 4800 gives 250000, or
      // 25 ms.
      step.start = static_cast<REFERENCE_TIME>(offset * 10000000ull / bytesPerSecond);
      step.stop = static_cast<REFERENCE_TIME>((offset + size) * 10000000ull / bytesPerSecond);
    }
    step.discontinuity = offset == 0;
    steps.push_back(step);
    offset += size;
    ++index;
  }
  SourceStep end;
  end.kind = SourceStep::kEndOfStream;
  steps.push_back(end);
  m_steps = std::move(steps);
}

STDMETHODIMP PushSource::Pause() {
  CAutoLock guard(&m_lock);
  const bool wasStopped = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  // Going from running to paused keeps the current worker. The base Pause comes first because it
  // commits the allocator the worker takes its buffers from.
  if (FAILED(hr) || !wasStopped || !m_pin->IsConnected()) return hr;
  // An earlier worker must be gone before m_quit is cleared, and assigning to a std::thread that
  // is still joinable would terminate the program.
  StopThread();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = false;
    m_done = false;
    m_atGate = false;
    m_gatesOpen = 0;
    m_results.clear();
  }
  m_thread = std::thread([this] { ThreadMain(); });
  return hr;
}

STDMETHODIMP PushSource::Stop() {
  {
    // Raised before the state change so that a worker waiting at a gate wakes up. The join follows
    // once m_lock is released, so a delivery that needs that lock can still finish.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_changed.notify_all();
  }
  HRESULT hr;
  {
    CAutoLock guard(&m_lock);
    hr = CBaseFilter::Stop();  // decommits: a GetDeliveryBuffer waiting for a buffer returns
  }
  StopThread();
  return hr;
}

void PushSource::StopThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_changed.notify_all();
  }
  // The joinable test lets Stop, Pause and the destructor call this repeatedly. The worker itself
  // must not, since a thread cannot join itself.
  if (m_thread.joinable()) m_thread.join();
}

void PushSource::Record(HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_results.push_back(hr);
}

void PushSource::ThreadMain() {
  for (const SourceStep& step : m_steps) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_quit) break;
    }
    HRESULT hr = S_OK;
    switch (step.kind) {
      case SourceStep::kSample: {
        IMediaSample* sample = nullptr;
        hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        // Leaves the switch only: the failure is recorded and the script goes on unless m_quit is
        // set.
        if (FAILED(hr) || !sample) break;
        BYTE* target = nullptr;
        sample->GetPointer(&target);
        const size_t length = std::min<size_t>(step.length, static_cast<size_t>(sample->GetSize()));
        // A step reaching past the data is shortened: offset 900 and length 200 in 1000 bytes send
        // 100. One starting beyond the end sends an empty sample.
        const size_t available = step.offset < m_data.size() ? m_data.size() - step.offset : 0;
        const size_t copied = std::min(length, available);
        if (copied) std::memcpy(target, m_data.data() + step.offset, copied);
        sample->SetActualDataLength(static_cast<long>(copied));
        if (step.hasTime) {
          REFERENCE_TIME start = step.start, stop = step.stop;
          sample->SetTime(&start, &stop);
        }
        sample->SetSyncPoint(step.syncPoint);
        sample->SetDiscontinuity(step.discontinuity);
        if (step.type) sample->SetMediaType(const_cast<CMediaType*>(&*step.type));
        hr = m_pin->Deliver(sample);
        // Returns the buffer to the allocator; without it GetDeliveryBuffer would block once the
        // pool ran out.
        sample->Release();
        break;
      }
      case SourceStep::kFlush:
        hr = m_pin->DeliverBeginFlush();
        if (SUCCEEDED(hr)) hr = m_pin->DeliverEndFlush();
        break;
      case SourceStep::kNewSegment:
        hr = m_pin->DeliverNewSegment(step.start, step.stop, step.rate);
        break;
      case SourceStep::kEndOfStream:
        hr = m_pin->DeliverEndOfStream();
        break;
      case SourceStep::kGate: {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_atGate = true;
        m_changed.notify_all();
        // Openings are counted, so an OpenGate that comes early is kept and lets one later gate
        // pass without waiting.
        m_changed.wait(lock, [this] { return m_quit || m_gatesOpen > 0; });
        if (m_gatesOpen > 0) --m_gatesOpen;
        m_atGate = false;
        break;
      }
    }
    // Gates leave no entry, so results line up with the other steps in script order.
    if (step.kind != SourceStep::kGate) Record(hr);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Also set after an early quit, so it means the worker has finished, not that each step was
  // played.
  m_done = true;
  m_changed.notify_all();
}

void PushSource::OpenGate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_gatesOpen;
  m_changed.notify_all();
}

bool PushSource::WaitForStepsDone(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_done; });
}

// Call this before opening the gate in question: a gate already open is passed under one lock, and
// m_atGate is never seen true.
bool PushSource::WaitForGateReached(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_atGate; });
}

std::vector<HRESULT> PushSource::DeliverResults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_results;
}

}  // namespace dshowtest

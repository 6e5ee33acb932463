// A push source filter for Windows tests: one output pin that, once the filter is paused from
// stopped, runs a script of steps from its own thread (Wine's graph pauses every filter and runs
// them only when none is still in transition, so a source that waited for Run would never run).
// Steps: a sample of a buffer's bytes (with optional times, flags and an attached type), a flush,
// a new segment, end of stream, and a gate the test opens. Stopping ends the thread; pausing again
// runs the script from its start.
#pragma once

#include <windows.h>

#include <streams.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace dshowtest {

struct SourceStep {
  enum Kind { kSample, kFlush, kNewSegment, kEndOfStream, kGate } kind = kSample;
  // kSample: bytes [offset, offset + length) of the data.
  size_t offset = 0;
  size_t length = 0;
  bool hasTime = false;
  REFERENCE_TIME start = 0, stop = 0;  // kNewSegment too
  double rate = 1.0;                   // kNewSegment
  bool syncPoint = true;
  bool discontinuity = false;
  std::optional<CMediaType> type;  // attached to the sample
};

class PushSource;

class PushSourcePin final : public CBaseOutputPin {
public:
  PushSourcePin(PushSource* owner, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override;  // the offered type only
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

private:
  PushSource* const m_owner;
};

class PushSource final : public CBaseFilter {
public:
  // A new source with one reference (release it, or hand it to a graph and release).
  static PushSource* Create(const CMediaType& type);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // Set while stopped.
  void SetData(std::vector<uint8_t> data) { m_data = std::move(data); }
  void SetScript(std::vector<SourceStep> steps) { m_steps = std::move(steps); }
  // The data cut into samples of the given sizes (the last one repeated), each timed from
  // bytesPerSecond (0: untimed), then end of stream.
  void ScriptWholeData(const std::vector<size_t>& sizes, uint32_t bytesPerSecond);
  // The smallest buffer the source asks of its allocator.
  void SetBufferSize(long bytes) { m_bufferSize = bytes; }
  const CMediaType& OfferedType() const { return m_type; }

  void OpenGate();                                   // lets the script pass its next gate
  bool WaitForStepsDone(DWORD milliseconds);         // the script's last step has run
  bool WaitForGateReached(DWORD milliseconds);       // the script waits at a gate
  // Results of Deliver/DeliverEndOfStream/... calls by the thread, in order.
  std::vector<HRESULT> DeliverResults();

private:
  explicit PushSource(const CMediaType& type, HRESULT* phr);
  ~PushSource() override;
  void ThreadMain();
  void StopThread();
  void Record(HRESULT hr);

  friend class PushSourcePin;
  CCritSec m_lock;
  PushSourcePin* m_pin = nullptr;
  CMediaType m_type;
  std::vector<uint8_t> m_data;
  std::vector<SourceStep> m_steps;
  long m_bufferSize = 0x10000;

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_quit = false;
  int m_gatesOpen = 0;
  bool m_atGate = false;
  bool m_done = false;
  std::vector<HRESULT> m_results;
};

}  // namespace dshowtest

// A recording sink filter for Windows tests: one input pin that keeps every sample (bytes, times,
// flags, attached type), its connection type and the calls it received, with answers a test can
// set. It reports itself as a renderer and sends EC_COMPLETE at end of stream while running.
#pragma once

#include <windows.h>

#include <streams.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dshowtest {

struct RecordedSample {
  std::vector<uint8_t> bytes;
  HRESULT timeResult = E_FAIL;  // IMediaSample::GetTime
  REFERENCE_TIME start = 0, stop = 0;
  bool syncPoint = false, discontinuity = false, preroll = false;
  std::optional<CMediaType> type;  // attached with SetMediaType
};

class RecordingSink;

class RecordingSinkPin final : public CBaseInputPin {
public:
  RecordingSinkPin(RecordingSink* owner, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;

private:
  RecordingSink* const m_owner;
};

class RecordingSink final : public CBaseFilter, public IAMFilterMiscFlags {
public:
  static RecordingSink* Create();  // one reference

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  RecordingSinkPin* Pin() { return m_pin; }

  // Answers a test can set.
  void RefuseSubtype(const GUID& subtype) { m_refusedSubtype = subtype; }    // CheckMediaType refuses it
  void SetQueryAcceptAnswer(std::optional<HRESULT> hr) { m_queryAnswer = hr; }  // fixed answer
  void SetPreferredTypes(std::vector<CMediaType> types) { m_preferred = std::move(types); }
  void SetAllocatorOffer(bool offer) { m_offerAllocator = offer; }  // false: VFW_E_NO_ALLOCATOR
  void SetReceiveAnswer(HRESULT hr) { m_receiveAnswer = hr; }

  // What was received (copies, under the sink's lock).
  std::vector<RecordedSample> Samples();
  std::vector<uint8_t> AllBytes();
  int EndOfStreams();
  int BeginFlushes();
  int EndFlushes();
  int QueryAccepts();
  int ReceiveConnections();
  std::vector<std::vector<REFERENCE_TIME>> Segments();  // start, stop per NewSegment
  CMediaType ConnectionType();
  bool WaitForEndOfStream(DWORD milliseconds);
  bool WaitForSamples(size_t count, DWORD milliseconds);
  void Clear();

private:
  RecordingSink(HRESULT* phr);
  ~RecordingSink() override;
  friend class RecordingSinkPin;

  CCritSec m_lock;       // the filter's state lock
  CCritSec m_dataLock;   // the records
  RecordingSinkPin* m_pin = nullptr;
  HANDLE m_eosEvent = nullptr;
  HANDLE m_sampleEvent = nullptr;

  GUID m_refusedSubtype = GUID_NULL;
  std::optional<HRESULT> m_queryAnswer;
  std::vector<CMediaType> m_preferred;
  bool m_offerAllocator = true;
  HRESULT m_receiveAnswer = S_OK;

  std::vector<RecordedSample> m_samples;
  int m_eos = 0, m_beginFlush = 0, m_endFlush = 0, m_queryAccepts = 0, m_receiveConnections = 0;
  std::vector<std::vector<REFERENCE_TIME>> m_segments;
};

}  // namespace dshowtest

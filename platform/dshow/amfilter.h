// The filter and pin base classes: CBaseFilter, CEnumPins, CBasePin, CEnumMediaTypes,
// CBaseInputPin and CBaseOutputPin.
//
// Locks: every filter has one state lock (handed in by the derived class) that its pins share;
// connection, state changes and flushing take it. The streaming calls (Receive, EndOfStream,
// NewSegment) do not: a derived filter serialises them with a streaming lock of its own.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "combase.h"
#include "dllsetup.h"
#include "mtype.h"
#include "wxutil.h"

class CBasePin;
class CBaseFilter;

// The IUnknown of an enumerator: one interface, a count of its own, deleted at zero.
template <class Interface, const IID* Iid>
class CEnumUnknown : public Interface {
public:
  virtual ~CEnumUnknown() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, *Iid) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

private:
  volatile LONG m_cRef = 1;
};

// --------------------------------------------------------------------------------------------
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
  // lock: the filter's state lock (not owned); clsid: answered by GetClassID.
  CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Stream time: the clock's time minus the run start; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(REFERENCE_TIME& streamTime);
  // Changes whenever the set of pins changes; enumerators compare it.
  virtual LONG GetPinVersion();
  void IncrementPinVersion() noexcept;

  virtual int GetPinCount() = 0;
  // The n-th pin without a reference added; null when out of range.
  virtual CBasePin* GetPin(int n) = 0;
  // Registration record for IAMovieSetup; null: nothing to register.
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;     // Inactive on every connected pin, then stopped
  STDMETHODIMP Pause() override;    // from stopped: Active on every connected pin
  STDMETHODIMP Run(REFERENCE_TIME start) override;  // Pause first when stopped; Run on the pins
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  // The graph is not referenced (it owns the filter); its event sink neither.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;
  // IAMovieSetup: registers/unregisters GetSetupData's record with the filter mapper.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  BOOL IsActive() noexcept;   // paused or running
  BOOL IsStopped() noexcept;
  FILTER_STATE State() noexcept;
  IFilterGraph* GetFilterGraph() const noexcept { return m_pGraph; }
  CCritSec* pStateLock() const noexcept { return m_pLock; }
  LPCWSTR FilterName() const noexcept { return m_pName; }

  // Sends an event to the graph (EC_COMPLETE carries this filter as its second parameter).
  HRESULT NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2);
  // The graph's ReconnectEx (or Reconnect when the type is null); E_NOINTERFACE outside a graph.
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);

protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;  // referenced
  REFERENCE_TIME m_tStart = 0;          // stream time 0 in clock time
  CLSID m_clsid;
  CCritSec* m_pLock;                    // not owned
  WCHAR* m_pName = nullptr;             // name in the graph (owned copy)
  IFilterGraph* m_pGraph = nullptr;     // not referenced
  IMediaEventSink* m_pSink = nullptr;   // not referenced
  volatile LONG m_PinVersion = 1;
};

// --------------------------------------------------------------------------------------------
// Pins of a filter: Next/Skip/Clone answer VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version
// has changed, until Reset.
class CEnumPins final : public CEnumUnknown<IEnumPins, &IID_IEnumPins> {
public:
  CEnumPins(CBaseFilter* filter, const CEnumPins* copyFrom);
  ~CEnumPins() override;

  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
  bool AreWeOutOfSync() const;

  CBaseFilter* const m_pFilter;  // referenced
  int m_Position = 0;
  int m_PinCount;
  LONG m_Version;
};

// --------------------------------------------------------------------------------------------
// A pin's reference count is its filter's: a pin lives as long as the filter that made it.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
  // name: the pin's name (QueryPinInfo, QueryId); lock: the filter's state lock.
  CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // IPin, IQualityControl
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;   // the filter's
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;  // the filter's

  // IPin. Connect/ReceiveConnection/Disconnect need a stopped filter (VFW_E_NOT_STOPPED) unless
  // reconnection while active is allowed.
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;  // S_FALSE when not connected
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;  // S_OK or S_FALSE
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;  // E_NOTIMPL
  STDMETHODIMP EndOfStream() override;  // S_OK
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Stores the segment (CurrentStartTime, CurrentStopTime, CurrentRate).
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IQualityControl: Notify E_NOTIMPL here; SetSink keeps the sink without a reference.
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* sink) override;

  // State hooks, called by the filter under its state lock: Active on leaving Stopped,
  // Inactive on entering it, Run on each Run. The defaults do nothing.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  // Connection hooks.
  // S_OK accepts; anything else (S_FALSE included) refuses.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // Stores the connection type (the default copies it into m_mt).
  virtual HRESULT SetMediaType(const CMediaType* type);
  // May the pin connect to this peer? The default checks the direction.
  virtual HRESULT CheckConnect(IPin* pin);
  // Undoes CheckConnect/CompleteConnect: called once for every connection that ends or fails.
  virtual HRESULT BreakConnect();
  // The connection has been agreed; a failure undoes it.
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // The position-th preferred type: S_OK, VFW_S_NO_MORE_ITEMS past the end, E_INVALIDARG for a
  // negative position. The default offers none.
  virtual HRESULT GetMediaType(int position, CMediaType* type);

  // Changes whenever GetMediaType's list changes; enumerators compare it.
  LONG GetMediaTypeVersion() noexcept;
  void IncrementTypeVersion() noexcept;

  BOOL IsConnected() const noexcept { return m_Connected != nullptr; }
  IPin* GetConnected() const noexcept { return m_Connected; }  // no reference added
  BOOL IsStopped() const noexcept;  // the filter's state
  CMediaType& CurrentMediaType() noexcept { return m_mt; }
  PIN_DIRECTION Direction() const noexcept { return m_dir; }
  LPCWSTR Name() const noexcept { return m_pName; }
  CBaseFilter* Filter() const noexcept { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const noexcept { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const noexcept { return m_tStop; }
  double CurrentRate() const noexcept { return m_dRate; }
  BOOL CanReconnectWhenActive() const noexcept { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool can) noexcept { m_bCanReconnectWhenActive = can; }

protected:
  // The connected pin with a reference added, or null. Safe on the streaming thread while the
  // application thread connects or disconnects (m_Connected changes only under m_PeerLock).
  IPin* AcquireConnected();

  // Connect's type agreement: a full type is tried alone; otherwise the peer's types and then ours
  // (ours first with m_bTryMyTypesFirst), each matching the partial type when one is given.
  virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
  // One candidate: CheckMediaType, SetMediaType, the peer's ReceiveConnection, CompleteConnect.
  virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
  virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
  // Disconnect without the state check (used by Disconnect and failed connections).
  virtual HRESULT DisconnectInternal();

  WCHAR* m_pName = nullptr;             // owned copy
  IPin* m_Connected = nullptr;          // referenced
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;                    // the filter's state lock
  bool m_bRunTimeError = false;         // set by a refused sample until the next stop or flush
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // not referenced
  volatile LONG m_TypeVersion = 1;
  CMediaType m_mt;                      // the connection type
  CCritSec m_PeerLock;                  // taken only to change or copy the peer pointers
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = MAXLONGLONG;
  double m_dRate = 1.0;
};

// --------------------------------------------------------------------------------------------
// A pin's preferred types (CBasePin::GetMediaType), out of sync once the pin's type version has
// changed, until Reset.
class CEnumMediaTypes final : public CEnumUnknown<IEnumMediaTypes, &IID_IEnumMediaTypes> {
public:
  CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copyFrom);
  ~CEnumMediaTypes() override;

  // Types are task-allocated (free each with DeleteMediaType).
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
  bool AreWeOutOfSync() const;

  CBasePin* const m_pPin;  // referenced
  int m_Position = 0;
  LONG m_Version;
};

// --------------------------------------------------------------------------------------------
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
  CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + IMemInputPin

  // IMemInputPin. GetAllocator makes a CLSID_MemoryAllocator when none was notified yet.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // CheckStreaming, then the sample's properties into SampleProps(); an attached type is checked
  // with CheckMediaType (refused: VFW_E_INVALIDMEDIATYPE, a run-time error and EC_ERRORABORT).
  // Derived classes call this first and process the sample only when it returns S_OK.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;  // E_NOTIMPL

  // IPin: set and clear the flushing flag; derived classes pass the flush on.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // IQualityControl: an input pin takes no quality messages (E_NOTIMPL).
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

  HRESULT BreakConnect() override;  // releases the allocator
  HRESULT Inactive() override;      // clears the run-time error and the flushing flag, decommits

  // S_OK when a sample may be taken now: VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE (stopped),
  // S_FALSE (flushing), VFW_E_RUNTIME_ERROR otherwise.
  virtual HRESULT CheckStreaming();
  // Passes a quality message upstream (to the sink set with SetSink, else the connected pin).
  HRESULT PassNotify(Quality& q);

  BOOL IsReadOnly() const noexcept { return m_bReadOnly; }
  BOOL IsFlushing() const noexcept { return m_bFlushing; }
  // The properties of the sample that Receive is taking (its pMediaType, when set, is the
  // sample's own and valid during the Receive only).
  AM_SAMPLE2_PROPERTIES* SampleProps() noexcept { return &m_SampleProps; }

protected:
  IMemAllocator* m_pAllocator = nullptr;  // referenced
  BOOL m_bReadOnly = FALSE;
  volatile BOOL m_bFlushing = FALSE;
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

// --------------------------------------------------------------------------------------------
class CBaseOutputPin : public CBasePin {
public:
  CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~CBaseOutputPin() override;

  // Needs a peer with IMemInputPin (E_NOINTERFACE otherwise).
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;             // decommits and releases allocator and peer
  HRESULT CompleteConnect(IPin* receivePin) override;  // DecideAllocator
  HRESULT Active() override;                   // commits the allocator
  HRESULT Inactive() override;                 // decommits it

  // The peer's allocator when it offers one, else our own (InitAllocator); sized by
  // DecideBufferSize from the peer's requirements and handed to the peer with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // Sets the buffer count and size on the allocator; props holds the peer's requirements.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
  // A fresh CLSID_MemoryAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  // A sample from the connection's allocator (E_NOINTERFACE unconnected, VFW_E_NOT_COMMITTED
  // while stopped).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                    DWORD flags);
  // To the peer's IMemInputPin::Receive; VFW_E_NOT_CONNECTED without a peer.
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // IPin calls that only an input pin takes: E_UNEXPECTED.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  IMemAllocator* Allocator() const noexcept { return m_pAllocator; }  // no reference added

protected:
  // The peer's IMemInputPin with a reference added (under m_PeerLock), or null.
  IMemInputPin* AcquireInputPin();
  template <class Call>
  HRESULT CallPeer(Call call);

  IMemAllocator* m_pAllocator = nullptr;  // referenced
  IMemInputPin* m_pInputPin = nullptr;    // referenced; changes only under m_PeerLock
};

/*
 * Supplies the common DirectShow behaviour that concrete filters and pins build on. The filter
 * walks its connected pins on state changes, while a connection starts in Connect, tries media
 * types one after another through AttemptConnection, and ends in the peer's ReceiveConnection and
 * both sides' CompleteConnect. Output pins settle an allocator at that point, then fetch buffers
 * from it and push samples into the peer's Receive. Two locks divide the work: m_pLock covers
 * state and connection changes, and m_PeerLock covers just the peer and allocator pointers, so
 * streaming code can take a counted reference without waiting for m_pLock.
 */
#include "amfilter.h"

#include <evcode.h>

#include <cstring>
#include <new>
#include <cwchar>

namespace {

// A task-allocator-free copy of a name (new[]); null for null.
WCHAR* CopyName(LPCWSTR name) {
  if (!name) return nullptr;
  // The extra element is the terminator, which the memcpy below then copies along with the text.
  size_t length = std::wcslen(name) + 1;
  auto* copy = new (std::nothrow) WCHAR[length];
  if (copy) std::memcpy(copy, name, length * sizeof(WCHAR));
  return copy;
}

// Truncates instead of failing, and always terminates the target. With capacity 4 and "Video",
// length drops from 5 to 3 and the target holds "Vid" plus the null. The capacity must be at least
// 1, since capacity - 1 would wrap at zero.
void CopyNameInto(WCHAR* target, size_t capacity, LPCWSTR name) {
  if (!name) name = L"";
  size_t length = std::wcslen(name);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(target, name, length * sizeof(WCHAR));
  target[length] = L'\0';
}

// A media type from outside, before any hook reads its format block.
bool IsAcceptableInput(const AM_MEDIA_TYPE* type) { return type && IsFormatBlockSound(type); }

}  // namespace

// ============================================================================================
// CBaseFilter

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(name, outer, phr), m_clsid(clsid), m_pLock(lock) {}

// The clock is the one interface released here because it is the one the filter counts; m_pGraph
// and m_pSink are held without a reference.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

// Each cast names the interface asked for, because an object with several COM bases has a
// different address for each of them. Anything not listed falls through to CUnknown.
STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Stream time is the clock's reading less the start time given to Run. In 100 ns units, a clock at
// 5,000,000 with a start of 3,000,000 gives 2,000,000, or 0.2 s. The result is negative while the
// clock has not yet reached the start time.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& streamTime) {
  CAutoLock guard(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  streamTime = now - m_tStart;
  return S_OK;
}

// Exchanging 0 for 0 never changes the value, so this is simply an atomic read that pairs with the
// interlocked increment below.
LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }

// Needed whenever the set of pins changes: CEnumPins compares this number with the one it saved
// and refuses to go on once they differ.
void CBaseFilter::IncrementPinVersion() noexcept { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// A failing pin does not end the loop. The remaining pins still have to be made inactive, so the
// first error is kept for the return value and the state becomes Stopped in either case.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock guard(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

// Pins are activated only when coming from Stopped; going from Running to Paused changes nothing
// but the state. If a pin fails, the call returns before m_State is written, so the filter still
// reports Stopped.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock guard(m_pLock);
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock guard(m_pLock);
  // Stored before the pins are told to run, so that StreamTime is already based on the new start
  // when they ask for it.
  m_tStart = start;
  if (m_State == State_Stopped) {
    // Going through Pause makes the pins active, with their allocators committed, before they get
    // Run. Pause takes m_pLock again, so that lock has to be recursive.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A second Run on a running filter only replaces m_tStart; the pins are not called again.
  if (m_State != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock guard(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock twice
  // cannot drop its last reference in between.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

// Having no clock is not an error: the caller gets S_OK and a null pointer. A non-null clock
// carries a reference the caller must release.
STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock guard(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// A pin's id is its name, the same string QueryId hands out, compared exactly and with regard to
// case. Pins without a name are passed over, and of two pins with the same name the first one
// wins. The pin returned carries a reference for the caller.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!id) return E_POINTER;
  CAutoLock guard(m_pLock);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->Name() && std::wcscmp(pin->Name(), id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CAutoLock guard(m_pLock);
  CopyNameInto(info->achName, MAX_FILTER_NAME, m_pName);
  // The graph goes out with its own reference, which the caller has to release, although the
  // filter itself holds none.
  info->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// A null graph means the filter is leaving: the sink, the graph pointer and the name are all
// cleared.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock guard(m_pLock);
  m_pGraph = graph;
  // Cleared first, so that a graph without IMediaEventSink, or no graph at all, cannot leave the
  // previous graph's sink in place.
  m_pSink = nullptr;
  if (graph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      // The graph owns us: keeping a reference would make a cycle.
      m_pSink = sink;
      sink->Release();
    }
  }
  delete[] m_pName;
  m_pName = graph ? CopyName(name) : nullptr;
  if (graph && name && !m_pName) return E_OUTOFMEMORY;
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Returns S_FALSE when the filter has no setup data, which is a success code: there is nothing to
// register. The calling thread must have initialised COM, as the filter mapper is created through
// CoCreateInstance.
STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(setup, mapper, TRUE);
  mapper->Release();
  return hr;
}

// Same path as Register; the FALSE passed to the setup helper is what turns it into a removal.
STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(setup, mapper, FALSE);
  mapper->Release();
  return hr;
}

// Paused counts as active as well as Running, because the pins' allocators are committed in both
// states.
BOOL CBaseFilter::IsActive() noexcept {
  CAutoLock guard(m_pLock);
  return m_State != State_Stopped;
}

BOOL CBaseFilter::IsStopped() noexcept { return m_State == State_Stopped; }

FILTER_STATE CBaseFilter::State() noexcept { return m_State; }

HRESULT CBaseFilter::NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // For EC_COMPLETE the second parameter is replaced with this filter's IBaseFilter pointer,
  // whatever the caller passed. The static_cast has to come first: it adjusts the address to that
  // base, which reinterpret_cast on its own would not do.
  if (eventCode == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(eventCode, param1, param2);
}

// IFilterGraph2 is preferred because ReconnectEx takes the wanted media type. The fallback,
// Reconnect, has no such parameter, so the type is dropped there and the pins negotiate again.
HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type) {
  IFilterGraph* graph = m_pGraph;
  if (!graph) return E_NOINTERFACE;
  IFilterGraph2* graph2 = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) && graph2) {
    HRESULT hr = graph2->ReconnectEx(pin, type);
    graph2->Release();
    return hr;
  }
  return graph->Reconnect(pin);
}

// ============================================================================================
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* copyFrom) : m_pFilter(filter) {
  // The enumerator keeps the filter alive, since every later call goes through m_pFilter.
  m_pFilter->AddRef();
  if (copyFrom) {
    // A clone inherits the saved version instead of reading a fresh one, so it goes out of sync at
    // the same pin change as its source.
    m_Position = copyFrom->m_Position;
    m_PinCount = copyFrom->m_PinCount;
    m_Version = copyFrom->m_Version;
  } else {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

bool CEnumPins::AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

// Fetched may be null only when one pin is asked for, because the return code then already tells
// whether it was delivered. Each pin handed out has a reference that the caller releases.
STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (!fetched && count != 1) return E_POINTER;
  if (fetched) *fetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  // A short batch is still delivered. With 3 pins, position 2 and count 2, one pin is returned,
  // fetched is 1 and the result is S_FALSE.
  while (got < count && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) break;  // the filter changed its pins without telling
    pins[got++] = pin;
    pin->AddRef();
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Never negative, as m_Position stops at m_PinCount. With 3 pins and position 1, left is 2:
  // skipping 2 ends at position 3 with S_OK, while skipping 3 also ends at 3 but returns S_FALSE.
  const ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
  if (count > left) {
    m_Position = m_PinCount;
    return S_FALSE;
  }
  m_Position += static_cast<int>(count);
  return S_OK;
}

// Takes a new version and count as well as rewinding, which makes an enumerator usable again after
// VFW_E_ENUM_OUT_OF_SYNC.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ============================================================================================
// CBasePin

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr, phr), m_dir(dir), m_pLock(lock), m_pFilter(filter) {
  m_pName = CopyName(name);
  // A null name is allowed and leaves m_pName null; only a name that could not be copied counts as
  // out of memory. phr is written on failure alone, so an earlier error in it survives.
  if (name && !m_pName && phr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  delete[] m_pName;
  if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: references to it are counted on the filter. Whoever holds a
// pin therefore keeps the whole filter alive, and releasing the last one can destroy the filter
// together with the pin.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() const noexcept { return m_pFilter->IsStopped(); }

// Reading the pointer and adding the reference happen under m_PeerLock, so DisconnectInternal
// cannot release the peer between the two steps. The caller must release the result, which is null
// when nothing is connected.
IPin* CBasePin::AcquireConnected() {
  CAutoLock guard(&m_PeerLock);
  if (m_Connected) m_Connected->AddRef();
  return m_Connected;
}

// Starts a connection from this side. The type may be null for no preference, partial to narrow
// the candidates, or complete to allow just that one.
STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  if (type && !IsFormatBlockSound(type)) return VFW_E_TYPE_NOT_ACCEPTED;
  CAutoLock guard(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // CheckConnect may already have picked up peer interfaces, as CBaseOutputPin's does, so
    // BreakConnect has to run even though no connection was made.
    BreakConnect();
    return hr;
  }
  CMediaType wanted;
  if (type) wanted = *type;
  // Null is passed on as null, not as an empty CMediaType, so that "no preference" stays distinct
  // from a type the caller supplied.
  hr = AgreeMediaType(receivePin, type ? &wanted : nullptr);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  // A fully specified type gets a single attempt; neither side's list is consulted if it fails.
  if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);

  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int round = 0; round < 2; ++round) {
    // Picks whose list this round uses. With m_bTryMyTypesFirst true, round 0 gives true == true,
    // our types, and round 1 gives false == true, the peer's. With it false the two rounds swap.
    const bool ours = (round == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = ours ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    // A side that cannot list its types is not a failure of the whole negotiation; the other
    // side's list still gets its turn.
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(receivePin, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Keep the most telling failure: a specific refusal over "nothing matched".
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL) result = hr;
  }
  return result;
}

// Tries the enumerator's types in order until one connects. The candidate is the peer's or our own
// allocation, so it is copied and freed before any of the exits further down the loop.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr)) return hr;
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    hr = types->Next(1, &candidate, &fetched);
    if (hr != S_OK || fetched != 1 || !candidate) {
      if (candidate) DeleteMediaType(candidate);
      break;
    }
    CMediaType offered(*candidate);
    const bool sound = IsFormatBlockSound(candidate);
    DeleteMediaType(candidate);
    if (!sound) continue;  // a peer's broken type is skipped, never read
    if (partial && !offered.MatchesPartial(partial)) continue;
    hr = AttemptConnection(receivePin, &offered);
    if (SUCCEEDED(hr)) return S_OK;
    // Plain refusals are expected and leave the result alone; a more specific error replaces it.
    // If one type fails with VFW_E_TYPE_NOT_ACCEPTED and the next with VFW_E_NO_TRANSPORT, the
    // latter is returned; if all fail with the former, the caller sees VFW_E_NO_ACCEPTABLE_TYPES.
    if (hr != E_FAIL && hr != VFW_E_TYPE_NOT_ACCEPTED) result = hr;
  }
  return result;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckMediaType(type);
  // Only S_OK means accepted. S_FALSE is a success code to COM, so it is turned into a real error
  // here, or callers testing with SUCCEEDED would take the refusal for a connection.
  if (hr != S_OK) return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;

  {
    CAutoLock peer(&m_PeerLock);
    // The peer and the type are stored before ReceiveConnection, because the peer may call
    // ConnectedTo or ConnectionMediaType on this pin while it decides and must find the pending
    // connection there.
    m_Connected = receivePin;
    m_Connected->AddRef();
  }
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has already accepted by now, so it must be told to let go; otherwise it would
      // stay connected to a pin that has dropped it.
      receivePin->Disconnect();
    }
  }
  // Undo: the peer reference and the stored type. BreakConnect is the caller's (once).
  {
    CAutoLock peer(&m_PeerLock);
    m_Connected->Release();
    m_Connected = nullptr;
  }
  m_mt.InitMediaType();
  // The peer's verdict on this type is not the end: the next candidate may do.
  return hr == S_FALSE || SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// The receiving half of Connect, run inside the connector's AttemptConnection. It judges the one
// type offered and never looks for another.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock guard(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // The format block is checked before CMediaType copies the type and before CheckMediaType can
  // interpret it.
  if (!IsAcceptableInput(type)) return VFW_E_TYPE_NOT_ACCEPTED;

  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered(*type);
  hr = CheckMediaType(&offered);
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  {
    CAutoLock peer(&m_PeerLock);
    m_Connected = connector;
    m_Connected->AddRef();
  }
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  {
    CAutoLock peer(&m_PeerLock);
    m_Connected->Release();
    m_Connected = nullptr;
  }
  m_mt.InitMediaType();
  // Unlike AttemptConnection, this side has no further candidate to try, so everything
  // CheckConnect and CompleteConnect acquired is given up at once.
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock guard(m_pLock);
  // A running graph's ReconnectEx would otherwise pull the connection from under the streaming
  // thread.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Does the work of Disconnect without requiring a stopped filter. Returns S_FALSE when there was
// no connection.
HRESULT CBasePin::DisconnectInternal() {
  CAutoLock guard(m_pLock);
  if (!m_Connected) return S_FALSE;
  // Runs while m_Connected is still set, so an override can still reach the peer. If it fails, the
  // pin stays connected.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  IPin* peer = nullptr;
  {
    CAutoLock lock(&m_PeerLock);
    peer = m_Connected;
    m_Connected = nullptr;
  }
  // Released after m_PeerLock is dropped, because this may be the last reference to the peer's
  // filter and run its destructor.
  peer->Release();
  return S_OK;
}

// The reference taken by AcquireConnected passes to the caller.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = AcquireConnected();
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock guard(m_pLock);
  // m_Connected decides, not m_mt: DisconnectInternal leaves the old type in m_mt, and this test
  // keeps it from being reported. The zeroed structure lets the caller free it without harm.
  if (!m_Connected) {
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  CopyNameInto(info->achName, MAX_PIN_NAME, m_pName);
  info->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  LPCWSTR name = m_pName ? m_pName : L"";
  // Counted in bytes with the terminator: "In" needs 3 characters of 2 bytes, so 6. The caller
  // frees the string with CoTaskMemFree.
  const size_t bytes = (std::wcslen(name) + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, name, bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!IsAcceptableInput(type)) return S_FALSE;
  CMediaType offered(*type);
  HRESULT hr = CheckMediaType(&offered);
  // Errors from CheckMediaType are folded into S_FALSE, since to the asking side they mean the
  // same thing: the type is not wanted.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// By DirectShow convention E_NOTIMPL here means that every input pin is connected to every output
// pin inside the filter.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock guard(m_pLock);
  // Kept without a reference, so the sink has to outlive its use here or be reset with null.
  // PassNotify prefers it over the connected peer.
  m_pQSink = sink;
  return S_OK;
}

// Active, Inactive and Run do nothing here; the filter calls them on connected pins during state
// changes, and the allocator work is added by the input and output pin classes.
HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return m_mt.Set(*type);
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  if (!pin) return E_POINTER;
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  // A connection needs one input and one output, so a peer with the same direction as this pin is
  // refused.
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
  // The default is an empty list. VFW_S_NO_MORE_ITEMS is a success code, which is why the
  // enumerator compares with S_OK instead of using SUCCEEDED.
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

LONG CBasePin::GetMediaTypeVersion() noexcept { return InterlockedCompareExchange(&m_TypeVersion, 0, 0); }

// Must follow a change to the types that GetMediaType offers, so that enumerators already handed
// out report themselves out of sync.
void CBasePin::IncrementTypeVersion() noexcept { InterlockedIncrement(&m_TypeVersion); }

// ============================================================================================
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copyFrom) : m_pPin(pin) {
  // Counted on the pin's filter in the end, which keeps both the pin and the filter alive for the
  // enumerator.
  m_pPin->AddRef();
  if (copyFrom) {
    m_Position = copyFrom->m_Position;
    m_Version = copyFrom->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

bool CEnumMediaTypes::AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (!fetched && count != 1) return E_POINTER;
  if (fetched) *fetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count) {
    CMediaType type;
    // The number of types is not known beforehand, so the list ends at the first position for
    // which the pin returns anything but S_OK.
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) {
      // On a failed allocation the batch is withdrawn: the copies already made are freed and their
      // slots cleared, so the caller finds nothing left to free.
      for (ULONG i = 0; i < got; ++i) {
        DeleteMediaType(types[i]);
        types[i] = nullptr;
      }
      if (fetched) *fetched = 0;
      return E_OUTOFMEMORY;
    }
    ++m_Position;
    types[got++] = copy;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Each position has to be asked for, as there is no count to compare with. With 2 types and
  // position 1, skipping 2 moves to position 2 and then returns S_FALSE.
  while (count > 0) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
    --count;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Version = m_pPin->GetMediaTypeVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ============================================================================================
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  CAutoLock guard(m_pLock);
  // The allocator is created on the first request and kept, so later calls return the same one.
  // The pin holds one reference and the caller receives another.
  if (!m_pAllocator) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) {
      m_pAllocator = nullptr;
      return hr;
    }
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock guard(m_pLock);
  // Referenced before the old one is released, because the peer often notifies the very allocator
  // that GetAllocator gave it.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly;
  return S_OK;
}

// Decides whether a sample may be taken now. S_FALSE, returned during a flush, asks the sender to
// stop without reporting an error, and is tested before the run-time error so that a flush hides
// it.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks the streaming state, fills m_SampleProps and examines a type change; it does not touch
// the sample's data. An overriding Receive should go on only when this returns S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // The sample's properties, from IMediaSample2 when it has it, else one by one.
  IMediaSample2* sample2 = nullptr;
  bool haveProps = false;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
    // Read into a local first, so a failed GetProperties leaves m_SampleProps as it was and the
    // fallback below takes over.
    AM_SAMPLE2_PROPERTIES props{};
    hr = sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
    sample2->Release();
    if (SUCCEEDED(hr)) {
      m_SampleProps = props;
      haveProps = true;
    }
  }
  AM_MEDIA_TYPE* attached = nullptr;  // ours to free when we asked IMediaSample for it
  if (!haveProps) {
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = sizeof props;
    REFERENCE_TIME start = 0, stop = 0;
    hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
      props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      props.tStart = start;
      // VFW_S_NO_STOP_TIME is a success code meaning only the start is known, so the start is
      // marked valid and the stop is not.
      if (hr != VFW_S_NO_STOP_TIME) {
        props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        props.tStop = stop;
      }
    }
    if (sample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    // S_OK means the sample carries a new type; S_FALSE is the usual answer and means it has not
    // changed since the previous sample.
    if (sample->GetMediaType(&attached) == S_OK && attached) props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    // lActual is the amount of valid data, cbBuffer the size of the whole buffer.
    props.lActual = sample->GetActualDataLength();
    props.cbBuffer = sample->GetSize();
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data))) props.pbBuffer = data;
    props.dwStreamId = AM_STREAM_MEDIA;
    props.pMediaType = attached;
    m_SampleProps = props;
  }

  // hr may still hold a failed GetProperties or the outcome of GetTime, neither of which should
  // decide the return value.
  hr = S_OK;
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
    const AM_MEDIA_TYPE* type = m_SampleProps.pMediaType;
    bool accepted = IsFormatBlockSound(type);
    if (accepted) {
      CMediaType changed(*type);
      accepted = CheckMediaType(&changed) == S_OK;
    }
    if (!accepted) {
      // Makes CheckStreaming turn down the samples that follow, until EndFlush or Inactive clears
      // it. The event tells the application that playback cannot go on.
      m_bRunTimeError = true;
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      hr = VFW_E_INVALIDMEDIATYPE;
    }
  }
  if (attached) {
    // The sample keeps its own copy; the one we were handed is freed here.
    m_SampleProps.pMediaType = nullptr;
    DeleteMediaType(attached);
  }
  return hr;
}

// Processed counts the samples that returned S_OK. If the third of 5 returns S_FALSE, processed is
// 2 and S_FALSE is passed back. A count of zero or less gives S_OK with nothing processed.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // Blocks when any connected output pin of the filter delivers to a pin that may block.
  const int count = m_pFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
    // Unconnected outputs are counted too: a filter whose outputs are all unconnected delivers
    // nowhere and cannot block, whereas one with no outputs at all is treated below as blocking.
    ++outputs;
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK || !peer) continue;
    IMemInputPin* input = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    peer->Release();
    // When the peer cannot be asked, blocking is assumed, the cautious answer. The same goes below
    // for any reply other than S_FALSE, errors included.
    if (FAILED(hr) || !input) return S_OK;
    hr = input->ReceiveCanBlock();
    input->Release();
    if (hr != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// From here on CheckStreaming returns S_FALSE, so Receive turns samples away until EndFlush.
STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock guard(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock guard(m_pLock);
  m_bFlushing = FALSE;
  // A flush starts the stream afresh, so an error caused by a rejected type no longer holds back
  // new samples.
  m_bRunTimeError = false;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommitting makes a GetBuffer call that is waiting for a free buffer return with an error,
    // so no thread stays stuck on an allocator being given up.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Both flags are cleared so that the next start does not inherit a flush or an error from this
  // one.
  m_bRunTimeError = false;
  m_bFlushing = FALSE;
  // A peer may never have notified an allocator (nothing was to be delivered): nothing to stop.
  if (!m_pAllocator) return S_OK;
  return m_pAllocator->Decommit();
}

// Sends a quality message upstream. A sink set through SetSink takes it over completely; otherwise
// it goes to the connected output pin, if that supports IQualityControl.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  IPin* peer = AcquireConnected();
  if (!peer) return VFW_E_NOT_FOUND;
  IQualityControl* control = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control));
  peer->Release();
  if (FAILED(hr) || !control) return VFW_E_NOT_FOUND;
  hr = control->Notify(m_pFilter, q);
  control->Release();
  return hr;
}

// ============================================================================================
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

IMemInputPin* CBaseOutputPin::AcquireInputPin() {
  CAutoLock guard(&m_PeerLock);
  if (m_pInputPin) m_pInputPin->AddRef();
  return m_pInputPin;
}

// Besides checking the direction, this obtains the peer's IMemInputPin and keeps the reference in
// m_pInputPin, where it stays while several types are tried. BreakConnect gives it back, which is
// why callers run that after a failure.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr) || !input) return FAILED(hr) ? hr : E_NOINTERFACE;
  CAutoLock guard(&m_PeerLock);
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

// The pointers are detached under m_PeerLock, but Decommit and Release run outside it. Both call
// into other objects, and a streaming thread may need that lock to finish. One already in
// GetDeliveryBuffer holds its own allocator reference.
HRESULT CBaseOutputPin::BreakConnect() {
  IMemAllocator* allocator = nullptr;
  IMemInputPin* input = nullptr;
  {
    CAutoLock guard(&m_PeerLock);
    allocator = m_pAllocator;
    m_pAllocator = nullptr;
    input = m_pInputPin;
    m_pInputPin = nullptr;
  }
  if (allocator) {
    allocator->Decommit();
    allocator->Release();
  }
  if (input) input->Release();
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  IMemInputPin* input = AcquireInputPin();
  if (!input) return E_UNEXPECTED;
  IMemAllocator* allocator = nullptr;
  HRESULT hr = DecideAllocator(input, &allocator);
  input->Release();
  if (FAILED(hr)) return hr;
  CAutoLock guard(&m_PeerLock);
  if (m_pAllocator) m_pAllocator->Release();
  // Takes over the reference DecideAllocator returned, so no AddRef is needed.
  m_pAllocator = allocator;
  return S_OK;
}

// Settles on the allocator both pins will use, sized by DecideBufferSize and announced with
// NotifyAllocator. On success the caller owns one reference; on failure the pointer is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES wanted{};
  pin->GetAllocatorRequirements(&wanted);  // E_NOTIMPL leaves them zero
  // An alignment of 1 means no constraint; zero would not be a usable alignment for an allocator.
  if (wanted.cbAlign == 0) wanted.cbAlign = 1;

  // The peer's allocator first.
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator) {
    // A copy, because DecideBufferSize may alter it; the second attempt below must start again
    // from the peer's own requirements.
    ALLOCATOR_PROPERTIES props = wanted;
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      // FALSE says the samples are not read-only, so the receiver may modify the buffers.
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // None offered (VFW_E_NO_ALLOCATOR from the runtime's renderers) or refused: our own.
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator) {
    ALLOCATOR_PROPERTIES props = wanted;
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // A success code can reach this point if InitAllocator succeeded without supplying an allocator,
  // so it is turned into E_FAIL.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(allocator));
  if (FAILED(hr)) *allocator = nullptr;
  return hr;
}

// The allocator must be committed before GetBuffer can hand out samples. Without one the error
// goes back through the filter's Pause, which then fails.
HRESULT CBaseOutputPin::Active() {
  IMemAllocator* allocator = m_pAllocator;
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  return allocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  IMemAllocator* allocator = m_pAllocator;
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  // Frees a streaming thread that is waiting in GetBuffer, so that it can notice the stop.
  return allocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  IMemAllocator* allocator = nullptr;
  {
    CAutoLock guard(&m_PeerLock);
    allocator = m_pAllocator;
    if (allocator) allocator->AddRef();
  }
  if (!allocator) return E_NOINTERFACE;
  // May wait until a buffer is free. It runs without m_PeerLock, on a reference of its own, so
  // BreakConnect can meanwhile detach and decommit the allocator.
  HRESULT hr = allocator->GetBuffer(sample, start, stop, flags);
  allocator->Release();
  return hr;
}

// Receive may block for long, so the peer's input interface is held by reference and not by lock.
// The peer's result is returned unchanged: S_FALSE means it wants no more samples for now.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  IMemInputPin* input = AcquireInputPin();
  if (!input) return VFW_E_NOT_CONNECTED;
  HRESULT hr = input->Receive(sample);
  input->Release();
  return hr;
}

// One call on the connected pin, holding a reference across it.
template <class Call>
HRESULT CBaseOutputPin::CallPeer(Call call) {
  IPin* peer = AcquireConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  // No lock of this pin is taken across the call, so a flush can reach the peer while another
  // thread is blocked in Deliver.
  HRESULT hr = call(peer);
  peer->Release();
  return hr;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  return CallPeer([](IPin* peer) { return peer->EndOfStream(); });
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  return CallPeer([](IPin* peer) { return peer->BeginFlush(); });
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  return CallPeer([](IPin* peer) { return peer->EndFlush(); });
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Capturing by reference is fine because CallPeer runs the lambda before this function returns.
  return CallPeer([&](IPin* peer) { return peer->NewSegment(start, stop, rate); });
}

// Stream calls travel downstream, into input pins, so one arriving at an output pin is a caller's
// mistake. The Deliver functions above are the way to send them on.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

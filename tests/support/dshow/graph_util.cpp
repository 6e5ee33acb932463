/*
 * Builds and runs a filter graph for a test and reports how it ended. Graph creates the graph
 * manager and its interfaces, joins filters through the pins FindPin returns, and turns a run into
 * a single event code by polling the event queue. GrabberRecorder fills its buffers on the
 * streaming thread while the test thread reads them, so its counters and bytes share a mutex.
 * Graph::Create must succeed before the other Graph calls, which use its pointers unchecked.
 */
#include "support/dshow/graph_util.h"

#include <mmreg.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>

namespace dshowtest {

void StartWatchdog(unsigned seconds) {
  std::thread([seconds] {
    // Sleeps on a detached thread, so a hung test thread need not cooperate. A program that
    // finishes earlier simply takes this thread down with it.
    Sleep(seconds * 1000);
    std::fprintf(stderr, "watchdog: the test program ran longer than %u s (a deadlock?)\n", seconds);
    std::fflush(stderr);
    ExitProcess(3);
  }).detach();
}

CMediaType PcmType(uint32_t rate, uint16_t channels, uint16_t bits) {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = bits;
  // Bytes per frame across all channels: 16-bit stereo gives 2 * 16 / 8 = 4, so 48000 Hz makes
  // 192000 bytes per second below.
  wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof wave);
  type.SetSampleSize(wave.nBlockAlign);
  return type;
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed yields the same bytes on every run. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>((x >> 24) ^ i);
  }
  return bytes;
}

IBaseFilter* CreateFilter(const CLSID& clsid, HRESULT* phr) {
  IBaseFilter* filter = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (phr) *phr = hr;
  return SUCCEEDED(hr) ? filter : nullptr;
}

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  // Next returns each pin referenced. Pins of the other direction are released here, while the
  // match keeps its reference for the caller to release.
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

void DrainEvents(IMediaEventEx* events) {
  long code;
  LONG_PTR p1, p2;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
}

long WaitForEvent(IMediaEventEx* events, long wanted, DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  for (;;) {
    long code;
    LONG_PTR p1, p2;
    const DWORD now = GetTickCount();
    // The signed difference stays right when the tick count wraps: until 0x10 and now 0xFFFFFFF0
    // still leave 32 ms. Limits must therefore stay below 2^31 ms.
    if (static_cast<LONG>(until - now) <= 0) return 0;
    if (events->GetEvent(&code, &p1, &p2, std::min<DWORD>(until - now, 100)) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      // Abort codes end the wait too, since the wanted event may never follow them. Other events
      // are freed and dropped.
      if (code == wanted || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
        return code;
    }
  }
}

STDMETHODIMP GrabberRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Hands out the pointer without counting, so the recorder must outlive its registration with the
  // grabber.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP GrabberRecorder::SampleCB(double, IMediaSample* sample) {
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  AM_MEDIA_TYPE* type = nullptr;
  // S_OK means a type is attached to this sample; the returned copy belongs to the caller and is
  // deleted at once.
  const bool typed = sample->GetMediaType(&type) == S_OK && type;
  if (type) DeleteMediaType(type);
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_samples;
  if (typed) ++m_typed;
  if (SUCCEEDED(sample->GetPointer(&data)) && data && length > 0) m_bytes.insert(m_bytes.end(), data, data + length);
  return S_OK;
}

std::vector<uint8_t> GrabberRecorder::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

size_t GrabberRecorder::SampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

size_t GrabberRecorder::TypedSampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_typed;
}

void GrabberRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bytes.clear();
  m_samples = 0;
  m_typed = 0;
}

// Each interface goes straight into its member, so after an early return the destructor still
// releases what was obtained.
HRESULT Graph::Create() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return hr;
  hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  hr = graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  if (FAILED(hr)) return hr;
  IMediaFilter* mediaFilter = nullptr;
  hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
  if (FAILED(hr)) return hr;
  hr = mediaFilter->SetSyncSource(nullptr);
  mediaFilter->Release();
  return hr;
}

Graph::~Graph() {
  if (control) {
    control->Stop();
    control->Release();
  }
  if (events) events->Release();
  if (graph) graph->Release();
}

HRESULT Graph::Add(IBaseFilter* filter, LPCWSTR name) { return graph->AddFilter(filter, name); }

HRESULT Graph::Connect(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type) {
  IPin* out = FindPin(from, PINDIR_OUTPUT);
  IPin* in = FindPin(to, PINDIR_INPUT);
  // ConnectDirect puts no other filter in between, and a null type leaves the choice to the pins.
  // A missing pin gives E_FAIL.
  HRESULT hr = out && in ? graph->ConnectDirect(out, in, type) : E_FAIL;
  if (out) out->Release();
  if (in) in->Release();
  return hr;
}

long Graph::RunToCompletion(DWORD milliseconds) {
  // Draining has to precede Run: done afterwards, it could discard the EC_COMPLETE of a very short
  // stream.
  DrainEvents(events);
  HRESULT hr = control->Run();
  // A failed Run returns its HRESULT, which is negative and so distinct from the timeout's 0.
  if (FAILED(hr)) return hr;
  return WaitForEvent(events, EC_COMPLETE, milliseconds);
}

HRESULT Graph::Stop() { return control->Stop(); }

}  // namespace dshowtest

// Helpers of the Windows DirectShow tests: COM on the test thread, Wine's own filters, a PCM media
// type, waiting for graph events with a time limit, a Sample Grabber callback that keeps the
// bytes, and a watchdog that ends a hung test program.
#pragma once

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <streams.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// mingw's qedit.h declares the interfaces but not these two classes (libstrmiids has them).
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace dshowtest {

// Ends the process with exit code 3 and a message when it runs longer than `seconds`.
void StartWatchdog(unsigned seconds);

// A PCM audio type with a WAVEFORMATEX block.
CMediaType PcmType(uint32_t rate, uint16_t channels, uint16_t bits);

// Deterministic test bytes (a counter pattern that catches lost, doubled and reordered bytes).
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed = 1);

// CoCreateInstance of a filter; null on failure (the HRESULT in *phr when given).
IBaseFilter* CreateFilter(const CLSID& clsid, HRESULT* phr = nullptr);
// The first pin of a direction (referenced), or null.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir);

// Waits for an event code in an IMediaEventEx::GetEvent loop; EC_COMPLETE of a previous run is
// not mistaken for this one's when the caller drained the queue first. Returns the code seen
// (the wanted one, EC_ERRORABORT, EC_USERABORT...) or 0 on timeout.
long WaitForEvent(IMediaEventEx* events, long wanted, DWORD milliseconds);
void DrainEvents(IMediaEventEx* events);

// An ISampleGrabberCB that keeps every byte and sample time (SampleCB, called on the streaming
// thread).
class GrabberRecorder final : public ISampleGrabberCB {
public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

  std::vector<uint8_t> Bytes();
  size_t SampleCount();
  size_t TypedSampleCount();  // samples that carried an attached media type
  void Clear();

private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_bytes;
  size_t m_samples = 0;
  size_t m_typed = 0;
};

// A graph of Wine's filter graph manager with its clock removed (no real-time pacing).
struct Graph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  HRESULT Create();
  ~Graph();
  HRESULT Add(IBaseFilter* filter, LPCWSTR name);
  // ConnectDirect between the first output pin of `from` and the first input pin of `to`.
  HRESULT Connect(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type = nullptr);
  // Runs and waits for EC_COMPLETE (returns the event code seen, 0 on timeout).
  long RunToCompletion(DWORD milliseconds);
  HRESULT Stop();
};

}  // namespace dshowtest

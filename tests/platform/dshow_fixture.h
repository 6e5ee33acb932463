// Shared pieces of the base-layer tests: COM per test, a watchdog, the pass-through filter made
// from our layer, and a fake pin that is not a DirectShow input pin.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <streams.h>

#include "filter/passthrough.h"
#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"
#include "support/dshow/recording_sink.h"

namespace dshowtest {

class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// One watchdog per program: a deadlock ends the run with a message instead of the CTest timeout.
class WatchdogEnvironment : public ::testing::Environment {
public:
  explicit WatchdogEnvironment(unsigned seconds) : m_seconds(seconds) {}
  void SetUp() override { StartWatchdog(m_seconds); }

private:
  unsigned m_seconds;
};

// The pass-through filter with one reference, and its pins.
struct PassThrough {
  NAXO::passthrough_filter* object = nullptr;
  IBaseFilter* filter = nullptr;
  PassThrough() {
    HRESULT hr = S_OK;
    CUnknown* unknown = NAXO::passthrough_filter::CreateInstance(nullptr, &hr);
    object = static_cast<NAXO::passthrough_filter*>(unknown);
    unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  }
  ~PassThrough() {
    if (filter) filter->Release();
  }
  CBasePin* In() { return object->GetPin(0); }
  CBasePin* Out() { return object->GetPin(1); }
  IPin* InPin() { return static_cast<IPin*>(In()); }
  IPin* OutPin() { return static_cast<IPin*>(Out()); }
  CBaseOutputPin* Output() { return static_cast<CBaseOutputPin*>(Out()); }
};

// An input pin that has no IMemInputPin (and answers little else).
class ForeignPin final : public IPin {
public:
  explicit ForeignPin(PIN_DIRECTION dir) : m_dir(dir) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
      *ppv = static_cast<IPin*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    ++receiveConnections;
    return S_OK;
  }
  STDMETHODIMP Disconnect() override { return S_OK; }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    *dir = m_dir;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  int receiveConnections = 0;

private:
  PIN_DIRECTION m_dir;
};

// A sample from a committed allocator of our own (for calling Receive by hand).
struct LooseSample {
  IMemAllocator* allocator = nullptr;
  IMediaSample* sample = nullptr;
  explicit LooseSample(long size = 4096) {
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void**>(&allocator));
    if (!allocator) return;
    ALLOCATOR_PROPERTIES wanted{2, size, 1, 0}, actual{};
    allocator->SetProperties(&wanted, &actual);
    allocator->Commit();
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (sample) sample->SetActualDataLength(size);
  }
  ~LooseSample() {
    if (sample) sample->Release();
    if (allocator) {
      allocator->Decommit();
      allocator->Release();
    }
  }
};

}  // namespace dshowtest

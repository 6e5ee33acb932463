// A stand-in for the filter: the decoder_host a decoder_mc is built against, with a status it can
// be told to report and a record of the mix presets the hook handed it.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <atlcomcli.h>

#include "filter/decoder_config.h"
#include "filter/param_table.h"

namespace paramtest {

using namespace NAXO;

// The fixture's unique_ptr owns this object, not its reference count: Release counts down but does
// not delete. Interface pointers taken from it have to be gone before the fixture resets or
// replaces it.
class FakeFilter : public decoder_host, public IUnknown {
public:
  // The configuration object receives the address of config here, so config is declared before mc:
  // it is built first and destroyed last.
  FakeFilter() : config{}, mc(this, &config) {}

  // decoder_host
  IUnknown* ConfigOwner() override { return this; }
  CCritSec* FilterLock() override { return &filterLock; }
  // Until SetInfo has been called this returns false and leaves the caller's record untouched.
  // Afterwards the copy is made under infoLock, so a reader on another thread gets one whole
  // description and not a mix of two.
  bool GetStreamInfo(stream_info& out) override {
    CAutoLock lock(&infoLock);
    if (!hasList) return false;
    out = info;
    return true;
  }
  bool CanMixTo(int preset) override { return std::find(mixable.begin(), mixable.end(), preset) != mixable.end(); }
  // The preset is recorded before the result is returned, so a reconnect told to fail still shows
  // up in applied.
  HRESULT ApplyMixPreset(int preset) override {
    applied.push_back(preset);
    return reconnectResult;
  }

  // IUnknown: the filter's, answering IModuleConfig with its configuration object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
    } else if (IsEqualIID(riid, IID_IModuleConfig) || IsEqualIID(riid, IID_IPersistStream) ||
               IsEqualIID(riid, IID_IPersist)) {
      *ppv = static_cast<IModuleConfig*>(&mc);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  void SetInfo(const stream_info& next) {
    CAutoLock lock(&infoLock);
    info = next;
    hasList = true;
  }

  CCritSec filterLock, infoLock;
  stream_info info;
  bool hasList = false;
  // Empty at the start, so CanMixTo refuses every preset until a test lists some.
  std::vector<int> mixable;
  std::vector<int> applied;
  HRESULT reconnectResult = S_OK;
  std::atomic<ULONG> references{1};
  decoder_config config;
  decoder_mc mc;
};

class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { ::CoUninitialize(); }
};

// A fresh filter stand-in per test.
class ConfigTest : public ComTest {
protected:
  // COM is initialised before the filter is built, and TearDown goes the other way round, so the
  // configuration object is destroyed while COM is still up.
  void SetUp() override {
    ComTest::SetUp();
    filter = std::make_unique<FakeFilter>();
  }
  void TearDown() override {
    filter.reset();
    ComTest::TearDown();
  }
  IModuleConfig* Config() { return &filter->mc; }
  CComPtr<IParamConfig> Param(const GUID& id) {
    CComPtr<IParamConfig> p;
    EXPECT_EQ(Config()->GetParamConfig(&id, &p), S_OK);
    return p;
  }
  // TRUE reads the committed value and FALSE the pending one. The variant starts empty, so a
  // GetValue that fails and leaves it alone is caught by the type check.
  int Int(const GUID& id, BOOL committed) {
    CComVariant v;
    Param(id)->GetValue(&v, committed);
    EXPECT_EQ(v.vt, VT_INT);
    return v.intVal;
  }
  // Changes only the pending value, which then waits for CommitChanges. CommitOne below goes
  // through the parameter itself and commits in the same call.
  HRESULT Propose(const GUID& id, int value) {
    CComVariant v(value, VT_INT);
    return Config()->SetValue(&id, &v);
  }
  HRESULT CommitOne(const GUID& id, int value) {
    CComVariant v(value, VT_INT);
    return Param(id)->SetValue(&v, TRUE);
  }

  std::unique_ptr<FakeFilter> filter;
};

// The system's own word on its major version, read apart from the code under test.
inline DWORD SystemMajor() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is looked up at run time and reports the real version, whereas GetVersionEx can
  // answer according to the program's manifest.
  auto get = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // Zero stands for "not known". Callers that compare with 6 then take the branch for older
  // systems.
  if (!get || get(&info) != 0) return 0;
  return info.dwMajorVersion;
}

// A failed conversion gives a marker text, so it cannot be mistaken for a mask whose name is
// empty. A null text on success counts as empty.
inline std::wstring Text(IParamConfig* p, const VARIANT& value) {
  CComBSTR text;
  HRESULT hr = p->ValueToText(&value, &text);
  if (FAILED(hr)) return L"<failed>";
  return text ? std::wstring(text, text.Length()) : std::wstring();
}

}  // namespace paramtest

// Shared parts of the property-page tests: naxo.ax loaded without the registry, its filter in a
// running graph fed an MPEG audio stream that stays open, a configuration proxy that counts the
// callback registrations and answers a filter state of the test's choosing, a host window, list
// view helpers, a screen capture and a PNG writer.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atlcomcli.h>

// The window layer first: the DirectShow headers bring windowsx.h and strsafe.h, whose macros
// would rename its members.
#include "ui_editors/editor_fixture.h"

#include <dshow.h>
#include <mmreg.h>

#include "module_config/interfaces.h"
#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"

#undef SubclassWindow

namespace pagetest {

using uitest::TestSite;
using uitest::Watchdog;

// The module under test, loaded once for the program.
class Module {
public:
  static Module& Get();
  HRESULT Create(const CLSID& clsid, REFIID riid, void** ppv);
  HRESULT Factory(const CLSID& clsid, IClassFactory** factory);
  static std::wstring Path();

private:
  HMODULE m_module = nullptr;
  HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
};

// Our filter between a push source that delivers a committed Layer II file (over and over) and
// Wine's Null Renderer. The source then waits at a gate, so the graph keeps running with the
// stream's status in the filter until Finish.
class PlayingGraph {
public:
  bool Start();  // false (with a failure recorded) when the stream did not start
  void Finish();
  ~PlayingGraph() { Finish(); }

  IBaseFilter* filter = nullptr;
  ATL::CComPtr<IModuleConfig> config;
  dshowtest::Graph graph;
  dshowtest::PushSource* source = nullptr;
  IBaseFilter* null = nullptr;

  // What the stream's first header says (the oracle of the status rows).
  int bitRateKbps = 0;
  int sampleRate = 0;
  const wchar_t* stereoMode = L"";

private:
  bool m_started = false;
};

// Forwards IModuleConfig to a real configuration object, counting the callback registrations
// still in force and the references it holds out; answers IBaseFilter with a state the test sets.
class ConfigProxy final : public IModuleConfig, public IBaseFilter {
public:
  explicit ConfigProxy(IModuleConfig* inner) : m_inner(inner) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // IPersist / IPersistStream
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override { return m_inner->GetClassID(clsid); }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return m_inner->IsDirty(); }
  HRESULT STDMETHODCALLTYPE Load(IStream* s) override { return m_inner->Load(s); }
  HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL clear) override { return m_inner->Save(s, clear); }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override { return m_inner->GetSizeMax(size); }
  // IModuleConfig
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* id, VARIANT* v) override { return m_inner->SetValue(id, v); }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* id, VARIANT* v) override { return m_inner->GetValue(id, v); }
  HRESULT STDMETHODCALLTYPE GetParamConfig(const GUID* id, IParamConfig** p) override {
    return m_inner->GetParamConfig(id, p);
  }
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* id) override { return m_inner->IsSupported(id); }
  HRESULT STDMETHODCALLTYPE ResetToDefaults() override { return m_inner->ResetToDefaults(); }
  HRESULT STDMETHODCALLTYPE EnumParams(long* count, GUID* ids) override { return m_inner->EnumParams(count, ids); }
  HRESULT STDMETHODCALLTYPE CommitChanges(VARIANT* reason) override {
    ++commits;
    return m_inner->CommitChanges(reason);
  }
  HRESULT STDMETHODCALLTYPE DiscardChanges() override { return m_inner->DiscardChanges(); }
  HRESULT STDMETHODCALLTYPE SaveToRegistry(HKEY root, BSTR key, BOOL perValue) override {
    return m_inner->SaveToRegistry(root, key, perValue);
  }
  HRESULT STDMETHODCALLTYPE LoadFromRegistry(HKEY root, BSTR key, BOOL perValue) override {
    return m_inner->LoadFromRegistry(root, key, perValue);
  }
  HRESULT STDMETHODCALLTYPE RegisterCallback(IModuleCallback* callback) override;
  HRESULT STDMETHODCALLTYPE UnregisterCallback(IModuleCallback* callback) override;
  // IMediaFilter / IBaseFilter: only the state.
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    ++stateQueries;
    *state = this->state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // Sinks registered now (through this proxy).
  size_t Registered() const { return m_sinks.size(); }
  // Tells every registered sink, as a commit would.
  void NotifyAll();

  ULONG refs = 1;
  int commits = 0;
  int stateQueries = 0;
  bool answerFilter = true;
  FILTER_STATE state = State_Stopped;

private:
  IModuleConfig* m_inner;
  std::vector<IModuleCallback*> m_sinks;
};

// A shown top-level window of the test desktop for pages hosted by the test's own site.
class HostWindow {
public:
  HostWindow(int width, int height);
  ~HostWindow();
  HWND hwnd = nullptr;
};

// A page of the module in a site of the test's own, activated in a host window.
struct HostedPage {
  ATL::CComPtr<IPropertyPage> page;
  TestSite site;
  HWND dialog = nullptr;
};

// Pumps the thread's messages for about the given time (posted repaints, painting).
void Pump(DWORD milliseconds);
// The page dialog the page created in parent (its first child dialog).
HWND FindPageDialog(HWND parent);
// The first descendant window (in EnumChildWindows order) that matches, or null.
HWND FindChild(HWND root, const std::function<bool(HWND)>& match);
// A descendant window of a class, or null.
HWND FindDescendant(HWND root, const wchar_t* className);
// Text of a list-view cell (LVM_GETITEMTEXTW: callback cells ask the view).
std::wstring CellText(HWND list, int row, int subItem);
// The row whose first cell reads text, or -1.
int FindRowByName(HWND list, const wchar_t* text);
void SelectRow(HWND list, int row);
// The in-place editor window open over the list (a child other than the header), or null.
HWND EditorWindow(HWND list);

// The pixels of a screen rectangle (32-bit BGRA rows, top-down).
struct Capture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  COLORREF At(int x, int y) const;
};
Capture CaptureScreen(const RECT& rect);
// Writes the capture as a PNG file; false on failure.
bool WritePng(const Capture& capture, const std::wstring& path);
// The build folder of the test (where the screenshots go), as a Windows path with a slash at the end.
std::wstring ShotDirectory();

}  // namespace pagetest

// Shared parts of the editor tests: a module of real parameters, a property page (on our
// CBasePropertyPage) that answers the property messages by a policy and records them, a minimal
// list view that passes the messages on as the property list view does, a page site, the host
// window and a watchdog.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ocidl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <atlcomcli.h>
#include <atlctrls.h>
#include <atlwin.h>
#include <combase.h>
#include <proppage.h>

#include "module_config/limits.h"
#include "module_config/module_config.h"
#include "module_config/params.h"
#include "ui/combo_parameter.h"
#include "ui/edit_parameter.h"
#include "ui/invoke_parameter.h"
#include "ui/parameter.h"
#include "ui/property_messages.h"
#include "ui/time_parameter.h"

namespace uitest {

using namespace ModuleConfig;

// Ends the process when a test hangs (a window test can deadlock in a message loop).
class Watchdog {
public:
  explicit Watchdog(DWORD milliseconds) : done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
    thread = std::thread([this, milliseconds] {
      if (::WaitForSingleObject(done, milliseconds) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: %s did not finish within %lu ms\n", name.c_str(),
                     static_cast<unsigned long>(milliseconds));
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 99);
      }
    });
  }
  ~Watchdog() {
    ::SetEvent(done);
    thread.join();
    ::CloseHandle(done);
  }

private:
  HANDLE done;
  std::string name;
  std::thread thread;
};

// A crash ends the process at once with its code and address (no debugger in the test desktop).
inline LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "crash: exception 0x%08lx at %p\n", static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), 98);
  return EXCEPTION_EXECUTE_HANDLER;
}
inline const bool kCrashReporter = [] {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(ReportCrash);
  return true;
}();

inline constexpr GUID kModuleClsid = {0x3c1d2e4f, 0x5a6b, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kCountId = {0x3c1d2e4f, 0x0001, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kFlagsId = {0x3c1d2e4f, 0x0002, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kPresetId = {0x3c1d2e4f, 0x0003, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kModeId = {0x3c1d2e4f, 0x0004, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kWhenId = {0x3c1d2e4f, 0x0005, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
inline constexpr GUID kPathId = {0x3c1d2e4f, 0x0006, 0x4c7d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

struct EditorRecord {
  int count;
  unsigned long flags;
  long preset;
  long mode;
  double when;
  BSTR path;
};

// A time parameter: a real typed parameter of doubles that hands its value out as a VT_DATE when
// a date was stored, as a VT_R8 when another double was (+infinity: no time), and as VT_EMPTY
// before anything was stored.
class DateParam : public CParamImpl<double> {
public:
  DateParam(CModuleConfig* owner, double* external)
      : CParamImpl<double>(owner, &kWhenId, FALSE, 0.0, external, L"When", FALSE, FALSE) {}
  HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) override {
    if (!value) return E_POINTER;
    VARTYPE type = value->vt;
    HRESULT hr = CParamImpl<double>::SetValue(value, commit);
    if (SUCCEEDED(hr)) storedType = type;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value, BOOL committed) override {
    HRESULT hr = CParamImpl<double>::GetValue(value, committed);
    if (FAILED(hr)) return hr;
    if (storedType == VT_EMPTY) value->vt = VT_EMPTY;
    if (storedType == VT_DATE) value->vt = VT_DATE;
    return hr;
  }
  VARTYPE storedType = VT_EMPTY;
};

class EditorModule : public CUnknown, public CModuleConfigImpl<EditorRecord> {
public:
  EditorModule() : CUnknown(L"EditorModule", nullptr), CModuleConfigImpl<EditorRecord>(&kModuleClsid, 1, &record) {
    AddParam(new CParamImpl<int>(this, &kCountId, FALSE, 7, &record.count, L"Count", FALSE, FALSE))
        ->SetValidator(new CParamRange<int>(0, 1000));
    AddParam(new CParamImpl<unsigned long>(this, &kFlagsId, FALSE, 0, &record.flags, L"Flags", FALSE, FALSE));
    auto* preset = AddParam(new CParamImpl<long>(this, &kPresetId, FALSE, -1, &record.preset, L"Mix preset", FALSE, FALSE));
    preset->AddValidValue(new CLimitImpl<long>(-1, L"Not use"));
    preset->AddValidValue(new CLimitImpl<long>(1, L"Mono"));
    preset->AddValidValue(new CLimitImpl<long>(2, L"Stereo"));
    preset->AddValidValue(new CLimitImpl<long>(3, L"Stereo wide"));
    auto* mode = AddParam(new CParamImpl<long>(this, &kModeId, TRUE, 2, &record.mode, L"Mode", FALSE, FALSE));
    mode->AddValidValue(new CLimitImpl<long>(1, L"Single"));
    mode->AddValidValue(new CLimitImpl<long>(2, L"Dual"));
    date = AddParam(new DateParam(this, &record.when));
    AddParam(new CParamStr(this, &kPathId, FALSE, &record.path, L"C:\\in.mp3", L"Path", FALSE));
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IModuleConfig) || IsEqualIID(riid, IID_IPersistStream) || IsEqualIID(riid, IID_IPersist))
      return GetInterface(static_cast<IModuleConfig*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckLoadVersion() override { return S_OK; }
  // Takes the pending values of the writable parameters over, as a module's hook does.
  HRESULT ApplyChanges(long count, const GUID* ids, VARIANT*) override {
    ++commits;
    if (inHook) return S_OK;
    inHook = true;
    for (long i = 0; i < count; ++i) {
      CBaseParam* param = FindParam(&ids[i]);
      if (!param || param->IsReadOnly()) continue;
      CComVariant pending;
      if (SUCCEEDED(param->GetValue(&pending, FALSE))) param->SetCommittedValue(&pending);
    }
    inHook = false;
    return S_OK;
  }

  CComPtr<IParamConfig> Param(const GUID& id) {
    CComPtr<IParamConfig> p;
    GetParamConfig(&id, &p);
    return p;
  }
  CComVariant Pending(const GUID& id) {
    CComVariant v;
    Param(id)->GetValue(&v, FALSE);
    return v;
  }
  bool Changed(const GUID& id) { return FindParam(&id)->IsChanged(); }

  EditorRecord record{};
  DateParam* date = nullptr;
  int commits = 0;

private:
  bool inHook = false;
};

// Records status changes; answers nothing else.
class TestSite : public IPropertyPageSite {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    statusChanges.push_back(flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  ULONG refs = 0;
  std::vector<DWORD> statusChanges;
};

// How the test page answers.
struct PagePolicy {
  LRESULT editorTypeAnswer = 0;  // non-zero: the page chose the editor type (writes editorType)
  int32_t editorType = 0;
  std::set<long> struckOut;       // choice values (as VT_I4) left out of the lists
  bool cancelInvoke = false;
  std::wstring invokeSetsText;    // when not empty, the invoke sets this text as the pending value
};

// A page like the Settings page as far as the messages go: it reflects control notifications back
// to the control, answers requests by the policy, and marks itself dirty on a changed message.
class TestPage : public CBasePropertyPage {
public:
  explicit TestPage(LPUNKNOWN outer = nullptr) : CBasePropertyPage(L"TestPage", outer, 101, 301) {}

  HRESULT OnConnect(IUnknown* object) override {
    config.Release();
    return object->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&config));
  }
  HRESULT OnDisconnect() override {
    ++disconnects;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applies;
    if (!config) return S_FALSE;
    CComVariant reason;
    return config->CommitChanges(&reason);
  }

  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (IsPropertyMessage(message)) {
      if (!IsTrustedPropertyMessage(window, message, wParam, lParam)) {
        ++untrusted;
        return FALSE;
      }
      return SetDialogResult(window, OnPropertyMessage(message, wParam, lParam));
    }
    if (message == WM_NOTIFY && lParam && reinterpret_cast<NMHDR*>(lParam)->hwndFrom)
      return SetDialogResult(window, ::SendMessageW(reinterpret_cast<NMHDR*>(lParam)->hwndFrom, OCM__BASE + message,
                                                    wParam, lParam));
    if (message == WM_COMMAND && lParam)
      return SetDialogResult(window, ::SendMessageW(reinterpret_cast<HWND>(lParam), OCM__BASE + message, wParam, lParam));
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }

  LRESULT OnPropertyMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == GetPropertyRequestMessage()) {
      const PropertyRequestCode code = GetPropertyRequestCode(wParam);
      requests.push_back(code);
      if (code == PropertyRequestEditorType && policy.editorTypeAnswer) {
        reinterpret_cast<PropertyEditorTypeRequest*>(wParam)->type = policy.editorType;
        return policy.editorTypeAnswer;
      }
      if (code == PropertyRequestFilterChoice) {
        CComVariant value(*reinterpret_cast<PropertyFilterChoiceRequest*>(wParam)->value);
        offered.push_back(value);
        if (SUCCEEDED(value.ChangeType(VT_I4)) && policy.struckOut.count(value.lVal)) return 1;
      }
      return 0;
    }
    if (message == GetPropertyChangedMessage()) {
      ++changed;
      SetDirty();
      return 1;
    }
    if (message == GetPropertyInvokeMessage()) {
      ++invokes;
      if (policy.cancelInvoke) {
        *reinterpret_cast<BYTE*>(wParam) = 1;
        return 0;
      }
      if (!policy.invokeSetsText.empty()) {
        CComVariant text(policy.invokeSetsText.c_str());
        reinterpret_cast<IParamConfig*>(lParam)->SetValue(&text, FALSE);
      }
      return 0;
    }
    return 0;
  }

  PagePolicy policy;
  CComPtr<IModuleConfig> config;
  std::vector<PropertyRequestCode> requests;
  std::vector<CComVariant> offered;
  int changed = 0;
  int invokes = 0;
  int untrusted = 0;
  int applies = 0;
  int disconnects = 0;
};

// The list view's part of the protocol, as the property list view plays it: requests go on to the
// owner, a changed message closes the open editor (and, when accepted, goes on), an invoke goes on
// and a cancelled one closes the editor; the open editor's notifications are reflected to it.
class TestView : public ATL::CWindowImpl<TestView, WTL::CListViewCtrl> {
public:
  struct Changed {
    WPARAM cancelled;
    IParameter* editor;
    LRESULT ownerAnswer;
  };

  BEGIN_MSG_MAP(TestView)
    MESSAGE_HANDLER(GetPropertyRequestMessage(), OnRequest)
    MESSAGE_HANDLER(GetPropertyChangedMessage(), OnChanged)
    MESSAGE_HANDLER(GetPropertyInvokeMessage(), OnInvoke)
    MESSAGE_HANDLER(WM_NOTIFY, OnChildMessage)
    MESSAGE_HANDLER(WM_COMMAND, OnChildMessage)
    MESSAGE_HANDLER(WM_PARENTNOTIFY, OnChildMessage)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()

  HWND StartEditor(IParameter* editor) {
    RECT cell{};
    cell.top = 1;  // sub-item 1
    cell.left = LVIR_LABEL;
    if (!SendMessage(LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&cell)) || cell.bottom <= cell.top)
      cell = RECT{100, 20, 300, 40};
    active = editor;
    activeWindow = editor->Create(m_hWnd, cell);
    return activeWindow;
  }
  void CloseEditor() {
    if (activeWindow && ::IsWindow(activeWindow)) {
      active = nullptr;
      ++closes;
      if (::DestroyWindow(activeWindow)) activeWindow = nullptr;
    }
  }

  LRESULT OnRequest(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) {
      ++untrusted;
      return 0;
    }
    return SendPropertyMessage(GetParent(), message, wParam, lParam);
  }
  LRESULT OnChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) {
      ++untrusted;
      return 0;
    }
    auto* editor = reinterpret_cast<IParameter*>(lParam);
    CloseEditor();
    LRESULT answer = 0;
    if (!wParam) answer = SendPropertyMessage(GetParent(), message, 0, lParam);
    changes.push_back({wParam, editor, answer});
    if (onChanged) onChanged(editor);
    return answer;
  }
  LRESULT OnInvoke(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) {
      ++untrusted;
      return 0;
    }
    LRESULT answer = SendPropertyMessage(GetParent(), message, wParam, lParam);
    if (*reinterpret_cast<BYTE*>(wParam)) {
      CloseEditor();
      return 0;
    }
    return answer;
  }
  LRESULT OnChildMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    HWND child = nullptr;
    if (message == WM_NOTIFY && lParam) child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
    if (message == WM_COMMAND) child = reinterpret_cast<HWND>(lParam);
    if (message == WM_PARENTNOTIFY)
      child = (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY) ? reinterpret_cast<HWND>(lParam)
                                                                            : GetDlgItem(HIWORD(wParam));
    if (child && child == activeWindow && ::IsWindow(child)) ::SendMessageW(child, OCM__BASE + message, wParam, lParam);
    handled = FALSE;
    return 0;
  }

  IParameter* active = nullptr;
  HWND activeWindow = nullptr;
  std::vector<Changed> changes;
  std::function<void(IParameter*)> onChanged;
  int closes = 0;
  int untrusted = 0;
};

// The host: a top-level window (hidden, or shown in the test desktop) with the page activated in
// it and the view on the page's list control; editors over the module's parameters.
class EditorHost {
public:
  explicit EditorHost(bool visible) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_DATE_CLASSES};
    ::InitCommonControlsEx(&icc);
    // A window class of its own: a STATIC answers hit tests as transparent and would let clicks
    // fall through.
    static const ATOM hostClass = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ::DefWindowProcW;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = L"NaxoEditorTestHost";
      return ::RegisterClassExW(&wc);
    }();
    window = ::CreateWindowExW(0, MAKEINTATOM(hostClass), L"editor test",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0), 40, 40, 560, 500,
                               nullptr, nullptr, nullptr, nullptr);
    module = new EditorModule();
    module->NonDelegatingAddRef();
    page = new TestPage();
    page->NonDelegatingAddRef();
    page->SetPageSite(&site);
    IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(module));
    page->SetObjects(1, &object);
    RECT r{0, 0, 500, 380};
    activated = page->Activate(window, &r, FALSE);
    list = ::GetDlgItem(page->GetWindow(), 1100);
    view.SubclassWindow(list);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 140;  // both columns inside the list
    column.pszText = const_cast<LPWSTR>(L"Parameter");
    view.InsertColumn(0, &column);
    column.pszText = const_cast<LPWSTR>(L"Value");
    view.InsertColumn(1, &column);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<LPWSTR>(L"row");
    view.InsertItem(&item);
    if (visible) {
      ::SetForegroundWindow(window);
      ::SetActiveWindow(window);
      ::SetFocus(list);
    }
    Pump();
  }
  ~EditorHost() {
    view.onChanged = nullptr;
    view.CloseEditor();
    for (IParameter* e : editors) delete e;
    view.UnsubclassWindow(FALSE);
    if (page->GetWindow()) page->Deactivate();
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    page->NonDelegatingRelease();
    module->NonDelegatingRelease();
    ::DestroyWindow(window);
    Pump();
  }
  EditorHost(const EditorHost&) = delete;
  EditorHost& operator=(const EditorHost&) = delete;

  template <class E>
  E* Make(const GUID& id) {
    auto* e = new E(module->Param(id), 0);
    editors.push_back(e);
    return e;
  }
  // The editor is no longer the host's to delete.
  void Forget(IParameter* e) { std::erase(editors, e); }

  // Runs what is queued (posted messages, input) for this thread.
  static void Pump(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (i + 1 < rounds) ::Sleep(5);
    }
  }

  // Characters as the keyboard would deliver them to the focused control.
  static void Type(HWND control, const wchar_t* text) {
    for (const wchar_t* c = text; *c; ++c) ::SendMessageW(control, WM_CHAR, *c, 1);
  }
  static void Key(HWND control, UINT key) {
    ::SendMessageW(control, WM_KEYDOWN, key, 1);
    ::SendMessageW(control, WM_KEYUP, key, 0xC0000001);
  }

  HWND window = nullptr;
  HWND list = nullptr;
  HRESULT activated = E_FAIL;
  EditorModule* module = nullptr;
  TestPage* page = nullptr;
  TestSite site;
  TestView view;
  std::vector<IParameter*> editors;
};

inline std::wstring Text(HWND window) {
  wchar_t buffer[256] = {};
  ::GetWindowTextW(window, buffer, 256);
  return buffer;
}

inline long I4(const VARIANT& v) {
  CComVariant copy(v);
  return SUCCEEDED(copy.ChangeType(VT_I4)) ? copy.lVal : -999999;
}

// Objects whose deletion leaves their memory in place, filled with a pattern, so that a test can
// see that nothing wrote to them after they were deleted. Released by Release().
class Poison {
public:
  static void* Allocate(size_t size) { return ::operator new(size); }
  static void Retire(void* p, size_t size) {
    std::memset(p, 0xDD, size);
    Blocks().push_back({static_cast<unsigned char*>(p), size});
  }
  // Whether every retired block still holds only the pattern.
  static bool Intact() {
    for (const Block& b : Blocks())
      for (size_t i = 0; i < b.size; ++i)
        if (b.p[i] != 0xDD) return false;
    return true;
  }
  static size_t Retired() { return Blocks().size(); }
  static void Release() {
    for (const Block& b : Blocks()) ::operator delete(b.p);
    Blocks().clear();
  }

private:
  struct Block {
    unsigned char* p;
    size_t size;
  };
  static std::vector<Block>& Blocks() {
    static std::vector<Block> blocks;
    return blocks;
  }
};

template <class T>
class Poisoned : public T {
public:
  using T::T;
  static void* operator new(size_t size) { return Poison::Allocate(size); }
  static void operator delete(void* p, size_t size) { Poison::Retire(p, size); }
};

// Checks that no editor and no window stub outlives a test.
class EditorTestBase : public ::testing::Test {
protected:
  void SetUp() override {
    stubsBefore = ATL::detail::WndProcThunk::LiveCount();
    ASSERT_EQ(CParameter::LiveCount(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(CParameter::LiveCount(), 0) << "editor objects left alive";
    EXPECT_EQ(ATL::detail::WndProcThunk::LiveCount(), stubsBefore) << "window stubs left alive";
  }
  long stubsBefore = 0;
  Watchdog watchdog{30000};
};

}  // namespace uitest

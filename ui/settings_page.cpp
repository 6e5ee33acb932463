#include "ui/settings_page.h"

#include <cstddef>
#include <new>

#include <atlcomcli.h>
#include <strmif.h>

#include "filter/param_table.h"
#include "filter/registration.h"
#include "ui/resource.h"

namespace {

uint32_t TickClock() { return ::GetTickCount(); }

const GUID* const kStreamRows[] = {&NAXO::kStreamTypeId, &NAXO::kLayerId,      &NAXO::kStereoModeId,
                                   &NAXO::kBitRateId,    &NAXO::kBitRateModeId, &NAXO::kSampleRateId,
                                   &NAXO::kChannelsConfigurationId};
const GUID* const kOutputRows[] = {&NAXO::kMuteId, &NAXO::kMixPresetId};

// The group record in its first, 56-byte form (up to the alignment, padded), which every list
// view version reads.
constexpr UINT kGroupRecordSize = 56;
static_assert(offsetof(LVGROUP, uAlign) + sizeof(UINT) <= kGroupRecordSize &&
              offsetof(LVGROUP, pszSubtitle) == kGroupRecordSize);
LVGROUP GroupRecord(const wchar_t* header, int id) {
  LVGROUP group{};
  group.cbSize = kGroupRecordSize;
  group.mask = LVGF_HEADER | LVGF_GROUPID;
  group.pszHeader = const_cast<LPWSTR>(header);
  group.iGroupId = id;
  return group;
}

}  // namespace

// ---- the callback sub-object: its IUnknown is the page's owner

HRESULT STDMETHODCALLTYPE CPropPageSettings::CallbackSink::QueryInterface(REFIID riid, void** ppv) {
  return m_page->GetOwner()->QueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE CPropPageSettings::CallbackSink::AddRef() { return m_page->GetOwner()->AddRef(); }
ULONG STDMETHODCALLTYPE CPropPageSettings::CallbackSink::Release() { return m_page->GetOwner()->Release(); }

// ---- life

CUnknown* WINAPI CPropPageSettings::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return CreatePageInstance<CPropPageSettings>(outer, phr);
}

CPropPageSettings::CPropPageSettings(LPUNKNOWN outer, HRESULT* phr, RefreshThrottle::Clock clock)
    : CBasePropertyPage(NAXO::kSettingsPageName, outer, IDD_SETTINGS_PAGE, IDS_SETTINGS_TITLE),
      m_view(new (std::nothrow) CPropertyView),
      m_throttle(clock ? clock : TickClock) {
  if (!m_view && phr) *phr = E_OUTOFMEMORY;
}

CPropPageSettings::~CPropPageSettings() {
  // A page released while its dialog is still up (no Deactivate) takes the dialog down itself,
  // while the derived page can still delete the rows' editors and leave the callback list.
  if (m_hwnd) {
    TearDownWindow();
    ::DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
  }
  Unregister();
  if (m_config) m_config->Release();
  delete m_view;
}

void CPropPageSettings::Register() {
  if (!m_config || m_registeredWith) return;
  if (SUCCEEDED(m_config->RegisterCallback(&m_callback))) m_registeredWith = m_config;
}

void CPropPageSettings::Unregister() {
  // Waits for a notice to this page that is under way on another thread; the notice only posts.
  if (m_registeredWith) m_registeredWith->UnregisterCallback(&m_callback);
  m_registeredWith = nullptr;
}

HRESULT CPropPageSettings::OnConnect(IUnknown* object) {
  // A second object replaces the first: its reference and registration go.
  Unregister();
  if (m_config) {
    m_config->Release();
    m_config = nullptr;
  }
  if (!object) return E_POINTER;
  HRESULT hr = object->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&m_config));
  if (FAILED(hr)) m_config = nullptr;
  // Connected while active: the list shows the new object from the next activation, and the
  // page listens to it now.
  if (SUCCEEDED(hr) && m_notifyWindow.load()) Register();
  return hr;
}

HRESULT CPropPageSettings::OnDisconnect() {
  // The reference stays until the page goes; the notices stop with the object.
  Unregister();
  return S_OK;
}

// ---- activation

HRESULT CPropPageSettings::OnActivate() {
  if (!m_view) return E_OUTOFMEMORY;
  if (!m_view->SubclassWindow(::GetDlgItem(m_hwnd, IDC_PROPERTY_LIST))) return E_FAIL;
  m_view->SetExtendedListViewStyle(LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  m_view->SetUnicodeFormat(TRUE);
  m_view->DeleteAllItems();
  m_view->EnableGroupView(TRUE);

  RECT client{};
  m_view->GetClientRect(&client);
  const int width = (client.right - client.left) / 2;
  const wchar_t* titles[2] = {L"Parameter", L"Value"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<LPWSTR>(titles[i]);
    m_view->InsertColumn(i, &column);
  }

  m_notifyWindow.store(m_hwnd);
  m_follower.Attach(m_hwnd);
  LayOut();
  // Without a configuration object the page shows an empty list.
  if (!m_config) return S_OK;
  HRESULT hr = FillParameterList(m_config);
  if (FAILED(hr)) return hr;
  Register();
  return S_OK;
}

HRESULT CPropPageSettings::FillParameterList(IModuleConfig* config) {
  if (!config) return E_POINTER;
  struct Group {
    const wchar_t* header;
    int id;
    const GUID* const* rows;
    size_t count;
  };
  const Group groups[2] = {{L"Stream", 0, kStreamRows, std::size(kStreamRows)},
                           {L"Output", 1, kOutputRows, std::size(kOutputRows)}};
  for (const Group& g : groups) {
    int row = m_view->AddGroup(GroupRecord(g.header, g.id));
    for (size_t k = 0; k < g.count; ++k) {
      ATL::CComPtr<IParamConfig> param;
      // A parameter the object lacks has no row.
      if (FAILED(config->GetParamConfig(g.rows[k], &param)) || !param) continue;
      m_view->InsertProperty(row++, param, g.id);
    }
  }
  return S_OK;
}

void CPropPageSettings::TearDownWindow() {
  m_follower.Detach();
  m_notifyWindow.store(nullptr);
  if (m_view && m_view->m_hWnd) {
    m_view->CloseEditor();
    m_view->DeleteAllItems();
    m_view->UnsubclassWindow(FALSE);
  }
  Unregister();
}

HRESULT CPropPageSettings::OnDeactivate() {
  TearDownWindow();
  return S_OK;
}

HRESULT CPropPageSettings::OnApplyChanges() {
  if (!m_config) return S_FALSE;
  VARIANT reason;
  ::VariantInit(&reason);
  return m_config->CommitChanges(&reason);
}

// The list fills the page but for the dialog's margin, its two columns sharing the width.
void CPropPageSettings::LayOut() {
  if (!m_hwnd || !m_view || !m_view->m_hWnd) return;
  RECT margin{4, 4, 4, 4};
  ::MapDialogRect(m_hwnd, &margin);
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  const int w = client.right - 2 * margin.left;
  const int h = client.bottom - 2 * margin.top;
  if (w <= 0 || h <= 0) return;
  ::SetWindowPos(m_view->m_hWnd, nullptr, margin.left, margin.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT inner{};
  m_view->GetClientRect(&inner);
  const int half = inner.right / 2;
  ::SendMessageW(m_view->m_hWnd, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(half, 0));
  ::SendMessageW(m_view->m_hWnd, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(inner.right - half, 0));
}

// ---- messages

INT_PTR CPropPageSettings::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandlePropertyMessage(window, message, wParam, lParam, &result)) return SetDialogResult(window, result);
  switch (message) {
    case kRefreshMessage:
      if (m_view && m_view->m_hWnd) {
        m_view->Refresh();
        m_refreshes.fetch_add(1);
      }
      return SetDialogResult(window, 0);
    case WM_WINDOWPOSCHANGING:
      if (window == m_hwnd) m_follower.Constrain(reinterpret_cast<WINDOWPOS*>(lParam));
      break;
    case WM_SIZE:
      LayOut();
      break;
    case WM_DESTROY:
      // The dialog may go with its parent, without Deactivate.
      if (window == m_hwnd) TearDownWindow();
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}

bool CPropPageSettings::HandlePropertyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                              LRESULT* result) {
  if (message == GetPropertyRequestMessage()) {
    *result = IsTrustedPropertyMessage(window, message, wParam, lParam) ? OnPropertyRequest(wParam, lParam) : 0;
    return true;
  }
  if (message == GetPropertyChangedMessage()) {
    *result = IsTrustedPropertyMessage(window, message, wParam, lParam) ? OnPropertyChanged(wParam, lParam) : 0;
    return true;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || !header->hwndFrom) return false;
    *result = ::SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wParam, lParam);
    return true;
  }
  if (message == WM_COMMAND && lParam) {
    *result = ::SendMessageW(reinterpret_cast<HWND>(lParam), OCM__BASE + WM_COMMAND, wParam, lParam);
    return true;
  }
  return false;
}

LRESULT CPropPageSettings::OnPropertyRequest(WPARAM wParam, LPARAM lParam) {
  if (GetPropertyRequestCode(wParam) != PropertyRequestFilterChoice) return 0;
  auto* record = reinterpret_cast<PropertyFilterChoiceRequest*>(wParam);
  auto* param = reinterpret_cast<IParamConfig*>(lParam);
  if (!param || !record->value) return 0;
  // A trial: every check the parameter makes decides; the pending value ends as it was.
  ATL::CComVariant saved;
  if (FAILED(param->GetValue(&saved, FALSE))) return 1;
  const bool refused = FAILED(param->SetValue(record->value, FALSE));
  param->SetValue(&saved, FALSE);
  return refused ? 1 : 0;
}

LRESULT CPropPageSettings::OnPropertyChanged(WPARAM, LPARAM) {
  SetDirty();
  return 1;
}

// Runs on whichever thread commits: it only reads the filter's state and posts to the page's
// window (a send could wait for a window thread that waits in UnregisterCallback for this notice).
HRESULT CPropPageSettings::OnParamsChanged(long, const GUID*) {
  HWND window = m_notifyWindow.load();
  if (!window) return S_OK;
  bool streaming = false;
  IModuleConfig* config = m_registeredWith;
  ATL::CComPtr<IBaseFilter> filter;
  if (config && SUCCEEDED(config->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) && filter) {
    FILTER_STATE state = State_Stopped;
    filter->GetState(0, &state);
    streaming = state != State_Stopped;
  }
  if (!m_throttle.ShouldRefresh(streaming)) return S_OK;
  ::PostMessageW(window, kRefreshMessage, 0, 0);
  return S_OK;
}

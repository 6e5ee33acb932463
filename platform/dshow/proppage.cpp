/*
 * Runs a COM property page around one modeless dialog. The frame gives a site and an object, then
 * Activate creates the dialog, calls OnActivate, places it and shows it; Deactivate calls
 * OnDeactivate and destroys it. DialogProc finds the page through the window's DWLP_USER slot and
 * passes messages to OnReceiveMessage. SetDirty and Apply share the dirty flag, and Apply works
 * only while both an object and a site are set.
 */
#include "proppage.h"

namespace {

// The module of this code, which holds the page's dialog and title.
HINSTANCE PageModule() noexcept {
  // Looked up once, by the address of this function, so a DLL gets its own handle and not the
  // executable's. The reference count is untouched, so there is nothing to free.
  static HINSTANCE module = [] {
    HMODULE m = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&PageModule), &m);
    return static_cast<HINSTANCE>(m);
  }();
  return module;
}

// The measured dialog has no page behind it, so no page hook runs for it.
INT_PTR CALLBACK MeasureProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // Reached with a window only if the page was not deactivated. The derived part is already gone,
  // so messages sent during this call reach the base OnReceiveMessage, not an override.
  if (m_hwnd) ::DestroyWindow(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IPropertyPage)) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

INT_PTR CBasePropertyPage::SetDialogResult(HWND dialog, LRESULT result) noexcept {
  ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
  return TRUE;
}

void CBasePropertyPage::SetDirty() noexcept {
  // Set before the site is told, so a site that calls IsPageDirty from the notification gets S_OK.
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  if (message == WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return TRUE;
    // This runs inside CreateDialogParamW, before Activate has stored m_hwnd; a WM_INITDIALOG
    // handler has the window in m_Dlg only.
    page->m_Dlg = window;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(::GetWindowLongPtrW(window, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find an empty slot.
    if (!page) return FALSE;
    // The last message of the window: the slot is cleared first, the page still sees the message,
    // and then m_Dlg is dropped.
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(window, DWLP_USER, 0);
      INT_PTR r = page->OnReceiveMessage(window, message, wParam, lParam);
      if (page->m_Dlg == window) page->m_Dlg = nullptr;
      return r;
    }
  }
  return page->OnReceiveMessage(window, message, wParam, lParam);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    // A site must be cleared with null before another one is set.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (!rect) return E_POINTER;
  if (m_hwnd) return E_UNEXPECTED;
  HWND dialog = ::CreateDialogParamW(PageModule(), MAKEINTRESOURCEW(m_DialogId), parent, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
  if (!dialog) return E_OUTOFMEMORY;
  // Stored before OnActivate so that the hook can use the window; Move and Show below also need
  // it.
  m_hwnd = dialog;
  HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    // A page that could not build itself is not shown.
    ::DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return hr;
  }
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // A control parent being destroyed while the frame walks its tab order can loop in the dialog
  // manager: the page stops being one first.
  LONG_PTR exStyle = ::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE);
  ::SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
  HRESULT hr = OnDeactivate();
  // A failing hook keeps the dialog, and the page stays active.
  if (FAILED(hr)) return hr;
  ::DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  const wchar_t* title = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length. That text need not be null-terminated, so a title of 5 characters is copied into 6
  // and ended by hand. A missing string gives an empty title.
  int length = ::LoadStringW(PageModule(), static_cast<UINT>(m_TitleId), reinterpret_cast<LPWSTR>(&title), 0);
  if (length < 0 || !title) length = 0;
  auto* copy = static_cast<LPOLESTR>(::CoTaskMemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  if (length) ::CopyMemory(copy, title, static_cast<size_t>(length) * sizeof(wchar_t));
  copy[length] = L'\0';

  // The dialog's size in pixels: made once, hidden, and measured.
  SIZE size{0, 0};
  HWND probe = ::CreateDialogParamW(PageModule(), MAKEINTRESOURCEW(m_DialogId), ::GetDesktopWindow(), MeasureProc, 0);
  // If the dialog cannot be created, the size stays 0 by 0 and the call still succeeds.
  if (probe) {
    RECT r{};
    ::GetWindowRect(probe, &r);
    size.cx = r.right - r.left;
    size.cy = r.bottom - r.top;
    ::DestroyWindow(probe);
  }
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = copy;
  info->size = size;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !*objects) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*objects);
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Show(UINT command) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
  ::ShowWindow(m_hwnd, static_cast<int>(command));
  ::InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  ::MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so the next Apply calls the hook again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

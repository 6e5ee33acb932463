#include "ui/about_page.h"

#include <new>

#include <atlwin.h>

#include "filter/registration.h"
#include "ui/resource.h"

CUnknown* WINAPI CPropPageAbout::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return CreatePageInstance<CPropPageAbout>(outer, phr);
}

CPropPageAbout::CPropPageAbout(LPUNKNOWN outer, HRESULT*)
    : CBasePropertyPage(NAXO::kAboutPageName, outer, IDD_ABOUT_PAGE, IDS_ABOUT_TITLE) {}

CPropPageAbout::~CPropPageAbout() {
  if (m_hwnd) {
    m_follower.Detach();
    ::DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
  }
  ReleaseLogo();
  if (m_config) m_config->Release();
}

void CPropPageAbout::ReleaseLogo() {
  if (m_logo) ::DeleteObject(m_logo);
  m_logo = nullptr;
}

HBITMAP CPropPageAbout::LoadLogo() {
  HINSTANCE module = ATL::GetModuleInstance();
  // A DIB section keeps the stored pixels; the monochrome flag must not cost the alpha, so a
  // load that did not give 32 bits per pixel is made again without it.
  auto* logo = static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0,
                                                 LR_CREATEDIBSECTION | LR_MONOCHROME));
  BITMAP info{};
  if (logo && ::GetObjectW(logo, sizeof info, &info) && info.bmBitsPixel == 32) return logo;
  if (logo) ::DeleteObject(logo);
  return static_cast<HBITMAP>(
      ::LoadImageW(module, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

HRESULT CPropPageAbout::OnConnect(IUnknown* object) {
  // A second object replaces the first: neither its reference nor the logo stays behind.
  if (m_config) {
    m_config->Release();
    m_config = nullptr;
  }
  ReleaseLogo();
  if (!object) return E_POINTER;
  HRESULT hr = object->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&m_config));
  if (FAILED(hr)) m_config = nullptr;
  m_logo = LoadLogo();
  return m_config ? S_OK : E_NOINTERFACE;
}

HRESULT CPropPageAbout::OnDisconnect() {
  ReleaseLogo();
  return S_OK;
}

HRESULT CPropPageAbout::OnActivate() {
  m_follower.Attach(m_hwnd);
  return S_OK;
}

HRESULT CPropPageAbout::OnDeactivate() {
  m_follower.Detach();
  return S_OK;
}

void CPropPageAbout::DrawLogo(HDC dc) {
  HDC memory = ::CreateCompatibleDC(dc);
  if (!memory) return;
  HGDIOBJ old = ::SelectObject(memory, m_logo);
  BITMAP info{};
  if (m_logo) ::GetObjectW(m_logo, sizeof info, &info);
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, client.right / 2 - 85, 40, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight,
               blend);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
}

INT_PTR CPropPageAbout::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT && window == m_hwnd) {
    // The dialog's background is painted (and the update region validated) first, so that the
    // logo drawn next is not erased; the whole logo is drawn on every paint, partial ones too.
    PAINTSTRUCT paint;
    HDC painting = ::BeginPaint(window, &paint);
    if (painting) ::EndPaint(window, &paint);
    HDC dc = ::GetDC(window);
    if (dc) {
      DrawLogo(dc);
      ::ReleaseDC(window, dc);
    }
    return TRUE;
  }
  if (message == WM_DESTROY && window == m_hwnd) m_follower.Detach();
  if (message == WM_WINDOWPOSCHANGING && window == m_hwnd) m_follower.Constrain(reinterpret_cast<WINDOWPOS*>(lParam));
  return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}

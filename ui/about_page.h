// The About page: the product logo (drawn with its own alpha), the product name and the version.
// Nothing to apply.
#pragma once

#include <windows.h>

#include <proppage.h>

#include "module_config/interfaces.h"
#include "ui/page_layout.h"

class CPropPageAbout : public CBasePropertyPage {
public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  CPropPageAbout(LPUNKNOWN outer, HRESULT* phr);
  ~CPropPageAbout() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override { return S_OK; }
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  void DrawLogo(HDC dc);
  HBITMAP Logo() const noexcept { return m_logo; }

  // The logo as a 32-bit bitmap with its alpha, from the module's resources; null on failure.
  static HBITMAP LoadLogo();

private:
  void ReleaseLogo();

  HBITMAP m_logo = nullptr;
  IModuleConfig* m_config = nullptr;
  ParentSizeFollower m_follower;
};

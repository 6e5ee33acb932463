// The text editors: CEditParameter (an edit control over the value cell) and CSpinEditParameter
// (the same with an up-down control at its right end).
#pragma once

#include "ui/parameter.h"

class CEditParameter : public CBaseParameter<CEditParameter, WTL::CEditT<ATL::CWindow>> {
public:
  using Base = CBaseParameter<CEditParameter, WTL::CEditT<ATL::CWindow>>;
  DECLARE_WND_SUPERCLASS(L"NaxoEditParameter", WC_EDITW)

  CEditParameter(IParamConfig* param, uint64_t data) : Base(param, data) {}

  HWND Create(HWND parent, const RECT& rect) override;

  BEGIN_MSG_MAP(CEditParameter)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyWindow)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  END_MSG_MAP()

protected:
  // An edit whose text was not changed counts as cancelled.
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
};

class CSpinEditParameter : public CEditParameter {
public:
  CSpinEditParameter(IParamConfig* param, uint64_t data) : CEditParameter(param, data), m_spin(UPDOWN_CLASSW, this, 1) {}

  HWND Create(HWND parent, const RECT& rect) override;
  void Attach(HWND control) override;
  void Detach() override;

  HWND GetSpinWindow() const noexcept { return m_spin.m_hWnd; }

  BEGIN_MSG_MAP(CSpinEditParameter)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusToSpin)
    CHAIN_MSG_MAP(CEditParameter)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusToSpin)
    CHAIN_MSG_MAP_ALT(CEditParameter, 0)
  END_MSG_MAP()

protected:
  static constexpr DWORD kSpinStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | UDS_SETBUDDYINT | UDS_ALIGNRIGHT |
                                      UDS_ARROWKEYS;
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  // The arrows taking the focus do not end the edit.
  LRESULT OnKillFocusToSpin(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    handled = m_spin.m_hWnd && reinterpret_cast<HWND>(wParam) == m_spin.m_hWnd;
    return 0;
  }
  void RemoveSpin();

  ATL::CContainedWindowT<WTL::CUpDownCtrlT<ATL::CWindow>> m_spin;
};

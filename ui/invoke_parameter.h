// Editors with a push button: CButtonParameter (a text edit with a small owner-drawn button at its
// right end, which asks the owner to carry out an action for the parameter) and CPathParameter
// (the same with "..." on the button).
#pragma once

#include "ui/edit_parameter.h"

template <class TButton, class TEdit>
class CBaseInvokeParameter : public TEdit {
public:
  CBaseInvokeParameter(IParamConfig* param, uint64_t data) : TEdit(param, data), m_button(WC_BUTTONW, this, 1) {}

  // Sends the invoke message; unless the owner cancels, reloads the text and reports the edit.
  virtual LRESULT Invoke() = 0;
  virtual void DrawButton(const DRAWITEMSTRUCT* item) = 0;

  HWND Create(HWND parent, const RECT& rect) override {
    HWND edit = TEdit::Create(parent, rect);
    if (!edit) return nullptr;
    const int h = rect.bottom - rect.top;
    DWORD margins = this->GetMargins();
    this->SetMargins(LOWORD(margins), HIWORD(margins) + h);
    RECT r{};
    ::GetClientRect(edit, &r);
    r.left = r.right - h;
    if (m_button.Create(edit, r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW))
      m_button.SetFont(this->GetFont(), TRUE);
    this->m_cancelled = false;
    return edit;
  }

  HWND GetButtonWindow() const noexcept { return m_button.m_hWnd; }

  // The template's own map, which the concrete editors replace.
  BEGIN_MSG_MAP(CBaseInvokeParameter)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    CHAIN_MSG_MAP(TEdit)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_KEYDOWN, OnButtonKeyDown)
  END_MSG_MAP()

protected:
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (item && m_button.m_hWnd && item->hwndItem == m_button.m_hWnd) DrawButton(item);
    return 0;
  }
  LRESULT OnButtonKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == VK_RETURN || wParam == VK_SPACE) Invoke();
    handled = FALSE;
    return 0;
  }

  ATL::CContainedWindowT<TButton> m_button;
};

class CButtonParameter : public CBaseInvokeParameter<WTL::CButtonT<ATL::CWindow>, CEditParameter> {
public:
  using Base = CBaseInvokeParameter<WTL::CButtonT<ATL::CWindow>, CEditParameter>;
  CButtonParameter(IParamConfig* param, uint64_t data) : Base(param, data) {}

  LRESULT Invoke() override;
  void DrawButton(const DRAWITEMSTRUCT* item) override;

  BEGIN_MSG_MAP(CButtonParameter)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyButtonEditor)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusToButton)
    COMMAND_CODE_HANDLER(BN_CLICKED, OnClicked)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    CHAIN_MSG_MAP(CEditParameter)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_KEYDOWN, OnButtonKeyDown)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnButtonKillFocus)
  END_MSG_MAP()

protected:
  LRESULT OnDestroyButtonEditor(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_destroying = true;
    handled = FALSE;
    return 0;
  }
  // Moving the focus from the edit to its own button does not end the edit.
  LRESULT OnKillFocusToButton(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    handled = m_button.m_hWnd && reinterpret_cast<HWND>(wParam) == m_button.m_hWnd;
    return 0;
  }
  LRESULT OnClicked(WORD, WORD, HWND, BOOL&) {
    Invoke();
    return 0;
  }
  // The button losing the focus to a window other than its edit ends the edit as the edit's own
  // focus loss does (else the editor would stay open with nobody to close it).
  LRESULT OnButtonKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (reinterpret_cast<HWND>(wParam) == m_hWnd) return 0;
    BOOL unused = TRUE;
    OnKillFocus(WM_KILLFOCUS, wParam, 0, unused);
    return 0;
  }
};

class CPathParameter : public CButtonParameter {
public:
  CPathParameter(IParamConfig* param, uint64_t data) : CButtonParameter(param, data) {}
  void DrawButton(const DRAWITEMSTRUCT* item) override;
};

/*
 * Text editors that load a parameter's value into an edit control and store it when the focus
 * leaves. The spin variant adds an up-down control as the edit's buddy, which has to be taken off
 * again before the edit is released or destroyed.
 */
#include "ui/edit_parameter.h"

#include <climits>

#include <atlcomcli.h>

HWND CEditParameter::Create(HWND parent, const RECT& rect) {
  if (m_hWnd) return nullptr;
  BeginSession();
  HWND edit = Window::Create(parent, rect, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0);
  if (!edit) return nullptr;
  SetFont(reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)), TRUE);
  SetMargins(6, 0);

  PropertyEditorTypeRequest request;
  LRESULT answer = SendPropertyMessage(parent, GetPropertyRequestMessage(), reinterpret_cast<WPARAM>(&request),
                                       reinterpret_cast<LPARAM>(m_param));
  // The parent may have closed the editor while handling the request.
  if (!::IsWindow(edit)) return nullptr;
  // With no answer from the parent, only unsigned defaults restrict the field to digits; signed
  // types need the minus sign.
  if (answer == 0) {
    ATL::CComVariant def;
    if (m_param && SUCCEEDED(m_param->GetDefaultValue(&def)) &&
        (def.vt == VT_UI1 || def.vt == VT_UI2 || def.vt == VT_UI4 || def.vt == VT_UINT))
      ModifyStyle(0, ES_NUMBER);
  }
  UpdateData(0);
  SetSel(0, -1);
  ::SetFocus(edit);
  if (!::IsWindow(edit)) return nullptr;
  m_cancelled = false;
  return edit;
}

LRESULT CEditParameter::OnKillFocus(UINT, WPARAM, LPARAM, BOOL&) {
  // An earlier cancel is kept. Once the edit has been reported or the window is going away, the
  // flag is left alone.
  if (!m_reported && !m_destroying) m_cancelled = m_cancelled || !GetModify();
  UpdateData(1);
  return 0;
}

HWND CSpinEditParameter::Create(HWND parent, const RECT& rect) {
  HWND edit = CEditParameter::Create(parent, rect);
  if (!edit) return nullptr;
  // The arrows are as wide as the cell is high: in a cell from 100 to 200 that is 20 high, they
  // start at 180 and the right margin grows from 0 to 20.
  const int h = rect.bottom - rect.top;
  DWORD margins = GetMargins();
  SetMargins(LOWORD(margins), HIWORD(margins) + h);
  RECT spin = rect;
  spin.left = spin.right - h;
  // Without the up-down the edit still works as a plain one.
  if (m_spin.Create(parent, spin, nullptr, kSpinStyle)) {
    m_spin.SetRange32(INT_MIN, INT_MAX);
    m_spin.SetFont(GetFont(), TRUE);
    m_spin.SetBuddy(edit);
  }
  return edit;
}

void CSpinEditParameter::Attach(HWND control) {
  CEditParameter::Attach(control);
  if (!m_hWnd) return;
  if (m_spin.Create(control, ATL::CWindow::rcDefault, nullptr, kSpinStyle)) {
    m_spin.SetFont(GetFont(), TRUE);
    m_spin.SetBuddy(control);
  }
}

// The up-down, as the edit's buddy, has subclassed the edit after us and may leave its subclass
// behind: when that is what stands in the way, our unsubclassing is forced (the edit then keeps its
// own behaviour through a forwarding stub).
void CSpinEditParameter::Detach() {
  // Read first, because RemoveSpin clears the handle.
  const bool hadSpin = m_spin.m_hWnd != nullptr;
  RemoveSpin();
  if (!Window::UnsubclassWindow(FALSE) && hadSpin) Window::UnsubclassWindow(TRUE);
}

void CSpinEditParameter::RemoveSpin() {
  if (!m_spin.m_hWnd) return;
  // The buddy link is undone while both windows exist. The cleared handle makes a second call do
  // nothing.
  m_spin.SetBuddy(nullptr);
  m_spin.DestroyWindow();
  m_spin.m_hWnd = nullptr;
}

LRESULT CSpinEditParameter::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  // Set before the arrows go, so that a focus change on the way is not taken for a cancel.
  m_destroying = true;
  RemoveSpin();
  return 0;
}

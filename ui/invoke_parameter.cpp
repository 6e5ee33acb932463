/*
 * Button editors that hand a click to the parent window, then reload the value and report the
 * change, and that draw their own face.
 */
#include "ui/invoke_parameter.h"

LRESULT CButtonParameter::Invoke() {
  if (m_reported || m_destroying || !m_hWnd) return 0;
  HWND parent = GetParent();
  static_assert(sizeof(m_cancelled) == 1, "the invoke message points to an 8-bit flag");
  // The parent may destroy this object while it handles the message. The frame lives on the stack
  // and tells so; when it is no longer alive, no member may be touched, not even to pop the frame.
  ATL::detail::LifeFrame frame;
  m_life.Push(frame);
  LRESULT answer = SendPropertyMessage(parent, GetPropertyInvokeMessage(), reinterpret_cast<WPARAM>(&m_cancelled),
                                       reinterpret_cast<LPARAM>(m_param));
  if (!frame.alive) return answer;
  m_life.Pop(frame);
  // Cancelled: the view has closed the editor and nothing else happens.
  if (m_cancelled || !::IsWindow(m_hWnd)) return answer;
  UpdateData(0);
  return ReportChanged(false);
}

void CButtonParameter::DrawButton(const DRAWITEMSTRUCT* item) {
  RECT r = item->rcItem;
  UINT state = DFCS_BUTTONPUSH | ((item->itemState & ODS_SELECTED) ? DFCS_PUSHED : 0);
  ::DrawFrameControl(item->hDC, &r, DFC_BUTTON, state);
}

void CPathParameter::DrawButton(const DRAWITEMSTRUCT* item) {
  CButtonParameter::DrawButton(item);
  RECT r = item->rcItem;
  ::SetBkMode(item->hDC, TRANSPARENT);
  ::DrawTextW(item->hDC, L"...", 3, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_EDITCONTROL);
}

#include "ui/page_layout.h"

#include <commctrl.h>

void ParentSizeFollower::Fit(HWND page, HWND parent) {
  RECT client{};
  if (!::GetClientRect(parent, &client)) return;
  ::SetWindowPos(page, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ParentSizeFollower::Attach(HWND page) {
  Detach();
  HWND parent = ::GetParent(page);
  if (!page || !parent) return;
  if (!::SetWindowSubclass(parent, ParentProc, reinterpret_cast<UINT_PTR>(page), reinterpret_cast<DWORD_PTR>(page))) return;
  m_page = page;
  m_parent = parent;
  Fit(page, parent);
}

void ParentSizeFollower::Detach() {
  if (m_parent && ::IsWindow(m_parent)) ::RemoveWindowSubclass(m_parent, ParentProc, reinterpret_cast<UINT_PTR>(m_page));
  m_parent = nullptr;
  m_page = nullptr;
}

LRESULT CALLBACK ParentSizeFollower::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                DWORD_PTR data) {
  LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
  HWND page = reinterpret_cast<HWND>(data);
  if (message == WM_SIZE && ::IsWindow(page) && ::GetParent(page) == window) Fit(page, window);
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(window, ParentProc, id);
  return result;
}

/*
 * Keeps a page window within its parent's client area. Attach subclasses the parent, so that a
 * WM_SIZE there refits the page, while Constrain trims a size proposed for the page itself. Both
 * rely on m_page and m_parent, which are set together once the subclass is in place, so an
 * unattached follower changes nothing.
 */
#include "ui/page_layout.h"

#include <commctrl.h>

void ParentSizeFollower::Fit(HWND page, HWND parent) {
  RECT client{}, placed{};
  if (!::GetClientRect(parent, &client) || !::GetWindowRect(page, &placed)) return;
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
  // The top-left corner stays and only the extent changes: with a client width of 400 and the page
  // at x 10, the page becomes 390 wide.
  const int width = client.right - placed.left;
  const int height = client.bottom - placed.top;
  if (width <= 0 || height <= 0) return;
  ::SetWindowPos(page, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ParentSizeFollower::Constrain(WINDOWPOS* pos) const {
  if (!pos || !m_parent || (pos->flags & SWP_NOSIZE) || pos->hwnd != m_page) return;
  RECT client{};
  if (!::GetClientRect(m_parent, &client)) return;
  int x = pos->x, y = pos->y;
  // With SWP_NOMOVE the x and y in pos carry no position, so the page's present one is taken
  // instead.
  if (pos->flags & SWP_NOMOVE) {
    RECT placed{};
    ::GetWindowRect(m_page, &placed);
    ::MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&placed), 2);
    x = placed.left;
    y = placed.top;
  }
  if (client.right - x > 0 && pos->cx > client.right - x) pos->cx = client.right - x;
  if (client.bottom - y > 0 && pos->cy > client.bottom - y) pos->cy = client.bottom - y;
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
  // The subclass has to come off before the parent window is gone.
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(window, ParentProc, id);
  return result;
}

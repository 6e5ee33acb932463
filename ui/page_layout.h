// A page dialog that follows its parent's client size: a property frame may activate a page with
// a rectangle larger than the one it finally shows and never move it (Wine's frame does so), so
// the page keeps within its parent's client rectangle and follows the parent's resizing.
#pragma once

#include <windows.h>

#include <new>

#include <combase.h>

class ParentSizeFollower {
public:
  ParentSizeFollower() = default;
  ParentSizeFollower(const ParentSizeFollower&) = delete;
  ParentSizeFollower& operator=(const ParentSizeFollower&) = delete;
  ~ParentSizeFollower() { Detach(); }

  // Sizes the page to fill its parent's client rectangle from where it stands, now and whenever
  // the parent is resized.
  void Attach(HWND page);
  void Detach();
  // For the page's WM_WINDOWPOSCHANGING: a size given to the page (the frame's Move or Activate
  // rectangle) is cut to what the parent shows.
  void Constrain(WINDOWPOS* pos) const;

private:
  static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);
  static void Fit(HWND page, HWND parent);
  // The subclass is keyed by the page, so that two pages may share a parent.

  HWND m_page = nullptr;
  HWND m_parent = nullptr;
};

// The factory table's creation function of a page class: null and E_OUTOFMEMORY in *phr when the
// page cannot be allocated.
template <class Page>
CUnknown* CreatePageInstance(LPUNKNOWN outer, HRESULT* phr) {
  HRESULT local = S_OK;
  if (!phr) phr = &local;
  CUnknown* page = new (std::nothrow) Page(outer, phr);
  if (!page) *phr = E_OUTOFMEMORY;
  return page;
}

// The property-page base class of our DirectShow layer: the IPropertyPage machinery (page site,
// objects, the page's dialog, activation, Apply and the dirty flag) around a few On... hooks that a
// page overrides. The dialog comes from the resources of the module this class is linked into.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "combase.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
  // dialogId and titleId: the page's dialog template and the string resource of its title.
  CBasePropertyPage(LPCWSTR name, LPUNKNOWN outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Hooks of the page.
  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // The page's dialog procedure: TRUE for a handled message, whose result (other than for
  // WM_INITDIALOG and the few messages that answer directly) goes through SetDialogResult.
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT command) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  // The answer of a handled dialog message: the sender reads DWLP_MSGRESULT after the dialog
  // procedure returns TRUE, so each reply stores its own result right before returning (a message
  // handled in between would otherwise leave its result in place of this one). Returns TRUE.
  static INT_PTR SetDialogResult(HWND dialog, LRESULT result) noexcept;

  HWND GetWindow() const noexcept { return m_hwnd; }
  BOOL IsDirty() const noexcept { return m_bDirty; }
  // Marks the page dirty and tells the site.
  void SetDirty() noexcept;

protected:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd = nullptr;  // the page's dialog between Activate and Deactivate
  HWND m_Dlg = nullptr;   // the same window, as its WM_INITDIALOG saw it
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;
  int m_DialogId;
  int m_TitleId;
};

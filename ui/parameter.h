// In-place parameter editors of the property list view: the editor interface IParameter, its base
// implementation CParameter (texts of one IParamConfig) and the control-bound template
// CBaseParameter with the commit protocol all editors share.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <commctrl.h>

#include <atomic>
#include <cstdint>

#include <atlctrls.h>
#include <atlstr.h>
#include <atlwin.h>

#include "module_config/interfaces.h"
#include "ui/property_messages.h"

class IParameter {
public:
  virtual ~IParameter() = default;
  // A new reference for the caller.
  virtual HRESULT GetParamConfig(IParamConfig** param) = 0;
  // Creates the editing control over rect in parent (the list view) and loads the value.
  virtual HWND Create(HWND parent, const RECT& rect) = 0;
  virtual void Attach(HWND control) = 0;
  virtual void Detach() = 0;
  virtual bool IsReadOnly() = 0;
  virtual ATL::CStringW GetName() = 0;
  virtual ATL::CStringW GetValueText() = 0;
  virtual bool SetValueText(const wchar_t* text) = 0;
  virtual void Enable(bool enable) = 0;
  virtual bool IsEnabled() = 0;
  // save 1: the commit protocol; 0: load the control from the parameter.
  virtual bool UpdateData(int save) = 0;
  virtual void SetData(uint64_t data) = 0;
  virtual uint64_t GetData() = 0;
  // true: texts show the committed value, else the pending one.
  virtual void SetReadCommitted(bool committed) = 0;
};

class CParameter : public IParameter {
public:
  CParameter(IParamConfig* param, uint64_t data);
  CParameter(const CParameter&) = delete;
  CParameter& operator=(const CParameter&) = delete;
  ~CParameter() override;

  HRESULT GetParamConfig(IParamConfig** param) override;
  HWND Create(HWND, const RECT&) override { return nullptr; }
  void Attach(HWND) override {}
  void Detach() override {}
  bool IsReadOnly() override;
  ATL::CStringW GetName() override;
  ATL::CStringW GetValueText() override;
  bool SetValueText(const wchar_t* text) override;
  void Enable(bool enable) override { m_enabled = enable; }
  bool IsEnabled() override { return m_enabled; }
  void SetData(uint64_t data) override { m_data = data; }
  uint64_t GetData() override { return m_data; }
  void SetReadCommitted(bool committed) override { m_readCommitted = committed; }

  // Editor objects alive in the process.
  static long LiveCount() noexcept { return s_live.load(); }

protected:
  bool m_enabled = true;
  IParamConfig* m_param;
  uint64_t m_data;
  bool m_readCommitted = false;
  // Frames of this editor's code that send a message whose receiver may delete the editor.
  ATL::detail::LifeFrames m_life;

private:
  static inline std::atomic<long> s_live{0};
};

// Equality of a typed candidate and the pending value, as the text editors decide "unchanged".
bool ParameterValuesEqual(const VARIANT& a, const VARIANT& b);

// The editor over one control: T is the editor class (which declares the window class, a superclass
// of the control's system class), TControl the control's wrapper.
//
// The commit protocol runs once per opened control: the changed message may close the window (and
// focus changes during that destruction reach the editor again), so a second focus loss or a commit
// while the window is being destroyed reports nothing more, and nothing of the editor is touched
// after the report.
template <class T, class TControl>
class CBaseParameter : public CParameter, public ATL::CWindowImpl<T, TControl, ATL::CNullTraits> {
public:
  using Window = ATL::CWindowImpl<T, TControl, ATL::CNullTraits>;

  CBaseParameter(IParamConfig* param, uint64_t data) : CParameter(param, data) {
    static const bool registered = [] {
      INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_DATE_CLASSES};
      return ::InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
  }

  bool UpdateData(int save) override {
    if (save == 1) return Commit();
    if (save == 0) return static_cast<T*>(this)->LoadValue();
    return false;
  }
  void Enable(bool enable) override {
    m_enabled = enable;
    if (this->m_hWnd) ::EnableWindow(this->m_hWnd, enable);
  }
  void Attach(HWND control) override {
    if (!Window::SubclassWindow(control)) return;
    BeginSession();
    UpdateData(0);
  }
  void Detach() override { Window::UnsubclassWindow(FALSE); }

  virtual bool StoreValue() {
    if (m_cancelled) return true;
    ATL::CStringW text;
    this->GetWindowText(text);
    return SetValueText(text);
  }
  virtual bool LoadValue() {
    this->SetWindowText(GetValueText());
    return true;
  }

  bool IsCancelled() const noexcept { return m_cancelled; }

  // The template's own map; every editor replaces it with its own.
  BEGIN_MSG_MAP(CBaseParameter)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusCommit)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyWindow)
  END_MSG_MAP()

protected:
  // A new control: a fresh edit, nothing reported yet.
  void BeginSession() noexcept {
    m_cancelled = false;
    m_reported = false;
    m_destroying = false;
  }

  // Stores the control's content unless cancelled, then reports the outcome to the control's
  // parent. The receiver may destroy the window or delete this editor: nothing is touched after.
  bool Commit() {
    if (m_reported || m_destroying || !this->m_hWnd) return true;
    bool ok = true;
    if (!m_cancelled) {
      ok = static_cast<T*>(this)->StoreValue();
      m_cancelled = !ok;
    }
    ReportChanged(m_cancelled);
    return ok;
  }
  LRESULT ReportChanged(bool cancelled) {
    m_reported = true;
    HWND parent = ::GetParent(this->m_hWnd);
    return SendPropertyMessage(parent, GetPropertyChangedMessage(), cancelled ? 1 : 0,
                               reinterpret_cast<LPARAM>(static_cast<IParameter*>(this)));
  }

  LRESULT OnKillFocusCommit(UINT, WPARAM, LPARAM, BOOL&) {
    UpdateData(1);
    return 0;
  }
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTALLKEYS; }
  // Return and Escape end the edit by moving the focus away; the focus loss commits.
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == VK_ESCAPE) {
      m_cancelled = true;
      ::SetFocus(::GetParent(this->m_hWnd));
    } else if (wParam == VK_RETURN) {
      ::SetFocus(::GetParent(this->m_hWnd));
    }
    handled = FALSE;
    return 0;
  }
  // From here on focus changes belong to the destruction, not to the edit.
  LRESULT OnDestroyWindow(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_destroying = true;
    handled = FALSE;
    return 0;
  }

  bool m_cancelled = false;
  bool m_reported = false;
  bool m_destroying = false;
};

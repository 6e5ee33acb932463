// The combo editors: CComboParameter (a drop-down list of the parameter's valid values) and
// CComboEditParameter (a drop-down with an editable field and type-ahead completion).
#pragma once

#include "ui/parameter.h"

class CComboParameter : public CBaseParameter<CComboParameter, WTL::CComboBoxT<ATL::CWindow>> {
public:
  using Base = CBaseParameter<CComboParameter, WTL::CComboBoxT<ATL::CWindow>>;
  DECLARE_WND_SUPERCLASS(L"NaxoComboParameter", WC_COMBOBOXW)

  CComboParameter(IParamConfig* param, uint64_t data) : Base(param, data) {}

  HWND Create(HWND parent, const RECT& rect) override;
  bool StoreValue() override;
  bool LoadValue() override { return FillList(); }

  // The valid values, in the parameter's order, less those the owner strikes out; the pending
  // value selected.
  bool FillList();

  BEGIN_MSG_MAP(CComboParameter)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyWindow)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusIgnore)
    REFLECTED_COMMAND_CODE_HANDLER(CBN_SELENDOK, OnSelEndOk)
    REFLECTED_COMMAND_CODE_HANDLER(CBN_SELENDCANCEL, OnSelEndCancel)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  END_MSG_MAP()

protected:
  HWND CreateCombo(HWND parent, const RECT& rect, DWORD style);
  void FinishCreate(HWND parent);
  // A loss of focus alone does not end the edit: the drop-down's end does.
  LRESULT OnKillFocusIgnore(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnSelEndOk(WORD, WORD, HWND, BOOL&) {
    m_cancelled = false;
    UpdateData(1);
    return 0;
  }
  LRESULT OnSelEndCancel(WORD, WORD, HWND, BOOL&) {
    m_cancelled = true;
    UpdateData(1);
    return 0;
  }
};

class CComboEditParameter : public CComboParameter {
public:
  CComboEditParameter(IParamConfig* param, uint64_t data)
      : CComboParameter(param, data), m_field(WC_EDITW, this, 1) {}

  HWND Create(HWND parent, const RECT& rect) override;
  void Attach(HWND control) override;
  void Detach() override;
  bool StoreValue() override;
  bool LoadValue() override;

  HWND GetFieldWindow() const noexcept { return m_field.m_hWnd; }

  BEGIN_MSG_MAP(CComboEditParameter)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusIgnore)
    CHAIN_MSG_MAP(CComboParameter)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_KEYDOWN, OnFieldKeyDown)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusIgnore)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    CHAIN_MSG_MAP_ALT(CComboParameter, 0)
  END_MSG_MAP()

protected:
  void SubclassField();
  LRESULT OnFieldKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != VK_RETURN) {
      handled = FALSE;
      return 0;
    }
    UpdateData(1);
    return 0;
  }
  // Type-ahead: a letter completes the field to the first entry that begins with what was typed.
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  ATL::CContainedWindowT<WTL::CEditT<ATL::CWindow>> m_field;
};

/*
 * Both combo editors fill their list from the parameter's valid values and write the user's choice
 * back to it. Creation makes the window, gives it the focus, loads the value and opens the list;
 * StoreValue later takes the chosen entry or the text. Entries with an interface value are
 * recognised by pointer, the others by their text. The editable variant also subclasses the
 * combo's inner edit field to complete what is typed.
 */
#include "ui/combo_parameter.h"

#include <atlcomcli.h>

#include <vector>

namespace {

// Neither style has CBS_SORT, so entries keep the order in which FillList adds them.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_AUTOHSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_AUTOHSCROLL | CBS_DROPDOWN;

// The names and values of EnumValues, freed together.
struct ValueList {
  std::vector<VARIANT> values;
  std::vector<BSTR> names;
  // Runs on early returns as well. Entries never filled in are still empty variants and null
  // strings, which both calls accept.
  ~ValueList() {
    for (VARIANT& v : values) ::VariantClear(&v);
    for (BSTR b : names) ::SysFreeString(b);
  }
};

}  // namespace

HWND CComboParameter::CreateCombo(HWND parent, const RECT& rect, DWORD style) {
  if (m_hWnd) return nullptr;
  BeginSession();
  RECT r = rect;
  r.bottom = r.top + 280;  // room for the list
  ::OffsetRect(&r, ::GetSystemMetrics(SM_CXEDGE), -2 * ::GetSystemMetrics(SM_CYEDGE));
  return Window::Create(parent, r, nullptr, style, 0, 0);
}

void CComboParameter::FinishCreate(HWND parent) {
  // Moving the focus, loading and opening the list all send messages that can end with the window
  // destroyed. The handle is therefore kept in a local and tested after each step, before members
  // are used again.
  HWND combo = m_hWnd;
  SetFont(reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)), TRUE);
  ::SetFocus(combo);
  if (!::IsWindow(combo)) return;
  UpdateData(0);
  if (!::IsWindow(combo)) return;
  ShowDropDown(TRUE);
  // Cleared last, and only for a window that is still there: StoreValue writes nothing while this
  // flag is set.
  if (::IsWindow(combo)) m_cancelled = false;
}

HWND CComboParameter::Create(HWND parent, const RECT& rect) {
  HWND combo = CreateCombo(parent, rect, kListStyle);
  if (!combo) return nullptr;
  FinishCreate(parent);
  return ::IsWindow(combo) ? combo : nullptr;
}

bool CComboParameter::FillList() {
  if (!m_hWnd || !m_param) return false;
  ResetContent();
  long count = 0;
  // The first call only asks for the number of values; the second fills arrays of that size.
  if (FAILED(m_param->EnumValues(&count, nullptr, nullptr))) return false;
  if (count <= 0) return true;
  ValueList list;
  list.values.resize(static_cast<size_t>(count));
  list.names.resize(static_cast<size_t>(count), nullptr);
  for (VARIANT& v : list.values) ::VariantInit(&v);
  long got = count;
  if (FAILED(m_param->EnumValues(&got, list.values.data(), list.names.data()))) return false;
  if (got < 0 || got > count) got = count;

  ATL::CComVariant current;
  m_param->GetValue(&current, FALSE);
  int selected = -1;
  HWND parent = GetParent();
  for (long i = 0; i < got; ++i) {
    // The owner is asked about each value, and a nonzero answer leaves it out of the list. The
    // owner may also close the editor while answering, hence the window test before anything is
    // added.
    PropertyFilterChoiceRequest request;
    request.value = &list.values[static_cast<size_t>(i)];
    if (SendPropertyMessage(parent, GetPropertyRequestMessage(), reinterpret_cast<WPARAM>(&request),
                            reinterpret_cast<LPARAM>(m_param)) != 0)
      continue;
    if (!::IsWindow(m_hWnd)) return false;
    int index = AddString(list.names[static_cast<size_t>(i)] ? list.names[static_cast<size_t>(i)] : L"");
    if (index < 0) continue;
    const VARIANT& v = list.values[static_cast<size_t>(i)];
    if (v.vt == VT_UNKNOWN) {
      // The pointer is stored without a reference and the list releases its own on return, so item
      // data may only be compared, never called through.
      SetItemData(index, reinterpret_cast<DWORD_PTR>(v.punkVal));
      if (current.vt == VT_UNKNOWN && current.punkVal == v.punkVal) selected = index;
    }
  }
  if (selected >= 0)
    SetCurSel(selected);
  else
    SelectString(-1, GetValueText());
  return true;
}

bool CComboParameter::StoreValue() {
  // A cancelled edit counts as success: there is nothing to write.
  if (m_cancelled) return true;
  int index = GetCurSel();
  DWORD_PTR data = index >= 0 ? GetItemData(index) : 0;
  // Zero item data marks an entry without an interface value, which is stored by its text, as is
  // typed text with no selection.
  if (index >= 0 && data != 0 && data != static_cast<DWORD_PTR>(CB_ERR)) {
    // The entry's interface value, found again in the parameter's list.
    long count = 0;
    if (FAILED(m_param->EnumValues(&count, nullptr, nullptr)) || count <= 0) return false;
    ValueList list;
    list.values.resize(static_cast<size_t>(count));
    for (VARIANT& v : list.values) ::VariantInit(&v);
    long got = count;
    if (FAILED(m_param->EnumValues(&got, list.values.data(), nullptr))) return false;
    for (long i = 0; i < got && i < count; ++i) {
      VARIANT& v = list.values[static_cast<size_t>(i)];
      if (v.vt == VT_UNKNOWN && reinterpret_cast<DWORD_PTR>(v.punkVal) == data)
        return SUCCEEDED(m_param->SetValue(&v, FALSE));
    }
    // The interface value is no longer offered; storing its display text instead would not be the
    // same choice.
    return false;
  }
  ATL::CStringW text;
  GetWindowText(text);
  return SetValueText(text);
}

HWND CComboEditParameter::Create(HWND parent, const RECT& rect) {
  HWND combo = CreateCombo(parent, rect, kEditStyle);
  if (!combo) return nullptr;
  // Done before FinishCreate, so the field's messages already pass through this class when it gets
  // the focus.
  SubclassField();
  // An integer parameter's field is not limited to digits: that would stop the type-ahead of the
  // value names too.
  FinishCreate(parent);
  return ::IsWindow(combo) ? combo : nullptr;
}

void CComboEditParameter::SubclassField() {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetComboBoxInfo(&info) && ::IsWindow(info.hwndItem)) m_field.SubclassWindow(info.hwndItem);
}

void CComboEditParameter::Attach(HWND control) {
  CComboParameter::Attach(control);
  if (m_hWnd) SubclassField();
}

void CComboEditParameter::Detach() {
  CComboParameter::Detach();
  if (m_field.m_hWnd) {
    // Unsubclassing is only tried while the field exists and is still ours; otherwise the handle
    // is just forgotten.
    if (::IsWindow(m_field.m_hWnd) && m_field.IsSubclassedByUs())
      m_field.UnsubclassWindow(FALSE);
    else
      m_field.m_hWnd = nullptr;
  }
}

bool CComboEditParameter::LoadValue() {
  if (!FillList()) return false;
  // Shows the value even when no list entry matches it.
  SetWindowText(GetValueText());
  return true;
}

bool CComboEditParameter::StoreValue() {
  if (!m_cancelled) {
    int index = GetCurSel();
    // A selected entry replaces the field's text, because the base class reads the window text.
    // With no selection, what was typed is stored.
    if (index >= 0) {
      ATL::CStringW text;
      GetLBText(index, text);
      SetWindowText(text);
    }
  }
  return CComboParameter::StoreValue();
}

LRESULT CComboEditParameter::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const wchar_t c = static_cast<wchar_t>(wParam);
  if (!::IsCharAlphaW(c)) {
    handled = FALSE;
    return 0;
  }
  const int start = LOWORD(GetEditSel());
  ATL::CStringW prefix;
  if (m_field.GetModify()) {
    m_field.GetWindowText(prefix);
  } else {
    int index = GetCurSel();
    if (index >= 0) {
      ATL::CStringW entry;
      GetLBText(index, entry);
      prefix = entry.Left(start);
    }
  }
  // With entries "Auto" and "Average", typing a at the start selects "Auto" and marks "uto". A v
  // then makes the prefix "Av" from the unmarked part, finds "Average" and marks "erage". The
  // search ignores case.
  prefix += c;
  int found = FindString(-1, prefix);
  // No entry fits, so the edit control inserts the letter itself.
  if (found < 0) {
    handled = FALSE;
    return 0;
  }
  SetCurSel(found);
  SetEditSel(start + 1, -1);
  return 0;
}

/*
 * Converts between date variants, SYSTEMTIME and FILETIME, and edits a time parameter in place
 * with a date-time picker. LoadValue shows the parameter's pending value in the picker, and
 * StoreValue writes the picker's state back as pending, leaving the commit to others.
 */
#include "ui/time_parameter.h"

#include <atlcomcli.h>

#include <cmath>
#include <limits>

BOOL VariantTimeFromSystemTime(VARIANT* value, const SYSTEMTIME& time) {
  if (!value) return FALSE;
  // The old content is overwritten without being cleared, so the caller passes a variant that owns
  // nothing.
  value->vt = VT_DATE;
  return ::SystemTimeToVariantTime(const_cast<SYSTEMTIME*>(&time), &value->date);
}

// No time zone is applied: a UTC file time gives a UTC date. Fractions of a second are lost.
BOOL VariantTimeFromFileTime(VARIANT* value, const FILETIME& time) {
  SYSTEMTIME st{};
  if (!::FileTimeToSystemTime(&time, &st)) return FALSE;
  return VariantTimeFromSystemTime(value, st);
}

HRESULT SystemTimeFromVariantTime(SYSTEMTIME* time, const VARIANT& value) {
  if (!time || value.vt != VT_DATE) return E_INVALIDARG;
  return ::VariantTimeToSystemTime(value.date, time) ? S_OK : E_INVALIDARG;
}

HRESULT FileTimeFromVariantTime(FILETIME* time, const VARIANT& value) {
  SYSTEMTIME st{};
  HRESULT hr = SystemTimeFromVariantTime(&st, value);
  if (FAILED(hr)) return hr;
  if (!time) return E_INVALIDARG;
  return ::SystemTimeToFileTime(&st, time) ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

HWND CTimeParameter::Create(HWND parent, const RECT& rect) {
  if (m_hWnd) return nullptr;
  BeginSession();
  // Grows a copy on every side: with 2-pixel edges, by 2 left and right and 4 above and below.
  RECT r = rect;
  ::InflateRect(&r, ::GetSystemMetrics(SM_CXEDGE), 2 * ::GetSystemMetrics(SM_CYEDGE));
  HWND picker = Window::Create(parent, r, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT | DTS_SHOWNONE,
                               0, 0);
  if (!picker) return nullptr;
  SetFont(reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)), TRUE);
  ::SetFocus(picker);
  // Moving the focus runs other handlers synchronously, and these may already have destroyed the
  // picker.
  if (!::IsWindow(picker)) return nullptr;
  UpdateData(0);
  m_cancelled = false;
  return picker;
}

bool CTimeParameter::LoadValue() {
  if (!m_hWnd || !m_param) return false;
  ATL::CComVariant value;
  if (FAILED(m_param->GetValue(&value, FALSE))) return false;
  SYSTEMTIME st{};
  // Anything but a finite date leaves the picker's box unchecked.
  if (value.vt == VT_DATE && std::isfinite(value.date)) {
    if (FAILED(SystemTimeFromVariantTime(&st, value))) return false;
    return SetSystemTime(GDT_VALID, &st) != FALSE;
  }
  return SetSystemTime(GDT_NONE, &st) != FALSE;
}

bool CTimeParameter::StoreValue() {
  // A cancelled edit counts as success and leaves the pending value untouched.
  if (m_cancelled) return true;
  SYSTEMTIME st{};
  ATL::CComVariant value;
  switch (GetSystemTime(&st)) {
    case GDT_VALID:
      if (!VariantTimeFromSystemTime(&value, st)) return false;
      break;
    case GDT_NONE:
      value = ATL::CComVariant(std::numeric_limits<double>::infinity());
      break;
    default:
      return false;
  }
  return SUCCEEDED(m_param->SetValue(&value, FALSE));
}

// The time editor (a date-time picker in time format whose check box switches the time off) and
// the conversions between VT_DATE VARIANTs and SYSTEMTIME / FILETIME records.
#pragma once

#include "ui/parameter.h"

// The VARIANT becomes a VT_DATE (overwritten, not cleared); the result is SystemTimeToVariantTime's.
BOOL VariantTimeFromSystemTime(VARIANT* value, const SYSTEMTIME& time);
// FALSE, the VARIANT untouched, when the file time does not convert.
BOOL VariantTimeFromFileTime(VARIANT* value, const FILETIME& time);
// E_INVALIDARG unless a VT_DATE that converts.
HRESULT SystemTimeFromVariantTime(SYSTEMTIME* time, const VARIANT& value);
HRESULT FileTimeFromVariantTime(FILETIME* time, const VARIANT& value);

class CTimeParameter : public CBaseParameter<CTimeParameter, WTL::CDateTimePickerCtrlT<ATL::CWindow>> {
public:
  using Base = CBaseParameter<CTimeParameter, WTL::CDateTimePickerCtrlT<ATL::CWindow>>;
  DECLARE_WND_SUPERCLASS(L"NaxoTimeParameter", DATETIMEPICK_CLASSW)

  CTimeParameter(IParamConfig* param, uint64_t data) : Base(param, data) {}

  HWND Create(HWND parent, const RECT& rect) override;
  // A finite VT_DATE shows as that time; anything else as no time.
  bool LoadValue() override;
  // No time is stored as a VT_R8 of +infinity, a time as a VT_DATE.
  bool StoreValue() override;

  BEGIN_MSG_MAP(CTimeParameter)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyWindow)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocusCommit)
  END_MSG_MAP()
};

// Typed values in and out of VARIANTs: VariantFromValue sets the VARIANT's type and stores the value
// as is (a BSTR is not copied); ValueFromVariant converts the VARIANT in place to the value's type
// when it differs, then takes the value out.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace ModuleConfig {

template <class T>
struct VariantSlot;

#define NAXO_VARIANT_SLOT(type, tag, member)                    \
  template <>                                                   \
  struct VariantSlot<type> {                                    \
    static constexpr VARTYPE vt = tag;                          \
    static type get(const VARIANT& v) { return v.member; }      \
    static void put(VARIANT& v, type x) { v.member = x; }       \
  };

NAXO_VARIANT_SLOT(signed char, VT_I1, cVal)
NAXO_VARIANT_SLOT(unsigned char, VT_UI1, bVal)
NAXO_VARIANT_SLOT(short, VT_I2, iVal)
NAXO_VARIANT_SLOT(unsigned short, VT_UI2, uiVal)
NAXO_VARIANT_SLOT(int, VT_INT, intVal)
NAXO_VARIANT_SLOT(unsigned int, VT_UINT, uintVal)
NAXO_VARIANT_SLOT(long, VT_I4, lVal)
NAXO_VARIANT_SLOT(unsigned long, VT_UI4, ulVal)
NAXO_VARIANT_SLOT(float, VT_R4, fltVal)
NAXO_VARIANT_SLOT(double, VT_R8, dblVal)
NAXO_VARIANT_SLOT(BSTR, VT_BSTR, bstrVal)
NAXO_VARIANT_SLOT(long long, VT_I8, llVal)
NAXO_VARIANT_SLOT(unsigned long long, VT_UI8, ullVal)
#undef NAXO_VARIANT_SLOT

template <>
struct VariantSlot<bool> {
  static constexpr VARTYPE vt = VT_BOOL;
  static bool get(const VARIANT& v) { return v.boolVal != 0; }
  static void put(VARIANT& v, bool x) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }
};

template <class T>
concept VariantValue = requires { VariantSlot<T>::vt; };

template <VariantValue T>
inline void VariantFromValue(VARIANT* value, T x) {
  value->vt = VariantSlot<T>::vt;
  VariantSlot<T>::put(*value, x);
}

// A VARIANT whose conversion would dereference a null pointer (an empty interface or reference).
inline bool HoldsNullPointer(const VARIANT* value) {
  if (value->vt & VT_BYREF) return value->byref == nullptr;
  if (value->vt == VT_UNKNOWN) return value->punkVal == nullptr;
  if (value->vt == VT_DISPATCH) return value->pdispVal == nullptr;
  return false;
}

// S_OK: no conversion was needed; S_FALSE: the VARIANT was converted in place; a failure of the
// conversion leaves target and VARIANT as they were.
template <VariantValue T>
inline HRESULT ValueFromVariant(T& target, VARIANT* value) {
  if (!value) return E_POINTER;
  HRESULT result = S_OK;
  if (value->vt != VariantSlot<T>::vt) {
    if (HoldsNullPointer(value)) return DISP_E_TYPEMISMATCH;
    HRESULT hr = ::VariantChangeType(value, value, 0, VariantSlot<T>::vt);
    if (FAILED(hr)) return hr;
    result = S_FALSE;
  }
  target = VariantSlot<T>::get(*value);
  return result;
}

}  // namespace ModuleConfig

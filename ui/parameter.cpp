/*
 * Turns the value of one configuration parameter into text and back for the editors built on it.
 * The object holds a reference on the parameter from construction to destruction and copes with a
 * null one. Reading follows m_readCommitted, whereas writing compares with the pending value and
 * stores to it.
 */
#include "ui/parameter.h"

#include <atlcomcli.h>

CParameter::CParameter(IParamConfig* param, uint64_t data) : m_param(param), m_data(data) {
  if (m_param) m_param->AddRef();
  s_live.fetch_add(1);
}

CParameter::~CParameter() {
  if (m_param) m_param->Release();
  s_live.fetch_sub(1);
}

HRESULT CParameter::GetParamConfig(IParamConfig** param) {
  if (!param) return E_POINTER;
  *param = nullptr;
  if (!m_param) return E_UNEXPECTED;
  return m_param->QueryInterface(IID_IParamConfig, reinterpret_cast<void**>(param));
}

bool CParameter::IsReadOnly() {
  BOOL readOnly = FALSE;
  return m_param && SUCCEEDED(m_param->GetReadOnly(&readOnly)) && readOnly != 0;
}

ATL::CStringW CParameter::GetName() {
  ATL::CComBSTR name;
  if (!m_param || FAILED(m_param->GetName(&name))) return {};
  return ATL::CStringW(name.m_str, static_cast<int>(name.Length()));
}

ATL::CStringW CParameter::GetValueText() {
  if (!m_param) return {};
  ATL::CComVariant value;
  if (FAILED(m_param->GetValue(&value, m_readCommitted ? TRUE : FALSE))) return {};
  // The parameter's own wording comes first; the plain conversion to a string serves only when
  // that fails or yields a null string.
  ATL::CComBSTR text;
  if (SUCCEEDED(m_param->ValueToText(&value, &text)) && text.m_str)
    return ATL::CStringW(text.m_str, static_cast<int>(text.Length()));
  ATL::CComVariant converted;
  if (FAILED(::VariantChangeType(&converted, &value, 0, VT_BSTR)) || converted.vt != VT_BSTR) return {};
  return ATL::CStringW(converted.bstrVal, static_cast<int>(::SysStringLen(converted.bstrVal)));
}

bool ParameterValuesEqual(const VARIANT& a, const VARIANT& b) {
  if (a.vt == VT_NULL && b.vt == VT_NULL) return true;
  // Types must match exactly: a VT_I4 of 5 and a VT_UI4 of 5 count as different.
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_UI4: return a.ulVal == b.ulVal;
    // Not every VarCmp takes these; their four bytes decide, as for the view's comparison.
    case VT_INT: return a.intVal == b.intVal;
    case VT_UINT: return a.uintVal == b.uintVal;
    case VT_UI8: return a.ullVal == b.ullVal;
    default:
      return ::VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  }
}

bool CParameter::SetValueText(const wchar_t* text) {
  if (!m_param) return false;
  ATL::CComVariant current;
  if (FAILED(m_param->GetValue(&current, FALSE))) return false;
  ATL::CComBSTR textBstr(text ? text : L"");
  ATL::CComVariant candidate;
  // Text the parameter cannot parse is converted to the pending value's type: if that is VT_I4,
  // "12" becomes 12 and "abc" is refused.
  if (FAILED(m_param->TextToValue(textBstr, &candidate))) {
    candidate = ATL::CComVariant(textBstr.m_str);
    if (FAILED(::VariantChangeType(&candidate, &candidate, 0, current.vt))) return false;
  }
  // Unchanged text counts as success without a call to SetValue.
  if (ParameterValuesEqual(candidate, current)) return true;
  return SUCCEEDED(m_param->SetValue(&candidate, FALSE));
}

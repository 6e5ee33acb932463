// A small subset of ATL's COM client classes: smart interface pointers, BSTR and VARIANT owners.
// Only what our code uses; extend in kind when a caller needs more.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <memory>
#include <utility>

namespace ATL {

// Holds one counted reference to a COM object and gives it back on destruction. Construction and
// assignment from a raw pointer add a reference; moves, Attach and Detach hand an existing one
// over without adding one. Mixing the two up leaks the object or frees it too early.
template <class T>
class CComPtr {
public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(T* other) noexcept : p(other) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* other) noexcept {
    // AddRef comes before Release for self-assignment: a count of 1 goes to 2 and back to 1,
    // whereas releasing first would destroy the object.
    if (other) other->AddRef();
    Release();
    p = other;
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because this class overloads operator& to return the address of p.
    if (this != std::addressof(other)) {
      Release();
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }

  operator T*() const noexcept { return p; }
  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  // Taking the address is for out-parameters: the pointer must be empty.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept {
    T* old = p;
    // The member is null before the object is released, so a destructor that reaches back to this
    // pointer finds it empty and cannot release it twice.
    p = nullptr;
    if (old) old->Release();
  }
  void Attach(T* other) noexcept {
    Release();
    p = other;
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    // An empty pointer is no error: *out becomes null with S_OK. Otherwise the caller must release
    // the reference added here.
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    if (!p) return E_NOINTERFACE;
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }
};

// Owns one BSTR, freed with SysFreeString, which accepts null. A failed allocation raises no
// exception but leaves m_str null, so callers who care test operator! or use CopyTo, which reports
// it.
class CComBSTR {
public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(LPCOLESTR text) : m_str(text ? ::SysAllocString(text) : nullptr) {}
  // Copies exactly length characters, so embedded nulls survive, where the constructor above stops
  // at the first one.
  CComBSTR(UINT length, LPCOLESTR text) : m_str(::SysAllocStringLen(text, length)) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
      BSTR copy = other.Copy();
      ::SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) {
      ::SysFreeString(m_str);
      m_str = std::exchange(other.m_str, nullptr);
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    BSTR copy = text ? ::SysAllocString(text) : nullptr;
    ::SysFreeString(m_str);
    m_str = copy;
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // Taking the address is for out-parameters: the string must be empty.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
  // Copies by the stored byte length instead of looking for a terminator, so embedded nulls and an
  // odd byte count are kept.
  BSTR Copy() const { return m_str ? ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength()) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
  }
  void Empty() noexcept {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }
  void Attach(BSTR text) noexcept {
    // Attaching the string already held must do nothing, or it would be freed while m_str still
    // points to it.
    if (text != m_str) {
      ::SysFreeString(m_str);
      m_str = text;
    }
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
};

// Owns what the VARIANT holds and clears it on destruction. Constructors run VariantInit first,
// since VariantCopy and VariantClear read the old vt and would otherwise act on garbage.
class CComVariant : public tagVARIANT {
public:
  CComVariant() noexcept { ::VariantInit(this); }
  CComVariant(const VARIANT& other) {
    ::VariantInit(this);
    InternalCopy(&other);
  }
  CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
  // type: VT_I4 or VT_INT (VT_ERROR for a long).
  CComVariant(int value, VARTYPE type = VT_I4) noexcept {
    ::VariantInit(this);
    vt = type;
    intVal = value;
  }
  CComVariant(long value, VARTYPE type = VT_I4) noexcept {
    ::VariantInit(this);
    vt = type;
    lVal = value;
  }
  CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept {
    ::VariantInit(this);
    vt = type;
    uintVal = value;
  }
  CComVariant(unsigned long value) noexcept {
    ::VariantInit(this);
    vt = VT_UI4;
    ulVal = value;
  }
  CComVariant(short value) noexcept {
    ::VariantInit(this);
    vt = VT_I2;
    iVal = value;
  }
  CComVariant(BYTE value) noexcept {
    ::VariantInit(this);
    vt = VT_UI1;
    bVal = value;
  }
  CComVariant(LONGLONG value) noexcept {
    ::VariantInit(this);
    vt = VT_I8;
    llVal = value;
  }
  CComVariant(double value) noexcept {
    ::VariantInit(this);
    vt = VT_R8;
    dblVal = value;
  }
  CComVariant(bool value) noexcept {
    ::VariantInit(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(LPCOLESTR text) {
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = ::SysAllocString(text);
    // Null text gives a VT_BSTR holding null, which Automation reads as an empty string; a failed
    // allocation turns into VT_ERROR.
    if (!bstrVal && text) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
  ~CComVariant() { ::VariantClear(this); }

  CComVariant& operator=(const CComVariant& other) {
    if (this != std::addressof(other)) InternalCopy(&other);
    return *this;
  }
  CComVariant& operator=(const VARIANT& other) {
    if (static_cast<VARIANT*>(this) != &other) InternalCopy(&other);
    return *this;
  }

  HRESULT Clear() noexcept { return ::VariantClear(this); }
  HRESULT Copy(const VARIANT* source) { return ::VariantCopy(this, const_cast<VARIANT*>(source)); }
  HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr) {
    VARIANT* from = source ? const_cast<VARIANT*>(source) : this;
    return ::VariantChangeType(this, from, 0, type);
  }
  HRESULT Attach(VARIANT* source) {
    if (!source) return E_INVALIDARG;
    HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *source;
    // Marking the source empty without clearing it leaves one owner for the contents that were
    // copied bit by bit.
    source->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT Detach(VARIANT* target) {
    if (!target) return E_POINTER;
    // target must be an initialised VARIANT, because its old contents are cleared first.
    HRESULT hr = ::VariantClear(target);
    if (FAILED(hr)) return hr;
    *target = *static_cast<VARIANT*>(this);
    vt = VT_EMPTY;
    return S_OK;
  }

private:
  void InternalCopy(const VARIANT* source) {
    HRESULT hr = Copy(source);
    // Constructors and assignments return no status, so a failed copy is recorded in the variant
    // itself as VT_ERROR with the HRESULT in scode.
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
    }
  }
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif

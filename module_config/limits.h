// What a parameter admits: a list of named permitted values (CValidValues of CParamLimit entries)
// and a validator (CValueValidator). Both are optional and owned by the parameter.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <vector>

#include <wxutil.h>

#include "module_config/variant_value.h"

namespace ModuleConfig {

class CParamLimit {
public:
  explicit CParamLimit(const wchar_t* name) noexcept : name(name) {}
  CParamLimit(const CParamLimit&) = delete;
  CParamLimit& operator=(const CParamLimit&) = delete;

  // Either argument may be null and is then skipped; name receives a new BSTR.
  virtual void GetInfo(VARIANT* value, BSTR* name) const = 0;
  // The argument is converted on a copy; a value that cannot be converted equals no entry.
  virtual bool Equals(const VARIANT* value) const = 0;
  virtual ~CParamLimit() = default;

  const wchar_t* Name() const noexcept { return name; }

protected:
  const wchar_t* name;  // a constant, not copied
};

template <VariantValue T>
class CLimitImpl : public CParamLimit {
public:
  CLimitImpl(T value, const wchar_t* name) noexcept : CParamLimit(name), value(value) {}

  void GetInfo(VARIANT* out, BSTR* outName) const override {
    if (outName) *outName = ::SysAllocString(name);
    if (out) VariantFromValue(out, value);
  }
  bool Equals(const VARIANT* other) const override {
    if (!other) return false;
    VARIANT copy;
    ::VariantInit(&copy);
    if (FAILED(::VariantCopy(&copy, const_cast<VARIANT*>(other)))) return false;
    T x{};
    bool equal = SUCCEEDED(ValueFromVariant(x, &copy)) && x == value;
    ::VariantClear(&copy);
    return equal;
  }

private:
  T value;
};

class CValidValues {
public:
  CValidValues() = default;
  CValidValues(const CValidValues&) = delete;
  CValidValues& operator=(const CValidValues&) = delete;
  virtual ~CValidValues();

  // Takes ownership of entry.
  void AddLimit(CParamLimit* entry);
  // The entry at index, or null when index is not below the count.
  CParamLimit* GetLimit(unsigned index);
  unsigned GetLimitCount();

private:
  CCritSec lock;
  std::vector<CParamLimit*> limits;
};

class CValueValidator {
public:
  CValueValidator() = default;
  CValueValidator(const CValueValidator&) = delete;
  CValueValidator& operator=(const CValueValidator&) = delete;
  virtual ~CValueValidator() = default;
  // May convert the caller's VARIANT in place.
  virtual bool IsValid(const VARIANT* value) = 0;
};

// Admits min <= value <= max after converting the VARIANT in place to T's type.
template <VariantValue T>
class CParamRange : public CValueValidator {
public:
  CParamRange(T min, T max) noexcept : min(min), max(max) {}
  bool IsValid(const VARIANT* value) override {
    if (!value) return false;
    T x{};
    if (FAILED(ValueFromVariant(x, const_cast<VARIANT*>(value)))) return false;
    return min <= x && x <= max;
  }

private:
  T min;
  T max;
};

}  // namespace ModuleConfig

// Parameter objects: one COM object (IParamConfig) per parameter of a module's set. CBaseParam holds
// what every parameter has; CParamImpl<T> a typed value whose committed copy lives in the module's
// configuration record; CParamStr a string; CParamUnk an interface pointer.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <string>

#include <combase.h>

#include "module_config/interfaces.h"
#include "module_config/limits.h"
#include "module_config/variant_value.h"

namespace ModuleConfig {

class CModuleConfig;

class CBaseParam : public CUnknown, public IParamConfig {
public:
  // Starts with one reference, held by the module, which deletes the parameter directly.
  CBaseParam(CModuleConfig* owner, const GUID* id, BOOL readOnly, const wchar_t* name, BOOL userFlag, BOOL persist);
  ~CBaseParam() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Upper bound of the bytes of this parameter's record in the stream image.
  virtual ULONG GetPersistSize();
  // Stores value as pending and committed without calling the module's hook.
  virtual HRESULT SetCommittedValue(VARIANT* value);
  // The validator first, then the list of permitted values; both must admit the value.
  virtual HRESULT ValidateValue(const VARIANT* value);
  // RememberStored notes the committed value; a module's hook that writes the record directly
  // (not through SetCommittedValue) is seen by the comparison.
  virtual void NoteCommittedAtStore() noexcept {}
  virtual bool CommittedUnchangedSinceStored() { return true; }

  // IParamConfig
  HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) override;
  HRESULT STDMETHODCALLTYPE SetUserFlag(BOOL flag) override;
  HRESULT STDMETHODCALLTYPE GetUserFlag(BOOL* flag) override;
  HRESULT STDMETHODCALLTYPE GetParamID(GUID* id) override;
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetReadOnly(BOOL* readOnly) override;
  HRESULT STDMETHODCALLTYPE GetParamInfo(VARIANT* value, BSTR* text, BSTR* name, BOOL* readOnly,
                                         BOOL* userFlag) override;
  HRESULT STDMETHODCALLTYPE GetRange(VARIANT* minimum, VARIANT* maximum, VARIANT* step) override;
  HRESULT STDMETHODCALLTYPE EnumValues(long* count, VARIANT* values, BSTR* names) override;
  HRESULT STDMETHODCALLTYPE ValueToText(const VARIANT* value, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE TextToValue(BSTR text, VARIANT* value) override;

  // Restrictions; the parameter takes ownership and deletes what it replaces.
  void SetValidator(CValueValidator* validator);
  void SetValidValues(CValidValues* list);
  // Appends one named value, creating the list on first use.
  void AddValidValue(CParamLimit* entry);

  const GUID* Id() const noexcept { return id; }
  const wchar_t* Name() const noexcept { return name; }
  bool IsChanged() const noexcept { return changed != 0; }
  void SetChanged(bool value) noexcept { changed = value ? 1 : 0; }
  bool IsReadOnly() const noexcept { return readOnly != 0; }
  bool IsPersist() const noexcept { return persist != 0; }
  IParamConfig* Config() noexcept { return this; }

  // A value read from a store (the registry) stays pending until a commit takes it over. Until
  // then the store keeps it: RememberStored notes the pending value just loaded, SavedValue
  // answers it (or the committed value once anything committed, discarded or reset the parameter).
  void RememberStored();
  void ForgetStored() noexcept;
  bool HasStoredValue() const noexcept { return hasStored; }
  HRESULT SavedValue(VARIANT* value);

protected:
  // Runs the owner's hook for this one parameter; an exception counts as a refusal.
  HRESULT ApplyOwnChange();

  CModuleConfig* owner;
  const GUID* id;  // a constant that outlives the parameter
  BYTE changed = 0;
  BYTE readOnly;
  const wchar_t* name;  // a constant, not copied
  BYTE userFlag;
  BYTE persist;
  CValidValues* validValues = nullptr;
  CValueValidator* validator = nullptr;

private:
  VARIANT stored{};  // VT_EMPTY unless hasStored
  bool hasStored = false;
};

// Committed values live in the module's record and are read on other threads than the one that
// writes them (a status refresh on the streaming thread, a page reading on its own): each is
// loaded and stored whole.
template <class T>
inline T LoadWhole(const T* at) noexcept {
  if constexpr (std::atomic_ref<T>::is_always_lock_free)
    return std::atomic_ref<T>(*const_cast<T*>(at)).load(std::memory_order_acquire);
  else
    return *at;
}
template <class T>
inline void StoreWhole(T* at, T value) noexcept {
  if constexpr (std::atomic_ref<T>::is_always_lock_free)
    std::atomic_ref<T>(*at).store(value, std::memory_order_release);
  else
    *at = value;
}

template <VariantValue T>
class CParamImpl : public CBaseParam {
public:
  CParamImpl(CModuleConfig* owner, const GUID* id, BOOL readOnly, T defaultValue, T* external, const wchar_t* name,
             BOOL userFlag, BOOL persist)
      : CBaseParam(owner, id, readOnly, name, userFlag, persist), external(external), defaultValue(defaultValue) {
    StoreWhole(external, defaultValue);
    pending = defaultValue;
  }

  HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) override {
    if (!value) return E_POINTER;
    if (readOnly) return E_ACCESSDENIED;
    HRESULT r = ValidateValue(value);
    if (FAILED(r)) return r;
    T proposed{};
    r = ValueFromVariant(proposed, value);
    if (FAILED(r)) return r;
    if (!commit) {
      pending = proposed;
      changed = 1;
      return r;
    }
    // A commit of one value passes the same check as a commit of the set: the hook sees it as the
    // pending value beside the old committed one, and only a value it does not refuse is stored.
    const T oldCommitted = LoadWhole(external);
    const T oldPending = pending;
    pending = proposed;
    HRESULT h = ApplyOwnChange();
    const bool hookStored = LoadWhole(external) != oldCommitted;
    if (FAILED(h)) {
      pending = hookStored ? LoadWhole(external) : oldPending;
      return h;
    }
    // A hook that took the value over (or stored its own choice) is left as it decided.
    if (!hookStored) StoreWhole(external, proposed);
    pending = LoadWhole(external);
    changed = 0;
    ForgetStored();
    // The hook's S_FALSE (taken, with something not taken over) is the caller's to know, as is a
    // conversion.
    return h != S_OK ? h : r;
  }

  HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value, BOOL committed) override {
    if (!value) return E_POINTER;
    VariantFromValue(value, (!committed && !readOnly) ? pending : LoadWhole(external));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDefaultValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantFromValue(value, defaultValue);
    return S_OK;
  }

  HRESULT SetCommittedValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    if (readOnly) return E_ACCESSDENIED;
    HRESULT r = ValidateValue(value);
    if (FAILED(r)) return r;
    T x{};
    r = ValueFromVariant(x, value);
    if (FAILED(r)) return r;
    pending = x;
    StoreWhole(external, x);
    changed = 0;
    ForgetStored();
    return r;
  }

  void NoteCommittedAtStore() noexcept override { committedAtStore = LoadWhole(external); }
  bool CommittedUnchangedSinceStored() override { return LoadWhole(external) == committedAtStore; }

  T Pending() const noexcept { return pending; }
  T Default() const noexcept { return defaultValue; }
  T Committed() const noexcept { return LoadWhole(external); }

protected:
  T* external;  // the committed value, in the module's configuration record
  T pending;
  T defaultValue;
  T committedAtStore{};
};

class CParamStr : public CBaseParam {
public:
  // *external receives a new BSTR of the default text, owned by the parameter.
  CParamStr(CModuleConfig* owner, const GUID* id, BOOL readOnly, BSTR* external, const wchar_t* defaultText,
            const wchar_t* name, BOOL userFlag);
  ~CParamStr() override;

  ULONG GetPersistSize() override;
  HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) override;
  HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value, BOOL committed) override;
  HRESULT STDMETHODCALLTYPE GetDefaultValue(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetParamInfo(VARIANT* value, BSTR* text, BSTR* name, BOOL* readOnly,
                                         BOOL* userFlag) override;
  HRESULT STDMETHODCALLTYPE EnumValues(long* count, VARIANT* values, BSTR* names) override;

private:
  BSTR* external;
  std::wstring defaultText;
  std::wstring pendingText;
};

class CParamUnk : public CBaseParam {
public:
  // *external starts null and holds one reference once set.
  CParamUnk(CModuleConfig* owner, const GUID* id, BOOL readOnly, IUnknown** external, const wchar_t* name,
            BOOL userFlag);
  ~CParamUnk() override;

  HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) override;
  HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value, BOOL committed) override;
  HRESULT STDMETHODCALLTYPE GetDefaultValue(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetParamInfo(VARIANT* value, BSTR* text, BSTR* name, BOOL* readOnly,
                                         BOOL* userFlag) override;
  HRESULT STDMETHODCALLTYPE EnumValues(long* count, VARIANT* values, BSTR* names) override;

private:
  IUnknown** external;
};

}  // namespace ModuleConfig

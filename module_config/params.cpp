/*
 * Implements what the parameter objects share, plus the string and interface-pointer kinds. A new
 * value is checked by ValidateValue and then either kept as pending or committed to the slot that
 * external points to in the module's record. When a string is committed, the owner's hook runs
 * through ApplyOwnChange between those two steps and may refuse the text or store its own;
 * interface pointers go straight into the slot. Alongside this, a value loaded from a store is
 * remembered until a commit makes it obsolete, so that saving can write it back unchanged.
 */
#include "module_config/params.h"

#include <string_view>

#include "module_config/module_config.h"

namespace ModuleConfig {

CBaseParam::CBaseParam(CModuleConfig* owner, const GUID* id, BOOL readOnly, const wchar_t* name, BOOL userFlag,
                       BOOL persist)
    : CUnknown(L"CBaseParam", nullptr),
      owner(owner),
      id(id),
      readOnly(readOnly ? 1 : 0),
      name(name),
      userFlag(userFlag ? 1 : 0),
      persist(persist ? 1 : 0) {
  // This reference stands for the owner. Without it the count would reach zero, and the object
  // would go away, as soon as the first outside user released its own reference.
  NonDelegatingAddRef();
}

// The parameter owns its list and validator, so neither may be shared with another parameter.
CBaseParam::~CBaseParam() {
  delete validValues;
  delete validator;
  ::VariantClear(&stored);
}

void CBaseParam::RememberStored() {
  // GetValue fills the VARIANT without clearing it, so a string remembered earlier must be freed
  // first or it would leak.
  ForgetStored();
  // FALSE asks for the pending value, which is where a load has just put it.
  if (SUCCEEDED(GetValue(&stored, FALSE))) {
    hasStored = true;
    // Typed parameters snapshot the committed value here. If 25 is loaded while 10 is committed,
    // SavedValue answers 25 as long as the record still holds 10; once a hook writes 12 there, it
    // answers 12.
    NoteCommittedAtStore();
  } else {
    ::VariantClear(&stored);
  }
}

void CBaseParam::ForgetStored() noexcept {
  if (!hasStored) return;
  hasStored = false;
  ::VariantClear(&stored);
}

// The caller must pass an initialised, empty VARIANT: VariantCopy clears the target before
// copying, while GetValue overwrites it without clearing.
HRESULT CBaseParam::SavedValue(VARIANT* value) {
  if (!value) return E_POINTER;
  if (hasStored && CommittedUnchangedSinceStored()) return ::VariantCopy(value, &stored);
  return GetValue(value, TRUE);
}

HRESULT STDMETHODCALLTYPE CBaseParam::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both identifiers yield the same pointer, which keeps the object's COM identity stable.
  // GetInterface adds the reference the caller must release.
  if (IsEqualIID(riid, IID_IParamConfig) || IsEqualIID(riid, IID_IUnknown))
    return GetInterface(static_cast<IParamConfig*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// With a VARIANT of 16 bytes in a 32-bit build and 24 in a 64-bit one, this gives 36 or 44.
ULONG CBaseParam::GetPersistSize() { return 16 + sizeof(VARIANT) + 4; }

// CParamStr and CParamUnk inherit this refusal; CParamImpl overrides it.
HRESULT CBaseParam::SetCommittedValue(VARIANT*) { return E_NOTIMPL; }

HRESULT CBaseParam::ValidateValue(const VARIANT* value) {
  if (!value) return E_POINTER;
  if (validator && !validator->IsValid(value)) return E_INVALIDARG;
  // No list means no restriction, which differs from a list without entries.
  if (!validValues) return S_OK;
  const unsigned n = validValues->GetLimitCount();
  for (unsigned i = 0; i < n; ++i) {
    CParamLimit* entry = validValues->GetLimit(i);
    if (entry && entry->Equals(value)) return S_OK;
  }
  return E_INVALIDARG;  // an empty list admits nothing
}

HRESULT CBaseParam::ApplyOwnChange() {
  // Without an owner there is no hook to ask, so the commit goes ahead.
  if (!owner) return S_OK;
  try {
    return owner->ApplyChanges(1, id, nullptr);
  } catch (...) {
    // An exception must not cross the COM boundary. As a failure code it makes the committing
    // SetValue restore its pending value.
    return E_UNEXPECTED;
  }
}

HRESULT STDMETHODCALLTYPE CBaseParam::SetValue(VARIANT* value, BOOL) {
  if (!value) return E_POINTER;
  if (readOnly) return E_ACCESSDENIED;
  HRESULT r = ValidateValue(value);
  // S_FALSE tells the caller that the value is admissible but that nothing was stored; the derived
  // classes do the storing.
  return FAILED(r) ? r : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBaseParam::SetUserFlag(BOOL flag) {
  // The flag takes effect at once, even on a read-only parameter, and has no pending state of its
  // own. It shares the changed mark with the value.
  changed = 1;
  userFlag = flag ? 1 : 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetUserFlag(BOOL* flag) {
  if (!flag) return E_POINTER;
  *flag = userFlag ? TRUE : FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetParamID(GUID* out) {
  if (!out) return E_POINTER;
  *out = *id;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetName(BSTR* out) {
  if (!out) return E_POINTER;
  *out = ::SysAllocString(name);
  // A null result is an error only if there was a name to copy; a parameter without a name answers
  // S_OK with a null string.
  return (*out || !name) ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetReadOnly(BOOL* out) {
  if (!out) return E_POINTER;
  *out = readOnly ? TRUE : FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetParamInfo(VARIANT* value, BSTR* text, BSTR* outName, BOOL* outReadOnly,
                                                   BOOL* outUserFlag) {
  if (!value || !text || !outName || !outReadOnly || !outUserFlag) return E_POINTER;
  GetValue(value, TRUE);
  *text = nullptr;
  ValueToText(value, text);
  GetName(outName);
  *outReadOnly = readOnly ? TRUE : FALSE;
  *outUserFlag = userFlag ? TRUE : FALSE;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseParam::GetRange(VARIANT*, VARIANT*, VARIANT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CBaseParam::EnumValues(long* count, VARIANT* values, BSTR* names) {
  if (!count) return E_POINTER;
  if (!validValues) {
    *count = 0;
    return E_UNEXPECTED;
  }
  const unsigned n = validValues->GetLimitCount();
  // With both arrays null the call just reports how many entries exist, so a caller can size its
  // arrays and call again.
  if (!values && !names) {
    *count = static_cast<long>(n);
    return S_FALSE;
  }
  // On input count is the room in the arrays, on output the number written: with 5 entries and
  // room for 3, 3 are written and count stays 3. A negative count is treated as no room.
  const unsigned room = *count > 0 ? static_cast<unsigned>(*count) : 0;
  unsigned written = 0;
  for (; written < room && written < n; ++written) {
    CParamLimit* entry = validValues->GetLimit(written);
    if (!entry) break;
    entry->GetInfo(values ? &values[written] : nullptr, names ? &names[written] : nullptr);
  }
  *count = static_cast<long>(written);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseParam::ValueToText(const VARIANT* value, BSTR* text) {
  if (!validValues) return E_UNEXPECTED;
  if (!value) return E_POINTER;
  // From the last entry: when two entries share a value, the later one names it.
  for (unsigned i = validValues->GetLimitCount(); i-- > 0;) {
    CParamLimit* entry = validValues->GetLimit(i);
    if (entry && entry->Equals(value)) {
      // The text is optional; with a null pointer the call only tells whether the value is in the
      // list.
      if (text) entry->GetInfo(nullptr, text);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseParam::TextToValue(BSTR text, VARIANT* value) {
  if (!validValues) return E_UNEXPECTED;
  if (!value) return E_POINTER;
  const wchar_t* wanted = text ? text : L"";
  for (unsigned i = validValues->GetLimitCount(); i-- > 0;) {
    CParamLimit* entry = validValues->GetLimit(i);
    const wchar_t* entryName = entry ? entry->Name() : nullptr;
    // The comparison is exact, including case. Searching from the end matches ValueToText, so the
    // later of two entries with the same name wins.
    if (entryName && std::wstring_view(entryName) == std::wstring_view(wanted)) {
      entry->GetInfo(value, nullptr);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

void CBaseParam::SetValidator(CValueValidator* v) {
  // Setting the same object again must not delete it, or the parameter would keep a dangling
  // pointer.
  if (v == validator) return;
  delete validator;
  validator = v;
}

void CBaseParam::SetValidValues(CValidValues* list) {
  if (list == validValues) return;
  delete validValues;
  validValues = list;
}

void CBaseParam::AddValidValue(CParamLimit* entry) {
  if (!validValues) {
    try {
      validValues = new CValidValues;
    } catch (...) {
      // Ownership of the entry passes with the call, so the caller must not delete it when
      // creating the list throws.
      delete entry;
      throw;
    }
  }
  validValues->AddLimit(entry);
}

// ---- CParamStr

CParamStr::CParamStr(CModuleConfig* owner, const GUID* id, BOOL readOnly, BSTR* external, const wchar_t* defaultText,
                     const wchar_t* name, BOOL userFlag)
    : CBaseParam(owner, id, readOnly, name, userFlag, TRUE),
      external(external),
      defaultText(defaultText ? defaultText : L""),
      pendingText(this->defaultText) {
  *external = ::SysAllocStringLen(this->defaultText.data(), static_cast<UINT>(this->defaultText.size()));
}

// The record must outlive the parameter, because its slot is freed and nulled here.
CParamStr::~CParamStr() {
  ::SysFreeString(*external);
  *external = nullptr;
}

// Sized from the committed text, not the pending one: 10 characters give 48 + 20 = 68.
ULONG CParamStr::GetPersistSize() { return 48 + 2 * ::SysStringLen(*external); }

HRESULT STDMETHODCALLTYPE CParamStr::SetValue(VARIANT* value, BOOL commit) {
  if (!value) return E_POINTER;
  if (readOnly) return E_ACCESSDENIED;
  HRESULT r = ValidateValue(value);
  if (FAILED(r)) return r;
  if (value->vt != VT_BSTR) return E_FAIL;
  if (!value->bstrVal) return S_OK;
  try {
    // The length comes from the BSTR itself, so embedded null characters survive.
    std::wstring text(value->bstrVal, ::SysStringLen(value->bstrVal));
    if (!commit) {
      pendingText = std::move(text);
      changed = 1;
      return S_FALSE;
    }
    // Allocated before the hook runs, so that a lack of memory is noticed while nothing has
    // changed yet.
    BSTR fresh = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!fresh) return E_FAIL;
    // As for the typed parameters: the hook sees the text as pending beside the old committed one,
    // and only a text it does not refuse is committed.
    const BSTR oldCommitted = *external;
    std::wstring oldPending = std::move(pendingText);
    pendingText = std::move(text);
    HRESULT h = ApplyOwnChange();
    // A hook that stored a text of its own has replaced the pointer. The old string is then the
    // hook's affair, and only the unused copy is freed here.
    const bool hookStored = *external != oldCommitted;
    if (FAILED(h)) {
      ::SysFreeString(fresh);
      if (hookStored)
        pendingText.assign(*external, ::SysStringLen(*external));
      else
        pendingText = std::move(oldPending);
      return h;
    }
    if (hookStored) {
      ::SysFreeString(fresh);
    } else {
      *external = fresh;
      ::SysFreeString(oldCommitted);
    }
    pendingText.assign(*external, ::SysStringLen(*external));
    changed = 0;
    // Strings keep the base class's comparison, which always reports the record as unchanged.
    // Without this call SavedValue would go on answering the loaded text after a commit.
    ForgetStored();
    return h;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT STDMETHODCALLTYPE CParamStr::GetValue(VARIANT* value, BOOL committed) {
  if (!value) return E_POINTER;
  // The caller receives its own copy and must free it. A read-only parameter answers the committed
  // text whichever value is asked for.
  BSTR copy = (!committed && !readOnly)
                  ? ::SysAllocStringLen(pendingText.data(), static_cast<UINT>(pendingText.size()))
                  : ::SysAllocStringLen(*external, ::SysStringLen(*external));
  if (!copy) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  value->bstrVal = copy;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CParamStr::GetDefaultValue(VARIANT* value) {
  if (!value) return E_POINTER;
  BSTR copy = ::SysAllocStringLen(defaultText.data(), static_cast<UINT>(defaultText.size()));
  if (!copy) return E_OUTOFMEMORY;
  value->vt = VT_BSTR;
  value->bstrVal = copy;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CParamStr::GetParamInfo(VARIANT*, BSTR*, BSTR*, BOOL*, BOOL*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CParamStr::EnumValues(long*, VARIANT*, BSTR*) { return E_NOTIMPL; }

// ---- CParamUnk

CParamUnk::CParamUnk(CModuleConfig* owner, const GUID* id, BOOL readOnly, IUnknown** external, const wchar_t* name,
                     BOOL userFlag)
    : CBaseParam(owner, id, readOnly, name, userFlag, TRUE), external(external) {
  *external = nullptr;
}

CParamUnk::~CParamUnk() {
  if (*external) (*external)->Release();
  *external = nullptr;
}

// The commit argument is ignored: there is no pending pointer and no hook call, so an accepted
// object is in the record at once.
HRESULT STDMETHODCALLTYPE CParamUnk::SetValue(VARIANT* value, BOOL) {
  if (!value) return E_POINTER;
  if (readOnly) return E_ACCESSDENIED;
  HRESULT r = ValidateValue(value);
  if (FAILED(r)) return r;
  if (value->vt != VT_UNKNOWN) return E_FAIL;
  if (!value->punkVal) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  // The reference this query adds becomes the record's own. It is taken before the old one is
  // released, so setting the same object again cannot destroy it in between.
  r = value->punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(r)) return r;
  if (*external) (*external)->Release();  // the record holds one reference
  *external = identity;
  changed = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CParamUnk::GetValue(VARIANT* value, BOOL) {
  if (!value) return E_POINTER;
  // An unset pointer is a failure, so SaveToRegistryValues passes over such a parameter.
  if (!*external) return E_FAIL;
  IUnknown* identity = nullptr;
  HRESULT r = (*external)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(r)) return r;
  value->vt = VT_UNKNOWN;
  value->punkVal = identity;
  return S_OK;
}

// An interface has no default of its own; the current object stands in, and before one is set the
// call fails.
HRESULT STDMETHODCALLTYPE CParamUnk::GetDefaultValue(VARIANT* value) { return GetValue(value, TRUE); }
HRESULT STDMETHODCALLTYPE CParamUnk::GetParamInfo(VARIANT*, BSTR*, BSTR*, BOOL*, BOOL*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CParamUnk::EnumValues(long*, VARIANT*, BSTR*) { return E_NOTIMPL; }

}  // namespace ModuleConfig

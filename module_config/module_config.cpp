#include "module_config/module_config.h"

#include <algorithm>
#include <deque>
#include <new>

#include <atlcomcli.h>

#include "module_config/param_stream.h"

namespace ModuleConfig {

CModuleConfig::CModuleConfig(const GUID* clsid, ULONG version) : clsid(clsid ? *clsid : GUID_NULL), version(version) {}

CModuleConfig::~CModuleConfig() {
  for (CBaseParam* param : parameters) delete param;
}

void CModuleConfig::AppendParam(CBaseParam* param) {
  if (!param) return;
  try {
    parameters.push_back(param);
  } catch (...) {
    delete param;
    throw;
  }
}

CBaseParam* CModuleConfig::FindParam(const GUID* id) const {
  if (!id) return nullptr;
  for (CBaseParam* param : parameters)
    if (IsEqualGUID(*param->Id(), *id)) return param;
  return nullptr;
}

namespace {

class ExclusiveLock {
public:
  explicit ExclusiveLock(SRWLOCK* lock) noexcept : lock(lock) { ::AcquireSRWLockExclusive(lock); }
  ~ExclusiveLock() { ::ReleaseSRWLockExclusive(lock); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
  SRWLOCK* lock;
};

}  // namespace

HRESULT CModuleConfig::NotifyCallbacks(long count, const GUID* ids) {
  // A copy, so that registrations made while the sinks are told do not upset the walk.
  std::vector<IModuleCallback*> sinks;
  {
    ExclusiveLock guard(&callbackLock);
    sinks = callbacks;
    notifying.reserve(notifying.size() + 1);
  }
  const DWORD self = ::GetCurrentThreadId();
  for (IModuleCallback* sink : sinks) {
    {
      ExclusiveLock guard(&callbackLock);
      if (std::find(callbacks.begin(), callbacks.end(), sink) == callbacks.end()) continue;
      notifying.push_back({sink, self});
    }
    // The notice is over when the call returns or throws; its unregistering waiter is woken then.
    struct Done {
      CModuleConfig* config;
      IModuleCallback* sink;
      DWORD thread;
      ~Done() {
        ExclusiveLock guard(&config->callbackLock);
        auto& list = config->notifying;
        for (auto it = list.begin(); it != list.end(); ++it)
          if (it->sink == sink && it->thread == thread) {
            list.erase(it);
            break;
          }
        ::WakeAllConditionVariable(&config->noticeDone);
      }
    } done{this, sink, self};
    sink->OnParamsChanged(count, ids);
  }
  return S_OK;
}

HRESULT CModuleConfig::SetDirty(BOOL value) {
  dirty = value ? 1 : 0;
  return S_OK;
}

// ---- IPersist / IPersistStream

HRESULT STDMETHODCALLTYPE CModuleConfig::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::IsDirty() { return dirty ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE CModuleConfig::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  ParamStream out(stream);
  ULONG n = 0;
  for (CBaseParam* param : parameters)
    if (!param->IsReadOnly()) ++n;
  HRESULT hr = out.WriteGuid(ModuleConfigStreamFormat);
  if (SUCCEEDED(hr)) hr = out.WriteUInt32(version);
  if (SUCCEEDED(hr)) hr = out.WriteUInt32(n);
  for (CBaseParam* param : parameters) {
    if (FAILED(hr)) break;
    if (param->IsReadOnly()) continue;
    CComVariant value;
    param->GetValue(&value, TRUE);
    BOOL flag = FALSE;
    param->GetUserFlag(&flag);
    hr = out.WriteGuid(*param->Id());
    if (SUCCEEDED(hr)) hr = out.WriteVariant(&value);
    if (SUCCEEDED(hr)) hr = out.WriteBool(flag);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  ParamStream in(stream);
  const ULONG previousVersion = version;
  GUID format = {};
  ULONG imageVersion = 0;
  HRESULT hr = in.ReadGuid(&format);
  if (SUCCEEDED(hr)) hr = in.ReadUInt32(&imageVersion);
  if (FAILED(hr) || !IsEqualGUID(format, ModuleConfigStreamFormat)) return E_FAIL;
  version = imageVersion;
  if (CheckLoadVersion() != 0) {
    version = previousVersion;
    return E_FAIL;
  }

  // The image is outside input: read it whole before anything of it is applied, so that a short
  // or malformed image changes nothing.
  struct Record {
    GUID id;
    CComVariant value;
    BOOL flag;
    CBaseParam* param;
  };
  std::deque<Record> records;  // grows in place: copying a VARIANT need not keep a null BSTR null
  ULONG n = 0;
  hr = in.ReadUInt32(&n);
  try {
    for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) {
      Record& record = records.emplace_back();
      hr = in.ReadGuid(&record.id);
      if (SUCCEEDED(hr)) hr = in.ReadVariant(&record.value);
      if (SUCCEEDED(hr)) hr = in.ReadBool(&record.flag);
      if (FAILED(hr)) break;
      // Only what will be applied is kept: a record of a parameter this module does not have is
      // read whole and dropped, the value of one that is not persisted is let go.
      record.param = FindParam(&record.id);
      if (!record.param)
        records.pop_back();
      else if (!record.param->IsPersist())
        record.value.Clear();
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    version = previousVersion;
    return hr == E_OUTOFMEMORY ? hr : E_FAIL;
  }

  for (Record& record : records) {
    CBaseParam* param = record.param;
    // A refused value, or one for a read-only parameter, is simply not taken.
    if (param->IsPersist()) param->SetValue(&record.value, FALSE);
    param->SetUserFlag(record.flag);
  }
  // The hook sees the proposals; a refusal is the load's result too.
  hr = CommitChanges(nullptr);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  ULONGLONG total = 24;
  for (CBaseParam* param : parameters)
    if (!param->IsReadOnly()) total += param->GetPersistSize();
  size->QuadPart = total;
  return S_OK;
}

// ---- IModuleConfig

HRESULT STDMETHODCALLTYPE CModuleConfig::SetValue(const GUID* id, VARIANT* value) {
  if (!id || !value) return E_POINTER;
  CBaseParam* param = FindParam(id);
  if (!param) return E_UNEXPECTED;
  return param->SetValue(value, FALSE);
}

HRESULT STDMETHODCALLTYPE CModuleConfig::GetValue(const GUID* id, VARIANT* value) {
  if (!value) return E_POINTER;
  ::VariantInit(value);
  if (!id) return E_POINTER;
  CBaseParam* param = FindParam(id);
  if (!param) return E_INVALIDARG;
  return param->GetValue(value, TRUE);
}

HRESULT STDMETHODCALLTYPE CModuleConfig::GetParamConfig(const GUID* id, IParamConfig** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CBaseParam* param = FindParam(id);
  if (!param) return E_INVALIDARG;
  *out = param->Config();
  (*out)->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::IsSupported(const GUID* id) {
  if (!id) return E_POINTER;
  return FindParam(id) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::EnumParams(long* count, GUID* ids) {
  if (!count) return E_POINTER;
  const long n = static_cast<long>(parameters.size());
  if (!ids || *count < n) {
    *count = n;
    return S_FALSE;
  }
  for (long i = 0; i < n; ++i) ids[i] = *parameters[i]->Id();
  *count = n;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::CommitChanges(VARIANT* reason) { return ApplyToSet(SetOperation::Commit, reason); }

HRESULT STDMETHODCALLTYPE CModuleConfig::DiscardChanges() { return ApplyToSet(SetOperation::Discard, nullptr); }

HRESULT STDMETHODCALLTYPE CModuleConfig::ResetToDefaults() { return ApplyToSet(SetOperation::Reset, nullptr); }

// Collects the parameters the operation concerns (re-proposing values first for a discard or a
// reset), lets the hook decide, then clears their marks and tells the sinks. A refusing hook leaves
// every mark as it was. A positive hook result (S_FALSE: taken as a success, with something not
// taken over) is passed on to the caller.
HRESULT CModuleConfig::ApplyToSet(SetOperation operation, VARIANT* reason) {
  std::vector<GUID> ids;
  std::vector<CBaseParam*> concerned;
  try {
    ids.reserve(parameters.size() + 1);
    concerned.reserve(parameters.size() + 1);
  } catch (...) {
    return E_UNEXPECTED;
  }
  for (CBaseParam* param : parameters) {
    bool take = false;
    switch (operation) {
      case SetOperation::Commit:
        take = param->IsChanged() || param->IsReadOnly();
        break;
      case SetOperation::Discard:
        if (!param->IsChanged()) break;
        if (!param->IsReadOnly()) {
          CComVariant committed;
          if (SUCCEEDED(param->GetValue(&committed, TRUE))) param->SetValue(&committed, FALSE);
        }
        take = true;
        break;
      case SetOperation::Reset:
        if (param->IsReadOnly()) break;
        {
          CComVariant initial;
          take = SUCCEEDED(param->GetDefaultValue(&initial)) && SUCCEEDED(param->SetValue(&initial, FALSE));
        }
        break;
    }
    if (take) {
      ids.push_back(*param->Id());
      concerned.push_back(param);
    }
  }

  const long k = static_cast<long>(ids.size());
  HRESULT r;
  try {
    r = ApplyChanges(k, ids.data(), reason);
  } catch (...) {
    return E_UNEXPECTED;
  }
  if (FAILED(r)) return r;
  for (CBaseParam* param : concerned) {
    param->SetChanged(false);
    // A discard or reset withdraws a value loaded from the registry as well.
    if (operation != SetOperation::Commit) param->ForgetStored();
  }
  try {
    NotifyCallbacks(k, ids.data());
  } catch (...) {
    return E_FAIL;
  }
  return r;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::SaveToRegistry(HKEY root, BSTR key, BOOL perValue) {
  return perValue ? SaveToRegistryValues(root, key) : SaveToRegistryBinary(root, key);
}

HRESULT STDMETHODCALLTYPE CModuleConfig::LoadFromRegistry(HKEY root, BSTR key, BOOL perValue) {
  return perValue ? LoadFromRegistryValues(root, key) : LoadFromRegistryBinary(root, key);
}

HRESULT STDMETHODCALLTYPE CModuleConfig::RegisterCallback(IModuleCallback* callback) {
  if (!callback) return E_POINTER;
  ExclusiveLock guard(&callbackLock);
  try {
    callbacks.push_back(callback);
    notifying.reserve(notifying.size() + 1);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CModuleConfig::UnregisterCallback(IModuleCallback* callback) {
  ExclusiveLock guard(&callbackLock);
  std::erase(callbacks, callback);
  // Once this returns the sink may be gone: wait for notices to it still under way on other
  // threads (one on this thread is the caller itself, unregistering from inside its notice).
  const DWORD self = ::GetCurrentThreadId();
  auto running = [&] {
    return std::any_of(notifying.begin(), notifying.end(),
                       [&](const Notice& n) { return n.sink == callback && n.thread != self; });
  };
  while (running()) ::SleepConditionVariableSRW(&noticeDone, &callbackLock, INFINITE, 0);
  return S_OK;
}

}  // namespace ModuleConfig

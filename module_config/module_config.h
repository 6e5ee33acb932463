// The configuration object of a module: owns the module's parameters in a fixed order, keeps the
// registered change sinks and implements the set-wide operations of IModuleConfig (commit, discard,
// reset, notification) and its persistence (stream image, registry forms). The module supplies
// IUnknown and the two hooks.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

#include <vector>

#include "module_config/interfaces.h"
#include "module_config/params.h"

namespace ModuleConfig {

class CModuleConfig : public IModuleConfig {
public:
  CModuleConfig(const GUID* clsid, ULONG version);
  CModuleConfig(const CModuleConfig&) = delete;
  CModuleConfig& operator=(const CModuleConfig&) = delete;

  // IPersist / IPersistStream
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

  // IModuleConfig
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* id, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* id, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetParamConfig(const GUID* id, IParamConfig** param) override;
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* id) override;
  HRESULT STDMETHODCALLTYPE ResetToDefaults() override;
  HRESULT STDMETHODCALLTYPE EnumParams(long* count, GUID* ids) override;
  HRESULT STDMETHODCALLTYPE CommitChanges(VARIANT* reason) override;
  HRESULT STDMETHODCALLTYPE DiscardChanges() override;
  HRESULT STDMETHODCALLTYPE SaveToRegistry(HKEY root, BSTR key, BOOL perValue) override;
  HRESULT STDMETHODCALLTYPE LoadFromRegistry(HKEY root, BSTR key, BOOL perValue) override;
  HRESULT STDMETHODCALLTYPE RegisterCallback(IModuleCallback* callback) override;
  HRESULT STDMETHODCALLTYPE UnregisterCallback(IModuleCallback* callback) override;

  // Deletes every parameter, whatever its reference count; registered sinks are not told.
  virtual ~CModuleConfig();
  // Called by Load after the image's version was stored in the version field; non-zero refuses it.
  virtual HRESULT CheckLoadVersion() = 0;
  // Decides what the proposals of the given parameters mean; a negative result refuses the change.
  virtual HRESULT ApplyChanges(long count, const GUID* ids, VARIANT* reason) = 0;

  // Appends a newly constructed parameter (the set takes ownership) and hands it back.
  template <class P>
  P* AddParam(P* param) {
    AppendParam(param);
    return param;
  }
  CBaseParam* FindParam(const GUID* id) const;
  // Tells every registered sink in registration order. A sink unregistered meanwhile is not told;
  // one being told holds up its UnregisterCallback until the notice returns.
  HRESULT NotifyCallbacks(long count, const GUID* ids);
  HRESULT SetDirty(BOOL dirty);

  ULONG Version() const noexcept { return version; }
  size_t ParamCount() const noexcept { return parameters.size(); }
  CBaseParam* ParamAt(size_t index) const noexcept { return index < parameters.size() ? parameters[index] : nullptr; }

protected:
  HRESULT SaveToRegistryValues(HKEY root, const wchar_t* key);
  HRESULT LoadFromRegistryValues(HKEY root, const wchar_t* key);
  HRESULT SaveToRegistryBinary(HKEY root, const wchar_t* key);
  HRESULT LoadFromRegistryBinary(HKEY root, const wchar_t* key);

private:
  void AppendParam(CBaseParam* param);
  enum class SetOperation { Commit, Discard, Reset };
  HRESULT ApplyToSet(SetOperation operation, VARIANT* reason);

  struct Notice {
    IModuleCallback* sink;
    DWORD thread;
  };

  std::vector<CBaseParam*> parameters;
  // Sinks register, unregister and are told from different threads (a page on its window's
  // thread, a host committing on another): the list and the notices under way are guarded by
  // callbackLock, and UnregisterCallback waits on noticeDone until no notice to its sink runs.
  std::vector<IModuleCallback*> callbacks;
  std::vector<Notice> notifying;
  SRWLOCK callbackLock = SRWLOCK_INIT;
  CONDITION_VARIABLE noticeDone = CONDITION_VARIABLE_INIT;
  GUID clsid;
  BYTE dirty = 0;
  ULONG version;
};

// Adds the module's configuration record, in which the committed values live.
template <class T>
class CModuleConfigImpl : public CModuleConfig {
public:
  CModuleConfigImpl(const GUID* clsid, ULONG version, T* config) : CModuleConfig(clsid, version), config(config) {}

protected:
  T* config;
};

}  // namespace ModuleConfig

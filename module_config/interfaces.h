// The parameter framework's COM interfaces: a module's configuration object (IModuleConfig), one
// object per parameter (IParamConfig) and the change sink a client registers (IModuleCallback).
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>
#include <unknwn.h>

extern "C" const IID IID_IModuleConfig;    // {6A31F0B5-4D43-49B9-8A0C-C22A2B0524E8}
extern "C" const IID IID_IParamConfig;     // {6A31F0B5-5043-49B9-8A0C-C22A2B0524E8}
extern "C" const IID IID_IModuleCallback;  // {6A31F0B5-4D45-49B9-8A0C-C22A2B0524E8}

struct IParamConfig : public IUnknown {
  // commit FALSE proposes (pending value); TRUE stores the committed value and runs the module's hook.
  virtual HRESULT STDMETHODCALLTYPE SetValue(VARIANT* value, BOOL commit) = 0;
  // committed FALSE answers the pending value of a writable parameter, else the committed one.
  virtual HRESULT STDMETHODCALLTYPE GetValue(VARIANT* value, BOOL committed) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUserFlag(BOOL flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserFlag(BOOL* flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamID(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReadOnly(BOOL* readOnly) = 0;
  // Fills all five, then answers E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE GetParamInfo(VARIANT* value, BSTR* text, BSTR* name, BOOL* readOnly,
                                                 BOOL* userFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultValue(VARIANT* value) = 0;
  // Reserved: every implementation answers E_NOTIMPL and touches no argument.
  virtual HRESULT STDMETHODCALLTYPE GetRange(VARIANT* minimum, VARIANT* maximum, VARIANT* step) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumValues(long* count, VARIANT* values, BSTR* names) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValueToText(const VARIANT* value, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE TextToValue(BSTR text, VARIANT* value) = 0;
};

struct IModuleCallback : public IUnknown {
  // ids: the parameters a commit, discard or reset concerned, in the order of the set.
  virtual HRESULT STDMETHODCALLTYPE OnParamsChanged(long count, const GUID* ids) = 0;
};

struct IModuleConfig : public IPersistStream {
  virtual HRESULT STDMETHODCALLTYPE SetValue(const GUID* id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(const GUID* id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamConfig(const GUID* id, IParamConfig** param) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSupported(const GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetToDefaults() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumParams(long* count, GUID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitChanges(VARIANT* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardChanges() = 0;
  // perValue TRUE: one registry value per parameter; FALSE: one binary stream image.
  virtual HRESULT STDMETHODCALLTYPE SaveToRegistry(HKEY root, BSTR key, BOOL perValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadFromRegistry(HKEY root, BSTR key, BOOL perValue) = 0;
  // Sinks are not AddRef'ed; a sink may be registered more than once.
  virtual HRESULT STDMETHODCALLTYPE RegisterCallback(IModuleCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterCallback(IModuleCallback* callback) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IModuleConfig, 0x6a31f0b5, 0x4d43, 0x49b9, 0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8)
__CRT_UUID_DECL(IParamConfig, 0x6a31f0b5, 0x5043, 0x49b9, 0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8)
__CRT_UUID_DECL(IModuleCallback, 0x6a31f0b5, 0x4d45, 0x49b9, 0x8a, 0x0c, 0xc2, 0x2a, 0x2b, 0x05, 0x24, 0xe8)
#endif

/*
 * Adds or removes the registry keys and filter mapper records of the classes in g_Templates.
 * AMovieDllRegisterServer2 prepares COM on the thread and RegisterAll does the work: class keys
 * first and mapper records second when registering, the reverse when unregistering. Registering
 * stops at the first failure, while unregistering carries on and returns the first error it met.
 * Registering takes the module path from g_hInst, so DllEntryPoint must have run.
 */
#include "dllsetup.h"

#include <uuids.h>

#include <cwchar>

#include "cfactory.h"

namespace {

// "CLSID\{...}" of a class.
bool ClassKeyName(const CLSID& clsid, WCHAR (&name)[64]) {
  // A GUID string takes 38 characters plus the terminator, so 40 is enough; with the 6 of the
  // prefix the key name needs 45 of its 64.
  WCHAR text[40];
  if (StringFromGUID2(clsid, text, 40) == 0) return false;
  return std::swprintf(name, 64, L"CLSID\\%ls", text) > 0;
}

LONG SetString(HKEY key, LPCWSTR name, LPCWSTR value) {
  // The registry wants bytes with the terminator included: "Both" gives (4 + 1) * 2 = 10.
  const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

HRESULT RegisterClassKey(const CLSID& clsid, LPCWSTR displayName, LPCWSTR modulePath) {
  WCHAR keyName[64];
  if (!ClassKeyName(clsid, keyName)) return E_UNEXPECTED;
  HKEY classKey = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                nullptr, &classKey, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // A null value name sets the key's default value.
  status = SetString(classKey, nullptr, displayName ? displayName : L"");
  HKEY serverKey = nullptr;
  if (status == ERROR_SUCCESS)
    status = RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                             nullptr, &serverKey, nullptr);
  // From here a failed status skips the remaining writes, but each key that was opened is still
  // closed.
  if (status == ERROR_SUCCESS) {
    status = SetString(serverKey, nullptr, modulePath);
    if (status == ERROR_SUCCESS) status = SetString(serverKey, L"ThreadingModel", L"Both");
    RegCloseKey(serverKey);
  }
  RegCloseKey(classKey);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT UnregisterClassKey(const CLSID& clsid) {
  WCHAR keyName[64];
  if (!ClassKeyName(clsid, keyName)) return E_UNEXPECTED;
  // Deletes the InprocServer32 subkey too. A key that is already gone counts as success, so
  // unregistering twice works.
  LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

// This module's path, or an error when it does not fit the buffer.
HRESULT ModulePath(WCHAR* path, DWORD capacity) {
  const DWORD length = GetModuleFileNameW(g_hInst, path, capacity);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  // A truncated path returns the capacity itself; with 1040 characters the longest path accepted
  // is 1039.
  if (length >= capacity) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

HRESULT RegisterAll(BOOL registering) {
  WCHAR path[MAX_PATH * 4];
  HRESULT result = S_OK;
  if (registering) {
    result = ModulePath(path, sizeof path / sizeof path[0]);
    if (FAILED(result)) return result;
    for (int i = 0; i < g_cTemplates; ++i) {
      const CFactoryTemplate& entry = g_Templates[i];
      if (!entry.m_ClsID) continue;
      HRESULT hr = RegisterClassKey(*entry.m_ClsID, entry.m_Name, path);
      if (FAILED(hr)) return hr;
    }
  }

  IFilterMapper2* mapper = nullptr;
  bool anyFilter = false;
  // A module without setup records does not need the filter mapper at all.
  for (int i = 0; i < g_cTemplates; ++i) anyFilter = anyFilter || g_Templates[i].m_pAMovieSetup_Filter;
  if (anyFilter) {
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) {
      if (registering) return hr;
      // Without a mapper, unregistering keeps the error for its result but still goes on to remove
      // the class keys.
      result = hr;
      mapper = nullptr;
    }
  }
  if (mapper) {
    for (int i = 0; i < g_cTemplates; ++i) {
      const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
      if (!setup) continue;
      HRESULT hr = AMovieSetupRegisterFilter2(setup, mapper, registering);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      if (FAILED(hr) && registering) break;
    }
    mapper->Release();
  }
  if (registering) return result;

  // The class keys go last: the mapper's records refer to them.
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].m_ClsID) continue;
    HRESULT hr = UnregisterClassKey(*g_Templates[i].m_ClsID);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL registering) {
  // Callers other than regsvr32 may not have COM on this thread; S_FALSE (already initialised)
  // still needs its CoUninitialize.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = RegisterAll(registering);
  // A failed init, such as RPC_E_CHANGED_MODE on a thread already in another apartment model, took
  // no COM reference, so there is none to give back; the registration has been tried all the same.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

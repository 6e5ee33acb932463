// The class factory of a module and its factory-template table, and the DLL entry point.
//
// The module defines the table:
//   CFactoryTemplate g_Templates[] = {{name, &clsid, CreateInstance, init or null, setup or null}, ...};
//   int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
// and exports DllGetClassObject, DllCanUnloadNow (implemented here), DllRegisterServer and
// DllUnregisterServer (AMovieDllRegisterServer2), and a DllMain that calls DllEntryPoint.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "combase.h"
#include "dllsetup.h"

// Creates an object (aggregated when outer is set); on failure stores an HRESULT in *phr and
// returns null, or returns an object that the caller deletes when *phr is a failure.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
// Called with TRUE at process attach and FALSE at detach.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;  // null: the class is registered but cannot be created yet
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const noexcept { return m_ClsID && IsEqualCLSID(*m_ClsID, clsid); }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
// The module handle, recorded by DllEntryPoint.
extern HINSTANCE g_hInst;

// The factory of one template. Counts as a live object while it exists, so the module stays
// loaded while a client holds a factory.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
  explicit CClassFactory(const CFactoryTemplate* entry);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // CLASS_E_NOAGGREGATION for an outer unknown with an interface other than IUnknown.
  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

private:
  volatile LONG m_cRef = 0;
  const CFactoryTemplate* const m_pTemplate;
};

// The module's DLL entry: records the module handle and runs the templates' init routines.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

// The COM server entry points over g_Templates (the module exports them through its .def file).
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();

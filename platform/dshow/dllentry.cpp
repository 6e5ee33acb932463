/*
 * Serves COM class requests from g_Templates in two steps: DllGetClassObject finds the row for a
 * class id and returns a factory bound to it, then the factory's CreateInstance calls that row's
 * creation function. Factories and the objects they make are counted by CBaseObject, and
 * DllCanUnloadNow answers S_OK once that count and the server locks are both 0. DllEntryPoint
 * stores the module handle before it runs the init routines.
 */
#include "cfactory.h"

#include <new>

HINSTANCE g_hInst = nullptr;

CClassFactory::CClassFactory(const CFactoryTemplate* entry) : CBaseObject(L"Class factory"), m_pTemplate(entry) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating owner needs the inner object's non-delegating IUnknown to control its lifetime;
  // the other interfaces delegate back to the owner.
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  if (!m_pTemplate->m_lpfnNew) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // No reference has been taken yet, so the object is deleted directly rather than released.
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // Hold one reference across the query, so a failed query deletes the object.
  object->NonDelegatingAddRef();
  // Asks the object itself: when aggregated, its plain QueryInterface would go to the outer
  // unknown instead.
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  // With CUnknown's own counting, a successful query goes 0, 1, 2, 1 and leaves the caller's
  // reference; a failed one goes 0, 1, 0.
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
  CBaseObject::LockServer(lock);
  return S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* entry = &g_Templates[i];
    if (!entry->IsClassID(clsid)) continue;
    // A class that is registered but has no creation function yet cannot be served.
    if (!entry->m_lpfnNew) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CClassFactory(entry);
    if (!factory) return E_OUTOFMEMORY;
    // The factory starts at 0, so this is the caller's reference.
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return CBaseObject::ObjectsActive() == 0 && CBaseObject::ServerLocks() == 0 ? S_OK : S_FALSE;
}

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Thread notifications stay on: the statically linked runtime keeps per-thread state.
      g_hInst = instance;
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      break;
    default:
      break;
  }
  return TRUE;
}

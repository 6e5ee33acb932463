#include "combase.h"

namespace {
volatile LONG g_objectsActive = 0;
volatile LONG g_serverLocks = 0;
}

CBaseObject::CBaseObject(LPCWSTR name) noexcept : m_pName(name) { InterlockedIncrement(&g_objectsActive); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_objectsActive); }

LONG CBaseObject::ObjectsActive() noexcept { return InterlockedCompareExchange(&g_objectsActive, 0, 0); }

void CBaseObject::LockServer(BOOL lock) noexcept {
  if (lock)
    InterlockedIncrement(&g_serverLocks);
  else
    InterlockedDecrement(&g_serverLocks);
}

LONG CBaseObject::ServerLocks() noexcept { return InterlockedCompareExchange(&g_serverLocks, 0, 0); }

// Without an outer unknown the object is its own owner: its delegating IUnknown reaches the
// non-delegating one through this pointer, whose first vtable slots have the IUnknown layout.
CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT*) noexcept
    : CBaseObject(name),
      m_pUnknown(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  LONG count = InterlockedIncrement(&m_cRef);
  return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) {
    // Keep the count up while the destructor runs, so that an AddRef/Release pair made by the
    // destructor cannot delete the object a second time.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  if (pUnk) pUnk->AddRef();
  return S_OK;
}

// The reference-counting base of our DirectShow class layer: CBaseObject (live-object and
// server-lock counts for DllCanUnloadNow), INonDelegatingUnknown and CUnknown (aggregatable IUnknown), GetInterface and
// DECLARE_IUNKNOWN for the delegating IUnknown of derived classes.
#pragma once

#include <windows.h>
#include <unknwn.h>

// The inner IUnknown of an object that may be aggregated; the delegating IUnknown forwards to the
// owner (the outer unknown, or the object's own non-delegating unknown).
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CBaseObject {
public:
  explicit CBaseObject(LPCWSTR name) noexcept;
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  LPCWSTR Name() const noexcept { return m_pName; }
  // Objects of the module that are alive now.
  static LONG ObjectsActive() noexcept;
  // IClassFactory::LockServer's count; DllCanUnloadNow needs it and ObjectsActive at 0.
  static void LockServer(BOOL lock) noexcept;
  static LONG ServerLocks() noexcept;

private:
  LPCWSTR m_pName;  // not copied: a constant
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
  // outer: the controlling unknown when aggregated, null for an object of its own. phr is accepted
  // for the base classes' constructor shape and left as it is.
  CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr) noexcept;
  ~CUnknown() override;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  LPUNKNOWN GetOwner() const noexcept { return m_pUnknown; }

protected:
  volatile LONG m_cRef = 0;

private:
  LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk through ppv with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) noexcept;

// The delegating IUnknown of a class deriving from CUnknown and from COM interfaces.
#define DECLARE_IUNKNOWN                                                              \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                     \
    return GetOwner()->QueryInterface(riid, ppv);                                     \
  }                                                                                   \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }             \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

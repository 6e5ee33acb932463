/*
 * Creates the system's seeking pass-through object inside a pin's outer unknown and binds it to
 * the given pin before handing it out.
 */
#include "posseek.h"

#include <uuids.h>

STDAPI CreatePosPassThru(LPUNKNOWN outer, BOOL renderer, IPin* pin, IUnknown** passThru) {
  if (!passThru) return E_POINTER;
  *passThru = nullptr;
  if (!pin) return E_POINTER;
  IUnknown* inner = nullptr;
  // COM aggregation requires asking for IID_IUnknown when outer is set; the result is the inner,
  // non-delegating unknown.
  HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&inner));
  if (FAILED(hr)) return hr;
  if (!inner) return E_UNEXPECTED;
  ISeekingPassThru* init = nullptr;
  hr = inner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&init));
  if (SUCCEEDED(hr) && init) {
    hr = init->Init(renderer, pin);
    // Aggregated: the interface's reference went to the outer unknown.
    init->Release();
  }
  if (FAILED(hr)) {
    // Init failed or its interface is absent: the object is let go and *passThru stays null.
    inner->Release();
    return hr;
  }
  *passThru = inner;
  return S_OK;
}

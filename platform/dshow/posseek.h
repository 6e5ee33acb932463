// The runtime's seeking pass-through (CLSID_SeekingPassThru), which a transform filter's output
// pin offers as its IMediaSeeking and IMediaPosition, forwarding them upstream.
#pragma once

#include <windows.h>
#include <strmif.h>

// Creates the pass-through aggregated by outer (the pin's own unknown), bound to pin (the
// filter's input pin) through ISeekingPassThru::Init(renderer, pin). *passThru receives its
// inner unknown; the caller releases it.
STDAPI CreatePosPassThru(LPUNKNOWN outer, BOOL renderer, IPin* pin, IUnknown** passThru);

// Registration records of a filter (the filter mapper's REGFILTERPINS form) and the registration
// worker of a module's factory table.
#pragma once

#include <windows.h>
#include <strmif.h>

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using PAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using LPAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using AMOVIESETUP_PIN = REGFILTERPINS;
using PAMOVIESETUP_PIN = REGFILTERPINS*;
using LPAMOVIESETUP_PIN = REGFILTERPINS*;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using PAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

// Registers (or unregisters) every class of g_Templates: HKEY_CLASSES_ROOT\CLSID\{clsid} with the
// display name and InprocServer32 (this module's path, ThreadingModel "Both"), and each entry's
// filter record with the filter mapper in the DirectShow filters category. Initialises COM on the
// calling thread itself. Unregistration removes both and goes on past a part that is missing.
STDAPI AMovieDllRegisterServer2(BOOL registering);

// One filter record with an IFilterMapper2 (registering or not).
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* filter, IFilterMapper2* mapper, BOOL registering);

/*
 * Adds one filter record to the DirectShow filters category through the filter mapper, or removes
 * it.
 */
#include "dllsetup.h"

#include <uuids.h>
#include <vfwmsgs.h>

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* filter, IFilterMapper2* mapper, BOOL registering) {
  if (!filter || !filter->clsID || !mapper) return E_POINTER;
  if (!registering) {
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *filter->clsID);
    // Already gone is what was asked for.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == VFW_E_NOT_FOUND) hr = S_OK;
    return hr;
  }
  REGFILTER2 record{};
  // Version 1 selects the cPins and rgPins form of the record, which takes REGFILTERPINS entries.
  record.dwVersion = 1;
  record.dwMerit = filter->dwMerit;
  record.cPins = filter->nPins;
  record.rgPins = filter->lpPin;
  // The null instance name matches the one UnregisterFilter is given above.
  return mapper->RegisterFilter(*filter->clsID, filter->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                &record);
}

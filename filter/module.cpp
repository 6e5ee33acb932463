// The COM server naxo.ax: its factory table and its exports.
#include <windows.h>

#include <streams.h>

#include "filter/filter.h"
#include "filter/registration.h"
#include "ui/about_page.h"
#include "ui/settings_page.h"

// Each row holds a class name, its CLSID, its creator, an optional load-time routine and optional
// filter setup data. Only the filter's row has setup data, so the two pages are registered as
// plain COM classes.
CFactoryTemplate g_Templates[] = {
    {NAXO::kFilterName, &NAXO::CLSID_Filter, NAXO::filter::CreateInstance, nullptr, &NAXO::g_FilterSetup},
    {NAXO::kAboutPageName, &NAXO::CLSID_AboutPage, CPropPageAbout::CreateInstance, nullptr, nullptr},
    {NAXO::kSettingsPageName, &NAXO::CLSID_SettingsPage, CPropPageSettings::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  HRESULT hr = S_OK;
  // Has to precede the registration calls and stay in scope until they return; a failed hr ends
  // the call before either runs.
  NAXO::PerUserRegistration perUser(commandLine, &hr);
  if (FAILED(hr)) return hr;
  return install ? DllRegisterServer() : DllUnregisterServer();
}

/*
 * Switches HKEY_CLASSES_ROOT to a per-user key for as long as a guard object lives, and defines
 * the filter's setup record. The constructor tests the command line, opens the key and installs
 * the override; m_redirected is set only once both steps succeed, so the destructor undoes nothing
 * that was not installed.
 */
#include "filter/registration.h"

namespace NAXO {

namespace {

const AMOVIESETUP_MEDIATYPE kAudioAnySubtype = {&MEDIATYPE_Audio, &GUID_NULL};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Audio Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioAnySubtype},
    {const_cast<LPWSTR>(L"Audio Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioAnySubtype},
};

}  // namespace

const AMOVIESETUP_FILTER g_FilterSetup = {&CLSID_Filter, kFilterName, kFilterMerit, 2, kPins};

bool PerUserRegistration::IsUserCommandLine(LPCWSTR commandLine) noexcept {
  if (!commandLine) return false;
  static const wchar_t kUser[] = L"user";
  // A shorter string stops at its own terminator: "us" fails at index 2, so nothing past its end
  // is read.
  for (int i = 0; i < 4; ++i) {
    wchar_t c = commandLine[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kUser[i]) return false;
  }
  return commandLine[4] == L'\0';
}

PerUserRegistration::PerUserRegistration(LPCWSTR commandLine, HRESULT* phr) {
  HRESULT hr = S_OK;
  if (IsUserCommandLine(commandLine)) {
    // KEY_READ | KEY_WRITE; a fresh profile has no classes key of its own yet.
    LONG status = m_key.Create(HKEY_CURRENT_USER, L"Software\\Classes", nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE);
    if (status == ERROR_SUCCESS) status = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_key);
    if (status == ERROR_SUCCESS)
      m_redirected = true;
    else
      hr = HRESULT_FROM_WIN32(status);
  }
  if (phr) *phr = hr;
}

PerUserRegistration::~PerUserRegistration() {
  // The override is lifted before its key is closed; null restores the predefined mapping.
  if (m_redirected) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  m_key.Close();
}

}  // namespace NAXO

// What the module registers: its three classes, the filter's setup record, and the guard that
// sends a registration to the current user's classes.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <streams.h>

namespace NAXO {

// {7EC22329-A916-4F81-9926-187C4350D317}
inline constexpr CLSID CLSID_Filter = {0x7ec22329, 0xa916, 0x4f81, {0x99, 0x26, 0x18, 0x7c, 0x43, 0x50, 0xd3, 0x17}};
// {F3222EA9-2C13-4B26-96CF-5F8F8B0AC177}
inline constexpr CLSID CLSID_AboutPage = {0xf3222ea9, 0x2c13, 0x4b26, {0x96, 0xcf, 0x5f, 0x8f, 0x8b, 0x0a, 0xc1, 0x77}};
// {09E150EE-4539-4213-92E8-104A762C07DF}
inline constexpr CLSID CLSID_SettingsPage = {0x09e150ee, 0x4539, 0x4213, {0x92, 0xe8, 0x10, 0x4a, 0x76, 0x2c, 0x07, 0xdf}};

inline constexpr wchar_t kFilterName[] = L"Movarin MPEG Audio Decoder";
inline constexpr wchar_t kAboutPageName[] = L"About";
inline constexpr wchar_t kSettingsPageName[] = L"Settings";
inline constexpr DWORD kFilterMerit = 0x00600000;

// The filter's record for the filter mapper: two audio pins of any subtype.
extern const AMOVIESETUP_FILTER g_FilterSetup;

// While it lives, HKEY_CLASSES_ROOT of this process is the current user's "Software\Classes"
// (created when a fresh profile lacks it) -- when the command line is "user" in any letter case.
// Any other command line, a null one included, leaves the registry as it is. A failure to open or
// redirect is stored in *phr as HRESULT_FROM_WIN32 of the error.
class PerUserRegistration {
public:
  PerUserRegistration(LPCWSTR commandLine, HRESULT* phr);
  ~PerUserRegistration();
  PerUserRegistration(const PerUserRegistration&) = delete;
  PerUserRegistration& operator=(const PerUserRegistration&) = delete;

  bool Redirected() const noexcept { return m_redirected; }

  // Whether a DllInstall command line asks for the per-user registry.
  static bool IsUserCommandLine(LPCWSTR commandLine) noexcept;

private:
  ATL::CRegKey m_key;
  bool m_redirected = false;
};

}  // namespace NAXO

// Registration of naxo.ax with Wine's regsvr32, checked from outside our process with reg.exe and
// through the filter mapper: machine-wide, per user ("/n /i:user" in any letter case), and
// removal. These tests change the prefix's registry: they run serially and leave it as they found
// it.
#include <windows.h>

#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/registration.h"
#include "server_util.h"
#include "support/dshow/graph_util.h"

namespace servertest {
namespace {

class Watchdog : public ::testing::Environment {
  void SetUp() override { dshowtest::StartWatchdog(280); }
};
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

struct ClassEntry {
  const CLSID* clsid;
  const char* name;
};
const ClassEntry kClasses[] = {
    {&NAXO::CLSID_Filter, "Movarin MPEG Audio Decoder"},
    {&NAXO::CLSID_AboutPage, "About"},
    {&NAXO::CLSID_SettingsPage, "Settings"},
};

const std::wstring kFilterCategoryInstances = L"\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

DWORD Regsvr32(const std::wstring& options) {
  return Run(L"regsvr32.exe /s " + options + L" \"" + ModulePath() + L"\"").exitCode;
}

// Whether the registry root (e.g. "HKCR", "HKLM\\Software\\Classes") holds all three classes with
// their names and InprocServer32 (this module, "Both"), and the filter's mapper record.
void ExpectRegistered(const std::wstring& root) {
  for (const ClassEntry& c : kClasses) {
    SCOPED_TRACE(c.name);
    const std::wstring key = root + L"\\CLSID\\" + GuidText(*c.clsid);
    ProcessResult name = RegQuery(key, L"");
    EXPECT_EQ(name.exitCode, 0u) << name.output;
    EXPECT_TRUE(Contains(name.output, c.name)) << name.output;
    ProcessResult model = RegQuery(key + L"\\InprocServer32", L"ThreadingModel");
    EXPECT_EQ(model.exitCode, 0u) << model.output;
    EXPECT_TRUE(Contains(model.output, "Both")) << model.output;
    ProcessResult server = RegQuery(key + L"\\InprocServer32", L"");
    EXPECT_TRUE(Contains(server.output, Narrow(ModulePath()))) << server.output;
  }
  ProcessResult mapper = RegQuery(root + kFilterCategoryInstances + GuidText(NAXO::CLSID_Filter), L"FriendlyName");
  EXPECT_EQ(mapper.exitCode, 0u) << mapper.output;
  EXPECT_TRUE(Contains(mapper.output, "Movarin MPEG Audio Decoder")) << mapper.output;
}

void ExpectAbsent(const std::wstring& root) {
  for (const ClassEntry& c : kClasses) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RegQuery(root + L"\\CLSID\\" + GuidText(*c.clsid));
    EXPECT_NE(r.exitCode, 0u) << r.output;
  }
  ProcessResult mapper = RegQuery(root + kFilterCategoryInstances + GuidText(NAXO::CLSID_Filter));
  EXPECT_NE(mapper.exitCode, 0u) << mapper.output;
}

// The filter mapper's view: our filter among those taking audio, with its record's merit.
struct MapperFind {
  bool found = false;
  std::wstring name;
  DWORD merit = 0;
};
MapperFind FindWithMapper(DWORD minimumMerit) {
  MapperFind result;
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return result;
  const GUID types[2] = {MEDIATYPE_Audio, GUID_NULL};
  IEnumMoniker* found = nullptr;
  HRESULT hr = mapper->EnumMatchingFilters(&found, 0, FALSE, minimumMerit, TRUE, 1, types, nullptr, nullptr, FALSE,
                                           FALSE, 0, nullptr, nullptr, nullptr);
  if (SUCCEEDED(hr) && found) {
    IMoniker* moniker = nullptr;
    while (!result.found && found->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
        VARIANT clsid;
        VariantInit(&clsid);
        if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
            GuidText(NAXO::CLSID_Filter) == clsid.bstrVal) {
          result.found = true;
          VARIANT name;
          VariantInit(&name);
          if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) result.name = name.bstrVal;
          VariantClear(&name);
          // The mapper's record: version, then merit.
          VARIANT data;
          VariantInit(&data);
          if (SUCCEEDED(bag->Read(L"FilterData", &data, nullptr)) && data.vt == (VT_ARRAY | VT_UI1)) {
            BYTE* bytes = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&bytes)))) {
              if (data.parray->rgsabound[0].cElements >= 8) std::memcpy(&result.merit, bytes + 4, 4);
              SafeArrayUnaccessData(data.parray);
            }
          }
          VariantClear(&data);
        }
        VariantClear(&clsid);
        bag->Release();
      }
      moniker->Release();
    }
    found->Release();
  }
  mapper->Release();
  return result;
}

bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Deletes a key when it has neither subkeys nor values (what a registration left behind).
void DeleteIfEmpty(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  const LONG status =
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(root, path);
}

class Registration : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // A run that was killed may have left a registration behind.
    Regsvr32(L"/u");
    Regsvr32(L"/u /n /i:user");
  }
  void TearDown() override {
    Regsvr32(L"/u");
    Regsvr32(L"/u /n /i:user");
    // The mapper leaves the category key behind in the user's classes; an empty classes key goes
    // too, as a fresh profile has none.
    DeleteIfEmpty(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance");
    DeleteIfEmpty(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}");
    DeleteIfEmpty(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID");
    DeleteIfEmpty(HKEY_CURRENT_USER, L"Software\\Classes");
    CoUninitialize();
  }
};

TEST_F(Registration, MachineWideRegistersFindsCreatesAndRemoves) {
  ExpectAbsent(L"HKCR");
  ASSERT_EQ(Regsvr32(L""), 0u);
  ExpectRegistered(L"HKCR");
  ExpectRegistered(L"HKLM\\Software\\Classes");

  const MapperFind found = FindWithMapper(0);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.name, L"Movarin MPEG Audio Decoder");
  EXPECT_EQ(found.merit, 0x00600000u);
  EXPECT_TRUE(FindWithMapper(0x00600000).found);

  // Created through COM from the registration.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(NAXO::CLSID_Filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, NAXO::CLSID_Filter));
  IPin* in = nullptr;
  IPin* out = nullptr;
  EXPECT_EQ(filter->FindPin(L"Input Pin", &in), S_OK);
  EXPECT_EQ(filter->FindPin(L"Output Pin", &out), S_OK);
  if (in) in->Release();
  if (out) out->Release();
  filter->Release();
  // The registered pages are created through the registry as well.
  for (const CLSID* page : {&NAXO::CLSID_AboutPage, &NAXO::CLSID_SettingsPage}) {
    IPropertyPage* created = nullptr;
    EXPECT_EQ(CoCreateInstance(*page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(&created)),
              S_OK);
    if (created) created->Release();
  }

  ASSERT_EQ(Regsvr32(L"/u"), 0u);
  ExpectAbsent(L"HKCR");
  EXPECT_FALSE(FindWithMapper(0).found);
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(Regsvr32(L"/u"), 0u);
}

TEST_F(Registration, Regsvr32ExitCodes) {
  EXPECT_EQ(servertest::Run(L"regsvr32.exe /s \"Z:\\nonexistent\\naxo.ax\"").exitCode, 3u);
  ExpectAbsent(L"HKCR");
}

TEST_F(Registration, PerUserWritesOnlyTheCurrentUsersClasses) {
  // A fresh profile has no classes key of its own: registration creates it.
  DeleteIfEmpty(HKEY_CURRENT_USER, L"Software\\Classes");
  const bool hadClasses = KeyExists(HKEY_CURRENT_USER, L"Software\\Classes");
  if (hadClasses) std::printf("note: HKCU\\Software\\Classes exists already; its creation is not exercised\n");

  for (const wchar_t* user : {L"user", L"USER", L"uSeR"}) {
    SCOPED_TRACE(Narrow(user));
    ASSERT_EQ(Regsvr32(std::wstring(L"/n /i:") + user), 0u);
    ExpectRegistered(L"HKCU\\Software\\Classes");
    ExpectAbsent(L"HKLM\\Software\\Classes");
    ASSERT_EQ(Regsvr32(std::wstring(L"/u /n /i:") + user), 0u);
    ExpectAbsent(L"HKCU\\Software\\Classes");
  }

  // Any other command line registers machine-wide, one that begins with "user" included.
  for (const wchar_t* other : {L"users", L"use", L"user "}) {
    SCOPED_TRACE(Narrow(other));
    ASSERT_EQ(Regsvr32(std::wstring(L"/n \"/i:") + other + L"\""), 0u);
    ExpectRegistered(L"HKLM\\Software\\Classes");
    ExpectAbsent(L"HKCU\\Software\\Classes");
    ASSERT_EQ(Regsvr32(std::wstring(L"/u /n \"/i:") + other + L"\""), 0u);
    ExpectAbsent(L"HKLM\\Software\\Classes");
  }
}


// The worker initialises COM itself: a thread that never did registers and unregisters too.
TEST_F(Registration, WorkerInitialisesComItself) {
  HMODULE module = LoadLibraryW(ModulePath().c_str());
  ASSERT_NE(module, nullptr);
  using EntryFn = HRESULT(STDAPICALLTYPE*)();
  auto reg = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  auto unreg = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
  ASSERT_TRUE(reg && unreg);
  HRESULT registered = E_UNEXPECTED, removed = E_UNEXPECTED, comBefore = E_UNEXPECTED;
  std::thread([&] {
    // Not initialised on this thread: CoCreateInstance says so.
    IUnknown* probe = nullptr;
    comBefore = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&probe));
    if (probe) probe->Release();
    registered = reg();
  }).join();
  EXPECT_EQ(comBefore, CO_E_NOTINITIALIZED);
  EXPECT_EQ(registered, S_OK);
  ExpectRegistered(L"HKCR");
  std::thread([&] { removed = unreg(); }).join();
  EXPECT_EQ(removed, S_OK);
  ExpectAbsent(L"HKCR");
  FreeLibrary(module);
}

}  // namespace
}  // namespace servertest

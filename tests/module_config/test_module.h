// A module for the parameter-framework tests: a COM object of its own (CUnknown) that embeds the
// configuration object, records every call of its hook and takes committed proposals over.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atlcomcli.h>
#include <combase.h>

#include "module_config/module_config.h"
#include "module_config/params.h"

namespace mctest {

using namespace ModuleConfig;

inline constexpr GUID kModuleClsid = {0x5a17c0de, 0x1234, 0x4cde, {0x9a, 0x0b, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

struct HookCall {
  std::vector<GUID> ids;
  bool hadReason;
};

template <class Record>
class TestModule : public CUnknown, public CModuleConfigImpl<Record> {
public:
  // Only the address of record reaches the base, because bases are built before members. record{}
  // clears the fields afterwards, so parameters, which write their defaults into it, can be added
  // only once construction is done.
  explicit TestModule(ULONG version = 0)
      : CUnknown(L"TestModule", nullptr), CModuleConfigImpl<Record>(&kModuleClsid, version, &record) {}

  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // One pointer serves all three ids, which holds only while IModuleConfig derives from
    // IPersistStream, itself an IPersist. GetInterface adds the caller's reference.
    if (IsEqualIID(riid, IID_IModuleConfig) || IsEqualIID(riid, IID_IPersistStream) || IsEqualIID(riid, IID_IPersist))
      return GetInterface(static_cast<IModuleConfig*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckLoadVersion() override { return this->Version() == acceptedVersion ? S_OK : E_FAIL; }

  // Records the call; unless told to refuse, takes the pending values of the writable parameters
  // named over into the record, as a module's hook does.
  HRESULT ApplyChanges(long count, const GUID* ids, VARIANT* reason) override {
    // Recorded before the refusal check, so tests can also see calls that were refused. A count of
    // 0 gives an empty id list.
    calls.push_back({std::vector<GUID>(ids, ids + count), reason != nullptr});
    if (FAILED(hookResult) || !takeOver || inHook) return hookResult;
    // SetValue with TRUE below runs this hook again for the one parameter. The flag makes that
    // nested call record itself and return, where it would otherwise recurse without end.
    inHook = true;
    for (long i = 0; i < count; ++i) {
      CBaseParam* param = this->FindParam(&ids[i]);
      // Read-only parameters are offered as well, but their values are written straight into the
      // record, and the parameter would refuse a write.
      if (!param || param->IsReadOnly()) continue;
      CComVariant pending;
      if (FAILED(param->GetValue(&pending, FALSE))) continue;
      if (param->SetCommittedValue(&pending) == E_NOTIMPL) param->SetValue(&pending, TRUE);
    }
    inHook = false;
    return hookResult;
  }

  Record record{};
  std::vector<HookCall> calls;
  HRESULT hookResult = S_OK;
  bool takeOver = true;
  ULONG acceptedVersion = 0;

private:
  bool inHook = false;
};

// Lives on the stack or inside a fixture, so the reference counts are constants and nothing
// deletes it. Whoever registers it must unregister it before it goes out of scope.
class RecordingSink : public IModuleCallback {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IModuleCallback)) {
      *ppv = static_cast<IModuleCallback*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnParamsChanged(long count, const GUID* ids) override {
    notices.emplace_back(ids, ids + count);
    return S_OK;
  }
  std::vector<std::vector<GUID>> notices;
};

// COM for the test process, one apartment per test.
class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { ::CoUninitialize(); }
};

// Reads from the first byte wherever the stream stands, and leaves it positioned after the last
// one.
inline std::vector<uint8_t> StreamBytes(IStream* stream) {
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start = {};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  return bytes;
}

inline CComPtr<IStream> StreamOf(const std::vector<uint8_t>& bytes) {
  CComPtr<IStream> stream;
  ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER start = {};
  // Rewinds after the write, else the first reader would start at the end and get nothing.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// "0a 0B ff" -> bytes; spaces and line breaks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    // Any character that is no hex digit is skipped, even between the two digits of a byte. In
    // "0a" the 0 is kept in high and the a gives 0 * 16 + 10 = 10; an odd last digit is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

inline int IntOf(IParamConfig* param, BOOL committed) {
  CComVariant v;
  param->GetValue(&v, committed);
  return v.intVal;
}

}  // namespace mctest

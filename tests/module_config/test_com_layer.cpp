// The platform layer the framework stands on: CUnknown's counting and aggregation, and the ATL
// subset's ownership rules.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <streams.h>

#include "tests/module_config/test_module.h"

namespace {

// Checks reference counting and ownership in the base classes and smart types the framework builds
// on. An object with no outer is counted up, queried and released until it is destroyed, then a
// second one is aggregated to see that its own count and its owner's stay apart. Destruction is
// reported through a bool owned by the test, because the object cannot be asked once it is gone.
// The other tests cover copying and detaching of strings, variants and interface pointers, and
// typed registry reads under a key named for the process.
class Inner : public CUnknown {
public:
  Inner(LPUNKNOWN outer, bool* deleted) : CUnknown(L"Inner", outer), deleted(deleted) {}
  ~Inner() override { *deleted = true; }
  bool* deleted;
};

class Outer : public IUnknown {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts and never deletes, so an instance can live on the stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(ComLayer, CUnknownCountsDeletesAndDelegates) {
  const LONG before = CBaseObject::ObjectsActive();
  bool deleted = false;
  Inner* own = new Inner(nullptr, &deleted);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  // Its own owner: the delegating IUnknown reaches the non-delegating one.
  IUnknown* self = own->GetOwner();
  // A new CUnknown starts at a count of zero, so the first AddRef answers 1, not 2.
  EXPECT_EQ(self->AddRef(), 1u);
  EXPECT_EQ(self->AddRef(), 2u);
  IUnknown* got = nullptr;
  // A successful query adds a third reference, which is why three Release calls follow and only
  // the last one deletes.
  EXPECT_EQ(self->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
  EXPECT_EQ(got, self);
  // Starts non-null so that a failed query is seen to clear the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(self->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(self->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  self->Release();
  self->Release();
  EXPECT_FALSE(deleted);
  self->Release();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);

  Outer outer;
  bool innerDeleted = false;
  Inner* aggregated = new Inner(&outer, &innerDeleted);
  EXPECT_EQ(aggregated->GetOwner(), &outer);
  // The non-delegating pair moves the inner count 0, 1, 0 and so deletes the object, while
  // outer.refs stays 1. The pointer is dead after the release.
  aggregated->NonDelegatingAddRef();
  EXPECT_EQ(outer.refs, 1u);  // the inner count is the inner's own
  aggregated->NonDelegatingRelease();
  EXPECT_TRUE(innerDeleted);
}

TEST(ComLayer, AtlOwnersReleaseWhatTheyHold) {
  CComBSTR a(L"text");
  CComBSTR b = a;
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_STREQ(b, L"text");
  EXPECT_EQ(b.Length(), 4u);
  b = a;  // self-contained copy again
  a = b;
  EXPECT_STREQ(a, L"text");
  // Detach hands the string to the caller, so it must be freed here; a no longer owns anything.
  BSTR taken = a.Detach();
  EXPECT_EQ(a.m_str, nullptr);
  SysFreeString(taken);

  CComVariant i(3), n(3, VT_INT), s(L"x"), copy(s);
  EXPECT_EQ(i.vt, VT_I4);
  EXPECT_EQ(n.vt, VT_INT);
  EXPECT_NE(copy.bstrVal, s.bstrVal);
  EXPECT_EQ(copy.ChangeType(VT_BSTR, &i), S_OK);
  EXPECT_STREQ(copy.bstrVal, L"3");

  // Declared before the smart pointers so that it outlives them: their destructors still call
  // Release on it.
  mctest::RecordingSink sink;
  CComPtr<IModuleCallback> p(&sink);
  CComPtr<IModuleCallback> q = p;
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(p.QueryInterface(&unknown), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(&sink));
}

TEST(ComLayer, RegKeyTakesOnlyValuesOfTheRightSizeAndType) {
  const std::wstring name = L"Software\\naxo-test\\com_layer-" + std::to_wstring(GetCurrentProcessId());
  {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, name.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(key.SetDWORDValue(L"d", 7), ERROR_SUCCESS);
    // Right type but only two bytes, while "s" below is the reverse case: eight bytes with the
    // terminator, but a string type.
    EXPECT_EQ(key.SetValue(L"short", REG_DWORD, "\x01\x02", 2), ERROR_SUCCESS);
    EXPECT_EQ(key.SetStringValue(L"s", L"abc"), ERROR_SUCCESS);
    DWORD value = 99;
    EXPECT_EQ(key.QueryDWORDValue(L"d", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    value = 99;
    EXPECT_NE(key.QueryDWORDValue(L"short", value), ERROR_SUCCESS);
    EXPECT_NE(key.QueryDWORDValue(L"s", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 99u);
    wchar_t text[8] = {};
    // Goes in as the buffer size in characters and comes back as the length with the terminator: 3
    // + 1 = 4.
    ULONG chars = 8;
    EXPECT_EQ(key.QueryStringValue(L"s", text, &chars), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"abc");
    EXPECT_EQ(chars, 4u);
  }
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str()), ERROR_SUCCESS);
  // Fails harmlessly while another process still has a subkey here, so the result is not checked.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\naxo-test");
}

}  // namespace

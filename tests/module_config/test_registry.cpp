// Registry forms of a parameter set, checked from outside with Wine's own reg.exe, in a key of
// this test process under HKCU\Software\naxo-test that is deleted afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "module_config/registry.h"
#include "tests/module_config/image_module.h"
#include "tests/module_config/reg_query.h"

namespace {

using namespace mctest;
using namespace ModuleConfig;

// The cast to unsigned char comes first because tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F can be. Hex numbers printed by reg.exe pass through here
// so that 0x2A and 0x2a compare equal.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Puts the high half of each byte first, in upper case and without separators, which is the form
// the query results have for REG_BINARY data: the bytes 0x02, 0x01 become "0201".
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The key does not exist yet when a test body starts; a save, a binary load or WriteRaw creates
// it. The process id in its name keeps test runs that overlap from seeing each other's values.
class RegistryForms : public ComTest {
protected:
  void SetUp() override {
    ComTest::SetUp();
    key = L"Software\\naxo-test\\module_config-" + std::to_wstring(GetCurrentProcessId());
    // A process that ended early may have left a key under the same process id, and its values
    // would upset the exact counts made below. The result is ignored because the key is normally
    // absent.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\naxo-test");  // only when no other run uses it
    ComTest::TearDown();
  }
  HRESULT Save(ImageModule* module, BOOL perValue) { return module->SaveToRegistry(HKEY_CURRENT_USER, CComBSTR(key.c_str()), perValue); }
  HRESULT Load(ImageModule* module, BOOL perValue) { return module->LoadFromRegistry(HKEY_CURRENT_USER, CComBSTR(key.c_str()), perValue); }
  // TRUE commits the value at once instead of leaving it pending. The variant arrives as a shallow
  // copy, so a BSTR in it still belongs to the caller. A failing ASSERT leaves this helper but not
  // the calling test, which goes on with the failure recorded.
  void Commit(ImageModule* module, const GUID& id, VARIANT value) {
    ASSERT_TRUE(SUCCEEDED(module->FindParam(&id)->SetValue(&value, TRUE)));
  }
  // Stores exactly the given number of bytes under the given type, with no check that type, size
  // and data fit together; the malformed-value test depends on that. data must point to at least
  // that many bytes. The result is a Win32 status, to be compared with ERROR_SUCCESS and not
  // tested as an HRESULT.
  LONG WriteRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY handle = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(handle);
    return status;
  }
  // Committed values other than the defaults for every persisted parameter.
  void CommitOthers(ImageModule* module) {
    // Left uninitialised, so each step sets both the type and the matching union member before the
    // variant is used. The string has a CComVariant of its own, which frees the BSTR.
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 42;
    Commit(module, kLevelId, v);
    v.vt = VT_I8;
    // Eight different bytes, so a wrong byte order or a lost half shows up in the export and after
    // a load.
    v.llVal = 0x1122334455667788ll;
    Commit(module, kTimeId, v);
    v.vt = VT_UI1;
    v.bVal = 0x7f;
    Commit(module, kSmallId, v);
    v.vt = VT_UI4;
    v.ulVal = 0xcafef00d;
    Commit(module, kMaskId, v);
    CComVariant text(L"hello there");
    Commit(module, kTextId, text);
    v.vt = VT_INT;
    v.intVal = 99;
    // Differs from the default 7, so a module that still shows 7 after a load has not been given
    // this value.
    Commit(module, kHiddenId, v);
  }

  std::wstring key;
};

TEST_F(RegistryForms, PerValueSaveWritesOneTypedValuePerPersistedWritableParameter) {
  CComPtr<ImageModule> module = MakeImageModule();
  CommitOthers(module);
  EXPECT_EQ(Save(module, TRUE), S_OK);

  const std::map<std::string, RegValue> values = QueryValues(key);
  // A wrong count ends the test here and prints what reg.exe sees; further down, at() would merely
  // throw for a missing name.
  ASSERT_EQ(values.size(), 5u) << RunReg(L"query \"HKCU\\" + key + L"\"");
  EXPECT_EQ(values.at("Level").type, "REG_DWORD");
  EXPECT_EQ(Lower(values.at("Level").data), "0x2a");
  // The parameter is a single byte (VT_UI1), but the registry has no type of that size, so the
  // value is widened to a DWORD.
  EXPECT_EQ(values.at("Small").type, "REG_DWORD");
  EXPECT_EQ(Lower(values.at("Small").data), "0x7f");
  EXPECT_EQ(values.at("Mask").type, "REG_DWORD");
  EXPECT_EQ(Lower(values.at("Mask").data), "0xcafef00d");
  EXPECT_EQ(values.at("Text").type, "REG_SZ");
  EXPECT_EQ(values.at("Text").data, "hello there");
  EXPECT_EQ(values.at("Time").type, "REG_QWORD");
  EXPECT_EQ(values.count("Status"), 0u);  // read-only
  EXPECT_EQ(values.count("Hidden"), 0u);  // not persisted

  // reg query does not print a QWORD here; reg export does.
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"naxo-mc-" + std::to_wstring(GetCurrentProcessId()) + L".reg";
  // With /y reg.exe replaces a file of the same name without asking; a prompt could leave the test
  // waiting.
  RunReg(L"export \"HKCU\\" + key + L"\" \"" + file + L"\" /y");
  std::string exported;
  // If the export failed there is no file to open, exported stays empty and the search at the end
  // of the test fails, so the failure needs no check of its own here.
  if (HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); h != INVALID_HANDLE_VALUE) {
    // There is one read of at most 8192 bytes, or 4096 UTF-16 units; a longer export would be cut
    // off.
    char buffer[8192];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    // Walks the file in byte pairs. The condition i + 1 < got leaves out an odd last byte, and the
    // byte order mark FF FE drops out because its second byte is not zero.
    for (DWORD i = 0; i + 1 < got; i += 2)
      if (buffer[i] && !buffer[i + 1]) exported += buffer[i];  // UTF-16LE, ASCII here
  }
  DeleteFileW(file.c_str());
  // In a .reg file hex(b) marks a REG_QWORD. Its bytes stand lowest first, so 0x1122334455667788
  // begins with 88.
  EXPECT_NE(exported.find("\"Time\"=hex(b):88,77,66,55,44,33,22,11"), std::string::npos) << exported;
}

TEST_F(RegistryForms, PerValueLoadProposesWhatSaveWrote) {
  CComPtr<ImageModule> saved = MakeImageModule();
  CommitOthers(saved);
  ASSERT_EQ(Save(saved, TRUE), S_OK);

  CComPtr<ImageModule> module = MakeImageModule();
  EXPECT_EQ(Load(module, TRUE), S_OK);
  EXPECT_TRUE(module->calls.empty());  // proposals only
  // The record still holds the default 55 while the pending value, read with FALSE on the next
  // line, is already 42. CommitChanges is the step that carries it over.
  EXPECT_EQ(module->record.level, 55);
  EXPECT_EQ(IntOf(module->FindParam(&kLevelId), FALSE), 42);
  EXPECT_EQ(module->CommitChanges(nullptr), S_OK);
  const ImageRecord& r = module->record;
  EXPECT_EQ(r.level, 42);
  EXPECT_EQ(r.time, 0x1122334455667788ll);
  EXPECT_EQ(r.small, 0x7f);
  EXPECT_EQ(r.mask, 0xcafef00du);
  EXPECT_STREQ(r.text, L"hello there");
  EXPECT_EQ(r.hidden, 7);
}

// A value that does not fit is passed over and not reported: Load still returns S_OK, so the
// unchanged snapshot is the check that counts. Key and module are new for each case, so nothing
// carries over from the one before.
TEST_F(RegistryForms, PerValueLoadTakesNoMalformedValue) {
  const wchar_t zs[] = L"ZZZZZZ";  // no terminator anywhere near
  // The X sits right behind the four characters that get stored. RegSetValueExW is known to take
  // in a terminator that directly follows the counted characters, which would turn this into a
  // well-formed string.
  const wchar_t abcd[] = L"abcdX";
  // With its terminator this takes 301 * 2 = 602 bytes and is well formed, so its length is the
  // one ground for refusing it.
  std::wstring longText(300, L'x');
  const DWORD five = 5, tooBig = 500;
  const ULONGLONG wide = 33;
  // bytes is the size handed to the registry, not the size of what data points to; several rows
  // store just a part of it, down to nothing.
  struct Case {
    const char* what;
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD bytes;
  } cases[] = {
      {"DWORD of 2 bytes", L"Level", REG_DWORD, &five, 2},
      {"QWORD for an int", L"Level", REG_QWORD, &wide, 8},
      {"empty binary", L"Level", REG_BINARY, &five, 0},
      {"value the range refuses", L"Level", REG_DWORD, &tooBig, 4},
      {"4 bytes for a long long", L"Time", REG_DWORD, &five, 4},
      {"3 bytes for a byte value", L"Small", REG_BINARY, &five, 3},
      {"string of 0 bytes", L"Text", REG_SZ, zs + 1, 0},
      {"string of 1 byte", L"Text", REG_SZ, zs + 1, 1},
      {"string of 3 bytes", L"Text", REG_SZ, zs + 1, 3},
      {"string without terminator", L"Text", REG_SZ, abcd, 8},
      {"string of 300 characters", L"Text", REG_SZ, longText.c_str(), 301 * 2},
      {"DWORD for a string", L"Text", REG_DWORD, &five, 4},
  };
  const std::vector<std::wstring> fresh = MakeImageModule()->Snapshot();
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_EQ(WriteRaw(c.name, c.type, c.data, c.bytes), ERROR_SUCCESS) << c.what;
    CComPtr<ImageModule> module = MakeImageModule();
    EXPECT_EQ(Load(module, TRUE), S_OK) << c.what;
    EXPECT_EQ(module->Snapshot(), fresh) << c.what;
    EXPECT_FALSE(module->FindParam(&kLevelId)->IsChanged()) << c.what;
  }

  // The same harness takes well-formed values.
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  // Keeps the loop above from passing for the wrong reason: if WriteRaw or Load had no effect, the
  // malformed values would look refused too.
  ASSERT_EQ(WriteRaw(L"Level", REG_DWORD, &five, 4), ERROR_SUCCESS);
  const wchar_t text[] = L"ok";
  // sizeof text is 3 * 2 = 6 bytes and so includes the terminator, without which the string would
  // be refused.
  ASSERT_EQ(WriteRaw(L"Text", REG_SZ, text, sizeof text), ERROR_SUCCESS);
  CComPtr<ImageModule> module = MakeImageModule();
  EXPECT_EQ(Load(module, TRUE), S_OK);
  EXPECT_EQ(IntOf(module->FindParam(&kLevelId), FALSE), 5);
  CComVariant pendingText;
  module->FindParam(&kTextId)->GetValue(&pendingText, FALSE);
  EXPECT_STREQ(pendingText.bstrVal, L"ok");
}

// Three old values show more than one would: a save that deleted them while counting an index
// upwards would remove the first, step over the second as the rest move down, and leave it behind.
TEST_F(RegistryForms, BinarySaveReplacesTheKeysValuesWithTheImage) {
  const DWORD one = 1;
  ASSERT_EQ(WriteRaw(L"first", REG_DWORD, &one, 4), ERROR_SUCCESS);
  ASSERT_EQ(WriteRaw(L"second", REG_SZ, L"x", 4), ERROR_SUCCESS);
  ASSERT_EQ(WriteRaw(L"third", REG_BINARY, &one, 1), ERROR_SUCCESS);
  CComPtr<ImageModule> module = MakeImageModule();
  EXPECT_EQ(Save(module, FALSE), S_OK);
  const std::map<std::string, RegValue> values = QueryValues(key);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("SaveToRegistry").type, "REG_BINARY");
  EXPECT_EQ(values.at("SaveToRegistry").data, HexOf(DefaultImage()));
}

// Unlike the per-value form, the binary form commits by itself: there is no CommitChanges call
// here, yet the record has the new values and calls is not empty.
TEST_F(RegistryForms, BinaryLoadAfterSaveRestoresAndCommits) {
  CComPtr<ImageModule> saved = MakeImageModule();
  CommitOthers(saved);
  ASSERT_EQ(Save(saved, FALSE), S_OK);
  CComPtr<ImageModule> module = MakeImageModule();
  EXPECT_EQ(Load(module, FALSE), S_OK);
  EXPECT_FALSE(module->calls.empty());
  const ImageRecord& r = module->record;
  EXPECT_EQ(r.level, 42);
  EXPECT_EQ(r.time, 0x1122334455667788ll);
  EXPECT_EQ(r.small, 0x7f);
  EXPECT_EQ(r.mask, 0xcafef00du);
  EXPECT_STREQ(r.text, L"hello there");
  EXPECT_EQ(r.hidden, 7);  // in the image, but not persisted
}

TEST_F(RegistryForms, BinaryLoadWithoutOrWithADamagedImageChangesNothing) {
  const std::vector<std::wstring> fresh = MakeImageModule()->Snapshot();
  CComPtr<ImageModule> module = MakeImageModule();
  // SetUp removed the key, so there is no image to find. The load fails but still leaves the key
  // created, as the open below confirms.
  EXPECT_EQ(Load(module, FALSE), E_UNEXPECTED);
  HKEY created = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &created), ERROR_SUCCESS);
  if (created) RegCloseKey(created);
  EXPECT_EQ(module->Snapshot(), fresh);

  std::vector<uint8_t> damaged = OtherImage();
  // Cuts into the four-byte flag that ends the last record and leaves one byte of it. The records
  // before it are whole, so the unchanged snapshot shows that none of them is taken until the
  // entire image has been read.
  damaged.resize(damaged.size() - 3);
  ASSERT_EQ(WriteRaw(L"SaveToRegistry", REG_BINARY, damaged.data(), static_cast<DWORD>(damaged.size())), ERROR_SUCCESS);
  EXPECT_TRUE(FAILED(Load(module, FALSE)));
  EXPECT_EQ(module->Snapshot(), fresh);
  EXPECT_TRUE(module->calls.empty());
}

TEST_F(RegistryForms, FailedSavesAreReportedAsFailures) {
  CComPtr<ImageModule> module = MakeImageModule();
  // A made-up handle value, so that the registry calls themselves fail.
  const HKEY invalid = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
  CComBSTR name(L"x");
  for (BOOL perValue : {TRUE, FALSE}) {
    const HRESULT hr = module->SaveToRegistry(invalid, name, perValue);
    EXPECT_TRUE(FAILED(hr)) << perValue;
    // The facility shows that the registry's own error code came through as an HRESULT; a general
    // failure such as E_FAIL has facility 0.
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32) << perValue;
    EXPECT_TRUE(FAILED(module->LoadFromRegistry(invalid, name, perValue))) << perValue;
  }
}

TEST_F(RegistryForms, PerValueSaveReportsAValueThatCannotBeWritten) {
  // The key opens, but the middle parameter's name is longer than the registry allows: that write
  // fails and is reported, the others are still made.
  const std::wstring tooLong(16384, L'n');
  // A registry value name may have at most 16383 characters, so tooLong is over by one. It is
  // declared before module and therefore outlives the parameter that is given its c_str() pointer.
  struct Three {
    int first, middle, last;
  };
  CComPtr<TestModule<Three>> module;
  // Attach adds no reference, so the AddRef on the next line supplies the one that the CComPtr
  // releases at the end.
  module.Attach(new TestModule<Three>);
  module->AddRef();
  module->AddParam(new CParamImpl<int>(module.p, &kLevelId, FALSE, 1, &module->record.first, L"First", FALSE, TRUE));
  module->AddParam(new CParamImpl<int>(module.p, &kTimeId, FALSE, 2, &module->record.middle, tooLong.c_str(), FALSE, TRUE));
  module->AddParam(new CParamImpl<int>(module.p, &kSmallId, FALSE, 3, &module->record.last, L"Last", FALSE, TRUE));
  // The bad name stands in the middle on purpose of the check: a save that stopped at the first
  // failure would lose Last, and one that returned the status of its last write would report
  // success.
  const HRESULT hr = module->SaveToRegistry(HKEY_CURRENT_USER, CComBSTR(key.c_str()), TRUE);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
  const std::map<std::string, RegValue> values = QueryValues(key);
  EXPECT_EQ(values.size(), 2u) << RunReg(L"query \"HKCU\\" + key + L"\"");
  ASSERT_EQ(values.count("First"), 1u);
  ASSERT_EQ(values.count("Last"), 1u);
  EXPECT_EQ(Lower(values.at("First").data), "0x1");
  EXPECT_EQ(Lower(values.at("Last").data), "0x3");
}

TEST_F(RegistryForms, ArraysFloatsAndStringListsAsRegistryValues) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr), ERROR_SUCCESS);
  CComVariant shorts;
  shorts.vt = VT_ARRAY | VT_I2;
  shorts.parray = SafeArrayCreateVector(VT_I2, 0, 2);
  short* s = nullptr;
  // The array is locked until SafeArrayUnaccessData; a locked array cannot be destroyed, so the
  // variant's destructor could not free it.
  SafeArrayAccessData(shorts.parray, reinterpret_cast<void**>(&s));
  s[0] = 0x0102;
  s[1] = -1;
  SafeArrayUnaccessData(shorts.parray);
  CComVariant strings;
  strings.vt = VT_ARRAY | VT_BSTR;
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i0 = 0, i1 = 1;
  // SafeArrayPutElement stores a copy of the string, so the temporary CComBSTR may go at the end
  // of the statement.
  SafeArrayPutElement(strings.parray, &i0, CComBSTR(L"ab"));
  SafeArrayPutElement(strings.parray, &i1, CComBSTR(L"c"));
  CComVariant real;
  real.vt = VT_R8;
  real.dblVal = 1.0;
  CComVariant other;
  other.vt = VT_DECIMAL;

  EXPECT_EQ(WriteRegistryVariant(handle, L"shorts", &shorts), ERROR_SUCCESS);
  EXPECT_EQ(WriteRegistryVariant(handle, L"strings", &strings), ERROR_SUCCESS);
  EXPECT_EQ(WriteRegistryVariant(handle, L"real", &real), ERROR_SUCCESS);
  EXPECT_EQ(WriteRegistryVariant(handle, L"other", &other), ERROR_SUCCESS);  // nothing written
  const std::map<std::string, RegValue> values = QueryValues(key);
  EXPECT_EQ(values.at("shorts").type, "REG_BINARY");
  // Elements are stored low byte first: 0x0102 gives 02 01 and -1 gives FF FF.
  EXPECT_EQ(values.at("shorts").data, "0201FFFF");
  EXPECT_EQ(values.at("strings").type, "REG_MULTI_SZ");
  // reg query shows the zero between two strings as the two characters \0.
  EXPECT_EQ(values.at("strings").data, "ab\\0c");
  EXPECT_EQ(values.at("real").type, "REG_BINARY");
  // 1.0 as a double is 0x3FF0000000000000, stored from its lowest byte up.
  EXPECT_EQ(values.at("real").data, "000000000000F03F");
  EXPECT_EQ(values.count("other"), 0u);

  // The caller picks the element type through vt before reading. The array passed in is empty and
  // comes back with the two stored elements, hence the upper bound 1.
  CComVariant back;
  back.vt = VT_ARRAY | VT_I2;
  back.parray = SafeArrayCreateVector(VT_I2, 0, 0);
  EXPECT_EQ(ReadRegistryVariant(handle, L"shorts", &back), ERROR_SUCCESS);
  LONG upper = -1;
  SafeArrayGetUBound(back.parray, 1, &upper);
  EXPECT_EQ(upper, 1);
  CComVariant list;
  list.vt = VT_ARRAY | VT_BSTR;
  list.parray = nullptr;
  // A null parray is accepted as well; the read creates the array itself.
  EXPECT_EQ(ReadRegistryVariant(handle, L"strings", &list), ERROR_SUCCESS);
  BSTR item = nullptr;
  // For a BSTR element this hands out a copy that the caller owns, which is why it is freed below.
  SafeArrayGetElement(list.parray, &i1, &item);
  EXPECT_STREQ(item, L"c");
  SysFreeString(item);

  // A list without its closing empty string, or with half a character, is not taken.
  const wchar_t open[] = {L'a', 0, L'b', L'X'};
  // Stores the units a, 0, b. The X behind them is not stored but keeps a zero from directly
  // following the counted data. The five bytes of the next value are two and a half units.
  RegSetValueExW(handle, L"open", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(open), 3 * sizeof(wchar_t));
  RegSetValueExW(handle, L"odd", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(open), 5);
  for (const wchar_t* name : {L"open", L"odd"}) {
    CComVariant keep;
    keep.vt = VT_ARRAY | VT_BSTR;
    keep.parray = nullptr;
    EXPECT_NE(ReadRegistryVariant(handle, name, &keep), ERROR_SUCCESS);
    EXPECT_EQ(keep.parray, nullptr);
  }
  CComVariant unsupported;
  unsupported.vt = VT_ARRAY | VT_R8;
  unsupported.parray = nullptr;
  // The same four bytes were read as VT_I2 elements above; asked for as VT_R8 elements they are
  // refused.
  EXPECT_NE(ReadRegistryVariant(handle, L"shorts", &unsupported), ERROR_SUCCESS);
  RegCloseKey(handle);
}

}  // namespace

namespace {

class CompoundFiles : public mctest::ComTest {};

TEST_F(CompoundFiles, StorageSurvivesTheTripThroughAFileOnDisk) {
  using namespace ModuleConfig;
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"naxo-mc-" + std::to_wstring(GetCurrentProcessId()) + L".stg";
  CComPtr<IStorage> storage;
  ASSERT_EQ(CreateMemoryStorage(&storage), S_OK);
  const std::vector<uint8_t> image = mctest::DefaultImage();
  {
    // The stream is opened share-exclusive, so the block releases it before the storage is copied
    // to a file.
    CComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(L"SaveToRegistry", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream), S_OK);
    ULONG written = 0;
    stream->Write(image.data(), static_cast<ULONG>(image.size()), &written);
  }
  EXPECT_EQ(StorageToCompoundFile(nullptr, path.c_str()), E_FAIL);
  ASSERT_EQ(StorageToCompoundFile(storage, path.c_str()), S_OK);
  CComPtr<IStorage> back;
  ASSERT_EQ(StorageFromCompoundFile(path.c_str(), &back), S_OK);
  // The file goes before back is read: the loaded storage is expected to stand on its own.
  DeleteFileW(path.c_str());
  CComPtr<IStream> stream;
  ASSERT_EQ(back->OpenStream(L"SaveToRegistry", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  EXPECT_EQ(mctest::StreamBytes(stream), image);
  CComPtr<mctest::ImageModule> module = mctest::MakeImageModule();
  EXPECT_EQ(module->Load(stream), E_FAIL);  // StreamBytes read it to its end: nothing left
  LARGE_INTEGER start = {};
  // Load reads from the stream's current position and does not rewind, so the caller has to.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(module->Load(stream), S_OK);
}

}  // namespace

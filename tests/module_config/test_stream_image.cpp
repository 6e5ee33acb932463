// The stream image of a parameter set: its bytes against hand-written images, the size bound, and
// loading of truncated, malformed and unusual images.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "module_config/param_stream.h"
#include "tests/module_config/image_module.h"

namespace {

using namespace mctest;
using ModuleConfig::ParamStream;

class StreamImage : public ComTest {};

// EXPECT is used because ASSERT cannot be used in a function that returns a value; a failed save
// is recorded and whatever was written is returned. The TRUE for the stream frees its memory with
// the last release.
std::vector<uint8_t> SaveImage(ImageModule* module) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(module->Save(stream, TRUE), S_OK);
  return StreamBytes(stream);
}

HRESULT LoadImage(ImageModule* module, const std::vector<uint8_t>& bytes) {
  CComPtr<IStream> stream = StreamOf(bytes);
  return module->Load(stream);
}

TEST_F(StreamImage, SaveWritesTheWritableParametersByteForByte) {
  CComPtr<ImageModule> module = MakeImageModule();
  const std::vector<uint8_t> image = SaveImage(module);
  EXPECT_EQ(image, DefaultImage());
  ULARGE_INTEGER size = {};
  EXPECT_EQ(module->GetSizeMax(&size), S_OK);
  // The header is 16 bytes of format id, 4 of version and 4 of record count, 24 together. Five
  // records are bounded by 44 bytes each, the text record by 48 plus 2 for each of the three
  // characters of "abc", so the bound is 24 + 220 + 54 = 298. An int record really takes 26 bytes,
  // so this is a limit and not the exact size.
  EXPECT_EQ(size.QuadPart, 24u + 5 * 44 + (48 + 2 * 3));
  EXPECT_GE(size.QuadPart, image.size());
  EXPECT_EQ(module->GetSizeMax(nullptr), E_POINTER);
}

TEST_F(StreamImage, LoadTakesEveryRecordAndCommits) {
  CComPtr<ImageModule> module = MakeImageModule(0);
  EXPECT_EQ(LoadImage(module, OtherImage()), S_OK);
  EXPECT_EQ(module->Version(), ImageModule::kVersion);  // the image's version is kept
  const ImageRecord& r = module->record;
  EXPECT_EQ(r.level, 0x11);
  EXPECT_EQ(r.time, static_cast<long long>(0x8000000000000001ull));
  EXPECT_EQ(r.small, 1);
  EXPECT_EQ(r.mask, 3u);
  EXPECT_STREQ(r.text, L"xy");
  EXPECT_EQ(r.hidden, 7);  // not persisted: only its flag is taken
  BOOL flag = FALSE;
  module->FindParam(&kHiddenId)->GetUserFlag(&flag);
  EXPECT_TRUE(flag);
  // flag is still TRUE from Hidden, so the FALSE expected next has to be written by this call.
  module->FindParam(&kLevelId)->GetUserFlag(&flag);
  EXPECT_FALSE(flag);
  ASSERT_FALSE(module->calls.empty());
  EXPECT_FALSE(module->calls.back().hadReason);

  // Saving again gives the loaded image, but for the value Hidden kept.
  std::vector<uint8_t> expected = OtherImage();
  // The image ends with Hidden's four-byte value and four-byte flag, so size() - 8 is the low byte
  // of that value. The loaded flag is saved again, but the value is the 7 the module kept.
  expected[expected.size() - 8] = 0x07;
  EXPECT_EQ(SaveImage(module), expected);
}

// Cuts the image at each length from 0 to one byte short of whole, so the end falls inside each
// field once. The same module takes all the attempts, so a leftover from one would show in the
// next.
TEST_F(StreamImage, EveryTruncationIsRefusedAndChangesNothing) {
  const std::vector<uint8_t> image = OtherImage();
  CComPtr<ImageModule> module = MakeImageModule();
  const std::vector<std::wstring> before = module->Snapshot();
  for (size_t length = 0; length < image.size(); ++length) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + length);
    EXPECT_TRUE(FAILED(LoadImage(module, cut))) << length;
    EXPECT_EQ(module->Snapshot(), before) << length;
    EXPECT_EQ(module->Version(), ImageModule::kVersion);
  }
  EXPECT_TRUE(module->calls.empty());
  // The whole image still loads into the module that refused the cut ones, and the changed
  // snapshot proves that the comparison above can notice a difference.
  EXPECT_EQ(LoadImage(module, image), S_OK);
  EXPECT_NE(module->Snapshot(), before);
}

// One Level record whose value part is given, in an image of version 3.
std::vector<uint8_t> LevelImage(const std::string& valueHex, const std::string& countHex = "01000000") {
  // valueHex starts with the two-byte variant type, lowest byte first: "1600 37000000" is VT_INT
  // with 55. Four zero bytes of flag follow it, so a value that claims more bytes than it has runs
  // into them and then off the end.
  return Hex(kFormatHex + "03000000" + countHex + IdHex(1) + valueHex + "00000000");
}

TEST_F(StreamImage, MalformedImagesAreRefusedAndChangeNothing) {
  // Types are written low byte first: 0340 is 0x4003, VT_BYREF with VT_I4, and 0320 is 0x2003, an
  // array of VT_I4. The count 00000040 after the latter means 0x40000000 elements; at 4 bytes each
  // that is 2^32 bytes, which becomes 0 in 32-bit arithmetic.
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"string length 1", LevelImage("0800 01000000 61")},
      {"odd string length", LevelImage("0800 03000000 610000")},
      {"string without terminator", LevelImage("0800 04000000 61006200")},
      {"string length beyond the stream", LevelImage("0800 10000000 61000000")},
      {"huge string length", LevelImage("0800 FFFFFF7F 61000000")},
      {"VT_NULL", LevelImage("0100")},
      {"VT_DECIMAL", LevelImage("0E00 00000000000000000000000000000000")},
      {"by reference", LevelImage("0340 37000000")},
      {"vector", LevelImage("0310 01000000 37000000")},
      {"bare VT_VARIANT", LevelImage("0C00")},
      {"huge VT_I4 array", LevelImage("0320 00000040")},
      {"VT_I2 array beyond the stream", LevelImage("0220 05000000 01000200")},
      {"huge VT_BSTR array", LevelImage("0820 FFFFFFFF")},
      {"array of records", LevelImage("2420 00000000")},
      {"array of VT_EMPTY", LevelImage("0020 00000000")},
      {"record count beyond the records", LevelImage("1600 21000000", "FFFFFFFF")},
      {"other format id", Hex("93A20343D4A30740BD8CDD0E090E971C 03000000 00000000")},
      {"version the module refuses", Hex(kFormatHex + "09000000 00000000")},
  };
  // One bad spot refuses the whole image. With the record count FFFFFFFF the first record is a
  // valid Level of 0x21, and yet it is not taken because the following ones are missing.
  for (const Case& c : cases) {
    CComPtr<ImageModule> module = MakeImageModule();
    const std::vector<std::wstring> before = module->Snapshot();
    EXPECT_TRUE(FAILED(LoadImage(module, c.image))) << c.what;
    EXPECT_EQ(module->Snapshot(), before) << c.what;
    EXPECT_EQ(module->Version(), ImageModule::kVersion) << c.what;
    EXPECT_TRUE(module->calls.empty()) << c.what;
  }
}

TEST_F(StreamImage, UnusualButValidRecords) {
  CComPtr<ImageModule> module = MakeImageModule();
  // The count of 6 includes the records that are skipped or whose value is refused; each has to be
  // read to its end so that the next one starts at the right byte.
  const std::vector<uint8_t> image = Hex(kFormatHex + "03000000 06000000" +
      // a parameter this module does not have, with an array value, is read whole and skipped
      "00112233445566778899AABBCCDDEEFF 0220 02000000 0100FEFF 01000000" +
      // no payload for VT_EMPTY
      "00112233445566778899AABBCCDDEEFE 0000 00000000" +
      // a value the parameter's range refuses is not taken, the flag still is
      IdHex(1) + "1600 F4010000 00000000" +
      // a null string is no proposal
      IdHex(6) + "0800 00000000 01000000" +
      // the read-only parameter's record: its value is refused, its flag taken
      IdHex(2) + "1600 05000000 00000000" +
      IdHex(4) + "0300 02000000 00000000");  // VT_I4 converted for the VT_UI1 parameter
  // Refused values do not fail the load. F4010000 is 500, outside Level's range, so Level stays
  // 55, and the read-only Status stays 4 although its record says 5.
  EXPECT_EQ(LoadImage(module, image), S_OK);
  const ImageRecord& r = module->record;
  EXPECT_EQ(r.level, 55);
  EXPECT_STREQ(r.text, L"abc");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.small, 2);
  // Starts as TRUE so that the FALSE expected for Level must come from the call.
  BOOL flag = TRUE;
  module->FindParam(&kLevelId)->GetUserFlag(&flag);
  EXPECT_FALSE(flag);
  module->FindParam(&kTextId)->GetUserFlag(&flag);
  EXPECT_TRUE(flag);
  module->FindParam(&kStatusId)->GetUserFlag(&flag);
  EXPECT_FALSE(flag);
}

// Watches the COM task allocator, which SAFEARRAYs and BSTRs come from: the most bytes alive at
// once since the last Restart. Registered once for the rest of the run (a spy cannot be revoked
// while blocks it saw are alive, and the string cache keeps some).
class AllocationSpy : public IMallocSpy {
public:
  // Function statics are set up in the order they are reached, so spy exists before it is
  // registered. Registration happens on the first call; if it fails, that result is kept and later
  // calls return null too.
  static AllocationSpy* Get() {
    static AllocationSpy spy;
    static const HRESULT registered = [] {
      HRESULT hr = CoRegisterMallocSpy(&spy);
      // Wine's bookkeeping of spied blocks faults when a block from before the spy is freed
      // before the spy has seen one.
      if (SUCCEEDED(hr)) CoTaskMemFree(CoTaskMemAlloc(1));
      return hr;
    }();
    return SUCCEEDED(registered) ? &spy : nullptr;
  }
  // Takes the bytes alive now as the new baseline. If 1000 are alive here, 5000 at the highest
  // point and 2000 at the end, PeakSinceRestart gives 4000. peak is never below start after this,
  // so the unsigned subtraction cannot wrap.
  void Restart() {
    std::lock_guard<std::mutex> hold(lock);
    peak = alive;
    start = alive;
  }
  SIZE_T PeakSinceRestart() {
    std::lock_guard<std::mutex> hold(lock);
    return peak - start;
  }

  // Hands out the pointer without counting a reference, since the object is static and lives until
  // the process ends. A refused request sets the result to null, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *ppv = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: a release must not destroy a static object.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // requested is a single field, so the lock has to span the real allocation; otherwise another
  // thread could overwrite the size before PostAlloc reads it. The mutex is not recursive, so
  // nothing between the two calls may use the COM allocator on this thread.
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override {
    lock.lock();  // held until PostAlloc: the size belongs to that block
    requested = bytes;
    return bytes;
  }
  // A failed allocation has a null block and is not counted, but the lock from PreAlloc must still
  // be released.
  void* STDMETHODCALLTYPE PostAlloc(void* block) override {
    if (block) Add(block, requested);
    lock.unlock();
    return block;
  }
  // The block is taken off the books before it is freed. Afterwards another thread could get the
  // same address, and PostFree is not told which block it was.
  void* STDMETHODCALLTYPE PreFree(void* block, BOOL) override {
    std::lock_guard<std::mutex> hold(lock);
    Remove(block);
    return block;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  // Counts a reallocation as a removal followed by an addition: growing 1000 bytes to 3000 raises
  // alive by 2000, and a moment when both blocks exist is not seen. The lock stays held until
  // PostRealloc, which releases it through PostAlloc.
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T bytes, void** newBlock, BOOL) override {
    lock.lock();
    Remove(block);
    requested = bytes;
    *newBlock = block;
    return bytes;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* block, BOOL) override { return PostAlloc(block); }
  // Blocks keep their real address and size, with no header added, so the remaining hooks pass
  // their arguments straight through.
  void* STDMETHODCALLTYPE PreGetSize(void* block, BOOL) override { return block; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T bytes, BOOL) override { return bytes; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* block, BOOL) override { return block; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
  // Called with the lock held. The map's nodes come from operator new and not from the COM
  // allocator, so storing an entry does not lead back into the spy.
  void Add(void* block, SIZE_T bytes) {
    blocks[block] = bytes;
    alive += bytes;
    if (alive > peak) peak = alive;
  }
  // Called with the lock held. Erasing the entry keeps a reused address from being subtracted with
  // an old size.
  void Remove(void* block) {
    auto it = blocks.find(block);
    if (it == blocks.end()) return;  // from before the spy
    alive -= it->second;
    blocks.erase(it);
  }
  // Guards the fields below. alive is the sum of the sizes in blocks, and peak its highest value
  // since Restart.
  std::mutex lock;
  std::map<void*, SIZE_T> blocks;
  SIZE_T requested = 0, alive = 0, peak = 0, start = 0;
};

TEST_F(StreamImage, HostileImagesDoNotMakeTheLoaderHoldMuchMemory) {
  AllocationSpy* spy = AllocationSpy::Get();
  ASSERT_NE(spy, nullptr);
  const std::string unknownId = "00112233445566778899AABBCCDDEEFF";
  // Writes the record count as eight hex digits, lowest byte first: 96 becomes 60000000. count has
  // a ninth place for the terminator.
  auto image = [](unsigned records, const std::string& body) {
    char count[9];
    snprintf(count, sizeof count, "%02X%02X%02X%02X", records & 255, (records >> 8) & 255, (records >> 16) & 255, records >> 24);
    return Hex(kFormatHex + "03000000" + count + body);
  };
  auto repeat = [](const std::string& record, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += record;
    return out;
  };
  // 64 KB of VT_I4 elements.
  const std::string bigI4Array = "0320 00400000" + repeat("01000000", 0x4000);
  // A valid Level of 0x21 placed after the large records; finding it in the module shows that the
  // loader got past them.
  const std::string levelRecord = IdHex(1) + "1600 21000000 00000000";
  // maxBytes limits the growth during one load. A round of the three known-parameter arrays asks
  // for 65536 * (24 + 16 + 8) bytes, 3 MB, so 32 rounds would come to 96 MB against a limit of 4
  // MB. The 16 arrays of 64 KB would take 1 MB if they were kept, against 256 KB.
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool loads;
    SIZE_T maxBytes;
  } cases[] = {
      // 26 bytes of image each, asking for 65536 elements of 24, 16 and 8 bytes: refused once the
      // image's budget for such elements is spent.
      {"count-only arrays for a known parameter",
       image(96, repeat(IdHex(1) + "0C20 00000100 00000000" + IdHex(1) + "0E20 00000100 00000000" +
                            IdHex(1) + "0820 00000100 00000000", 32)),
       false, 4u << 20},
      {"count-only arrays for unknown parameters",
       image(64, repeat(unknownId + "0C20 00000100 00000000", 64)), false, 4u << 20},
      // Records of parameters the module does not have are not kept.
      {"unknown parameters with 64 KB arrays", image(17, repeat(unknownId + bigI4Array + "00000000", 16) + levelRecord),
       true, 256u << 10},
      // One array of the budget's size is still an image we load.
      {"one count-only array within the budget", image(2, unknownId + "0C20 00000100 00000000" + levelRecord), true,
       4u << 20},
  };
  for (const Case& c : cases) {
    CComPtr<ImageModule> module = MakeImageModule();
    const std::vector<std::wstring> before = module->Snapshot();
    CComPtr<IStream> stream = StreamOf(c.image);
    // Module, snapshot and stream are made before this, so what they allocate belongs to the
    // baseline and not to the load.
    spy->Restart();
    const HRESULT hr = module->Load(stream);
    EXPECT_LE(spy->PeakSinceRestart(), c.maxBytes) << c.what;
    if (c.loads) {
      EXPECT_EQ(hr, S_OK) << c.what;
      EXPECT_EQ(module->record.level, 0x21) << c.what;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.what;
      EXPECT_EQ(module->Snapshot(), before) << c.what;
    }
  }
}

TEST_F(StreamImage, RefusingHookMakesTheLoadFail) {
  CComPtr<ImageModule> module = MakeImageModule();
  module->hookResult = E_FAIL;
  // Load returns the hook's own result, and the value it had read does not reach the record.
  EXPECT_EQ(LoadImage(module, OtherImage()), E_FAIL);
  EXPECT_EQ(module->record.level, 55);
}

TEST_F(StreamImage, SaveReportsAStreamThatCannotBeWritten) {
  CComPtr<ILockBytes> bytes;
  CComPtr<IStorage> storage;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage), S_OK);
  {
    // The stream is created in a block of its own because a share-exclusive stream must be
    // released before it can be opened again.
    CComPtr<IStream> created;
    ASSERT_EQ(storage->CreateStream(L"s", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &created), S_OK);
  }
  CComPtr<IStream> readOnly;
  // Opened with STGM_READ alone, so writing to it fails; a stream on global memory offers no such
  // mode.
  ASSERT_EQ(storage->OpenStream(L"s", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &readOnly), S_OK);
  CComPtr<ImageModule> module = MakeImageModule();
  EXPECT_TRUE(FAILED(module->Save(readOnly, FALSE)));
}

class ParamStreamValues : public ComTest {};

// Builds an array with lower bound 0; an empty list gives an array without elements. The elements
// must be VT_I2 or a type of four bytes, the size of a long here. The caller owns the result.
SAFEARRAY* Vector(VARTYPE vt, std::initializer_list<long> values) {
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  LONG i = 0;
  for (long v : values) {
    short s = static_cast<short>(v);
    // SafeArrayPutElement copies as many bytes as the array's element size from the pointer, so
    // VT_I2 gets a real short.
    SafeArrayPutElement(array, &i, vt == VT_I2 ? static_cast<void*>(&s) : static_cast<void*>(&v));
    ++i;
  }
  return array;
}

TEST_F(ParamStreamValues, EachTypesBytesAndReadingThemBack) {
  struct Case {
    const char* what;
    CComVariant value;
    std::vector<uint8_t> bytes;
  };
  std::deque<Case> cases;  // built in place: copying a VARIANT need not keep a null BSTR null
  // emplace_back on a deque leaves earlier elements where they are. The setter gives its string or
  // array to the case's CComVariant, which frees it.
  auto add = [&](const char* what, VARTYPE vt, auto setter, const std::string& hex) {
    Case& c = cases.emplace_back();
    c.what = what;
    c.bytes = Hex(hex);
    // Cleared before the setter runs, so that for a short type such as VT_I1 the other bytes are
    // zero and the whole llVal can be compared after reading back.
    c.value.llVal = 0;
    c.value.vt = vt;
    setter(c.value);
  };
  add("VT_EMPTY", VT_EMPTY, [](VARIANT&) {}, "0000");
  add("VT_I1", VT_I1, [](VARIANT& v) { v.cVal = -2; }, "1000 FE");
  add("VT_BOOL", VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }, "0B00 FFFF");
  add("VT_UI2", VT_UI2, [](VARIANT& v) { v.uiVal = 0x1234; }, "1200 3412");
  add("VT_INT", VT_INT, [](VARIANT& v) { v.intVal = 55; }, "1600 37000000");
  add("VT_R4", VT_R4, [](VARIANT& v) { v.fltVal = 1.0f; }, "0400 0000803F");
  // E_FAIL is 0x80004005, written lowest byte first as 05400080.
  add("VT_ERROR", VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }, "0A00 05400080");
  add("VT_R8", VT_R8, [](VARIANT& v) { v.dblVal = -2.0; }, "0500 00000000000000C0");
  add("VT_DATE", VT_DATE, [](VARIANT& v) { v.date = 1.5; }, "0700 000000000000F83F");
  add("VT_UI8", VT_UI8, [](VARIANT& v) { v.ullVal = 0x0102030405060708ull; }, "1500 0807060504030201");
  // The length counts bytes and includes the terminator: "abc" takes 4 * 2 = 8. An empty string
  // thus has length 2 and a null one 0, which lets the reader tell them apart.
  add("VT_BSTR abc", VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L"abc"); }, "0800 08000000 6100620063000000");
  add("VT_BSTR empty", VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(L""); }, "0800 02000000 0000");
  add("VT_BSTR null", VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }, "0800 00000000");
  // For arrays the number after the type counts elements, not bytes: two shorts give 2.
  add("VT_I2 array", VT_ARRAY | VT_I2, [](VARIANT& v) { v.parray = Vector(VT_I2, {1, -2}); }, "0220 02000000 0100FEFF");
  add("VT_I4 array", VT_ARRAY | VT_I4, [](VARIANT& v) { v.parray = Vector(VT_I4, {7}); }, "0320 01000000 07000000");
  add("empty VT_I4 array", VT_ARRAY | VT_I4, [](VARIANT& v) { v.parray = Vector(VT_I4, {}); }, "0320 00000000");

  for (const Case& c : cases) {
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    {
      ParamStream out(stream);
      EXPECT_EQ(out.WriteVariant(&c.value), S_OK) << c.what;
    }
    EXPECT_EQ(StreamBytes(stream), c.bytes) << c.what;

    CComPtr<IStream> source = StreamOf(c.bytes);
    ParamStream in(source);
    CComVariant back;
    ASSERT_EQ(in.ReadVariant(&back), S_OK) << c.what;
    // This has to stop the test, because the type decides which union member is read below.
    ASSERT_EQ(back.vt, c.value.vt) << c.what;
    if (c.value.vt & VT_ARRAY) {
      EXPECT_EQ(SafeArrayGetDim(back.parray), 1u);
      // An array without elements has upper bound -1, so the element loop does not run for it.
      LONG lower = -1, upper = -1, wantUpper = -1;
      SafeArrayGetLBound(back.parray, 1, &lower);
      SafeArrayGetUBound(back.parray, 1, &upper);
      SafeArrayGetUBound(c.value.parray, 1, &wantUpper);
      EXPECT_EQ(lower, 0);
      EXPECT_EQ(upper, wantUpper) << c.what;
      for (LONG i = 0; i <= upper; ++i) {
        // Both start at 0 because a VT_I2 element fills just the low two bytes: -2 then reads as
        // 0xFFFE, 65534, on both sides and compares equal.
        long a = 0, b = 0;
        SafeArrayGetElement(back.parray, &i, &a);
        SafeArrayGetElement(c.value.parray, &i, &b);
        EXPECT_EQ(a, b) << c.what;
      }
    } else if (c.value.vt == VT_BSTR) {
      // Null and empty strings must stay distinct, so nullness is compared before the text.
      EXPECT_EQ(back.bstrVal == nullptr, c.value.bstrVal == nullptr) << c.what;
      if (c.value.bstrVal) {
        EXPECT_STREQ(back.bstrVal, c.value.bstrVal) << c.what;
      }
    } else {
      EXPECT_EQ(back.llVal, c.value.llVal) << c.what;  // the reader leaves unused bytes zero
    }
  }
}

// The three null strings in the array leave no bytes of their own: the image has the type and the
// count 3, nothing more. The loader's memory test uses arrays of this form.
TEST_F(ParamStreamValues, ArraysOfOtherTypesCarryTheirCountOnly) {
  CComVariant strings;
  strings.vt = VT_ARRAY | VT_BSTR;
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ParamStream out(stream);
  EXPECT_EQ(out.WriteVariant(&strings), S_OK);
  EXPECT_EQ(StreamBytes(stream), Hex("0820 03000000"));

  CComVariant unsupported;
  unsupported.vt = VT_DECIMAL;
  EXPECT_EQ(out.WriteVariant(&unsupported), DISP_E_BADVARTYPE);
}

TEST_F(ParamStreamValues, PlainFieldsAndStrings) {
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  {
    ParamStream out(stream);
    out.WriteUInt16(0xbeef);
    out.WriteUInt32(0x01020304);
    // A BOOL is written as four bytes and reduced to 1 first: 7 comes out as 01000000.
    out.WriteBool(7);
    out.WriteString(L"hi");
  }
  const std::vector<uint8_t> bytes = StreamBytes(stream);
  EXPECT_EQ(bytes, Hex("EFBE 04030201 01000000 0800 06000000 680069000000"));
  // Same bytes but for the BOOL, which is 2 here: the reader takes a value other than 1 as true
  // too.
  CComPtr<IStream> source = StreamOf(Hex("EFBE 04030201 02000000 0800 06000000 680069000000"));
  ParamStream in(source);
  USHORT u16 = 0;
  ULONG u32 = 0;
  BOOL flag = FALSE;
  CComBSTR text;
  EXPECT_EQ(in.ReadUInt16(&u16), S_OK);
  EXPECT_EQ(in.ReadUInt32(&u32), S_OK);
  EXPECT_EQ(in.ReadBool(&flag), S_OK);
  EXPECT_EQ(in.ReadString(&text), S_OK);
  EXPECT_EQ(u16, 0xbeef);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_TRUE(flag);
  EXPECT_STREQ(text, L"hi");
  EXPECT_TRUE(FAILED(in.ReadUInt32(&u32)));  // the stream is used up
}

}  // namespace

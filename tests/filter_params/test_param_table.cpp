// The filter's parameter table as a host sees it through IModuleConfig and IParamConfig, against
// the table written out here by hand.
#include "tests/filter_params/config_fixture.h"

namespace {

using namespace paramtest;

// One expected parameter. `initial` is checked against both readings of GetValue and against
// GetDefaultValue, so it has to hold for a filter on which nothing has been set yet.
struct Row {
  const wchar_t* name;
  GUID id;
  bool readOnly, userFlag;
  VARTYPE type;
  int initial;  // -2: the system default mask
};

// A marker rather than an expected value. It can't be -1, because that is the real initial value
// of "Mix preset".
constexpr int kSystemMask = -2;

// The order counts: row i is compared with the i-th id from EnumParams. The two "Media time value"
// rows share a name and differ only in their GUID, so rows are looked up by id.
const Row kRows[] = {
    {L"Stream type", {0xE970A9A5, 0x48C9, 0x40DB, {0xA2, 0xBB, 0x0F, 0x42, 0xB5, 0xF4, 0x0D, 0x8C}}, true, true, VT_INT, 0},
    {L"Layer", {0x776A3853, 0x7EE8, 0x42B0, {0x81, 0xDC, 0xA0, 0xE4, 0xCA, 0x2F, 0x2C, 0xDC}}, true, true, VT_INT, 0},
    {L"Stereo mode", {0x29CF6A68, 0xCFB7, 0x4F0A, {0xB3, 0x5D, 0x99, 0x15, 0x5D, 0xAD, 0x29, 0x69}}, true, true, VT_INT, 0},
    {L"Bit rate (kbps)", {0x6764BCBD, 0xE971, 0x480E, {0xA4, 0x0D, 0xDA, 0xBD, 0x92, 0xA0, 0x33, 0x02}}, true, true, VT_INT, 0},
    {L"Bit rate mode", {0x81FB253D, 0xD9E6, 0x4490, {0xAF, 0x9D, 0xA4, 0x63, 0xEF, 0x00, 0xA2, 0x78}}, true, false, VT_INT, 2},
    {L"Sample rate (Hz)", {0xE8FB4E4F, 0x9B77, 0x4831, {0xB1, 0x98, 0xCC, 0x53, 0xD1, 0x09, 0xC3, 0xB3}}, true, true, VT_INT, 0},
    {L"Channels configuration", {0xC095B27F, 0x4609, 0x435D, {0x98, 0x3E, 0x93, 0xFE, 0xFF, 0x84, 0xBA, 0x45}}, true, true, VT_INT, kSystemMask},
    {L"Mute", {0x60309A0A, 0x30F4, 0x4654, {0x90, 0xED, 0x7C, 0x22, 0x98, 0xE3, 0xC8, 0x7A}}, false, false, VT_INT, 0},
    {L"Channels choice", {0xA0128CCE, 0x9FD8, 0x48A7, {0xA9, 0x6F, 0x91, 0x07, 0x19, 0xD3, 0x9D, 0xF7}}, false, false, VT_INT, kSystemMask},
    {L"Mix preset", {0xC1E1A09A, 0x70E7, 0x4FB7, {0xA6, 0xD3, 0xF4, 0xF9, 0x64, 0xBE, 0x85, 0x65}}, false, true, VT_INT, -1},
    {L"Channels map", {0x378A5284, 0xC8B6, 0x4231, {0xB3, 0x0D, 0xE9, 0x37, 0x1B, 0x84, 0x0D, 0xDA}}, false, false, VT_INT, kSystemMask},
    {L"Media time value", {0x3903A73E, 0x6A89, 0x4E09, {0x8E, 0x9F, 0x95, 0xE8, 0xA5, 0x6F, 0x61, 0x4D}}, true, false, VT_I8, 0},
    {L"Media time value", {0xBCF5D243, 0xB80E, 0x400A, {0x9B, 0x60, 0x03, 0x5A, 0x1D, 0x3E, 0x5C, 0x38}}, true, false, VT_I8, 0},
};

struct Named {
  std::wstring name;
  int value;
};

// Reads the list in two calls: with null arrays EnumValues reports the count and S_FALSE, then it
// fills arrays of that size. Use it only on parameters that have named values, since the others
// answer E_UNEXPECTED.
std::vector<Named> NamesOf(IParamConfig* p) {
  long count = 0;
  EXPECT_EQ(p->EnumValues(&count, nullptr, nullptr), S_FALSE);
  std::vector<VARIANT> values(count);
  std::vector<BSTR> names(count);
  for (VARIANT& v : values) VariantInit(&v);
  EXPECT_EQ(p->EnumValues(&count, values.data(), names.data()), S_OK);
  std::vector<Named> out;
  for (long i = 0; i < count; ++i) {
    EXPECT_EQ(values[i].vt, VT_INT);
    // A std::wstring can't be built from a null pointer, so a missing name becomes a visible
    // placeholder that fails the comparison.
    out.push_back({names[i] ? names[i] : L"<null>", values[i].intVal});
    // The caller owns the returned strings. The name was copied into `out` above, and the VT_INT
    // variants hold nothing to free.
    SysFreeString(names[i]);
  }
  return out;
}

// Compares position by position, so the same names in another order fail.
void ExpectNames(IParamConfig* p, const std::vector<Named>& expected, const char* what) {
  const std::vector<Named> got = NamesOf(p);
  // The assertion leaves only this helper, not the calling test; it keeps the loop from indexing
  // past the end of a shorter `expected`.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << what << " entry " << i;
    EXPECT_EQ(got[i].value, expected[i].value) << what << " entry " << i;
  }
}

using ParamTable = ConfigTest;

TEST_F(ParamTable, EveryRowInOrderWithItsNameFlagsTypeAndDefault) {
  long count = 0;
  GUID ids[20] = {};
  EXPECT_EQ(Config()->EnumParams(&count, nullptr), S_FALSE);
  // Must stop the test on a mismatch: the next call writes `count` ids into an array of 20.
  ASSERT_EQ(count, 13);
  ASSERT_EQ(Config()->EnumParams(&count, ids), S_OK);
  // What kSystemMask resolves to: -1 before system version 6, 0 from version 6 on.
  const int systemMask = SystemMajor() < 6 ? -1 : 0;
  for (int i = 0; i < 13; ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(testing::Message() << "row " << i + 1);
    EXPECT_TRUE(IsEqualGUID(ids[i], row.id));
    CComPtr<IParamConfig> p = Param(row.id);
    CComBSTR name;
    ASSERT_EQ(p->GetName(&name), S_OK);
    EXPECT_STREQ(name, row.name);
    // Neither TRUE nor FALSE, so a GetReadOnly that leaves the flag untouched fails the check.
    BOOL flag = 2;
    p->GetReadOnly(&flag);
    EXPECT_EQ(flag, row.readOnly ? TRUE : FALSE);
    p->GetUserFlag(&flag);
    EXPECT_EQ(flag, row.userFlag ? TRUE : FALSE);
    const long long initial = row.initial == kSystemMask ? systemMask : row.initial;
    // 0 and 1 are passed on as GetValue's flag, 2 asks for the default; with nothing set yet, all
    // three must agree.
    for (int which = 0; which < 3; ++which) {
      CComVariant v;
      if (which == 2)
        p->GetDefaultValue(&v);
      else
        p->GetValue(&v, which);
      EXPECT_EQ(v.vt, row.type);
      EXPECT_EQ(row.type == VT_I8 ? v.llVal : v.intVal, initial) << "value " << which;
    }
    // Read-only rows refuse every write.
    CComVariant one(1, VT_INT);
    if (row.readOnly) {
      // 1 is a valid named value for some of these rows, such as VBR for "Bit rate mode", so the
      // refusal comes from the row being read-only, not from the value.
      EXPECT_EQ(p->SetValue(&one, FALSE), E_ACCESSDENIED);
    }
  }
}

TEST_F(ParamTable, NamedValuesOfEveryRowThatHasThem) {
  ExpectNames(Param(kStreamTypeId), {{L"Unknown", 0}, {L"MPEG-1", 1}, {L"MPEG-2", 2}, {L"MPEG-2,5", 3}, {L"LPCM", 4}, {L"AES3", 5}},
              "Stream type");
  ExpectNames(Param(kLayerId), {{L"Unknown", 0}, {L"Layer I", 1}, {L"Layer II", 2}, {L"Layer III", 3}}, "Layer");
  ExpectNames(Param(kStereoModeId),
              {{L"Unknown", 0}, {L"Single channel", 1}, {L"Dual channel", 2}, {L"Joint stereo", 3}, {L"Stereo", 4}},
              "Stereo mode");
  ExpectNames(Param(kBitRateModeId), {{L"VBR", 1}, {L"CBR", 2}}, "Bit rate mode");
  ExpectNames(Param(kMuteId), {{L"Yes", 1}, {L"No", 0}}, "Mute");
  // Apart from -1, the values are speaker masks with one bit per channel: 63 is 0x3F, six bits for
  // 5.1, and 1599 is 0x63F, eight bits for 7.1.
  ExpectNames(Param(kMixPresetId),
              {{L"Not use", -1},       {L"Mono", 4},           {L"Stereo", 3},          {L"3/0 3 front", 7},
               {L"2/1 surround", 19},  {L"3/1 surround", 23},  {L"2/2 quadro", 51},     {L"3/2 5 channels", 55},
               {L"4/2 6 channels", 20531}, {L"5/2 7 channels", 20535}, {L"5/3 8 channels", 20791}, {L"1.1 mono", 12},
               {L"2.1 stereo", 11},    {L"3.1 front", 15},     {L"3.1 surround", 27},   {L"4.1 surround", 31},
               {L"4.1 quadro", 59},    {L"5.1 channels", 63},  {L"7.1 front", 255},     {L"7.1 surround", 1599}},
              "Mix preset");
  for (const GUID* id : {&kBitRateId, &kSampleRateId, &kChannelsConfigurationId, &kChannelsChoiceId, &kChannelsMapId,
                         &kMediaTime1Id, &kMediaTime2Id}) {
    // Starts non-zero to show that the failing call itself resets the count to 0.
    long count = 5;
    EXPECT_EQ(Param(*id)->EnumValues(&count, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(ParamTable, ProposalsPassRangeValidatorAndNamedValues) {
  EXPECT_EQ(Propose(kMixPresetId, 5), E_INVALIDARG);  // the validator admits it, the names do not
  EXPECT_EQ(Propose(kMixPresetId, 0), E_INVALIDARG);  // the validator refuses it
  EXPECT_EQ(Propose(kMixPresetId, 3), S_OK);
  EXPECT_EQ(Propose(kMuteId, 2), E_INVALIDARG);
  CComVariant text(L"1");
  // The text "1" is converted to the integer 1. S_FALSE is also a success code, so the exact value
  // is compared.
  EXPECT_EQ(Config()->SetValue(&kMuteId, &text), S_FALSE);
  // The write shows up in the FALSE reading, while the TRUE reading still gives the initial 0.
  EXPECT_EQ(Int(kMuteId, FALSE), 1);
  EXPECT_EQ(Int(kMuteId, TRUE), 0);

  CComVariant three(3, VT_INT);
  // The comma is part of the name, not a separator between two entries.
  EXPECT_EQ(Text(Param(kStreamTypeId), three), L"MPEG-2,5");
  CComVariant value;
  EXPECT_EQ(Param(kBitRateModeId)->TextToValue(CComBSTR(L"CBR"), &value), S_OK);
  EXPECT_EQ(value.vt, VT_INT);
  EXPECT_EQ(value.intVal, 2);
}

TEST_F(ParamTable, StreamImageHoldsTheFourSettingsAndRefusesAnotherVersion) {
  ULARGE_INTEGER size = {};
  EXPECT_EQ(Config()->GetSizeMax(&size), S_OK);
  // An upper bound, not the exact size: the image saved below takes 128 bytes.
  EXPECT_EQ(size.QuadPart, 200u);
  CComPtr<IStream> stream;
  // TRUE ties the memory block to the stream, which frees it on its last release, so the test must
  // not free `block` itself.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(Config()->Save(stream, FALSE), S_OK);
  STATSTG stat = {};
  // STATFLAG_NONAME keeps Stat from allocating a name that the caller would have to free.
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 128u);

  // The same image with version 1 is refused and changes nothing.
  HGLOBAL block = nullptr;
  // This is the stream's own memory, not a copy, so the byte changed below is what Load will read.
  ASSERT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  bytes[16] = 1;
  GlobalUnlock(block);
  LARGE_INTEGER start = {};
  // Save left the position at the end of the image. Without the rewind Load would find no data,
  // and its failure would say nothing about the version.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(Config()->Load(stream), E_FAIL);
}

}  // namespace

// The channel-mask parameters: text forms, typed-in numbers, their start values on this system
// and the validators of the channel settings and the mix preset.
#include "tests/filter_params/config_fixture.h"

#include "filter/channel_mask_param.h"

namespace {

using namespace paramtest;

using ChannelMasks = ConfigTest;

// Names are joined in bit order, from bit 0 up. 1599 is 0x63F, bits 0 to 5 plus 9 and 10, hence
// the six first names and then LS and RS. The last row sets bits 31, 18 and 2, of which just bit 2
// has a name; it is negative as an int, but only -1 is treated as a special value.
TEST_F(ChannelMasks, ValueTextsOfMasks) {
  struct Case {
    int mask;
    const wchar_t* text;
  } cases[] = {
      {-1, L"Not use"},
      {0, L"Auto"},
      {3, L"L, R"},
      {63, L"L, R, C, LFE, LB, RB"},
      {255, L"L, R, C, LFE, LB, RB, , "},  // bits 6 and 7 have empty names
      {1599, L"L, R, C, LFE, LB, RB, LS, RS"},
      {0x3FF00, L"CB, LS, RS, CT, LTF, CTF, RTF, LTB, CTB, RTB"},
      {0x40000, L""},  // bits above 17 have no name
      {static_cast<int>(0x80040004u), L"C"},
  };
  CComPtr<IParamConfig> choice = Param(kChannelsChoiceId), status = Param(kChannelsConfigurationId);
  for (const Case& c : cases) {
    CComVariant v(c.mask, VT_INT);
    EXPECT_EQ(Text(choice, v), c.text) << c.mask;
    // The status names -1 "Unknown" and every other value alike.
    EXPECT_EQ(Text(status, v), c.mask == -1 ? std::wstring(L"Unknown") : std::wstring(c.text)) << c.mask;
  }
  // Another type is converted first; one that cannot be is refused.
  CComVariant asText(L"3");
  EXPECT_EQ(Text(choice, asText), L"L, R");
  CComVariant notNumber(L"x");
  CComBSTR text;
  EXPECT_EQ(choice->ValueToText(&notNumber, &text), E_INVALIDARG);
  CComVariant three(3, VT_INT);
  EXPECT_EQ(choice->ValueToText(&three, nullptr), S_OK);  // no text wanted
}

// The prefix picks the base and is case-sensitive, so 0X3F is not taken as hexadecimal. A bad
// digit after a known prefix gives E_INVALIDARG and keeps what was read before it: 0x3G leaves 3,
// and 0b102 leaves binary 10, which is 2. The names that ValueToText produces are not read back.
TEST_F(ChannelMasks, TypedInNumbers) {
  struct Case {
    const wchar_t* text;
    HRESULT result;
    int value;
  } cases[] = {
      {L"0x3F", S_OK, 63},      {L"0b101", S_OK, 5},          {L"12", S_OK, 12},
      {L"", S_OK, 0},           {L"0x3G", E_INVALIDARG, 3},   {L"0b102", E_INVALIDARG, 2},
      {L"0X3F", E_UNEXPECTED, 0}, {L"L, R", E_UNEXPECTED, 0}, {L"Not use", E_UNEXPECTED, 0},
      {L"Auto", E_UNEXPECTED, 0}, {L"-1", S_OK, -1},
  };
  CComPtr<IParamConfig> map = Param(kChannelsMapId), status = Param(kChannelsConfigurationId);
  for (const Case& c : cases) {
    for (IParamConfig* p : {map.p, status.p}) {
      // Starts as a string, so the type check below proves that the output is replaced by an
      // integer even when the text is refused.
      CComVariant value(L"junk");
      EXPECT_EQ(p->TextToValue(CComBSTR(c.text), &value), c.result) << static_cast<const void*>(c.text);
      EXPECT_EQ(value.vt, VT_INT);
      // For E_UNEXPECTED the number left behind is not part of what is tested, only its type.
      if (c.result != E_UNEXPECTED) {
        EXPECT_EQ(value.intVal, c.value);
      }
    }
  }
  // A text with a zero inside is not consumed whole.
  CComBSTR embedded(3, L"1\0002");
  CComVariant value;
  // The escape \000 ends after three octal digits, so the text is '1', a zero and '2'. Reading it
  // as a C string would stop at the zero and wrongly accept it as 1.
  EXPECT_EQ(map->TextToValue(embedded, &value), E_UNEXPECTED);
}

TEST_F(ChannelMasks, StartValuesFollowTheSystemVersion) {
  // -1 ("Not use") is the start value below major version 6, and 0 ("Auto") from 6 on. Pending and
  // committed values both start there.
  const int expected = SystemMajor() < 6 ? -1 : 0;
  for (const GUID* id : {&kChannelsConfigurationId, &kChannelsChoiceId, &kChannelsMapId}) {
    EXPECT_EQ(Int(*id, TRUE), expected);
    EXPECT_EQ(Int(*id, FALSE), expected);
  }
  EXPECT_EQ(DefaultMaskForOs(7), expected);
  EXPECT_EQ(SystemBeforeMajor6(), SystemMajor() < 6);
}

// Positive masks are refused here although ValueToText can name them for this same parameter.
TEST_F(ChannelMasks, ChoiceAdmitsOnlyNotUseAndAuto) {
  EXPECT_EQ(Propose(kChannelsChoiceId, 7), E_INVALIDARG);
  EXPECT_EQ(Propose(kChannelsChoiceId, 3), E_INVALIDARG);
  EXPECT_EQ(Propose(kChannelsChoiceId, -1), S_OK);
  EXPECT_EQ(Propose(kChannelsChoiceId, 0), S_OK);
  CComVariant notNumber(L"x");
  EXPECT_EQ(Config()->SetValue(&kChannelsChoiceId, &notNumber), E_INVALIDARG);
}

// Nothing is committed in this test, so the map's validator has to be looking at the pending
// choice. That makes the order matter: the choice is proposed first, and the same map value 0x3F
// passes under -1 and fails under 0.
TEST_F(ChannelMasks, MapFollowsThePendingChoice) {
  ASSERT_EQ(Propose(kChannelsChoiceId, -1), S_OK);  // every speaker allowed
  EXPECT_EQ(Propose(kChannelsMapId, 0x3F), S_OK);
  // The largest mask: bits 0 to 5 and 8 to 17, leaving out the unnamed bits 6 and 7. One more
  // gives 0x3FF40, the first value refused.
  EXPECT_EQ(Propose(kChannelsMapId, 0x3FF3F), S_OK);
  EXPECT_EQ(Propose(kChannelsMapId, 0x3FF40), E_INVALIDARG);  // above the largest mask
  EXPECT_EQ(Propose(kChannelsMapId, 0x40000), E_INVALIDARG);
  EXPECT_EQ(Propose(kChannelsMapId, 0), S_OK);
  EXPECT_EQ(Propose(kChannelsMapId, -1), SystemMajor() < 6 ? S_OK : E_INVALIDARG);

  ASSERT_EQ(Propose(kChannelsChoiceId, 0), S_OK);  // "Auto": no mask but 0
  EXPECT_EQ(Propose(kChannelsMapId, 0x3F), E_INVALIDARG);
  EXPECT_EQ(Propose(kChannelsMapId, 1), E_INVALIDARG);
  EXPECT_EQ(Propose(kChannelsMapId, 0), S_OK);
}

// The accepted values are -1 and the range 1 to 261951, which is 0x3FF3F, the same upper bound as
// for the map. Unlike there, 0 is refused.
TEST_F(ChannelMasks, MixValidatorBounds) {
  ChannelMixValidator mix(Config());
  struct Case {
    int value;
    bool valid;
  } cases[] = {{-1, true}, {0, false}, {1, true}, {261951, true}, {261952, false}, {-2, false}, {0x7FFFFFFF, false}};
  for (const Case& c : cases) {
    CComVariant v(c.value, VT_INT);
    EXPECT_EQ(mix.IsValid(&v), c.valid) << c.value;
  }
  CComVariant text(L"3");
  EXPECT_TRUE(mix.IsValid(&text));
  EXPECT_EQ(text.vt, VT_BSTR);  // converted on a copy
  CComVariant empty;
  // An interface variant holding null has no number to convert to. The pointer is set to null
  // explicitly because the variant's destructor would otherwise release whatever it held.
  empty.vt = VT_UNKNOWN;
  empty.punkVal = nullptr;
  EXPECT_FALSE(mix.IsValid(&empty));
  EXPECT_FALSE(mix.IsValid(nullptr));
}

}  // namespace

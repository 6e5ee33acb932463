// The configuration object's hooks (mix-preset commits through both paths, the status refresh,
// also read on a second thread) and the per-host settings key, checked with reg.exe.
#include "tests/filter_params/config_fixture.h"

#include "tests/module_config/reg_query.h"

namespace {

using namespace paramtest;

using Hooks = ConfigTest;

TEST_F(Hooks, MixPresetCommittedThroughTheSetIsTakenOverWhenTheInputMixesToIt) {
  filter->mixable = {3};
  ASSERT_EQ(Propose(kMixPresetId, 3), S_OK);
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(filter->config.mix_preset, 3);
  EXPECT_EQ(filter->applied, std::vector<int>({3}));

  // "Not use" needs no check and restores the input's own layout.
  ASSERT_EQ(Propose(kMixPresetId, -1), S_OK);
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(filter->config.mix_preset, -1);
  EXPECT_EQ(filter->applied, std::vector<int>({3, -1}));

  // A commit that leaves the preset as it is does not reconnect.
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(filter->applied.size(), 2u);
}

TEST_F(Hooks, AnUnsupportedPresetIsRefusedThroughBothCommitPaths) {
  filter->mixable = {3};
  // A commit of the set: a failure to the caller, nothing taken, nothing told, still pending.
  ASSERT_EQ(Propose(kMixPresetId, 19), S_OK);
  EXPECT_EQ(Config()->CommitChanges(nullptr), E_INVALIDARG);
  EXPECT_EQ(filter->config.mix_preset, -1);
  EXPECT_EQ(Int(kMixPresetId, FALSE), 19);
  EXPECT_TRUE(filter->applied.empty());

  // A committing SetValue: the hook sees the change, refuses it, and the value is not committed.
  ASSERT_EQ(Propose(kMixPresetId, -1), S_OK);
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(CommitOne(kMixPresetId, 19), E_INVALIDARG);
  EXPECT_EQ(filter->config.mix_preset, -1);
  EXPECT_EQ(Int(kMixPresetId, TRUE), -1);
  EXPECT_EQ(Int(kMixPresetId, FALSE), -1);
  EXPECT_TRUE(filter->applied.empty());

  // The same path with a supported preset reconnects once and stores it.
  EXPECT_EQ(CommitOne(kMixPresetId, 3), S_OK);
  EXPECT_EQ(filter->config.mix_preset, 3);
  EXPECT_EQ(filter->applied, std::vector<int>({3}));

  // A failed reconnect fails the commit; the preset and layout were taken and stay.
  filter->mixable = {3, 63};
  filter->reconnectResult = E_FAIL;
  EXPECT_EQ(CommitOne(kMixPresetId, 63), E_FAIL);
  EXPECT_EQ(filter->config.mix_preset, 63);
  EXPECT_EQ(Int(kMixPresetId, FALSE), 63);
}

TEST_F(Hooks, AnImageRestoredBeforeAnInputKeepsItsPresetForTheNextCommit) {
  filter->mixable = {3};
  ASSERT_EQ(CommitOne(kMixPresetId, 3), S_OK);
  CComPtr<IStream> image;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &image), S_OK);
  ASSERT_EQ(Config()->Save(image, FALSE), S_OK);

  // A new filter with nothing connected yet (a host loading a saved graph).
  filter = std::make_unique<FakeFilter>();
  LARGE_INTEGER start = {};
  image->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(Config()->Load(image), S_OK);
  EXPECT_EQ(filter->config.mix_preset, -1);
  EXPECT_EQ(Int(kMixPresetId, FALSE), 3);
  EXPECT_EQ(Config()->CommitChanges(nullptr), E_INVALIDARG);  // still offered, still refused
  filter->mixable = {3};  // an input that mixes to it
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(filter->config.mix_preset, 3);
  EXPECT_EQ(filter->applied, std::vector<int>({3}));
}

TEST_F(Hooks, MuteIsCommittedOnlyByACommittingSetValue) {
  ASSERT_EQ(Propose(kMuteId, 1), S_OK);
  EXPECT_EQ(Config()->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(filter->config.mute, 0);
  EXPECT_EQ(Int(kMuteId, FALSE), 1);
  EXPECT_EQ(CommitOne(kMuteId, 1), S_OK);
  EXPECT_EQ(filter->config.mute, 1);
  EXPECT_TRUE(filter->applied.empty());
}

stream_info Info(uint32_t type, uint32_t mode, uint32_t rate, uint32_t bitRate, uint32_t bitRateMode) {
  stream_info info;
  info.input_stream_type = type;
  info.mode = mode;
  info.channel_mode = 0;  // stereo
  info.channel_mask = 3;
  info.sample_rate = rate;
  info.bit_rate = bitRate;
  info.bit_rate_mode = bitRateMode;
  return info;
}

TEST_F(Hooks, StatusRefreshedBeforeEveryGetValue) {
  CComVariant v;
  // No list yet: the status stays at its defaults.
  EXPECT_EQ(Config()->GetValue(&kStreamTypeId, &v), S_OK);
  EXPECT_EQ(v.intVal, 0);

  filter->SetInfo(Info(0x140, 0x40, 44100, 128000, 1));
  struct Expect {
    const GUID* id;
    int value;
  };
  auto check = [&](std::initializer_list<Expect> all) {
    for (const Expect& e : all) {
      CComVariant out;
      ASSERT_EQ(Config()->GetValue(e.id, &out), S_OK);
      EXPECT_EQ(out.vt, VT_INT);
      EXPECT_EQ(out.intVal, e.value);
    }
  };
  check({{&kStreamTypeId, 1}, {&kLayerId, 3}, {&kStereoModeId, 4}, {&kSampleRateId, 44100}, {&kBitRateId, 128},
         {&kBitRateModeId, 2}, {&kChannelsConfigurationId, 3}});

  filter->SetInfo(Info(0x240, 0x20, 11025, 32000, 2));
  check({{&kStreamTypeId, 3}, {&kLayerId, 2}, {&kBitRateModeId, 1}, {&kBitRateId, 32}});

  // LPCM below 16 kHz reads as MPEG-2.5 as well; AES3 at 48 kHz as AES3.
  stream_info lpcm = Info(2, 0, 8000, 0, 0);
  lpcm.channel_mask.reset();
  lpcm.codec_input_mask = 0x4003F;  // the codec parameters' mask, restricted to the named speakers
  lpcm.channel_mode = 3 << 2;
  filter->SetInfo(lpcm);
  check({{&kStreamTypeId, 3}, {&kChannelsConfigurationId, 0x3F}, {&kStereoModeId, 1}});
  filter->SetInfo(Info(5, 0, 48000, 0, 1));
  check({{&kStreamTypeId, 5}});

  // A mode the codec does not name: a moved rate reads VBR once, a steady one CBR.
  filter->SetInfo(Info(0x140, 0x40, 44100, 160000, 0));
  check({{&kBitRateModeId, 1}});
  check({{&kBitRateModeId, 2}});
  filter->SetInfo(Info(0x140, 0x40, 44100, 192000, 0));
  check({{&kBitRateModeId, 1}, {&kBitRateModeId, 2}});

  // Queries that fail leave their values; the mask falls back to the codec parameters'.
  stream_info partial;
  partial.codec_input_mask = 7;
  filter->SetInfo(partial);
  check({{&kStreamTypeId, 1}, {&kLayerId, 3}, {&kSampleRateId, 44100}, {&kChannelsConfigurationId, 7}});
}

TEST_F(Hooks, StatusReadOnASecondThreadIsAlwaysOneWholeStreamOrTheOther) {
  const stream_info a = Info(0x140, 0x40, 44100, 128000, 1), b = Info(0x240, 0x10, 22050, 64000, 2);
  filter->SetInfo(a);
  CComVariant first;
  ASSERT_EQ(Config()->GetValue(&kLayerId, &first), S_OK);  // the status of stream a
  std::atomic<bool> stop{false};
  // The streaming side: a new stream description and a refresh per decoded block.
  auto streaming = [&] {
    for (int i = 0; !stop.load(); ++i) {
      filter->SetInfo(i % 2 ? a : b);
      CComVariant v;
      Config()->GetValue(&kMixPresetId, &v);
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, [](void* p) -> DWORD { (*static_cast<decltype(streaming)*>(p))(); return 0; },
                               &streaming, 0, nullptr);
  ASSERT_TRUE(thread);
  CComPtr<IParamConfig> rate = Param(kSampleRateId), kbps = Param(kBitRateId), layer = Param(kLayerId);
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    CComVariant r, k, l;
    rate->GetValue(&r, TRUE);  // read straight from the record, no refresh
    kbps->GetValue(&k, TRUE);
    Config()->GetValue(&kLayerId, &l);  // with a refresh on this thread too
    if (r.intVal != 44100 && r.intVal != 22050) ++bad;
    if (k.intVal != 128 && k.intVal != 64) ++bad;
    if (l.intVal != 3 && l.intVal != 1) ++bad;
  }
  stop = true;
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(bad, 0);
}

TEST_F(Hooks, MediaTimesAndTheCodecParameterHandle) {
  for (const GUID* id : {&kMediaTime1Id, &kMediaTime2Id}) {
    CComVariant v;
    ASSERT_EQ(Config()->GetValue(id, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I8);
    EXPECT_EQ(v.llVal, 0);
  }
  filter->mc.SetMediaTimes(5, 6);
  EXPECT_EQ(filter->config.media_time2, 6);
  // No engine behind the stand-in: no record to hand out.
  CComVariant none;
  EXPECT_EQ(Config()->GetValue(&kCodecParamsId, &none), E_FAIL);
  EXPECT_EQ(none.vt, VT_EMPTY);
}

// ---- per-host settings

TEST(HostKey, FileNameOfTheModulePathAsOneKeyName) {
  struct Case {
    const wchar_t* path;
    const wchar_t* key;
  } cases[] = {
      {L"C:\\Apps\\player.exe", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\player.exe"},
      {L"player.exe", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)"},
      {L"C:\\Apps\\", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)"},
      {L"C:\\Apps\\..", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)"},
      {L"C:\\Apps\\.", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)"},
      {L"C:\\a\\..\\..\\..\\evil.exe", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\evil.exe"},
      {L"C:\\a/b\\c/d.exe", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\c/d.exe"},
      {L"", L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)"},
  };
  for (const Case& c : cases) {
    CComBSTR key;
    key.Attach(MakeHostRegistryKeyFor(kSettingsPrefix, kProductName, c.path));
    ASSERT_TRUE(key);
    EXPECT_STREQ(key, c.key);
  }
  CComBSTR own;
  own.Attach(MakeHostRegistryKey(kSettingsPrefix, kProductName));
  EXPECT_STREQ(own, L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\filter_params_tests.exe");
}

class HostSettings : public ComTest {
protected:
  const std::wstring key = L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\filter_params_tests.exe";
  void SetUp() override {
    ComTest::SetUp();
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    ComTest::TearDown();
  }
  void Seed(const wchar_t* name, DWORD value) { ASSERT_TRUE(mctest::SetUserDword(key, name, value)); }
  // A filter's life as far as its settings go: built, settings read, ..., settings written, gone.
  template <class During>
  void Cycle(During during) {
    auto f = std::make_unique<FakeFilter>();
    f->mc.LoadHostSettings();
    during(*f);
    f->mc.SaveHostSettings();
  }
  std::map<std::string, mctest::RegValue> Stored() { return mctest::QueryValues(key); }
};

TEST_F(HostSettings, WithNothingStoredTheDefaultsAreWritten) {
  Cycle([](FakeFilter&) {});
  auto values = Stored();
  const std::string system = SystemMajor() < 6 ? "0xffffffff" : "0x0";
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values["Mute"].type, "REG_DWORD");
  EXPECT_EQ(values["Mute"].data, "0x0");
  EXPECT_EQ(values["Mix preset"].data, "0xffffffff");
  EXPECT_EQ(values["Channels choice"].data, system);
  EXPECT_EQ(values["Channels map"].data, system);
}

TEST_F(HostSettings, StoredValuesSurviveACreateDestroyCycleAndAreProposed) {
  Seed(L"Mute", 1);
  Seed(L"Mix preset", 3);
  Seed(L"Channels choice", 0xFFFFFFFF);
  Seed(L"Channels map", 0x3F);
  for (int round = 0; round < 2; ++round) {
    Cycle([](FakeFilter& f) {
      CComPtr<IParamConfig> preset;
      f.mc.GetParamConfig(&kMixPresetId, &preset);
      CComVariant pending, committed;
      preset->GetValue(&pending, FALSE);
      preset->GetValue(&committed, TRUE);
      EXPECT_EQ(pending.intVal, 3);  // proposed, not yet taken over
      EXPECT_EQ(committed.intVal, -1);
      // A commit the input cannot mix to fails; the stored setting is still kept.
      EXPECT_EQ(f.mc.CommitChanges(nullptr), E_INVALIDARG);
    });
    auto values = Stored();
    EXPECT_EQ(values["Mute"].data, "0x1") << round;
    EXPECT_EQ(values["Mix preset"].data, "0x3") << round;
    EXPECT_EQ(values["Channels choice"].data, "0xffffffff") << round;
    EXPECT_EQ(values["Channels map"].data, "0x3f") << round;
  }
}

TEST_F(HostSettings, ACommittedMuteAndAnAcceptedPresetAreSaved) {
  Seed(L"Mute", 0);
  Cycle([](FakeFilter& f) {
    f.mixable = {63};
    CComPtr<IParamConfig> mute, preset;
    f.mc.GetParamConfig(&kMuteId, &mute);
    f.mc.GetParamConfig(&kMixPresetId, &preset);
    CComVariant yes(1, VT_INT), surround(63, VT_INT);
    EXPECT_EQ(mute->SetValue(&yes, TRUE), S_OK);
    EXPECT_EQ(preset->SetValue(&surround, TRUE), S_OK);
  });
  auto values = Stored();
  EXPECT_EQ(values["Mute"].data, "0x1");
  EXPECT_EQ(values["Mix preset"].data, "0x3f");
}

TEST_F(HostSettings, ARefusedStoredValueIsNotLoadedAndTheDefaultIsWritten) {
  Seed(L"Mix preset", 2);  // not a preset
  Seed(L"Mute", 7);
  Cycle([](FakeFilter& f) {
    CComPtr<IParamConfig> preset;
    f.mc.GetParamConfig(&kMixPresetId, &preset);
    CComVariant pending;
    preset->GetValue(&pending, FALSE);
    EXPECT_EQ(pending.intVal, -1);
  });
  auto values = Stored();
  EXPECT_EQ(values["Mix preset"].data, "0xffffffff");
  EXPECT_EQ(values["Mute"].data, "0x0");
}

}  // namespace

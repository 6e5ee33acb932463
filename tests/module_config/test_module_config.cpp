// The configuration object: lookup and enumeration, commit / discard / reset across several
// parameters with a recording hook and sink, and the COM identity the module gives it.
#include <gtest/gtest.h>

#include "tests/module_config/test_module.h"

namespace {

using namespace ModuleConfig;
using mctest::ComTest;
using mctest::IntOf;

// n goes into the last byte alone, so ids stay distinct for n from 0 to 255. Id(99) serves as one
// that no parameter has.
GUID Id(int n) { return {0x0badc0de, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(n)}}; }
// Same order as the AddParam calls in SetUp; the enumeration test and the expected id lists rely
// on it.
const GUID kIds[] = {Id(1), Id(2), Id(3), Id(4), Id(5)};
const GUID& kStatus = kIds[0];
const GUID& kLevel = kIds[1];
const GUID& kMode = kIds[2];
const GUID& kFlagOnly = kIds[3];
const GUID& kTime = kIds[4];

struct Record {
  int status, level, mode, flagOnly;
  long long time;
};
using Module = mctest::TestModule<Record>;

class ModuleConfigTest : public ComTest {
protected:
  void SetUp() override {
    ComTest::SetUp();
    // The CUnknown base starts with a count of 0 and Attach adds none, so the AddRef that follows
    // supplies the one reference that module.Release() gives back.
    module.Attach(new Module);
    module->AddRef();
    Record& r = module->record;
    module->AddParam(new CParamImpl<int>(module.p, &kStatus, TRUE, 0, &r.status, L"Status", TRUE, TRUE));
    level = module->AddParam(new CParamImpl<int>(module.p, &kLevel, FALSE, 10, &r.level, L"Level", FALSE, TRUE));
    level->SetValidator(new CParamRange<int>(0, 100));
    mode = module->AddParam(new CParamImpl<int>(module.p, &kMode, FALSE, 1, &r.mode, L"Mode", FALSE, TRUE));
    for (int x : {1, 2, 3}) mode->AddValidValue(new CLimitImpl<int>(x, L"m"));
    module->AddParam(new CParamImpl<int>(module.p, &kFlagOnly, FALSE, 0, &r.flagOnly, L"FlagOnly", FALSE, TRUE));
    module->AddParam(new CParamImpl<long long>(module.p, &kTime, TRUE, 0, &r.time, L"Time", FALSE, TRUE));
    config = module.p;
    config->RegisterCallback(&sink);
  }
  // Order matters: the sink leaves while config is still valid, and the module is released before
  // the base class closes the COM apartment.
  void TearDown() override {
    config->UnregisterCallback(&sink);
    config = nullptr;
    module.Release();
    ComTest::TearDown();
  }
  // A long makes a VT_I4 VARIANT, while the int parameters hold VT_INT. A plain parameter
  // therefore answers S_FALSE for the conversion; Level answers S_OK, because its range has
  // already converted the value.
  HRESULT Propose(const GUID& id, long value) {
    CComVariant v(value);
    return config->SetValue(&id, &v);
  }
  // The id must belong to the set, since the result of FindParam is used unchecked.
  IParamConfig* Param(const GUID& id) { return module->FindParam(&id)->Config(); }
  static std::vector<GUID> Ids(std::initializer_list<GUID> ids) { return ids; }

  CComPtr<Module> module;
  IModuleConfig* config = nullptr;
  mctest::RecordingSink sink;
  CParamImpl<int>* level = nullptr;
  CParamImpl<int>* mode = nullptr;
};

TEST_F(ModuleConfigTest, EnumeratesIdsInTheOrderOfTheSet) {
  long count = 0;
  EXPECT_EQ(config->EnumParams(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(config->EnumParams(&count, nullptr), S_FALSE);
  EXPECT_EQ(count, 5);
  GUID ids[6] = {};
  count = 0;
  EXPECT_EQ(config->EnumParams(&count, ids), S_FALSE);  // no room: size only
  EXPECT_EQ(count, 5);
  EXPECT_TRUE(IsEqualGUID(ids[0], GUID_NULL));
  // count is the capacity on the way in and the number of ids written on the way out: 6 becomes 5.
  count = 6;
  EXPECT_EQ(config->EnumParams(&count, ids), S_OK);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::vector<GUID>(ids, ids + 5), std::vector<GUID>(std::begin(kIds), std::end(kIds)));
}

TEST_F(ModuleConfigTest, UnknownIdsAndNullArguments) {
  const GUID unknown = Id(99);
  VARIANT v;
  // A type set by hand with no value behind it, to show that a failing GetValue still resets the
  // VARIANT to VT_EMPTY.
  v.vt = VT_I4;
  EXPECT_EQ(config->GetValue(&unknown, &v), E_INVALIDARG);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(config->GetValue(nullptr, &v), E_POINTER);
  EXPECT_EQ(config->GetValue(&kLevel, nullptr), E_POINTER);
  CComVariant one(1L);
  EXPECT_EQ(config->SetValue(&unknown, &one), E_UNEXPECTED);
  EXPECT_EQ(config->SetValue(nullptr, &one), E_POINTER);
  // A non-null dummy, so the null found afterwards must have been written by the failing call.
  IParamConfig* param = reinterpret_cast<IParamConfig*>(1);
  EXPECT_EQ(config->GetParamConfig(&unknown, &param), E_INVALIDARG);
  EXPECT_EQ(param, nullptr);
  EXPECT_EQ(config->GetParamConfig(nullptr, &param), E_INVALIDARG);
  EXPECT_EQ(config->GetParamConfig(&kLevel, nullptr), E_POINTER);
  EXPECT_EQ(config->IsSupported(&unknown), S_FALSE);
  EXPECT_EQ(config->IsSupported(&kLevel), S_OK);
  EXPECT_EQ(config->IsSupported(nullptr), E_POINTER);
}

TEST_F(ModuleConfigTest, ReadsThroughTheModuleAndItsParameters) {
  CComVariant v;
  EXPECT_EQ(config->GetValue(&kLevel, &v), S_OK);
  EXPECT_EQ(v.vt, VT_INT);
  EXPECT_EQ(v.intVal, 10);
  CComPtr<IParamConfig> param;
  ASSERT_EQ(config->GetParamConfig(&kMode, &param), S_OK);
  EXPECT_EQ(IntOf(param, TRUE), 1);
  EXPECT_EQ(Propose(kMode, 3), S_FALSE);  // VT_I4 converted
  EXPECT_EQ(IntOf(param, FALSE), 3);
  v.Clear();
  config->GetValue(&kMode, &v);
  EXPECT_EQ(v.intVal, 1);  // the module answers committed values
  // Mode admits 1, 2 and 3 and Level stops at 100, so both values are turned down; Status is
  // read-only and refuses whatever the value.
  EXPECT_EQ(Propose(kMode, 4), E_INVALIDARG);
  EXPECT_EQ(Propose(kLevel, 101), E_INVALIDARG);
  EXPECT_EQ(Propose(kStatus, 1), E_ACCESSDENIED);
}

TEST_F(ModuleConfigTest, CommitOffersChangedAndReadOnlyParametersAndNotifies) {
  // Nothing proposed: the read-only ones still go to the hook and the sinks.
  EXPECT_EQ(config->CommitChanges(nullptr), S_OK);
  ASSERT_EQ(module->calls.size(), 1u);
  EXPECT_EQ(module->calls[0].ids, Ids({kStatus, kTime}));
  ASSERT_EQ(sink.notices.size(), 1u);
  EXPECT_EQ(sink.notices[0], Ids({kStatus, kTime}));

  // Mode is proposed before Level, yet the ids reach the hook in the order of the set.
  ASSERT_EQ(Propose(kMode, 2), S_FALSE);
  ASSERT_EQ(Propose(kLevel, 55), S_OK);  // the range converted the VARIANT before it was stored
  // FlagOnly gets no new value; the flag alone marks it as changed and brings it into the commit.
  ASSERT_EQ(Param(kFlagOnly)->SetUserFlag(TRUE), S_OK);
  CComVariant reason(L"apply");
  EXPECT_EQ(config->CommitChanges(&reason), S_OK);
  ASSERT_EQ(module->calls.size(), 2u);
  EXPECT_EQ(module->calls[1].ids, Ids({kStatus, kLevel, kMode, kFlagOnly, kTime}));
  EXPECT_TRUE(module->calls[1].hadReason);
  EXPECT_EQ(sink.notices.back(), module->calls[1].ids);
  EXPECT_EQ(module->record.level, 55);  // taken over by the hook
  EXPECT_EQ(module->record.mode, 2);

  // Marks are cleared: the next commit offers only the read-only parameters.
  EXPECT_EQ(config->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(module->calls.back().ids, Ids({kStatus, kTime}));
}

TEST_F(ModuleConfigTest, RefusingHookKeepsMarksAndSendsNoNotice) {
  ASSERT_EQ(Propose(kLevel, 20), S_OK);
  // The refused commit must leave the record at 10 and the proposal at 20, so that the caller can
  // try again without proposing anew.
  module->hookResult = E_FAIL;
  EXPECT_EQ(config->CommitChanges(nullptr), E_FAIL);
  EXPECT_TRUE(sink.notices.empty());
  EXPECT_EQ(module->record.level, 10);
  EXPECT_EQ(IntOf(Param(kLevel), FALSE), 20);
  module->hookResult = S_OK;
  EXPECT_EQ(config->CommitChanges(nullptr), S_OK);  // the same proposal is offered again
  EXPECT_EQ(module->calls.back().ids, Ids({kStatus, kLevel, kTime}));
  EXPECT_EQ(module->record.level, 20);
}

TEST_F(ModuleConfigTest, HookThatTakesSomethingNotOverAnswersSFalseThrough) {
  ASSERT_EQ(Propose(kLevel, 20), S_OK);
  module->hookResult = S_FALSE;
  // S_FALSE is no failure code, so the mark is cleared even though the hook has moved nothing into
  // the record.
  module->takeOver = false;
  EXPECT_EQ(config->CommitChanges(nullptr), S_FALSE);
  EXPECT_EQ(sink.notices.size(), 1u);  // still a success: marks cleared, sinks told
  EXPECT_FALSE(level->IsChanged());
}

TEST_F(ModuleConfigTest, DiscardWithdrawsProposalsOfChangedParametersOnly) {
  ASSERT_EQ(Propose(kLevel, 77), S_OK);
  ASSERT_EQ(Param(kStatus)->SetUserFlag(FALSE), S_OK);  // a read-only parameter can be marked too
  // The hook runs for a discard too and takes pending values over, so 77 has to be withdrawn first
  // or it would land in the record. kTime is missing from the ids, since unlike a commit a discard
  // adds no unmarked read-only parameters.
  EXPECT_EQ(config->DiscardChanges(), S_OK);
  EXPECT_EQ(IntOf(Param(kLevel), FALSE), 10);
  EXPECT_EQ(module->calls.back().ids, Ids({kStatus, kLevel}));
  EXPECT_FALSE(module->calls.back().hadReason);
  EXPECT_EQ(sink.notices.back(), Ids({kStatus, kLevel}));
  EXPECT_FALSE(level->IsChanged());

  ASSERT_EQ(Propose(kMode, 3), S_FALSE);
  module->hookResult = E_ABORT;
  EXPECT_EQ(config->DiscardChanges(), E_ABORT);
  EXPECT_TRUE(mode->IsChanged());
  EXPECT_EQ(sink.notices.size(), 1u);
}

TEST_F(ModuleConfigTest, ResetProposesEveryWritableDefault) {
  CComVariant v(50L);
  // Commits 50 past the proposal step, so that the reset has a committed value to move back to 10.
  ASSERT_EQ(level->SetValue(&v, TRUE), S_OK);
  ASSERT_EQ(module->record.level, 50);
  ASSERT_EQ(Propose(kMode, 3), S_FALSE);
  EXPECT_EQ(config->ResetToDefaults(), S_OK);
  // Writable parameters are all offered, even FlagOnly, which already holds its default 0; the
  // read-only ones stay out.
  EXPECT_EQ(module->calls.back().ids, Ids({kLevel, kMode, kFlagOnly}));
  EXPECT_EQ(sink.notices.back(), Ids({kLevel, kMode, kFlagOnly}));
  EXPECT_EQ(module->record.level, 10);
  EXPECT_EQ(module->record.mode, 1);
}

TEST_F(ModuleConfigTest, ResetSkipsADefaultItsOwnValidationRefuses) {
  level->SetValidator(new CParamRange<int>(20, 30));  // the default 10 is now outside
  ASSERT_EQ(Propose(kLevel, 25), S_OK);
  EXPECT_EQ(config->ResetToDefaults(), S_OK);
  // Level drops out of the reset on its own, with its proposal 25 and its mark untouched, while
  // the others go through.
  EXPECT_EQ(module->calls.back().ids, Ids({kMode, kFlagOnly}));
  EXPECT_EQ(IntOf(Param(kLevel), FALSE), 25);
  EXPECT_TRUE(level->IsChanged());
}

TEST_F(ModuleConfigTest, SinkRegisteredTwiceIsToldTwiceAndUnregisteredAtOnce) {
  mctest::RecordingSink twice;
  EXPECT_EQ(config->RegisterCallback(&twice), S_OK);
  EXPECT_EQ(config->RegisterCallback(&twice), S_OK);
  EXPECT_EQ(config->RegisterCallback(nullptr), E_POINTER);
  config->CommitChanges(nullptr);
  EXPECT_EQ(twice.notices.size(), 2u);
  EXPECT_EQ(config->UnregisterCallback(&twice), S_OK);
  EXPECT_EQ(config->UnregisterCallback(&twice), S_OK);  // not registered: still S_OK
  // One UnregisterCallback has removed both entries, so twice stays at 2 notices while the
  // fixture's sink gets its second.
  config->CommitChanges(nullptr);
  EXPECT_EQ(twice.notices.size(), 2u);
  EXPECT_EQ(sink.notices.size(), 2u);
}

TEST_F(ModuleConfigTest, CommittingSetValueRunsTheHookForOneParameter) {
  CComVariant v(30L);
  ASSERT_EQ(Propose(kMode, 2), S_FALSE);
  EXPECT_EQ(level->SetValue(&v, TRUE), S_OK);
  // Mode's pending 2 is left alone: only the parameter being set goes to the hook.
  EXPECT_EQ(module->calls.back().ids, Ids({kLevel}));
  EXPECT_TRUE(sink.notices.empty());  // single-parameter commits tell no sink
  EXPECT_TRUE(mode->IsChanged());

  module->hookResult = E_INVALIDARG;
  CComVariant refused(40L);
  EXPECT_EQ(level->SetValue(&refused, TRUE), E_INVALIDARG);
  EXPECT_EQ(module->record.level, 30);
  // A refused commit also leaves no trace in the pending value, which stays 30 instead of 40.
  EXPECT_EQ(IntOf(Param(kLevel), FALSE), 30);
}

TEST_F(ModuleConfigTest, ComIdentityAndPersistBasics) {
  CComPtr<IPersistStream> persist;
  ASSERT_EQ(config->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(static_cast<void*>(persist.p), static_cast<void*>(config));
  CLSID clsid = {};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, mctest::kModuleClsid));
  Propose(kLevel, 12);
  config->CommitChanges(nullptr);
  config->DiscardChanges();
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

// The Record here is a plain int and no parameter is added. An empty set does not cut the commit
// short: hook and sinks run with a count of 0.
TEST(ModuleConfigEmpty, CommitOfAnEmptySetCallsHookAndSinksWithNothing) {
  CComPtr<mctest::TestModule<int>> module;
  module.Attach(new mctest::TestModule<int>);
  module->AddRef();
  mctest::RecordingSink sink;
  module->RegisterCallback(&sink);
  EXPECT_EQ(module->CommitChanges(nullptr), S_OK);
  ASSERT_EQ(module->calls.size(), 1u);
  EXPECT_TRUE(module->calls[0].ids.empty());
  ASSERT_EQ(sink.notices.size(), 1u);
  EXPECT_TRUE(sink.notices[0].empty());
  module->UnregisterCallback(&sink);
}

}  // namespace

// What a committing SetValue hands the hook, what the per-value registry save writes for values
// that were loaded and never committed, and change notices racing with unregistration on another
// thread.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/module_config/image_module.h"
#include "tests/module_config/reg_query.h"

namespace {

using namespace mctest;
using namespace ModuleConfig;

// Records what the hook saw of "Level" and can refuse one value of it.
class SeeingModule : public ImageModule {
public:
  HRESULT ApplyChanges(long count, const GUID* ids, VARIANT* reason) override {
    CParamImpl<int>* level = static_cast<CParamImpl<int>*>(FindParam(&kLevelId));
    seenCommitted = level->Committed();
    seenPending = level->Pending();
    if (refuse && seenPending == refused) {
      calls.push_back({std::vector<GUID>(ids, ids + count), reason != nullptr});
      return E_INVALIDARG;
    }
    return ImageModule::ApplyChanges(count, ids, reason);
  }
  int seenCommitted = -1, seenPending = -1;
  bool refuse = false;
  int refused = 0;
};

class CommitAndStore : public ComTest {
protected:
  void SetUp() override {
    ComTest::SetUp();
    key = L"Software\\naxo-test\\commit-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    module.Attach(new SeeingModule);
  }
  void TearDown() override {
    module.Release();
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\naxo-test");
    ComTest::TearDown();
  }
  void Seed(const wchar_t* name, DWORD value) { ASSERT_TRUE(mctest::SetUserDword(key, name, value)); }
  HRESULT Load() { return module->LoadFromRegistry(HKEY_CURRENT_USER, CComBSTR(key.c_str()), TRUE); }
  HRESULT Save() { return module->SaveToRegistry(HKEY_CURRENT_USER, CComBSTR(key.c_str()), TRUE); }
  // "Level" as reg.exe shows it after a save.
  std::string SavedLevel() {
    EXPECT_EQ(Save(), S_OK);
    return QueryValues(key)["Level"].data;
  }
  CParamImpl<int>* Level() { return static_cast<CParamImpl<int>*>(module->FindParam(&kLevelId)); }

  std::wstring key;
  CComPtr<SeeingModule> module;
};

TEST_F(CommitAndStore, ACommittingSetValueShowsTheHookTheChangeAndARefusalTakesNothing) {
  CComVariant v(30L);
  EXPECT_EQ(Level()->SetValue(&v, TRUE), S_OK);
  EXPECT_EQ(module->seenCommitted, 55);  // the hook sees the old committed value beside the new one
  EXPECT_EQ(module->seenPending, 30);
  EXPECT_EQ(module->record.level, 30);

  // A refusal is the caller's failure; the committed value and the proposal made before stay.
  CComVariant proposal(40L);
  ASSERT_EQ(Level()->SetValue(&proposal, FALSE), S_OK);
  module->refuse = true;
  module->refused = 70;
  CComVariant bad(70L);
  EXPECT_EQ(Level()->SetValue(&bad, TRUE), E_INVALIDARG);
  EXPECT_EQ(module->seenPending, 70);
  EXPECT_EQ(module->record.level, 30);
  EXPECT_EQ(IntOf(Level(), TRUE), 30);
  EXPECT_EQ(IntOf(Level(), FALSE), 40);
  EXPECT_TRUE(Level()->IsChanged());

  // The same value refused through a commit of the set: the failure is returned, marks stay.
  CComVariant again(70L);
  ASSERT_EQ(Level()->SetValue(&again, FALSE), S_OK);
  EXPECT_EQ(module->CommitChanges(nullptr), E_INVALIDARG);
  EXPECT_EQ(module->record.level, 30);
  EXPECT_TRUE(Level()->IsChanged());
}

TEST_F(CommitAndStore, AValueLoadedAndNeverCommittedIsSavedAsLoaded) {
  module->takeOver = false;  // like a hook that ignores the parameter
  Seed(L"Level", 77);
  ASSERT_EQ(Load(), S_OK);
  EXPECT_EQ(module->record.level, 55);
  EXPECT_EQ(IntOf(Level(), FALSE), 77);
  EXPECT_EQ(SavedLevel(), "0x4d");

  // A commit of the set that the hook does not take over leaves the stored value alone.
  EXPECT_EQ(module->CommitChanges(nullptr), S_OK);
  EXPECT_EQ(SavedLevel(), "0x4d");

  // Once committed, the committed value is what is saved.
  CComVariant v(12L);
  ASSERT_TRUE(SUCCEEDED(Level()->SetValue(&v, TRUE)));
  EXPECT_EQ(SavedLevel(), "0xc");
}

TEST_F(CommitAndStore, DiscardResetOrAHookWritingTheRecordReplaceTheStoredValue) {
  module->takeOver = false;
  Seed(L"Level", 77);
  ASSERT_EQ(Load(), S_OK);
  EXPECT_EQ(module->DiscardChanges(), S_OK);
  EXPECT_EQ(SavedLevel(), "0x37");  // the default, 55

  ASSERT_EQ(Load(), S_OK);
  EXPECT_EQ(module->ResetToDefaults(), S_OK);
  EXPECT_EQ(SavedLevel(), "0x37");

  // A hook that stores the record field itself, not through the parameter.
  ASSERT_EQ(Load(), S_OK);
  module->record.level = 9;
  EXPECT_EQ(SavedLevel(), "0x9");

  // A value the parameter refuses is not loaded, so it is not kept either.
  module.Release();
  module.Attach(new SeeingModule);
  Seed(L"Level", 500);
  ASSERT_EQ(Load(), S_OK);
  EXPECT_FALSE(Level()->HasStoredValue());
  EXPECT_EQ(SavedLevel(), "0x37");
}

// ---- notices and unregistration on two threads

// A sink whose notice can be held inside OnParamsChanged until the test lets it go.
class HeldSink : public RecordingSink {
public:
  HeldSink() : entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)), release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HeldSink() {
    CloseHandle(entered);
    CloseHandle(release);
  }
  HRESULT STDMETHODCALLTYPE OnParamsChanged(long count, const GUID* ids) override {
    if (gone.load()) lateNotices.fetch_add(1);
    SetEvent(entered);
    if (hold) WaitForSingleObject(release, 20000);
    leftAt = sequence->fetch_add(1);
    told.fetch_add(1);
    return S_OK;
  }
  HANDLE entered, release;
  bool hold = true;
  std::atomic<int>* sequence = nullptr;
  std::atomic<int> leftAt{-1}, told{0}, lateNotices{0};
  std::atomic<bool> gone{false};
};

struct ThreadJob {
  HANDLE handle = nullptr;
  template <class F>
  explicit ThreadJob(F* job) {
    handle = CreateThread(nullptr, 0, [](void* p) -> DWORD { (*static_cast<F*>(p))(); return 0; }, job, 0, nullptr);
  }
  // false when the thread did not end within the time (a deadlock fails instead of hanging).
  bool Join(DWORD ms = 20000) { return handle && WaitForSingleObject(handle, ms) == WAIT_OBJECT_0; }
  ~ThreadJob() {
    if (handle) CloseHandle(handle);
  }
};

TEST_F(CommitAndStore, UnregisterReturnsOnlyAfterTheNoticeToItsSinkOnAnotherThreadReturned) {
  std::atomic<int> sequence{0};
  HeldSink sink;
  sink.sequence = &sequence;
  ASSERT_EQ(module->RegisterCallback(&sink), S_OK);

  auto commit = [&] { module->CommitChanges(nullptr); };
  ThreadJob committer(&commit);
  ASSERT_EQ(WaitForSingleObject(sink.entered, 20000), WAIT_OBJECT_0);  // the notice is running

  std::atomic<int> returnedAt{-1};
  auto unregister = [&] {
    module->UnregisterCallback(&sink);
    returnedAt = sequence.fetch_add(1);
  };
  ThreadJob unregisterer(&unregister);
  // Unregistration must wait for the notice; give it every chance to return early if it would.
  EXPECT_EQ(WaitForSingleObject(unregisterer.handle, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(sink.release);
  ASSERT_TRUE(committer.Join());
  ASSERT_TRUE(unregisterer.Join());
  EXPECT_LT(sink.leftAt.load(), returnedAt.load());

  // Unregistered: the next commit does not tell it.
  sink.hold = false;
  module->CommitChanges(nullptr);
  EXPECT_EQ(sink.told.load(), 1);
}

TEST_F(CommitAndStore, RegistrationsRacingWithCommitsNeverReachAnUnregisteredSink) {
  std::atomic<int> sequence{0};
  std::atomic<bool> stop{false};
  auto commits = [&] {
    while (!stop.load()) module->CommitChanges(nullptr);
  };
  ThreadJob committer(&commits);
  int late = 0, told = 0;
  for (int round = 0; round < 300; ++round) {
    HeldSink sink;
    sink.hold = false;
    sink.sequence = &sequence;
    ASSERT_EQ(module->RegisterCallback(&sink), S_OK);
    ASSERT_EQ(module->RegisterCallback(&sink), S_OK);
    while (sink.told.load() == 0 && round % 3 == 0) SwitchToThread();
    ASSERT_EQ(module->UnregisterCallback(&sink), S_OK);
    sink.gone = true;  // from here on a notice would reach a sink its owner considers gone
    late += sink.lateNotices.load();
    told += sink.told.load();
    if (round % 50 == 0) SwitchToThread();
  }  // each sink is destroyed right after its unregistration, as a page's would be
  stop = true;
  ASSERT_TRUE(committer.Join());
  EXPECT_EQ(late, 0);
  EXPECT_GT(told, 0);
}

}  // namespace

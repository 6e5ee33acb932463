// The Settings page's repaints on change notifications, with the page built into this program so
// that its throttle runs on the test's clock: at most one repaint per 250 ms while the filter
// streams (also across the wrap of the tick count), every notice while it is stopped or when its
// state cannot be asked, none while the page is not active; a real commit notifies.
#include "pages_fixture.h"

#include "ui/settings_page.h"

namespace pagetest {
namespace {

uint32_t g_clock = 0;
uint32_t TestClock() { return g_clock; }

class SettingsNotices : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    module = new uitest::EditorModule();
    module->NonDelegatingAddRef();
    proxy = std::make_unique<ConfigProxy>(module);
  }
  void TearDown() override {
    if (page) {
      page->Deactivate();
      page->SetObjects(0, nullptr);
      page.Release();
    }
    if (proxy) EXPECT_EQ(proxy->Registered(), 0u);
    proxy.reset();
    module->NonDelegatingRelease();
    ::CoUninitialize();
  }

  // A page built here, its clock at `constructed`, activated over the proxy.
  void MakePage(uint32_t constructed) {
    g_clock = constructed;
    HRESULT hr = S_OK;
    impl = new CPropPageSettings(nullptr, &hr, TestClock);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(impl->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    IUnknown* object = static_cast<IModuleConfig*>(proxy.get());
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  }
  void ActivatePage() {
    RECT r{0, 0, 420, 320};
    ASSERT_EQ(page->Activate(host.hwnd, &r, TRUE), S_OK);
    ASSERT_EQ(proxy->Registered(), 1u);
  }
  // A notice at a time, as the configuration object sends it; the repaints it led to.
  long NoticeAt(uint32_t now, FILTER_STATE state) {
    g_clock = now;
    proxy->state = state;
    const long before = impl->RefreshCount();
    proxy->NotifyAll();
    Pump(20);
    return impl->RefreshCount() - before;
  }

  Watchdog watchdog{30000};
  HostWindow host{440, 340};
  uitest::EditorModule* module = nullptr;
  std::unique_ptr<ConfigProxy> proxy;
  CPropPageSettings* impl = nullptr;
  ATL::CComPtr<IPropertyPage> page;
};

TEST_F(SettingsNotices, ThrottledWhileStreamingAlwaysWhileStopped) {
  MakePage(1000);
  // Not active: not registered, and a notice sent anyway does nothing.
  EXPECT_EQ(proxy->Registered(), 0u);
  impl->Callback()->OnParamsChanged(0, nullptr);
  Pump(20);
  EXPECT_EQ(impl->RefreshCount(), 0);
  EXPECT_EQ(proxy->stateQueries, 0);

  ActivatePage();
  EXPECT_EQ(NoticeAt(1300, State_Running), 1);
  EXPECT_EQ(NoticeAt(1400, State_Running), 0);   // 100 ms after the repaint: dropped
  EXPECT_EQ(NoticeAt(1549, State_Paused), 0);
  EXPECT_EQ(NoticeAt(1550, State_Paused), 1);    // 250 ms after it
  EXPECT_EQ(NoticeAt(1560, State_Stopped), 1);   // stopped: always, the time stays
  EXPECT_EQ(NoticeAt(1570, State_Stopped), 1);
  EXPECT_EQ(NoticeAt(1600, State_Running), 0);   // still inside the interval of 1550
  EXPECT_EQ(NoticeAt(1800, State_Running), 1);
  EXPECT_EQ(impl->Throttle().LastRefresh(), 1800u);
  // Without IBaseFilter the page counts the filter as not streaming.
  proxy->answerFilter = false;
  EXPECT_EQ(NoticeAt(1801, State_Running), 1);
  EXPECT_EQ(NoticeAt(1802, State_Running), 1);
  proxy->answerFilter = true;

  // After Deactivate the page is no callback any more, and a notice that was under way does
  // nothing.
  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(proxy->Registered(), 0u);
  const long before = impl->RefreshCount();
  impl->Callback()->OnParamsChanged(0, nullptr);
  Pump(20);
  EXPECT_EQ(impl->RefreshCount(), before);
}

TEST_F(SettingsNotices, ThrottleHoldsAcrossTheTickWrap) {
  MakePage(0xFFFFFF00u);
  ActivatePage();
  EXPECT_EQ(NoticeAt(0xFFFFFFF0u, State_Running), 0);  // 240 ms after construction
  EXPECT_EQ(NoticeAt(0x00000010u, State_Running), 1);  // 272 ms, past the wrap
  EXPECT_EQ(NoticeAt(0x00000100u, State_Running), 0);  // 240 ms after that
  EXPECT_EQ(NoticeAt(0x0000010Au, State_Running), 1);
}

// A commit of the configuration object reaches the active page as a notice (posted to its window).
TEST_F(SettingsNotices, ACommitNotifiesTheActivePage) {
  MakePage(5000);
  ActivatePage();
  proxy->state = State_Stopped;
  ATL::CComVariant reason;
  ASSERT_TRUE(SUCCEEDED(module->ResetToDefaults()));
  Pump(30);
  const long afterReset = impl->RefreshCount();
  EXPECT_GE(afterReset, 1);
  // The object lacks every row of the filter: the page shows its headings and no parameter row.
  HWND dialog = FindPageDialog(host.hwnd);
  ASSERT_NE(dialog, nullptr);
  HWND list = ::GetDlgItem(dialog, 1100);
  const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_EQ(rows, ::SendMessageW(list, LVM_ISGROUPVIEWENABLED, 0, 0) ? 0 : 2);
  // Apply without edits does nothing.
  TestSite site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(proxy->commits, 0);
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

}  // namespace
}  // namespace pagetest

// The Settings page of naxo.ax in a page site of the test's own (Wine's frame never calls Apply
// or IsPageDirty), over the module's filter while it plays a Layer II stream: the rows and their
// live status values, editing through the list view's own messages, Apply reaching the filter,
// and the page's references and callback registration however it goes.
#include "pages_fixture.h"

#include "filter/param_table.h"
#include "filter/registration.h"

namespace pagetest {
namespace {

class SettingsPage : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(playing.Start());
  }
  void TearDown() override {
    playing.Finish();
    ::CoUninitialize();
  }

  // Creates the module's page, sets the site and the object, activates it in the host.
  HWND Activate(HostedPage& hosted, IUnknown* object) {
    EXPECT_EQ(Module::Get().Create(NAXO::CLSID_SettingsPage, IID_IPropertyPage, reinterpret_cast<void**>(&hosted.page)),
              S_OK);
    if (!hosted.page) return nullptr;
    EXPECT_EQ(hosted.page->SetPageSite(&hosted.site), S_OK);
    EXPECT_EQ(hosted.page->SetObjects(1, &object), S_OK);
    RECT r{0, 0, 440, 340};
    EXPECT_EQ(hosted.page->Activate(host.hwnd, &r, TRUE), S_OK);
    hosted.dialog = FindPageDialog(host.hwnd);
    EXPECT_NE(hosted.dialog, nullptr);
    Pump(50);
    return hosted.dialog ? ::GetDlgItem(hosted.dialog, 1100) : nullptr;
  }

  ATL::CComVariant Pending(const GUID& id, BOOL committed = FALSE) {
    ATL::CComPtr<IParamConfig> param;
    ATL::CComVariant v;
    if (SUCCEEDED(playing.config->GetParamConfig(&id, &param))) param->GetValue(&v, committed);
    return v;
  }

  // F2 on a row: the editor window it opened over the value cell, or null.
  static HWND OpenEditor(HWND list, int row) {
    SelectRow(list, row);
    ::SendMessageW(list, WM_KEYUP, VK_F2, 0);
    return EditorWindow(list);
  }
  // The combo's own notification, as its parent (the list view) receives it.
  static void ComboNotifies(HWND list, HWND combo, WORD code) {
    ::SendMessageW(list, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), code), reinterpret_cast<LPARAM>(combo));
  }

  Watchdog watchdog{60000};
  PlayingGraph playing;
  HostWindow host{460, 360};
};

TEST_F(SettingsPage, RowsShowTheLiveStatusOfThePlayingStream) {
  HostedPage hosted;
  HWND list = Activate(hosted, playing.filter);
  ASSERT_NE(list, nullptr);

  PROPPAGEINFO info{};
  ASSERT_EQ(hosted.page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Settings");
  EXPECT_GT(info.size.cx, 0);
  ::CoTaskMemFree(info.pszTitle);

  const bool native = ::SendMessageW(list, LVM_ISGROUPVIEWENABLED, 0, 0) != 0;
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  struct Expected {
    const wchar_t* name;
    std::wstring value;
  };
  const std::vector<Expected> rows = {
      {L"Stream type", L"MPEG-1"},
      {L"Layer", L"Layer II"},
      {L"Stereo mode", playing.stereoMode},
      {L"Bit rate (kbps)", std::to_wstring(playing.bitRateKbps)},
      {L"Bit rate mode", L"CBR"},
      {L"Sample rate (Hz)", std::to_wstring(playing.sampleRate)},
      {L"Channels configuration", L""},
      {L"Mute", L"No"},
      {L"Mix preset", L"Not use"},
  };
  std::vector<Expected> shown;
  if (native) {
    // Native groups: no heading rows.
    EXPECT_EQ(count, 9);
  } else {
    // Wine's list view has no group view: "Stream" and "Output" are rows of their own.
    ASSERT_EQ(count, 11);
    EXPECT_EQ(CellText(list, 0, 0), L"Stream");
    EXPECT_EQ(CellText(list, 8, 0), L"Output");
  }
  for (int row = 0; row < count; ++row) {
    if (!native && (row == 0 || row == 8)) continue;
    shown.push_back({nullptr, CellText(list, row, 0) + L"=" + CellText(list, row, 1)});
  }
  ASSERT_EQ(shown.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::wstring name = rows[i].name;
    if (rows[i].value.empty()) {
      // The speaker mask of a stereo stream, in the parameter's own text: not empty.
      EXPECT_EQ(shown[i].value.rfind(name + L"=", 0), 0u);
      EXPECT_GT(shown[i].value.size(), name.size() + 1) << "no value text for " << std::string(name.begin(), name.end());
    } else {
      EXPECT_EQ(shown[i].value, name + L"=" + rows[i].value);
    }
  }
  EXPECT_EQ(hosted.page->Deactivate(), S_OK);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), S_OK);
}

TEST_F(SettingsPage, AChosenMixPresetMakesThePageDirtyAndApplyCommitsIt) {
  HostedPage hosted;
  HWND list = Activate(hosted, playing.filter);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  // Apply before any edit: nothing to do, success.
  EXPECT_EQ(hosted.page->Apply(), S_OK);

  const int preset = FindRowByName(list, L"Mix preset");
  ASSERT_GE(preset, 0);
  HWND combo = OpenEditor(list, preset);
  ASSERT_NE(combo, nullptr);
  // Every one of the twenty presets passes the page's trial: the list is complete.
  EXPECT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 20);
  const LRESULT stereo = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"Stereo"));
  ASSERT_GE(stereo, 0);
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(stereo), 0);
  ComboNotifies(list, combo, CBN_SELENDOK);
  EXPECT_FALSE(::IsWindow(combo)) << "the editor stays open after the choice";

  EXPECT_EQ(hosted.page->IsPageDirty(), S_OK);
  ASSERT_FALSE(hosted.site.statusChanges.empty());
  EXPECT_EQ(hosted.site.statusChanges.back() & PROPPAGESTATUS_DIRTY, static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
  // Pending only: the filter still mixes nothing, and the cell shows the pending choice.
  EXPECT_EQ(Pending(NAXO::kMixPresetId).intVal, 3);
  EXPECT_EQ(Pending(NAXO::kMixPresetId, TRUE).intVal, -1);
  EXPECT_EQ(CellText(list, preset, 1), L"Stereo");

  EXPECT_EQ(hosted.page->Apply(), S_OK);
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  ATL::CComVariant committed;
  ASSERT_EQ(playing.config->GetValue(&NAXO::kMixPresetId, &committed), S_OK);
  EXPECT_EQ(committed.vt, VT_INT);
  EXPECT_EQ(committed.intVal, 3);
  EXPECT_EQ(hosted.page->Deactivate(), S_OK);
}

TEST_F(SettingsPage, CancelledEditsAndReadOnlyRowsLeaveThePageClean) {
  HostedPage hosted;
  HWND list = Activate(hosted, playing.filter);
  ASSERT_NE(list, nullptr);
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));

  // A drop-down closed without a choice: nothing stored, not dirty.
  const int mute = FindRowByName(list, L"Mute");
  ASSERT_GE(mute, 0);
  HWND combo = OpenEditor(list, mute);
  ASSERT_NE(combo, nullptr);
  ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
  ComboNotifies(list, combo, CBN_SELENDCANCEL);
  EXPECT_FALSE(::IsWindow(combo));
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Pending(NAXO::kMuteId).intVal, 0);

  // A double click on the name cell opens the value cell's editor too.
  RECT name{};
  name.left = LVIR_LABEL;
  ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(mute), reinterpret_cast<LPARAM>(&name));
  SelectRow(list, mute);
  ::SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(name.left + 4, (name.top + name.bottom) / 2));
  combo = EditorWindow(list);
  ASSERT_NE(combo, nullptr);
  RECT cell{}, editor{};
  cell.top = 1;
  cell.left = LVIR_LABEL;
  ::SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(mute), reinterpret_cast<LPARAM>(&cell));
  ::GetWindowRect(combo, &editor);
  ::MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&editor), 2);
  // Over the value cell (the combo keeps its own frame at the edges).
  EXPECT_NEAR(editor.left, cell.left, 4);
  EXPECT_GE(editor.left, name.right - 4);
  ComboNotifies(list, combo, CBN_SELENDCANCEL);
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);

  // Read-only rows and heading rows open nothing; Delete removes no row.
  for (const wchar_t* rowName : {L"Stream type", L"Sample rate (Hz)", L"Stream", L"Output"}) {
    const int row = FindRowByName(list, rowName);
    if (row < 0) continue;  // no heading rows with native groups
    SelectRow(list, row);
    ::SendMessageW(list, WM_KEYUP, VK_SPACE, 0);
    ::SendMessageW(list, WM_KEYUP, VK_F2, 0);
    EXPECT_EQ(EditorWindow(list), nullptr) << row;
    ::SendMessageW(list, WM_KEYUP, VK_DELETE, 0);
  }
  EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), count);
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(hosted.page->Deactivate(), S_OK);
}

// Each way a page can go, with the object a proxy that counts the registrations and references:
// nothing stays registered and no reference stays held, also after a second SetObjects.
TEST_F(SettingsPage, CallbackAndReferencesAreReleasedHoweverThePageGoes) {
  enum Ending { kDeactivate, kReleaseWhileActive, kParentDestroyed, kDisconnectWhileActive };
  const struct {
    const char* name;
    Ending ending;
  } cases[] = {{"deactivate", kDeactivate},
               {"released while active", kReleaseWhileActive},
               {"parent destroyed", kParentDestroyed},
               {"objects cleared while active", kDisconnectWhileActive}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigProxy first(playing.config), second(playing.config);
    {
      HostWindow parent(440, 340);
      ATL::CComPtr<IPropertyPage> page;
      ASSERT_EQ(Module::Get().Create(NAXO::CLSID_SettingsPage, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
      TestSite site;
      ASSERT_EQ(page->SetPageSite(&site), S_OK);
      IUnknown* object = static_cast<IModuleConfig*>(&first);
      ASSERT_EQ(page->SetObjects(1, &object), S_OK);
      RECT r{0, 0, 420, 320};
      ASSERT_EQ(page->Activate(parent.hwnd, &r, TRUE), S_OK);
      EXPECT_EQ(first.Registered(), 1u);
      // A second object while active: the first is let go entirely.
      object = static_cast<IModuleConfig*>(&second);
      ASSERT_EQ(page->SetObjects(1, &object), S_OK);
      EXPECT_EQ(first.Registered(), 0u);
      EXPECT_EQ(first.refs, 1u);
      EXPECT_EQ(second.Registered(), 1u);
      switch (c.ending) {
        case kDeactivate:
          EXPECT_EQ(page->Deactivate(), S_OK);
          EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
          break;
        case kReleaseWhileActive:
          break;
        case kParentDestroyed:
          ::DestroyWindow(parent.hwnd);
          EXPECT_EQ(second.Registered(), 0u) << "the dialog went with its parent";
          break;
        case kDisconnectWhileActive:
          EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
          EXPECT_EQ(second.Registered(), 0u);
          break;
      }
      page->SetPageSite(nullptr);
      page.Release();
      EXPECT_EQ(site.refs, 0u);
    }
    EXPECT_EQ(first.Registered(), 0u);
    EXPECT_EQ(second.Registered(), 0u);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 1u);
    // A commit afterwards tells nobody that is gone.
    ATL::CComVariant reason;
    EXPECT_TRUE(SUCCEEDED(playing.config->CommitChanges(&reason)));
  }
}

// A second SetObjects without a first Deactivate leaks no reference of the filter either.
TEST_F(SettingsPage, RepeatedSetObjectsKeepsOneReference) {
  const ULONG before = playing.filter->AddRef() - 1;
  playing.filter->Release();
  {
    ATL::CComPtr<IPropertyPage> page;
    ASSERT_EQ(Module::Get().Create(NAXO::CLSID_SettingsPage, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    IUnknown* object = playing.filter;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    const ULONG held = playing.filter->AddRef() - 1;
    playing.filter->Release();
    EXPECT_EQ(held, before + 1);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  }
  const ULONG after = playing.filter->AddRef() - 1;
  playing.filter->Release();
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace pagetest

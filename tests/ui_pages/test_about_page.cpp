// The About page of naxo.ax in a site of the test's own: its texts against the module's version
// resource (read as any reader does, through the translation entry), the logo drawn with its own
// alpha, nothing to apply, and no reference or bitmap left behind by repeated SetObjects.
#include "pages_fixture.h"

#include "filter/registration.h"
#include "ui/about_page.h"

namespace pagetest {
namespace {

class AboutPage : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { ::CoUninitialize(); }
  Watchdog watchdog{60000};
};

// The module's version strings as a reader finds them: the first translation entry names the
// string block.
std::wstring VersionString(const wchar_t* name) {
  const std::wstring path = Module::Path();
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (!size) return L"<no version block>";
  std::vector<uint8_t> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return L"<unreadable>";
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation))
    return L"<no translation>";
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring block_name;
  for (WORD part : {translation->language, translation->codePage})
    for (int shift = 12; shift >= 0; shift -= 4) block_name += kHex[(part >> shift) & 0xF];
  const std::wstring query = std::wstring(L"\\StringFileInfo\\") + block_name + L"\\" + name;
  wchar_t* value = nullptr;
  if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
    return L"<not in the block the translation names>";
  // The length given, not a terminator the block may lack, ends the value.
  return std::wstring(value, ::wcsnlen(value, length));
}

TEST_F(AboutPage, ShowsNameVersionAndTheLogoWithItsAlpha) {
  EXPECT_EQ(VersionString(L"FileVersion"), L"1.2.062144.180122");
  EXPECT_EQ(VersionString(L"ProductVersion"), L"1.2.062144.180122");
  EXPECT_EQ(VersionString(L"ProductName"), L"Movarin MPEG Audio Decoder");
  EXPECT_EQ(VersionString(L"OriginalFilename"), L"naxo.ax");

  PlayingGraph playing;
  ASSERT_TRUE(playing.Start());
  HostWindow host(500, 330);
  HostedPage hosted;
  ASSERT_EQ(Module::Get().Create(NAXO::CLSID_AboutPage, IID_IPropertyPage, reinterpret_cast<void**>(&hosted.page)), S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(hosted.page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"About");
  ::CoTaskMemFree(info.pszTitle);
  ASSERT_EQ(hosted.page->SetPageSite(&hosted.site), S_OK);
  IUnknown* object = playing.filter;
  ASSERT_EQ(hosted.page->SetObjects(1, &object), S_OK);
  // A larger rectangle than the parent's client area, as Wine's frame gives, and no Move.
  RECT r{0, 0, 720, 480};
  ASSERT_EQ(hosted.page->Activate(host.hwnd, &r, TRUE), S_OK);
  HWND dialog = FindPageDialog(host.hwnd);
  ASSERT_NE(dialog, nullptr);

  std::vector<std::wstring> texts;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[128] = {};
    ::GetWindowTextW(child, text, 128);
    texts.push_back(text);
  }
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Movarin MPEG Audio Decoder");
  EXPECT_EQ(texts[1], VersionString(L"FileVersion"));

  // The page follows its parent: 500 pixels wide, so the logo's left edge is at 165, its top at 40.
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pump(100);
  RECT client{};
  ::GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, 500);
  POINT origin{client.right / 2 - 85, 40};
  ::ClientToScreen(dialog, &origin);
  const Capture logo = CaptureScreen(RECT{origin.x, origin.y, origin.x + 170, origin.y + 25});
  ASSERT_EQ(logo.width, 170);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  // The badge's rounded corner is transparent in the logo: the dialog shows through. Its inside,
  // above the name, is the badge's own blue (premultiplied, fully opaque there).
  EXPECT_EQ(logo.At(0, 0), face);
  EXPECT_EQ(logo.At(169, 24), face);
  const COLORREF inside = logo.At(60, 2);
  EXPECT_NEAR(GetRValue(inside), 21, 3);
  EXPECT_NEAR(GetGValue(inside), 68, 3);
  EXPECT_NEAR(GetBValue(inside), 152, 3);
  // A partial repaint draws the whole logo again.
  RECT part{origin.x, origin.y, origin.x + 20, origin.y + 5};
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&part), 2);
  ::RedrawWindow(dialog, &part, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(CaptureScreen(RECT{origin.x + 60, origin.y + 2, origin.x + 61, origin.y + 3}).At(0, 0), inside);

  // The parent grows: the page follows.
  RECT frame{0, 0, 560, 330};
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  ::SetWindowPos(host.hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
  ::GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, 560);

  // Nothing to apply: never dirty, Apply succeeds.
  EXPECT_EQ(hosted.page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(hosted.page->Apply(), S_OK);
  EXPECT_EQ(hosted.page->Deactivate(), S_OK);
  EXPECT_EQ(hosted.page->SetObjects(0, nullptr), S_OK);
  hosted.page->SetPageSite(nullptr);
}

// An object without IModuleConfig is refused; repeated SetObjects keep one reference and one logo.
TEST_F(AboutPage, SetObjectsAgainLeaksNeitherTheObjectNorTheLogo) {
  ATL::CComPtr<IPropertyPage> page;
  ASSERT_EQ(Module::Get().Create(NAXO::CLSID_AboutPage, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
  TestSite site;
  IUnknown* notConfig = &site;
  EXPECT_EQ(page->SetObjects(1, &notConfig), E_NOINTERFACE);

  uitest::EditorModule* module = new uitest::EditorModule();
  module->NonDelegatingAddRef();
  ConfigProxy proxy(module);
  IUnknown* object = static_cast<IModuleConfig*>(&proxy);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  EXPECT_EQ(proxy.refs, 2u);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  page.Release();
  EXPECT_EQ(proxy.refs, 1u);

  // The same page built into this program, where its logo handle can be seen: each new object
  // replaces the logo, the old one is deleted, and disconnecting deletes the last.
  HRESULT hr = S_OK;
  auto* impl = new CPropPageAbout(nullptr, &hr);
  ATL::CComPtr<IPropertyPage> local;
  ASSERT_EQ(impl->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&local)), S_OK);
  ASSERT_EQ(local->SetObjects(1, &object), S_OK);
  HBITMAP first = impl->Logo();
  ASSERT_NE(first, nullptr);
  BITMAP info{};
  ASSERT_TRUE(::GetObjectW(first, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 170);
  EXPECT_EQ(info.bmHeight, 25);
  EXPECT_EQ(info.bmBitsPixel, 32) << "the logo lost its alpha channel";
  ASSERT_EQ(local->SetObjects(1, &object), S_OK);
  HBITMAP second = impl->Logo();
  ASSERT_NE(second, nullptr);
  if (second != first) {
    EXPECT_EQ(::GetObjectType(first), 0u) << "the first logo was not deleted";
  }
  EXPECT_EQ(::GetObjectType(second), static_cast<DWORD>(OBJ_BITMAP));
  ASSERT_EQ(local->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(impl->Logo(), nullptr);
  EXPECT_EQ(::GetObjectType(second), 0u);
  local.Release();
  EXPECT_EQ(proxy.refs, 1u);
  module->NonDelegatingRelease();
}

}  // namespace
}  // namespace pagetest

// Both pages of naxo.ax in Wine's real property frame (OleCreatePropertyFrame over the filter's
// ISpecifyPropertyPages), with the filter playing: a second thread waits for each page, checks what
// it shows, takes a screenshot of the frame into the build folder, and closes the frame.
#include <thread>

#include "pages_fixture.h"

#include "filter/decoder_config.h"
#include "filter/param_table.h"
#include "filter/registration.h"

namespace pagetest {
namespace {

// Returns null until the frame is on screen, so callers poll it. The process check passes over a
// frame with the same title in another program on the desktop, and the visibility check passes
// over a frame that is still being built.
HWND FindFrame() {
  struct Search {
    DWORD process;
    HWND found;
  } search{::GetCurrentProcessId(), nullptr};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD process = 0;
        ::GetWindowThreadProcessId(w, &process);
        wchar_t cls[16] = {}, title[128] = {};
        ::GetClassNameW(w, cls, 16);
        ::GetWindowTextW(w, title, 128);
        if (process == s->process && ::IsWindowVisible(w) && ::lstrcmpW(cls, L"#32770") == 0 &&
            std::wstring(title).find(L"Movarin MPEG Audio Decoder") != std::wstring::npos) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The text must match as a whole. IsWindowVisible also needs every ancestor to be visible, so a
// control on a hidden page does not count.
HWND FindVisibleText(HWND root, const wchar_t* text) {
  return FindChild(root, [text](HWND w) {
    wchar_t t[128] = {};
    ::GetWindowTextW(w, t, 128);
    return ::IsWindowVisible(w) && ::lstrcmpW(t, text) == 0;
  });
}

// Tries f at once, then about every 20 ms until its result is truthy. On timeout it returns an
// empty result (null or false). It sleeps without pumping messages, so it must not run on the
// thread that serves the frame. The unsigned subtraction stays right when the tick count wraps.
template <class F>
auto WaitFor(F f, DWORD milliseconds) -> decltype(f()) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (auto r = f()) return r;
    if (::GetTickCount() - start > milliseconds) return {};
    ::Sleep(20);
  }
}

// What the driving thread saw, checked on the test's thread.
struct Seen {
  // Each default means "not reached", so a step the driver skipped fails its check in the test.
  // The test reads these fields only after joining the driver.
  bool frame = false;
  bool about = false;
  std::wstring version;
  bool settings = false;
  std::vector<std::wstring> rows;  // "name=value" of every row
  bool chose = false;
  std::wstring presetAfterChoice;
  bool aboutShot = false, settingsShot = false;
  bool closed = false;
};

// The wait blocks only the driving thread, so the frame's own thread can go on painting before the
// capture.
void Shoot(HWND frame, const wchar_t* name, bool* ok) {
  ::RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ::Sleep(300);
  RECT r{};
  ::GetWindowRect(frame, &r);
  *ok = WritePng(CaptureScreen(r), ShotDirectory() + name);
}

// Runs beside the test's thread, which OleCreatePropertyFrame holds until the frame closes. Once a
// frame is found, every path must reach the WM_CLOSE at the end, or that call would not return.
// Failures are therefore recorded in seen instead of ending the function early.
void Drive(Seen* seen, int expectedRate) {
  HWND frame = WaitFor(FindFrame, 15000);
  if (!frame) return;
  seen->frame = true;
  // The About page is the first.
  HWND name = WaitFor([&] { return FindVisibleText(frame, L"Movarin MPEG Audio Decoder"); }, 5000);
  seen->about = name != nullptr;
  if (name) {
    // Relies on the version control directly following the name in the page's window order.
    HWND version = ::GetWindow(name, GW_HWNDNEXT);
    wchar_t text[64] = {};
    ::GetWindowTextW(version, text, 64);
    seen->version = text;
    Shoot(frame, L"about-page.png", &seen->aboutShot);
  }
  ::SendMessageW(frame, PSM_SETCURSEL, 1, 0);
  HWND list = WaitFor(
      [&]() -> HWND {
        HWND l = FindDescendant(frame, WC_LISTVIEWW);
        return l && ::IsWindowVisible(l) ? l : nullptr;
      },
      5000);
  seen->settings = list != nullptr;
  if (list) {
    // The status rows follow the stream (the page repaints on the filter's notices).
    WaitFor([&] { return CellText(list, FindRowByName(list, L"Sample rate (Hz)"), 1) == std::to_wstring(expectedRate); },
            3000);
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) seen->rows.push_back(CellText(list, row, 0) + L"=" + CellText(list, row, 1));
    // A choice in the "Mix preset" editor: pending, drawn bold (the frame applies nothing).
    const int preset = FindRowByName(list, L"Mix preset");
    SelectRow(list, preset);
    ::SendMessageW(list, WM_KEYUP, VK_F2, 0);
    HWND combo = EditorWindow(list);
    if (combo) {
      // Holds the index of "5.1 channels", whatever its name says. CB_SETCURSEL sends the parent
      // no notification, so CBN_SELENDOK is sent by hand afterwards.
      const LRESULT stereo =
          ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"5.1 channels"));
      ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(stereo), 0);
      ::SendMessageW(list, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
      // SendMessage returns after the list has handled the choice, so an accepted choice has
      // already destroyed the editor here.
      seen->chose = !::IsWindow(combo);
      seen->presetAfterChoice = CellText(list, preset, 1);
    }
    SelectRow(list, FindRowByName(list, L"Layer"));
    Shoot(frame, L"settings-page.png", &seen->settingsShot);
  }
  ::PostMessageW(frame, WM_CLOSE, 0, 0);
  seen->closed = WaitFor([&] { return !::IsWindow(frame); }, 5000);
}

TEST(PropertyFrame, ShowsBothPagesWithTheLiveStatusOfThePlayingFilter) {
  // The waits in Drive add up to at most 33 s (15 + 5 + 5 + 3 + 5), well inside this limit.
  Watchdog watchdog{90000};
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // The inner block releases the graph and the COM pointers before CoUninitialize.
    PlayingGraph playing;
    ASSERT_TRUE(playing.Start());
    // The frame creates the pages by class id: the module's factories stand in for the registry.
    DWORD cookies[2] = {};
    const CLSID* pages[2] = {&NAXO::CLSID_AboutPage, &NAXO::CLSID_SettingsPage};
    for (int i = 0; i < 2; ++i) {
      ATL::CComPtr<IClassFactory> factory;
      ASSERT_EQ(Module::Get().Factory(*pages[i], &factory), S_OK);
      ASSERT_EQ(::CoRegisterClassObject(*pages[i], factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[i]), S_OK);
    }
    ATL::CComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(playing.filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID ids{};
    ASSERT_EQ(specify->GetPages(&ids), S_OK);
    // Drive counts on this number and order: About at index 0, Settings at index 1.
    ASSERT_EQ(ids.cElems, 2u);

    Seen seen;
    // Must start before the modal call below. No ASSERT may stand between here and the join,
    // because returning with a joinable thread terminates the program.
    std::thread driver(Drive, &seen, playing.sampleRate);
    IUnknown* object = playing.filter;
    HRESULT hr = ::OleCreatePropertyFrame(nullptr, 0, 0, NAXO::kFilterName, 1, &object, ids.cElems, ids.pElems,
                                          LOCALE_USER_DEFAULT, 0, nullptr);
    driver.join();
    ::CoTaskMemFree(ids.pElems);
    // Revoked before the checks, so a failing ASSERT leaves no factory registered.
    for (DWORD cookie : cookies) ::CoRevokeClassObject(cookie);
    EXPECT_EQ(hr, S_OK);

    ASSERT_TRUE(seen.frame) << "no property frame appeared";
    EXPECT_TRUE(seen.about) << "the About page was not activated";
    EXPECT_EQ(seen.version, L"1.2.062144.180122");
    ASSERT_TRUE(seen.settings) << "the Settings page was not activated";
    auto has = [&](const std::wstring& row) {
      for (const auto& r : seen.rows)
        if (r == row) return true;
      return false;
    };
    EXPECT_TRUE(has(L"Stream type=MPEG-1"));
    EXPECT_TRUE(has(L"Layer=Layer II"));
    EXPECT_TRUE(has(std::wstring(L"Stereo mode=") + playing.stereoMode));
    EXPECT_TRUE(has(L"Bit rate (kbps)=" + std::to_wstring(playing.bitRateKbps)));
    EXPECT_TRUE(has(L"Sample rate (Hz)=" + std::to_wstring(playing.sampleRate)));
    EXPECT_TRUE(has(L"Mix preset=Not use"));
    EXPECT_TRUE(seen.chose);
    EXPECT_EQ(seen.presetAfterChoice, L"5.1 channels");
    EXPECT_TRUE(seen.aboutShot && seen.settingsShot) << "screenshots not written to the build folder";
    EXPECT_TRUE(seen.closed) << "the frame did not close";
    // Wine's frame applies nothing: the choice stayed pending.
    ATL::CComVariant committed;
    ASSERT_EQ(playing.config->GetValue(&NAXO::kMixPresetId, &committed), S_OK);
    // -1 is the committed value behind "Not use".
    EXPECT_EQ(committed.intVal, -1);
  }
  ::CoUninitialize();
}

}  // namespace
}  // namespace pagetest

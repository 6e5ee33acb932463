// The editors in a shown window of the test desktop, driven by real input (SendInput): focus moves
// by mouse clicks, keys go to whatever has the focus. These cover the paths where an editor is
// closed from inside its own handler by the focus change it caused.
#include "editor_fixture.h"

#include <cstdlib>

namespace uitest {
namespace {

// Waits (pumping) until the condition holds or the time is up.
template <class Condition>
bool PumpUntil(Condition condition, DWORD milliseconds = 10000) {
  const DWORD start = ::GetTickCount();
  while (!condition()) {
    if (static_cast<DWORD>(::GetTickCount() - start) >= milliseconds) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    EditorHost::Pump(1);
  }
  EditorHost::Pump();
  return true;
}

void PressKey(WORD key) {
  INPUT in[2] = {};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = key;
  in[1] = in[0];
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, in, sizeof(INPUT));
}

void TypeText(const wchar_t* text) {
  for (const wchar_t* c = text; *c; ++c) {
    INPUT in[2] = {};
    in[0].type = INPUT_KEYBOARD;
    in[0].ki.wScan = *c;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1] = in[0];
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
  }
}

// A left click at a point of the window's client area. A click near the last one and soon after
// it would count as a double click (which buttons and edits treat differently): it waits first.
// The pointer is put there and seen there before the button goes down: the X pointer of the
// desktop catches up with a move only a moment later.
void Click(HWND window, int x, int y) {
  static POINT lastPoint{-1000, -1000};
  static DWORD lastTime = 0;
  POINT p{x, y};
  ::ClientToScreen(window, &p);
  // Input goes to the window under the point as the window manager sees it when the input is
  // queued: a window just made or moved must be there first.
  PumpUntil([&] { return ::WindowFromPoint(p) == window; }, 5000);
  const DWORD since = ::GetTickCount() - lastTime;
  if (std::abs(p.x - lastPoint.x) <= ::GetSystemMetrics(SM_CXDOUBLECLK) &&
      std::abs(p.y - lastPoint.y) <= ::GetSystemMetrics(SM_CYDOUBLECLK) && since <= ::GetDoubleClickTime())
    ::Sleep(::GetDoubleClickTime() - since + 50);
  auto at = [&] {
    POINT now{};
    return ::GetCursorPos(&now) && now.x == p.x && now.y == p.y;
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    ::SetCursorPos(p.x, p.y);
    if (PumpUntil(at, 200)) {
      ::Sleep(30);
      EditorHost::Pump();
      if (at()) break;
    }
  }
  INPUT in[2] = {};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1] = in[0];
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ::SendInput(2, in, sizeof(INPUT));
  lastPoint = p;
  lastTime = ::GetTickCount();
}

class EditorFocus : public EditorTestBase {
protected:
  void SetUp() override {
    EditorTestBase::SetUp();
    host = std::make_unique<EditorHost>(true);
    ASSERT_EQ(host->activated, S_OK);
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == host->window; })) << "the host is not in front";
    // A second control to click into: a plain edit beside the list.
    other = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 400, 200, 24, host->window,
                              nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);
    EditorHost::Pump();
  }
  void TearDown() override {
    host.reset();
    EditorTestBase::TearDown();
  }
  std::unique_ptr<EditorHost> host;
  HWND other = nullptr;
};

// Typing into the edit and clicking elsewhere: the focus change runs the commit, whose report makes
// the view close the editor and delete it (as deleting its row would) while the editor's own
// focus handler is still on the stack.
TEST_F(EditorFocus, ClickElsewhereCommitsAndTheViewDeletesTheEditorInsideItsHandler) {
  auto* editor = host->Make<CEditParameter>(kCountId);
  host->view.onChanged = [&](IParameter* e) {
    host->Forget(e);
    delete e;
  };
  HWND edit = host->view.StartEditor(editor);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == edit; }));
  TypeText(L"321");
  ASSERT_TRUE(PumpUntil([&] { return Text(edit) == L"321"; })) << "typed: " << ::testing::PrintToString(Text(edit));
  Click(other, 20, 10);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ASSERT_TRUE(PumpUntil([&] { return !host->view.changes.empty(); }))
      << "the click did not move the focus; cursor " << cursor.x << "," << cursor.y << " over "
      << ::WindowFromPoint(cursor) << ", other " << other << ", focus " << ::GetFocus() << ", edit " << edit;
  EXPECT_EQ(::GetFocus(), other);
  EXPECT_FALSE(::IsWindow(edit));
  ASSERT_EQ(host->view.changes.size(), 1u);
  EXPECT_EQ(host->view.changes[0].cancelled, 0u);
  EXPECT_EQ(I4(host->module->Pending(kCountId)), 321);
  EXPECT_EQ(host->page->changed, 1);
  EXPECT_EQ(CParameter::LiveCount(), 0);
}

// The button editor with the focus on its own button: Space invokes, the owner sets a value, the
// editor reports, and the view destroys the editor while its button has the focus. The focus
// leaving the button during that destruction must not report the edit a second time (which would
// make the view close and delete the editor again).
TEST_F(EditorFocus, ClosingTheButtonEditorWhileItsButtonHasTheFocus) {
  struct Case {
    const char* what;
    bool deleteOnReport;
    bool cancel;
  };
  const Case cases[] = {{"view closes", false, false},
                        {"view closes and deletes", true, false},
                        {"owner cancels", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(true);
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == host->window; }));
    host->page->policy.invokeSetsText = L"E:\\picked.mp2";
    host->page->policy.cancelInvoke = c.cancel;
    auto* editor = host->Make<CButtonParameter>(kPathId);
    int reports = 0;
    host->view.onChanged = [&](IParameter* e) {
      ++reports;
      if (c.deleteOnReport) {
        host->Forget(e);
        delete e;
      }
    };
    HWND edit = host->view.StartEditor(editor);
    ASSERT_TRUE(edit);
    HWND button = editor->GetButtonWindow();
    ASSERT_TRUE(::IsWindow(button));
    RECT r{};
    ::GetClientRect(button, &r);
    Click(button, (r.right - r.left) / 2, (r.bottom - r.top) / 2);
    // The click itself invokes once; the focus now is on the button.
    ASSERT_TRUE(PumpUntil([&] { return host->page->invokes == 1; })) << "the click did not reach the button";
    EXPECT_FALSE(::IsWindow(edit));
    EXPECT_EQ(reports, c.cancel ? 0 : 1) << "one report per edit";
    EXPECT_EQ(host->view.closes, 1);
    EXPECT_EQ(host->page->changed, c.cancel ? 0 : 1);
    EXPECT_EQ(std::wstring(host->module->Pending(kPathId).bstrVal), c.cancel ? L"C:\\in.mp3" : L"E:\\picked.mp2");
    EXPECT_EQ(host->page->IsPageDirty(), c.cancel ? S_FALSE : S_OK);
  }
}

// The same with the keyboard: focus on the button, Space.
TEST_F(EditorFocus, SpaceOnTheButtonInvokesOnce) {
  host->page->policy.invokeSetsText = L"F:\\key.wav";
  auto* editor = host->Make<CPathParameter>(kPathId);
  HWND edit = host->view.StartEditor(editor);
  ASSERT_TRUE(edit);
  HWND button = editor->GetButtonWindow();
  ::SetFocus(button);
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == button; }));
  EXPECT_TRUE(::IsWindow(edit));
  PressKey(VK_SPACE);
  ASSERT_TRUE(PumpUntil([&] { return host->page->invokes >= 1; }));
  EditorHost::Pump(10);
  EXPECT_EQ(host->page->invokes, 1);
  EXPECT_FALSE(::IsWindow(edit));
  EXPECT_EQ(std::wstring(host->module->Pending(kPathId).bstrVal), L"F:\\key.wav");
}

// The drop-down list with the keyboard: the combo's own selection-end notifications travel through
// the page and the view back to the editor.
TEST_F(EditorFocus, ComboDropDownChoiceAndEscape) {
  struct Case {
    const char* what;
    std::vector<WORD> keys;
    bool cancelled;
    long pending;
  };
  const Case cases[] = {{"down, return", {VK_DOWN, VK_RETURN}, false, 1},
                        {"down, down, return", {VK_DOWN, VK_DOWN, VK_RETURN}, false, 2},
                        {"escape", {VK_DOWN, VK_ESCAPE}, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(true);
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == host->window; }));
    auto* editor = host->Make<CComboParameter>(kPresetId);
    HWND combo = host->view.StartEditor(editor);
    ASSERT_TRUE(combo);
    ASSERT_TRUE(PumpUntil([&] { return ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; })) << "the list is open";
    for (WORD k : c.keys) {
      PressKey(k);
      EditorHost::Pump();
    }
    ASSERT_TRUE(PumpUntil([&] { return !host->view.changes.empty(); }));
    EXPECT_FALSE(::IsWindow(combo));
    ASSERT_EQ(host->view.changes.size(), 1u);
    EXPECT_EQ(host->view.changes[0].cancelled, c.cancelled ? 1u : 0u);
    EXPECT_EQ(I4(host->module->Pending(kPresetId)), c.pending);
    EXPECT_EQ(host->page->IsPageDirty(), c.cancelled ? S_FALSE : S_OK);
  }
}

// The spin edit's arrows clicked with the mouse step the value and do not end the edit; a click
// elsewhere does.
TEST_F(EditorFocus, SpinArrowsDoNotEndTheEdit) {
  auto* editor = host->Make<CSpinEditParameter>(kCountId);
  HWND edit = host->view.StartEditor(editor);
  ASSERT_TRUE(edit);
  HWND spin = editor->GetSpinWindow();
  RECT r{};
  ::GetClientRect(spin, &r);
  Click(spin, (r.right - r.left) / 2, r.top + 2);  // the upper arrow
  ASSERT_TRUE(PumpUntil([&] { return Text(edit) != L"7"; })) << "the arrow did not step";
  // The up-down holds the mouse until the button is up.
  ASSERT_TRUE(PumpUntil([&] { return ::GetCapture() == nullptr; }));
  EXPECT_EQ(Text(edit), L"8");
  EXPECT_TRUE(::IsWindow(edit));
  EXPECT_TRUE(host->view.changes.empty());
  TypeText(L"9");  // typing marks the text changed
  Click(other, 20, 10);
  ASSERT_TRUE(PumpUntil([&] { return !host->view.changes.empty(); }))
      << "focus " << ::GetFocus() << " edit " << edit << " spin " << spin << " other " << other << " capture "
      << ::GetCapture() << " text " << ::testing::PrintToString(Text(edit));
  EXPECT_FALSE(::IsWindow(edit));
  EXPECT_EQ(host->view.changes[0].cancelled, 0u);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// The custom-draw dispatcher on a real paint of a shown list view: the stages reach the On...
// members by name, the answers steer the control (sub-item stages only when asked for).
class DrawnList : public ATL::CWindowImpl<DrawnList, WTL::CListViewCtrl>, public WTL::CCustomDraw<DrawnList> {
public:
  BEGIN_MSG_MAP(DrawnList)
    CHAIN_MSG_MAP_ALT(WTL::CCustomDraw<DrawnList>, 1)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()

  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) {
    ++prePaints;
    return CDRF_NOTIFYITEMDRAW;
  }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW) {
    ++itemPrePaints;
    return askSubItems ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
  }
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW draw) {
    auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(draw);
    ++subItemPrePaints;
    maxSubItem = std::max(maxSubItem, lv->iSubItem);
    lv->clrText = RGB(200, 0, 0);
    return CDRF_DODEFAULT;
  }

  bool askSubItems = true;
  int prePaints = 0, itemPrePaints = 0, subItemPrePaints = 0, maxSubItem = -1;
};

TEST_F(EditorFocus, CustomDrawStagesOfARealPaint) {
  for (bool askSubItems : {true, false}) {
    SCOPED_TRACE(askSubItems ? "sub-items asked for" : "items only");
    host->view.UnsubclassWindow(FALSE);
    DrawnList list;
    ASSERT_TRUE(list.SubclassWindow(host->list));
    list.askSubItems = askSubItems;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = 1;
    item.pszText = const_cast<LPWSTR>(L"second");
    list.InsertItem(&item);
    ::RedrawWindow(host->list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EditorHost::Pump();
    EXPECT_GE(list.prePaints, 1);
    EXPECT_GE(list.itemPrePaints, 2) << "one per row";
    if (askSubItems) {
      EXPECT_GE(list.subItemPrePaints, 4) << "two columns of two rows";
      EXPECT_EQ(list.maxSubItem, 1);
    } else {
      EXPECT_EQ(list.subItemPrePaints, 0);
    }
    list.DeleteItem(1);
    list.UnsubclassWindow(FALSE);
    ASSERT_TRUE(host->view.SubclassWindow(host->list));
  }
}

}  // namespace
}  // namespace uitest

// The window layer under the editors: subclassing and its undoing, superclasses, contained windows
// with another map, reflection, destruction and deletion from inside a handler; the string class;
// the trust rule of the property messages; the property-page base class in a site of our own.
#include "editor_fixture.h"

namespace uitest {
namespace {

// The base set-up runs before the window is created and the base tear-down after it is destroyed.
// Controls a test leaves behind go with the parent.
class WindowLayer : public EditorTestBase {
protected:
  void SetUp() override {
    EditorTestBase::SetUp();
    parent = ::CreateWindowExW(0, L"BUTTON", L"layer", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent);
  }
  void TearDown() override {
    ::DestroyWindow(parent);
    EditorTestBase::TearDown();
  }
  HWND MakeEdit() {
    return ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent, nullptr, nullptr, nullptr);
  }
  HWND parent = nullptr;
};

// Counts the messages it sees; map 1 is a contained window's.
class Probe : public ATL::CWindowImpl<Probe> {
public:
  // Map 0 serves the window this object subclasses; map 1 is entered through a CContainedWindow
  // built with this object and 1. On a control the object catches the reflected EN_CHANGE, on a
  // parent it sends WM_COMMAND back, so one class plays both roles.
  BEGIN_MSG_MAP(Probe)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    MESSAGE_HANDLER(WM_USER + 1, OnDestroySelf)
    MESSAGE_HANDLER(WM_USER + 2, OnDeleteSelf)
    MESSAGE_HANDLER(WM_NCCREATE, OnNcCreate)
    REFLECTED_COMMAND_CODE_HANDLER(EN_CHANGE, OnReflectedChange)
    REFLECT_NOTIFICATIONS()
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_SETTEXT, OnContainedSetText)
  END_MSG_MAP()

  LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++setTexts;
    handled = FALSE;  // the control still stores the text
    return 0;
  }
  LRESULT OnContainedSetText(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++containedSetTexts;
    // Passes the message to the procedure below, which may lead to this same object's map 0, so
    // one WM_SETTEXT can raise both counters.
    handled = FALSE;
    return 0;
  }
  LRESULT OnNcCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++ncCreates;
    handled = FALSE;
    return 0;
  }
  LRESULT OnReflectedChange(WORD, WORD, HWND, BOOL&) {
    ++reflectedChanges;
    return 0;
  }
  // Destroys its own window from inside the handler, then a nested message arrives.
  LRESULT OnDestroySelf(UINT, WPARAM, LPARAM, BOOL&) {
    ::DestroyWindow(m_hWnd);
    // DestroyWindow has returned, so the window's last message has already passed through; a count
    // still at 0 shows that OnFinalMessage waits for this handler to return. The start value of -1
    // would mean the handler never ran.
    finalBeforeReturn = finals;
    return 0;
  }
  LRESULT OnDeleteSelf(UINT, WPARAM, LPARAM, BOOL&) {
    // Nothing after this may touch a member. The constant result has to travel back through the
    // window procedure without it reading the object.
    delete this;
    return 42;
  }
  void OnFinalMessage(HWND) override { ++finals; }

  int setTexts = 0;
  int containedSetTexts = 0;
  int ncCreates = 0;
  int reflectedChanges = 0;
  int finals = 0;
  int finalBeforeReturn = -1;
};

class EditSuperclass : public ATL::CWindowImpl<EditSuperclass, WTL::CEdit> {
public:
  // Registers a class built on the edit's, with ATL's procedure in front and the edit's own behind
  // it. The object is thus attached during creation, whereas a subclass joins a finished window
  // and misses WM_NCCREATE and WM_CREATE.
  DECLARE_WND_SUPERCLASS(L"NaxoTestEditSuperclass", WC_EDITW)
  BEGIN_MSG_MAP(EditSuperclass)
    MESSAGE_HANDLER(WM_NCCREATE, OnNcCreate)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
  END_MSG_MAP()
  LRESULT OnNcCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++ncCreates;
    // Needed for creation to succeed: with handled left TRUE, the 0 returned here would be the
    // answer to WM_NCCREATE, and that makes window creation fail.
    handled = FALSE;
    return 0;
  }
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++creates;
    handled = FALSE;
    return 0;
  }
  int ncCreates = 0;
  int creates = 0;
};

TEST_F(WindowLayer, SubclassSeesMessagesAndUnsubclassRestores) {
  HWND edit = MakeEdit();
  WNDPROC original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(edit, GWLP_WNDPROC));
  Probe probe;
  ASSERT_TRUE(probe.SubclassWindow(edit));
  EXPECT_FALSE(probe.SubclassWindow(edit)) << "one window per object";
  ::SetWindowTextW(edit, L"abc");
  EXPECT_EQ(probe.setTexts, 1);
  EXPECT_EQ(Text(edit), L"abc") << "the control's own processing still runs";
  EXPECT_EQ(probe.UnsubclassWindow(), edit);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(edit, GWLP_WNDPROC)), original);
  ::SetWindowTextW(edit, L"x");
  EXPECT_EQ(probe.setTexts, 1);
  ::DestroyWindow(edit);
}

TEST_F(WindowLayer, UnsubclassUnderALaterSubclassNeedsForceAndKeepsTheWindowWorking) {
  HWND edit = MakeEdit();
  Probe probe;
  ASSERT_TRUE(probe.SubclassWindow(edit));
  // Reports to the same probe under map 1, so one object counts both layers separately. Declared
  // after the probe it points to, it is also destroyed first.
  ATL::CContainedWindow later(&probe, 1);
  ASSERT_TRUE(later.SubclassWindow(edit));
  ::SetWindowTextW(edit, L"1");
  EXPECT_EQ(probe.containedSetTexts, 1);
  EXPECT_EQ(probe.setTexts, 1) << "both layers see the message, the later one first";
  EXPECT_EQ(probe.UnsubclassWindow(FALSE), nullptr) << "someone subclassed after us";
  // The refused call left the layer in place to be forced out. The next text then reaches map 1 (1
  // becomes 2), skips map 0 (stays 1) and still arrives in the edit.
  EXPECT_EQ(probe.UnsubclassWindow(TRUE), edit);
  ::SetWindowTextW(edit, L"2");
  EXPECT_EQ(probe.setTexts, 1) << "the forced-out layer no longer sees messages";
  EXPECT_EQ(probe.containedSetTexts, 2);
  EXPECT_EQ(Text(edit), L"2");
  EXPECT_EQ(later.UnsubclassWindow(), edit);
  ::DestroyWindow(edit);
}

TEST_F(WindowLayer, SuperclassSeesCreationAndKeepsTheControl) {
  EditSuperclass window;
  HWND edit = window.Create(parent, RECT{0, 0, 100, 20}, L"start", WS_CHILD | WS_VISIBLE);
  ASSERT_TRUE(edit);
  EXPECT_EQ(window.ncCreates, 1);
  EXPECT_EQ(window.creates, 1);
  EXPECT_EQ(Text(edit), L"start");
  wchar_t name[64] = {};
  ::GetClassNameW(edit, name, 64);
  EXPECT_STREQ(name, L"NaxoTestEditSuperclass");
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  ::SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"typed"));
  // Selecting from 0 to -1 marks the whole text, so the replacement leaves "typed" and not
  // "starttyped".
  EXPECT_EQ(Text(edit), L"typed");
  window.DestroyWindow();
  EXPECT_EQ(window.m_hWnd, nullptr);
}

TEST_F(WindowLayer, ReflectionSendsTheNotificationBackToTheControl) {
  Probe owner;
  // Reflection takes two objects: the edit sends WM_COMMAND to the parent, the owner's map returns
  // it to the edit as OCM_COMMAND, and the control's map picks out EN_CHANGE there.
  ASSERT_TRUE(owner.SubclassWindow(parent));
  HWND edit = MakeEdit();
  Probe control;
  ASSERT_TRUE(control.SubclassWindow(edit));
  ::SendMessageW(edit, WM_CHAR, L'q', 1);  // the edit notifies its parent with EN_CHANGE
  EXPECT_EQ(control.reflectedChanges, 1);
  // A reflected message nobody handles gets the default answer.
  EXPECT_EQ(::SendMessageW(edit, OCM_NOTIFY, 0, 0), 0);
  // Both probes are locals and must come off before they go out of scope, since the parent window
  // outlives them until TearDown.
  control.UnsubclassWindow();
  owner.UnsubclassWindow();
  ::DestroyWindow(edit);
}

TEST_F(WindowLayer, DestroyingFromInsideAHandlerFinishesAfterItReturns) {
  HWND edit = MakeEdit();
  Probe probe;
  ASSERT_TRUE(probe.SubclassWindow(edit));
  ::SendMessageW(edit, WM_USER + 1, 0, 0);
  EXPECT_FALSE(::IsWindow(edit));
  EXPECT_EQ(probe.finalBeforeReturn, 0) << "no final message while the handler runs";
  EXPECT_EQ(probe.finals, 1);
  EXPECT_EQ(probe.m_hWnd, nullptr);
}

TEST_F(WindowLayer, DeletingTheObjectFromInsideItsHandler) {
  HWND edit = MakeEdit();
  // On the heap because the handler deletes it. The pointer is not used again after the send, and
  // the poisoned memory is checked before it is released.
  auto* probe = new Poisoned<Probe>;
  ASSERT_TRUE(probe->SubclassWindow(edit));
  EXPECT_EQ(::SendMessageW(edit, WM_USER + 2, 0, 0), 42);
  EXPECT_EQ(Poison::Retired(), 1u);
  EXPECT_TRUE(Poison::Intact()) << "the window procedure wrote to the deleted object";
  Poison::Release();
  // The window lives on with its own procedure.
  ::SetWindowTextW(edit, L"after");
  EXPECT_EQ(Text(edit), L"after");
  ::DestroyWindow(edit);
}

TEST(CStringW, OnePointerWideAndOwnsItsText) {
  static_assert(sizeof(ATL::CStringW) == sizeof(void*));
  ATL::CStringW empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(empty, L"");
  ATL::CStringW s(L"Stereo");
  ATL::CStringW copy = s;
  s += L" wide";
  EXPECT_STREQ(s, L"Stereo wide");
  EXPECT_STREQ(copy, L"Stereo");
  EXPECT_EQ(s.GetLength(), 11);
  s += s;  // appending itself
  EXPECT_STREQ(s, L"Stereo wideStereo wide");
  EXPECT_STREQ(s.Left(3), L"Ste");
  // Writing through the buffer bypasses the stored length, so ReleaseBuffer has to count up to the
  // terminator again: 6 before, 25 after.
  wchar_t* buffer = copy.GetBuffer(40);
  wcscpy(buffer, L"a longer text than before");
  copy.ReleaseBuffer();
  EXPECT_EQ(copy.GetLength(), 25);
  CComBSTR b;
  b.Attach(copy.AllocSysString());
  EXPECT_EQ(b.Length(), 25u);
  ATL::CStringW moved(std::move(copy));
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(moved, L"a longer text than before");
}

// The messages carry raw pointers: only this thread's own sends are answered.
TEST_F(WindowLayer, PropertyMessagesAreAnsweredOnlyForOwnSends) {
  EditorHost host(false);
  ASSERT_EQ(host.activated, S_OK);
  const UINT request = GetPropertyRequestMessage();
  PropertyEditorTypeRequest record;
  host.page->policy.editorTypeAnswer = 5;
  CComPtr<IParamConfig> param = host.module->Param(kCountId);
  EXPECT_EQ(SendPropertyMessage(host.list, request, reinterpret_cast<WPARAM>(&record), reinterpret_cast<LPARAM>(param.p)), 5);
  EXPECT_EQ(host.view.untrusted, 0);

  // The same message sent plainly, posted, or sent from another thread, with pointers that would
  // crash if followed: answered 0 and not looked at.
  const WPARAM bogus = 0x10;
  EXPECT_EQ(::SendMessageW(host.list, request, bogus, bogus), 0);
  ::PostMessageW(host.list, request, bogus, bogus);
  ::PostMessageW(host.page->GetWindow(), GetPropertyChangedMessage(), bogus, bogus);
  EditorHost::Pump();
  std::atomic<LRESULT> fromThread{-1};
  std::atomic<bool> done{false};
  HWND list = host.list, dialog = host.page->GetWindow();
  std::thread other([&] {
    fromThread = ::SendMessageW(list, request, bogus, bogus);
    ::SendMessageW(dialog, GetPropertyInvokeMessage(), bogus, bogus);
    done = true;
  });
  // A send from another thread is delivered while this thread handles messages, so joining
  // straight away would leave both waiting for each other. The 10 ms limit makes the loop look at
  // done again even when no message comes.
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    EditorHost::Pump(1);
  }
  other.join();
  EXPECT_EQ(fromThread, 0);
  // The plain send, the post and the thread's send make 3 for the list; the posted change and the
  // thread's invoke make 2 for the page. The first request, answered with 5, added none.
  EXPECT_EQ(host.view.untrusted, 3);
  EXPECT_EQ(host.page->untrusted, 2);
  EXPECT_EQ(host.page->changed, 0);
  EXPECT_EQ(host.page->invokes, 0);
}

// The property-page base class hosted in a site of our own (Wine's frame never calls Apply).
TEST_F(WindowLayer, PropertyPageApplyAndDirtyFlag) {
  auto* module = new EditorModule();
  // One reference is held by hand on each object, so releases made through pp or by the page
  // cannot free it early. Both are given back at the end.
  module->NonDelegatingAddRef();
  auto* page = new TestPage();
  page->NonDelegatingAddRef();
  CComPtr<IPropertyPage> pp;
  ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&pp)), S_OK);

  PROPPAGEINFO info{};
  ASSERT_EQ(pp->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Settings");
  EXPECT_GT(info.size.cx, 200);
  EXPECT_GT(info.size.cy, 150);
  ::CoTaskMemFree(info.pszTitle);

  EXPECT_EQ(pp->Apply(), E_UNEXPECTED) << "no object, no site";
  TestSite site;
  ASSERT_EQ(pp->SetPageSite(&site), S_OK);
  EXPECT_EQ(pp->SetPageSite(&site), E_UNEXPECTED);
  EXPECT_EQ(pp->Apply(), E_UNEXPECTED) << "no object";
  // INonDelegatingUnknown has the same three-method layout as IUnknown, which is what lets this
  // cast pointer serve as the page's object.
  IUnknown* object = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(module));
  ASSERT_EQ(pp->SetObjects(1, &object), S_OK);
  EXPECT_EQ(pp->SetObjects(2, &object), E_UNEXPECTED);
  EXPECT_EQ(pp->SetObjects(1, nullptr), E_POINTER);

  EXPECT_EQ(pp->Show(SW_SHOW), E_UNEXPECTED) << "not active";
  RECT r{0, 0, 400, 300};
  ASSERT_EQ(pp->Activate(parent, &r, FALSE), S_OK);
  EXPECT_EQ(pp->Activate(parent, &r, FALSE), E_UNEXPECTED);
  EXPECT_TRUE(::IsWindow(::GetDlgItem(page->GetWindow(), 1100)));
  EXPECT_EQ(::GetParent(page->GetWindow()), parent);
  EXPECT_EQ(pp->Show(SW_MAXIMIZE), E_INVALIDARG);

  EXPECT_EQ(pp->IsPageDirty(), S_FALSE);
  EXPECT_EQ(pp->Apply(), S_OK);
  EXPECT_EQ(page->applies, 0) << "nothing to apply";

  CComVariant twelve(12, VT_INT);
  module->Param(kCountId)->SetValue(&twelve, FALSE);
  page->SetDirty();
  EXPECT_EQ(site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(pp->IsPageDirty(), S_OK);
  EXPECT_EQ(pp->Apply(), S_OK);
  EXPECT_EQ(page->applies, 1);
  EXPECT_EQ(module->commits, 1);
  EXPECT_EQ(module->record.count, 12) << "committed";
  EXPECT_EQ(pp->IsPageDirty(), S_FALSE);

  HWND dialog = page->GetWindow();
  EXPECT_EQ(pp->Deactivate(), S_OK);
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_EQ(pp->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(pp->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->disconnects, 1);
  EXPECT_EQ(pp->SetPageSite(nullptr), S_OK);
  // The site is a local, so a reference kept by the page would outlive it.
  EXPECT_EQ(site.refs, 0u);
  // Must come before the page's last reference goes: left to its destructor, pp would release an
  // object that no longer exists.
  pp.Release();
  page->NonDelegatingRelease();
  module->NonDelegatingRelease();
}

}  // namespace
}  // namespace uitest

// The editors at the message level: real controls under a hidden host, driven by the messages a
// user's typing and the controls' notifications produce; the page and the list view in between
// as in the property page.
#include "editor_fixture.h"

#include <climits>

namespace uitest {
namespace {

// Gives each test its own hidden host. The table-driven tests assign a fresh host per case, so the
// counts they compare are absolute and no pending value or dirty page carries over. In such an
// assignment the new host is built before the old one is destroyed.
class EditorMessages : public EditorTestBase {
protected:
  // The base fixture is set up before the host and torn down after it. A failed ASSERT here keeps
  // the test body from running, so the tests use host without a check.
  void SetUp() override {
    EditorTestBase::SetUp();
    host = std::make_unique<EditorHost>(false);
    ASSERT_EQ(host->activated, S_OK);
    ASSERT_TRUE(::IsWindow(host->list));
  }
  void TearDown() override {
    host.reset();
    EditorTestBase::TearDown();
  }
  std::unique_ptr<EditorHost> host;
};

// RegisterWindowMessageW gives the same number for the same string throughout a session, so
// registering the name again checks the text without fixing a number that changes between
// sessions.
TEST_F(EditorMessages, MessageIdentifiersAreTheRegisteredNames) {
  EXPECT_EQ(GetPropertyRequestMessage(), ::RegisterWindowMessageW(L"MVR_PROPERTY_REQUEST_MESSAGE"));
  EXPECT_EQ(GetPropertyChangedMessage(), ::RegisterWindowMessageW(L"MVR_PROPERTY_CHANGED_MESSAGE"));
  EXPECT_EQ(GetPropertyInvokeMessage(), ::RegisterWindowMessageW(L"MVR_PROPERTY_INVOKE_MESSAGE"));
  EXPECT_NE(GetPropertyRequestMessage(), GetPropertyChangedMessage());
  // Registered messages lie in 0xC000 to 0xFFFF and a failed registration gives 0, so the lower
  // bound also shows that the registration worked.
  EXPECT_GE(GetPropertyInvokeMessage(), 0xC000u);
}

// The text editor's commit protocol: what is typed, how the edit ends, and what the parameter and
// the page see. Count starts at 7 and admits 0..1000.
TEST_F(EditorMessages, EditStoresTypedTextAsPendingValue) {
  struct Case {
    const char* what;
    const wchar_t* typed;  // null: nothing typed
    UINT endKey;           // 0: the focus moves away
    bool cancelled;
    long pending;
    bool setCalled;
  };
  // Cancelled and setCalled are separate outcomes. Typing 7 over the pending 7 sets no value, yet
  // it counts as accepted: the page gets its report and becomes dirty. Leaving the edit without
  // typing is reported as cancelled, although the text is the same 7.
  const Case cases[] = {
      {"number stored", L"12", VK_RETURN, false, 12, true},
      {"focus moved away", L"300", 0, false, 300, true},
      {"not a number", L"abc", VK_RETURN, true, 7, false},
      {"out of range", L"5000", VK_RETURN, true, 7, false},
      {"nothing typed", nullptr, VK_RETURN, true, 7, false},
      {"nothing typed, focus away", nullptr, 0, true, 7, false},
      {"same as pending", L"7", VK_RETURN, false, 7, false},
      {"escape", L"12", VK_ESCAPE, true, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(false);
    auto* editor = host->Make<CEditParameter>(kCountId);
    HWND edit = host->view.StartEditor(editor);
    ASSERT_TRUE(edit);
    EXPECT_EQ(Text(edit), L"7");
    EXPECT_EQ(::GetFocus(), edit);
    if (c.typed) EditorHost::Type(edit, c.typed);
    // No pumping is needed after either ending: SetFocus sends the focus messages before it
    // returns, so the commit, the report and the closing of the editor have all run by the next
    // check.
    if (c.endKey)
      EditorHost::Key(edit, c.endKey);
    else
      ::SetFocus(host->list);
    EXPECT_FALSE(::IsWindow(edit)) << "the view closes the editor on its report";
    ASSERT_EQ(host->view.changes.size(), 1u);
    EXPECT_EQ(host->view.changes[0].cancelled, c.cancelled ? 1u : 0u);
    EXPECT_EQ(host->view.changes[0].editor, static_cast<IParameter*>(editor));
    EXPECT_EQ(I4(host->module->Pending(kCountId)), c.pending);
    EXPECT_EQ(host->module->Changed(kCountId), c.setCalled);
    // Only an accepted edit reaches the page and makes it dirty; its answer (1) reaches the view.
    EXPECT_EQ(host->page->changed, c.cancelled ? 0 : 1);
    EXPECT_EQ(host->page->IsPageDirty(), c.cancelled ? S_FALSE : S_OK);
    if (!c.cancelled) {
      EXPECT_EQ(host->view.changes[0].ownerAnswer, 1);
    }
  }
}

// ES_NUMBER for an unsigned default unless the owner chose the editor type: the owner's non-zero
// answer travels through the page's dialog result and must be seen.
TEST_F(EditorMessages, DigitsOnlyUnlessTheOwnerAnswersTheEditorType) {
  struct Case {
    const char* what;
    const GUID* id;
    LRESULT ownerAnswer;
    bool digitsOnly;
  };
  // 0x7fff0000 is non-zero but its low word is 0, so an answer cut to 16 bits on its way through
  // the dialog result would look like no answer and wrongly bring ES_NUMBER back.
  const Case cases[] = {
      {"unsigned default", &kFlagsId, 0, true},
      {"int default", &kCountId, 0, false},
      {"owner chose the type", &kFlagsId, 1, false},
      {"owner answered 0x7fff0000", &kFlagsId, 0x7fff0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(false);
    host->page->policy.editorTypeAnswer = c.ownerAnswer;
    auto* editor = host->Make<CEditParameter>(*c.id);
    HWND edit = host->view.StartEditor(editor);
    ASSERT_TRUE(edit);
    ASSERT_EQ(host->page->requests.size(), 1u);
    EXPECT_EQ(host->page->requests[0], PropertyRequestEditorType);
    EXPECT_EQ((::GetWindowLongPtrW(edit, GWL_STYLE) & ES_NUMBER) != 0, c.digitsOnly);
    // ES_NUMBER is masked out because it varies by case and is checked just above; all other style
    // bits have to match exactly.
    EXPECT_EQ(::GetWindowLongPtrW(edit, GWL_STYLE) & ~ES_NUMBER, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL);
    EXPECT_EQ(LOWORD(::SendMessageW(edit, EM_GETMARGINS, 0, 0)), 6);
    // The comparison is for equality, not for a set bit: a plain edit control answers with other
    // DLGC flags, so this exact value shows that the editor handles the edit's messages. The
    // attach test uses the same probe.
    EXPECT_EQ(::SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    host->view.CloseEditor();
  }
}

TEST_F(EditorMessages, SpinEditKeepsTheEditOpenWhileTheArrowsHaveTheFocus) {
  auto* editor = host->Make<CSpinEditParameter>(kCountId);
  HWND edit = host->view.StartEditor(editor);
  ASSERT_TRUE(edit);
  HWND spin = editor->GetSpinWindow();
  ASSERT_TRUE(::IsWindow(spin));
  // Here the up-down is a sibling of the edit under the list. When an editor is attached to an
  // existing edit, the up-down becomes a child of that edit instead.
  EXPECT_EQ(::GetParent(spin), host->list);
  EXPECT_EQ(reinterpret_cast<HWND>(::SendMessageW(spin, UDM_GETBUDDY, 0, 0)), edit);
  // Both limits start at 0, so a message that wrote nothing could not pass for the full int range.
  int low = 0, high = 0;
  ::SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(low, INT_MIN);
  EXPECT_EQ(high, INT_MAX);
  EXPECT_EQ(::GetWindowLongPtrW(spin, GWL_STYLE) & 0xFFFF0FFF,
            (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS) & 0xFFFF0FFF);

  // The text is typed before the focus goes to the arrows, so the later commit, which starts from
  // the up-down's focus loss, still has to read 44 from the edit.
  EditorHost::Type(edit, L"44");
  ::SetFocus(spin);
  EXPECT_TRUE(::IsWindow(edit)) << "focus on the arrows ends nothing";
  EXPECT_TRUE(host->view.changes.empty());
  ::SetFocus(host->list);  // the up-down's focus loss commits like the edit's
  EXPECT_FALSE(::IsWindow(edit));
  EXPECT_FALSE(::IsWindow(spin)) << "the up-down goes with the edit";
  ASSERT_EQ(host->view.changes.size(), 1u);
  EXPECT_EQ(host->view.changes[0].cancelled, 0u);
  EXPECT_EQ(I4(host->module->Pending(kCountId)), 44);
}

// The focus going from the up-down back to the edit ends the edit while the edit has the focus:
// the view closes the editor (and here deletes it, as deleting its row would) inside the up-down's
// focus handler, and the destruction moves the focus off the edit once more. That second focus
// loss must not report again, nor reach the deleted editor.
TEST_F(EditorMessages, ClosedDuringTheFocusChangeOfItsOwnDestruction) {
  for (bool deleteOnReport : {false, true}) {
    SCOPED_TRACE(deleteOnReport ? "view deletes the editor" : "view closes the editor");
    host = std::make_unique<EditorHost>(false);
    // Poisoned makes a late write visible: once the editor is deleted, Retired counts it and
    // Intact tells whether its memory was changed afterwards.
    auto* editor = host->Make<Poisoned<CSpinEditParameter>>(kCountId);
    int reports = 0;
    // Forget comes before delete so that the host keeps no pointer to an editor that is already
    // gone.
    host->view.onChanged = [&, deleteOnReport](IParameter* e) {
      ++reports;
      if (deleteOnReport) {
        host->Forget(e);
        delete e;
      }
    };
    HWND edit = host->view.StartEditor(editor);
    ASSERT_TRUE(edit);
    // Both window handles are taken before the focus moves, because the report may delete the
    // editor and it could then no longer be asked for its up-down.
    HWND spin = editor->GetSpinWindow();
    EditorHost::Type(edit, L"45");
    ::SetFocus(spin);
    ASSERT_TRUE(::IsWindow(edit));
    ::SetFocus(edit);
    EXPECT_FALSE(::IsWindow(edit));
    EXPECT_FALSE(::IsWindow(spin));
    EXPECT_EQ(reports, 1) << "one report per edit";
    EXPECT_EQ(host->view.closes, 1);
    EXPECT_EQ(host->page->changed, 1);
    EXPECT_EQ(I4(host->module->Pending(kCountId)), 45);
    // Closing ends the editor's windows but not the object: one parameter is still alive when the
    // view just closes it, and none when the report deletes it.
    EXPECT_EQ(CParameter::LiveCount(), deleteOnReport ? 0 : 1);
    if (deleteOnReport) {
      EXPECT_EQ(Poison::Retired(), 1u);
      EXPECT_TRUE(Poison::Intact()) << "the deleted editor was written to";
    }
    host.reset();
    // Released after the host is gone and before the next round, which expects exactly one retired
    // editor, so nothing retired in this round may be left in the count.
    Poison::Release();
  }
}

// The drop-down list: the owner's striking, the order, the selection by text.
TEST_F(EditorMessages, ComboListsTheValuesTheOwnerDoesNotStrike) {
  struct Case {
    const char* what;
    std::set<long> struck;
    long pending;
    std::vector<std::wstring> entries;
    std::wstring selected;  // empty: none
  };
  // The current value's text is looked up as a prefix among the entries left. With 2 struck, its
  // text "Stereo" is missing but "Stereo wide" begins with it and is selected. With 3 struck,
  // nothing begins with "Stereo wide", so the combo has no selection.
  const Case cases[] = {
      {"all offered", {}, -1, {L"Not use", L"Mono", L"Stereo", L"Stereo wide"}, L"Not use"},
      {"one struck", {1}, 2, {L"Not use", L"Stereo", L"Stereo wide"}, L"Stereo"},
      {"current struck, no other begins with it", {3}, 3, {L"Not use", L"Mono", L"Stereo"}, L""},
      {"current struck, another begins with it", {2}, 2, {L"Not use", L"Mono", L"Stereo wide"}, L"Stereo wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(false);
    CComVariant pending(c.pending);
    // The pending value and the struck values must be in place before StartEditor, which fills the
    // list and picks the selection from them.
    ASSERT_EQ(host->module->Param(kPresetId)->SetValue(&pending, FALSE), S_OK);
    host->page->policy.struckOut = c.struck;
    auto* editor = host->Make<CComboParameter>(kPresetId);
    HWND combo = host->view.StartEditor(editor);
    ASSERT_TRUE(combo);
    EXPECT_EQ(::GetWindowLongPtrW(combo, GWL_STYLE) & 0xFFFF, (CBS_AUTOHSCROLL | CBS_DROPDOWNLIST) & 0xFFFF);
    ASSERT_EQ(host->page->offered.size(), 4u) << "every value is put to the owner";
    std::vector<std::wstring> entries;
    for (int i = 0; i < ::SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
      // CB_GETLBTEXT takes no buffer size, so the buffer has to hold the longest entry with its
      // terminator; "Stereo wide" needs 12 characters.
      wchar_t text[64] = {};
      ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      entries.push_back(text);
    }
    EXPECT_EQ(entries, c.entries);
    int selected = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
    if (c.selected.empty()) {
      EXPECT_EQ(selected, CB_ERR);
    } else {
      ASSERT_GE(selected, 0);
      EXPECT_EQ(entries[static_cast<size_t>(selected)], c.selected);
    }
    host->view.CloseEditor();
  }
}

// A combo edit ends with its drop-down: the combo's own notification, reflected by the owner and
// the view back to the editor.
TEST_F(EditorMessages, ComboChoiceStoresAndDismissalCancels) {
  struct Case {
    const char* what;
    int choose;  // entry index, or -1 to dismiss
    bool cancelled;
    long pending;
    bool changed;
  };
  // Choose is a position in the list, not a value: entry 2 is "Stereo" with value 2, while entry 0
  // is "Not use" with value -1. Choosing the entry that is already pending reports an accepted
  // edit but sets no value.
  const Case cases[] = {
      {"choose Stereo", 2, false, 2, true},
      {"choose the pending entry", 0, false, -1, false},
      {"dismiss", -1, true, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(false);
    auto* editor = host->Make<CComboParameter>(kPresetId);
    HWND combo = host->view.StartEditor(editor);
    ASSERT_TRUE(combo);
    ::SetFocus(host->list);
    EXPECT_TRUE(::IsWindow(combo)) << "a loss of focus alone ends nothing";
    ::SetFocus(combo);
    // CB_SETCURSEL sends no notification of its own, so the selection-end code is sent by hand to
    // the list, the combo's parent, which must pass it back to the editor.
    if (c.choose >= 0) ::SendMessageW(combo, CB_SETCURSEL, c.choose, 0);
    WORD code = c.choose >= 0 ? CBN_SELENDOK : CBN_SELENDCANCEL;
    ::SendMessageW(host->list, WM_COMMAND, MAKEWPARAM(0, code), reinterpret_cast<LPARAM>(combo));
    EXPECT_FALSE(::IsWindow(combo));
    ASSERT_EQ(host->view.changes.size(), 1u);
    EXPECT_EQ(host->view.changes[0].cancelled, c.cancelled ? 1u : 0u);
    EXPECT_EQ(I4(host->module->Pending(kPresetId)), c.pending);
    EXPECT_EQ(host->module->Changed(kPresetId), c.changed);
    EXPECT_EQ(host->page->IsPageDirty(), c.cancelled ? S_FALSE : S_OK) << "choosing the pending entry is an edit too";
  }
}

// The editable combo completes letters to the first entry that begins with what was typed.
TEST_F(EditorMessages, ComboEditTypeAhead) {
  auto* editor = host->Make<CComboEditParameter>(kPresetId);
  HWND combo = host->view.StartEditor(editor);
  ASSERT_TRUE(combo);
  HWND field = editor->GetFieldWindow();
  ASSERT_TRUE(::IsWindow(field));
  EXPECT_EQ(::GetParent(field), combo);
  EXPECT_EQ(Text(combo), L"Not use");
  ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));

  // The "s" completes to "Stereo", the first entry that begins with it regardless of case, ahead
  // of "Stereo wide". The completed rest stays selected, so "t" replaces it and completes again:
  // two typed characters, then positions 2 to 6 selected.
  EditorHost::Type(field, L"s");
  EditorHost::Type(field, L"t");
  EXPECT_EQ(Text(combo), L"Stereo");
  DWORD start = 0, end = 0;
  ::SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 2u) << "the completed rest is selected";
  EXPECT_EQ(end, 6u);

  // Return in the field commits what the list has selected.
  EditorHost::Key(field, VK_RETURN);
  EXPECT_FALSE(::IsWindow(combo));
  ASSERT_EQ(host->view.changes.size(), 1u);
  EXPECT_EQ(host->view.changes[0].cancelled, 0u);
  EXPECT_EQ(I4(host->module->Pending(kPresetId)), 2);

  // A digit is left to the field; text that names no value is refused.
  combo = host->view.StartEditor(editor);
  ASSERT_TRUE(combo);
  // The same editor object is started a second time, but its windows are new, so the field handle
  // has to be fetched again.
  field = editor->GetFieldWindow();
  EXPECT_EQ(Text(combo), L"Stereo");
  ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  EditorHost::Type(field, L"5");
  EXPECT_EQ(Text(combo), L"5");
  EditorHost::Key(field, VK_RETURN);
  // The host is the same as for the first edit, so its report stays at index 0 and the refused one
  // is added at index 1. The value 2 stored by the first edit remains.
  ASSERT_EQ(host->view.changes.size(), 2u);
  EXPECT_EQ(host->view.changes[1].cancelled, 1u);
  EXPECT_EQ(I4(host->module->Pending(kPresetId)), 2);
}

// The button editor asks the owner through the invoke message; the owner may set a value or cancel.
TEST_F(EditorMessages, ButtonInvokesTheOwner) {
  struct Case {
    const char* what;
    bool cancel;
    bool byKey;
  };
  const Case cases[] = {{"click, owner sets a path", false, false},
                        {"return on the button", false, true},
                        {"owner cancels", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = std::make_unique<EditorHost>(false);
    host->page->policy.cancelInvoke = c.cancel;
    // The owner is given the text in the cancel case too, and the pending path must still be the
    // old one there.
    host->page->policy.invokeSetsText = L"D:\\chosen.wav";
    auto* editor = host->Make<CPathParameter>(kPathId);
    HWND edit = host->view.StartEditor(editor);
    ASSERT_TRUE(edit);
    EXPECT_EQ(Text(edit), L"C:\\in.mp3");
    HWND button = editor->GetButtonWindow();
    ASSERT_TRUE(::IsWindow(button));
    // The button is a child of the edit. That is why its click notification is sent to the edit
    // below, and why the edit losing the focus to it must not count as leaving the editor.
    EXPECT_EQ(::GetParent(button), edit);
    EXPECT_EQ(::GetWindowLongPtrW(button, GWL_STYLE) & 0xFF, BS_OWNERDRAW);
    ::SetFocus(button);
    EXPECT_TRUE(::IsWindow(edit)) << "the focus moving to its own button ends nothing";
    if (c.byKey)
      ::SendMessageW(button, WM_KEYDOWN, VK_RETURN, 1);
    else
      ::SendMessageW(edit, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    // Posted messages get their turn before the count, so a second invoke still in the queue would
    // show up.
    EditorHost::Pump();
    EXPECT_EQ(host->page->invokes, 1);
    EXPECT_FALSE(::IsWindow(edit));
    // A cancelled invoke closes the editor with no report at all, unlike Escape in the text
    // editor, which reports a change marked as cancelled.
    if (c.cancel) {
      EXPECT_TRUE(host->view.changes.empty());
      EXPECT_EQ(host->page->IsPageDirty(), S_FALSE);
      EXPECT_EQ(std::wstring(host->module->Pending(kPathId).bstrVal), L"C:\\in.mp3");
    } else {
      ASSERT_EQ(host->view.changes.size(), 1u);
      EXPECT_EQ(host->view.changes[0].cancelled, 0u);
      EXPECT_EQ(host->page->changed, 1);
      EXPECT_EQ(host->page->IsPageDirty(), S_OK);
      EXPECT_EQ(std::wstring(host->module->Pending(kPathId).bstrVal), L"D:\\chosen.wav");
    }
  }
}

// The time editor: no time and a time, both ways.
TEST_F(EditorMessages, TimeEditorStoresNoTimeAsInfinityAndATimeAsDate) {
  {
    // The three blocks share one host, so the pending time and the list of reports carry over from
    // one to the next.
    auto* editor = host->Make<CTimeParameter>(kWhenId);
    HWND picker = host->view.StartEditor(editor);
    ASSERT_TRUE(picker);
    EXPECT_EQ(::GetWindowLongPtrW(picker, GWL_STYLE), WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT | DTS_SHOWNONE);
    SYSTEMTIME st{};
    EXPECT_EQ(::SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)), GDT_NONE)
        << "an empty value opens as no time";
    ::SetFocus(host->list);  // leaving stores even without a change
    EXPECT_FALSE(::IsWindow(picker));
    // No time is stored as a VT_R8 holding positive infinity, a different variant type from the
    // VT_DATE of a real time, so readers must check the type before using the value as a date.
    CComVariant v = host->module->Pending(kWhenId);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_TRUE(std::isinf(v.dblVal) && v.dblVal > 0);
    EXPECT_EQ(host->page->IsPageDirty(), S_OK);
  }
  {
    CComVariant six;
    // The type is set by hand because assigning a double to a CComVariant would make it VT_R8, not
    // VT_DATE.
    six.vt = VT_DATE;
    six.date = 36526.75;  // 2000-01-01 18:00
    ASSERT_TRUE(SUCCEEDED(host->module->Param(kWhenId)->SetValue(&six, FALSE)));
    auto* editor = host->Make<CTimeParameter>(kWhenId);
    HWND picker = host->view.StartEditor(editor);
    ASSERT_TRUE(picker);
    SYSTEMTIME st{};
    ASSERT_EQ(::SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)), GDT_VALID);
    EXPECT_EQ(st.wHour, 18);
    EXPECT_EQ(st.wMinute, 0);
    // Just the hour and minute change, so st still carries 2000-01-01 and the stored date keeps
    // its whole part: 36526 + 7.5 / 24 = 36526.3125. The tolerance of 1e-6 days is under a tenth
    // of a second, so a value one second off would fail.
    st.wHour = 7;
    st.wMinute = 30;
    ::SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    ::SetFocus(host->list);
    CComVariant v = host->module->Pending(kWhenId);
    ASSERT_EQ(v.vt, VT_DATE);
    EXPECT_NEAR(v.date, 36526.0 + 7.5 / 24.0, 1e-6);
  }
  {
    auto* editor = host->Make<CTimeParameter>(kWhenId);
    HWND picker = host->view.StartEditor(editor);
    ASSERT_TRUE(picker);
    // The earlier blocks have already left reports, so the count is taken relative to this point.
    // Escape is reported as cancelled, whereas losing the focus stores even an unchanged time.
    size_t before = host->view.changes.size();
    EditorHost::Key(picker, VK_ESCAPE);
    EXPECT_FALSE(::IsWindow(picker));
    ASSERT_EQ(host->view.changes.size(), before + 1);
    EXPECT_EQ(host->view.changes.back().cancelled, 1u);
  }
}

// OLE dates count days from 1899-12-30; the well-known fixed points.
TEST(VariantTime, ConversionsAgainstFixedPoints) {
  struct Case {
    WORD year, month, day, hour, minute;
    double date;
  };
  // The 1900 case crosses the end of February: January 1 is day 2, February 28 is day 60 and March
  // 1 is day 61, as 1900 was not a leap year. Six o'clock adds a quarter of a day, giving 61.25.
  const Case cases[] = {{1899, 12, 30, 0, 0, 0.0}, {1970, 1, 1, 0, 0, 25569.0}, {2000, 1, 1, 18, 0, 36526.75},
                        {1900, 3, 1, 6, 0, 61.25}};
  for (const Case& c : cases) {
    SYSTEMTIME st{};
    st.wYear = c.year;
    st.wMonth = c.month;
    st.wDay = c.day;
    st.wHour = c.hour;
    st.wMinute = c.minute;
    VARIANT v;
    v.vt = VT_I4;  // overwritten, not cleared
    ASSERT_TRUE(VariantTimeFromSystemTime(&v, st));
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_DOUBLE_EQ(v.date, c.date);
    SYSTEMTIME back{};
    ASSERT_EQ(SystemTimeFromVariantTime(&back, v), S_OK);
    EXPECT_EQ(back.wYear, c.year);
    EXPECT_EQ(back.wMonth, c.month);
    EXPECT_EQ(back.wDay, c.day);
    EXPECT_EQ(back.wHour, c.hour);
  }
  // The Unix epoch as a FILETIME: 11644473600 s after 1601-01-01.
  VARIANT epoch;
  epoch.vt = VT_DATE;
  epoch.date = 25569.0;
  FILETIME ft{};
  ASSERT_EQ(FileTimeFromVariantTime(&ft, epoch), S_OK);
  // FILETIME counts units of 100 ns, so the 11644473600 seconds are multiplied by 10,000,000. The
  // two 32-bit halves are joined by shifting.
  EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
  VARIANT fromFile;
  ASSERT_TRUE(VariantTimeFromFileTime(&fromFile, ft));
  EXPECT_DOUBLE_EQ(fromFile.date, 25569.0);

  // The same number that converts as VT_DATE is refused as VT_R8: the type decides, not the value.
  // This also keeps the time editor's infinity from being taken for a date.
  VARIANT r8;
  r8.vt = VT_R8;
  r8.dblVal = 25569.0;
  SYSTEMTIME st{};
  EXPECT_EQ(SystemTimeFromVariantTime(&st, r8), E_INVALIDARG);
  EXPECT_EQ(FileTimeFromVariantTime(&ft, r8), E_INVALIDARG);
  // A FILETIME with its top bit set is beyond what the system converts. On failure the target must
  // keep its old type, which is why it starts as a VT_I4.
  FILETIME bad{0xFFFFFFFF, 0xFFFFFFFF};
  VARIANT untouched;
  untouched.vt = VT_I4;
  untouched.lVal = 5;
  EXPECT_FALSE(VariantTimeFromFileTime(&untouched, bad));
  EXPECT_EQ(untouched.vt, VT_I4);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// Attach and Detach over controls that exist already (nothing in the pages uses them, the view
// always creates): the editor loads the control and gives it back untouched.
TEST_F(EditorMessages, AttachLoadsAnExistingControlAndDetachGivesItBack) {
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 120, 20, host->list, nullptr, nullptr, nullptr);
  // Read before the first Attach, so that Detach can be shown to restore exactly this window
  // procedure.
  WNDPROC original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(edit, GWLP_WNDPROC));
  auto* plain = host->Make<CEditParameter>(kCountId);
  plain->Attach(edit);
  EXPECT_EQ(Text(edit), L"7");
  EXPECT_EQ(::SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  plain->Detach();
  EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(edit, GWLP_WNDPROC)), original);
  EXPECT_NE(::SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);

  auto* editor = host->Make<CSpinEditParameter>(kCountId);
  editor->Attach(edit);
  EXPECT_EQ(Text(edit), L"7");
  HWND spin = editor->GetSpinWindow();
  ASSERT_TRUE(::IsWindow(spin));
  EXPECT_EQ(::GetParent(spin), edit);
  // Disabling must reach the edit window as well as the editor's own state, and the editor goes on
  // handling the edit's messages while it is disabled.
  editor->Enable(false);
  EXPECT_FALSE(::IsWindowEnabled(edit));
  EXPECT_FALSE(editor->IsEnabled());
  EXPECT_EQ(::SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  // Detach destroys the up-down, which the editor made, but leaves the edit, which the test
  // created and destroys itself.
  editor->Detach();
  EXPECT_FALSE(::IsWindow(spin));
  // The up-down's own subclass of its former buddy may stay: the editor is out all the same.
  EXPECT_NE(::SendMessageW(edit, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  ::SetWindowTextW(edit, L"still an edit");
  EXPECT_EQ(Text(edit), L"still an edit");
  ::DestroyWindow(edit);

  // CBS_DROPDOWN gives the combo an edit field for the editor to take over; a CBS_DROPDOWNLIST
  // combo has none. It starts empty, so the four entries counted below come from Attach.
  HWND combo = ::CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 0, 30, 120, 200, host->list,
                                 nullptr, nullptr, nullptr);
  auto* comboEditor = host->Make<CComboEditParameter>(kPresetId);
  comboEditor->Attach(combo);
  EXPECT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(Text(combo), L"Not use");
  HWND field = comboEditor->GetFieldWindow();
  ASSERT_TRUE(::IsWindow(field));
  // Unlike the edit's procedure above, this one is read while the editor is attached, so after
  // Detach it has to be different.
  WNDPROC fieldProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(field, GWLP_WNDPROC));
  comboEditor->Detach();
  EXPECT_NE(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(field, GWLP_WNDPROC)), fieldProc) << "the field's own procedure is back";
  EXPECT_EQ(comboEditor->GetFieldWindow(), nullptr);
  ::DestroyWindow(combo);
}

// The path editor's button face: a push frame with "..." in the middle, sunken while pressed.
TEST_F(EditorMessages, PathButtonFace) {
  auto* editor = host->Make<CPathParameter>(kPathId);
  HWND edit = host->view.StartEditor(editor);
  ASSERT_TRUE(edit);
  const int w = 24, h = 18;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the bitmap top-down, so pixel (x, y) is at y * w + x. At 32 bits per
  // pixel the rows have no padding, and w * h values cover the whole image.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  auto draw = [&](UINT state) {
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bmp = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bmp);
    ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.hwndItem = editor->GetButtonWindow();
    item.hDC = dc;
    item.rcItem = RECT{0, 0, w, h};
    item.itemState = state;
    editor->DrawButton(&item);
    ::GdiFlush();
    // GDI may batch its drawing, so the flush has to come before the bits are read. They belong to
    // the bitmap and are copied here before it is deleted.
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + w * h);
    ::SelectObject(dc, old);
    ::DeleteObject(bmp);
    ::DeleteDC(dc);
    return pixels;
  };
  const std::vector<uint32_t> up = draw(0), down = draw(ODS_SELECTED);
  // The face colour is sampled at row 2, column 12, index 60: inside the frame and above the
  // middle area where the dots are expected, rows 5 to 13 and columns 5 to 19.
  const uint32_t face = up[static_cast<size_t>(2 * w + w / 2)];
  // Text pixels: darker than the face, within the middle rows and columns only.
  int dots = 0, strayDots = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      uint32_t p = up[static_cast<size_t>(y * w + x)];
      // The low byte is the blue channel, and a pixel counts as text when it is more than 40
      // levels darker than the face there. The conditional picks which counter to increment; the
      // two-pixel border is left out so that the frame's dark lines are not counted.
      if ((p & 0xFF) + 40 < (face & 0xFF)) (x >= w / 2 - 7 && x <= w / 2 + 7 && y >= h / 2 - 4 && y <= h / 2 + 4 ? dots : strayDots)++;
    }
  EXPECT_GT(dots, 2) << "three dots in the middle";
  EXPECT_EQ(strayDots, 0);
  EXPECT_NE(up, down) << "pressed looks different";
}

}  // namespace
}  // namespace uitest

// A small subset of WTL's control wrappers over the Windows common controls (list view, edit, combo
// box, button, up-down, date-time picker) and CCustomDraw, the dispatcher of NM_CUSTOMDRAW stages.
// Each wrapper is a window handle with typed message senders; TBase is ATL::CWindow or a window
// object built on it.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atlstr.h>
#include <atlwin.h>

namespace WTL {

using ATL::CStringW;

// Holds no state beyond what TBase holds. TBase must be constructible from an HWND and expose
// m_hWnd, reached as this->m_hWnd because the base depends on the template parameter. The members
// reach the control through the two private Send overloads.
template <class TBase>
class CListViewCtrlT : public TBase {
public:
  // Not explicit, so a plain HWND converts to the wrapper wherever one is expected. With no
  // argument the handle is null and must be attached before the senders are of use.
  CListViewCtrlT(HWND window = nullptr) noexcept : TBase(window) {}
  // ATL's CContainedWindowT asks its base class for the window class name through a static of this
  // name and signature.
  static LPCWSTR GetWndClassName() noexcept { return WC_LISTVIEWW; }

  int GetItemCount() const { return static_cast<int>(Send(LVM_GETITEMCOUNT)); }
  // Returns the index the item really got, or -1 on failure. In a sorted list that index can
  // differ from item->iItem, so use the result for later calls.
  int InsertItem(const LVITEMW* item) { return static_cast<int>(Send(LVM_INSERTITEMW, 0, item)); }
  BOOL SetItem(const LVITEMW* item) { return static_cast<BOOL>(Send(LVM_SETITEMW, 0, item)); }
  BOOL GetItem(LVITEMW* item) const { return static_cast<BOOL>(Send(LVM_GETITEMW, 0, item)); }
  // Returns 0 both when the item cannot be read and when its stored value is 0; callers that must
  // tell the two apart should use GetItem.
  DWORD_PTR GetItemData(int index) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
  }
  BOOL SetItemData(int index, DWORD_PTR data) {
    LVITEMW item{};
    // The mask limits the write to lParam, leaving text, image and state alone. iSubItem stays 0
    // from the initializer, as it must, because the data belongs to the item and not to a column.
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
  }
  BOOL DeleteItem(int index) { return static_cast<BOOL>(Send(LVM_DELETEITEM, index)); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(Send(LVM_DELETEALLITEMS)); }
  // The search excludes start itself, so -1 begins at the first item and passing the last result
  // continues an enumeration. Returns -1 when nothing matches.
  int GetNextItem(int start, UINT flags) const { return static_cast<int>(Send(LVM_GETNEXTITEM, start, MAKELPARAM(flags, 0))); }
  // With multiple selection this is only the lowest selected index; -1 means no selection.
  int GetSelectedIndex() const { return GetNextItem(-1, LVNI_SELECTED); }
  BOOL GetItemRect(int index, RECT* rect, UINT code) const {
    // The message reads the wanted part (an LVIR_ code) from rect->left before overwriting the
    // rectangle, so this must be stored before the send and rect cannot be null.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(Send(LVM_GETITEMRECT, index, rect));
  }
  BOOL GetSubItemRect(int index, int subItem, int code, RECT* rect) const {
    // Both fields are inputs here: top carries the column and left the LVIR_ code. Column 0 with
    // LVIR_BOUNDS yields the whole row, not just the first column.
    rect->top = subItem;
    rect->left = code;
    return static_cast<BOOL>(Send(LVM_GETSUBITEMRECT, index, rect));
  }
  // The caller fills info->pt in client coordinates; the control fills in the item and subitem.
  // Returns the item index, or -1 for a miss.
  int SubItemHitTest(LVHITTESTINFO* info) const { return static_cast<int>(Send(LVM_SUBITEMHITTEST, 0, info)); }
  int InsertColumn(int index, const LVCOLUMNW* column) { return static_cast<int>(Send(LVM_INSERTCOLUMNW, index, column)); }
  DWORD SetExtendedListViewStyle(DWORD style, DWORD mask = 0) {
    // The mask travels in wParam and names the bits to change. A mask of 0 replaces the whole
    // style, so passing one LVS_EX_ flag alone clears the others; pass the flag as mask too to add
    // just that one. The previous style is returned.
    return static_cast<DWORD>(Send(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, static_cast<LPARAM>(style)));
  }
  DWORD GetExtendedListViewStyle() const { return static_cast<DWORD>(Send(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  BOOL Update(int index) { return static_cast<BOOL>(Send(LVM_UPDATE, index)); }
  BOOL SetUnicodeFormat(BOOL unicode = TRUE) { return static_cast<BOOL>(Send(CCM_SETUNICODEFORMAT, unicode)); }
  // The result has three outcomes, so it is not narrowed to BOOL: 1 for a change, 0 when the state
  // was already as asked, -1 on failure.
  LRESULT EnableGroupView(BOOL enable) { return Send(LVM_ENABLEGROUPVIEW, enable); }
  BOOL IsGroupViewEnabled() const { return static_cast<BOOL>(Send(LVM_ISGROUPVIEWENABLED)); }
  // An index of -1 appends the group. The caller sets group->cbSize and the mask. Returns the new
  // group's index or -1.
  int InsertGroup(int index, const LVGROUP* group) { return static_cast<int>(Send(LVM_INSERTGROUP, index, group)); }
  HWND GetHeader() const { return reinterpret_cast<HWND>(Send(LVM_GETHEADER)); }

private:
  // A bare literal 0 as third argument would be ambiguous between this overload and the pointer
  // one; leave the argument out instead.
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(this->m_hWnd, message, wParam, lParam);
  }
  // Takes structure pointers without a cast at each call. SendMessageW returns only after the
  // message is processed, so a local structure such as the one in GetItemData lives long enough.
  // The const is dropped in the conversion to LPARAM, and messages like LVM_GETITEMW do write
  // through the pointer.
  LRESULT Send(UINT message, WPARAM wParam, const void* pointer) const {
    return ::SendMessageW(this->m_hWnd, message, wParam, reinterpret_cast<LPARAM>(pointer));
  }
};
using CListViewCtrl = CListViewCtrlT<ATL::CWindow>;

template <class TBase>
class CEditT : public TBase {
public:
  CEditT(HWND window = nullptr) noexcept : TBase(window) {}
  static LPCWSTR GetWndClassName() noexcept { return WC_EDITW; }

  // Start is in the low word and end in the high word. Positions above 65535 do not fit, and the
  // control then answers -1.
  DWORD GetSel() const { return static_cast<DWORD>(::SendMessageW(this->m_hWnd, EM_GETSEL, 0, 0)); }
  void SetSel(int start, int end, BOOL noScroll = FALSE) {
    ::SendMessageW(this->m_hWnd, EM_SETSEL, start, end);
    // EM_SETSEL moves the selection without scrolling, so the caret needs its own message to come
    // into view.
    if (!noScroll) ::SendMessageW(this->m_hWnd, EM_SCROLLCARET, 0, 0);
  }
  // The range 0 to -1 is the edit control's form for the whole text.
  void SetSelAll(BOOL noScroll = FALSE) { SetSel(0, -1, noScroll); }
  BOOL GetModify() const { return static_cast<BOOL>(::SendMessageW(this->m_hWnd, EM_GETMODIFY, 0, 0)); }
  void SetModify(BOOL modified = TRUE) { ::SendMessageW(this->m_hWnd, EM_SETMODIFY, modified, 0); }
  DWORD GetMargins() const { return static_cast<DWORD>(::SendMessageW(this->m_hWnd, EM_GETMARGINS, 0, 0)); }
  // Only the sides named in flags change; the value for the other is ignored. Each margin is cut
  // to 16 bits by MAKELONG.
  void SetMargins(UINT left, UINT right, WORD flags = EC_LEFTMARGIN | EC_RIGHTMARGIN) {
    ::SendMessageW(this->m_hWnd, EM_SETMARGINS, flags, MAKELONG(left, right));
  }
  // Bounds what the user can enter; text already present or set by the program is not shortened.
  void LimitText(int chars) { ::SendMessageW(this->m_hWnd, EM_LIMITTEXT, chars, 0); }
  // With an empty selection the text is inserted at the caret. By default the change cannot be
  // undone by the user.
  void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE) {
    ::SendMessageW(this->m_hWnd, EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
  }
};
using CEdit = CEditT<ATL::CWindow>;

template <class TBase>
class CComboBoxT : public TBase {
public:
  CComboBoxT(HWND window = nullptr) noexcept : TBase(window) {}
  static LPCWSTR GetWndClassName() noexcept { return WC_COMBOBOXW; }

  int GetCount() const { return static_cast<int>(Send(CB_GETCOUNT)); }
  // Returns the new index, which in a sorted box need not be the last one, or a negative CB_ERR or
  // CB_ERRSPACE. Use it for the SetItemData that follows.
  int AddString(LPCWSTR text) { return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int ResetContent() { return static_cast<int>(Send(CB_RESETCONTENT)); }
  int GetCurSel() const { return static_cast<int>(Send(CB_GETCURSEL)); }
  // An index of -1 clears the selection and also returns CB_ERR, so that result is no failure in
  // this case.
  int SetCurSel(int index) { return static_cast<int>(Send(CB_SETCURSEL, index)); }
  // A failure comes back as CB_ERR widened to all one bits, unlike the list view's GetItemData,
  // which returns 0.
  DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(Send(CB_GETITEMDATA, index)); }
  int SetItemData(int index, DWORD_PTR data) { return static_cast<int>(Send(CB_SETITEMDATA, index, static_cast<LPARAM>(data))); }
  // Matches by prefix, ignoring case, starting behind the item `after` and wrapping round; -1
  // searches from the top. A hit becomes the selection, whereas FindString only reports it.
  int SelectString(int after, LPCWSTR text) { return static_cast<int>(Send(CB_SELECTSTRING, after, reinterpret_cast<LPARAM>(text))); }
  int FindString(int after, LPCWSTR text) const { return static_cast<int>(Send(CB_FINDSTRING, after, reinterpret_cast<LPARAM>(text))); }
  int GetLBTextLen(int index) const { return static_cast<int>(Send(CB_GETLBTEXTLEN, index)); }
  int GetLBText(int index, CStringW& text) const {
    int length = GetLBTextLen(index);
    // A bad index ends here with the string emptied, so the caller never sees stale text beside an
    // error.
    if (length == CB_ERR) {
      text.Empty();
      return CB_ERR;
    }
    // GetBuffer reserves room for the terminator on top of length, which CB_GETLBTEXT writes as
    // well.
    int got = static_cast<int>(Send(CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.GetBuffer(length))));
    // A failed read returns -1, and ReleaseBuffer(-1) would measure the buffer by its terminator
    // instead; clamping to 0 leaves an empty string.
    text.ReleaseBuffer(got > 0 ? got : 0);
    return got;
  }
  void ShowDropDown(BOOL show = TRUE) { Send(CB_SHOWDROPDOWN, show); }
  BOOL GetDroppedState() const { return static_cast<BOOL>(Send(CB_GETDROPPEDSTATE)); }
  // The caller must set info->cbSize before the call.
  BOOL GetComboBoxInfo(COMBOBOXINFO* info) const {
    return static_cast<BOOL>(Send(CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(info)));
  }
  DWORD GetEditSel() const { return static_cast<DWORD>(Send(CB_GETEDITSEL)); }
  // Both positions are cut to 16 bits; an end of -1 extends the selection to the end of the text.
  BOOL SetEditSel(int start, int end) { return static_cast<BOOL>(Send(CB_SETEDITSEL, 0, MAKELPARAM(start, end))); }

private:
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(this->m_hWnd, message, wParam, lParam);
  }
};
using CComboBox = CComboBoxT<ATL::CWindow>;

template <class TBase>
class CButtonT : public TBase {
public:
  CButtonT(HWND window = nullptr) noexcept : TBase(window) {}
  static LPCWSTR GetWndClassName() noexcept { return WC_BUTTONW; }

  int GetCheck() const { return static_cast<int>(::SendMessageW(this->m_hWnd, BM_GETCHECK, 0, 0)); }
  // Changes the mark without a BN_CLICKED to the parent; Click, by contrast, acts like a user's
  // press and does notify.
  void SetCheck(int check) { ::SendMessageW(this->m_hWnd, BM_SETCHECK, check, 0); }
  UINT GetState() const { return static_cast<UINT>(::SendMessageW(this->m_hWnd, BM_GETSTATE, 0, 0)); }
  void Click() { ::SendMessageW(this->m_hWnd, BM_CLICK, 0, 0); }
};
using CButton = CButtonT<ATL::CWindow>;

template <class TBase>
class CUpDownCtrlT : public TBase {
public:
  CUpDownCtrlT(HWND window = nullptr) noexcept : TBase(window) {}
  static LPCWSTR GetWndClassName() noexcept { return UPDOWN_CLASSW; }

  HWND SetBuddy(HWND buddy) {
    return reinterpret_cast<HWND>(::SendMessageW(this->m_hWnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0));
  }
  HWND GetBuddy() const { return reinterpret_cast<HWND>(::SendMessageW(this->m_hWnd, UDM_GETBUDDY, 0, 0)); }
  // A lower value greater than the upper one is allowed and reverses the direction of the arrows.
  void SetRange32(int lower, int upper) { ::SendMessageW(this->m_hWnd, UDM_SETRANGE32, lower, upper); }
  void GetRange32(int& lower, int& upper) const {
    ::SendMessageW(this->m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  }
  int SetPos32(int position) { return static_cast<int>(::SendMessageW(this->m_hWnd, UDM_SETPOS32, 0, position)); }
  // When error is given, it becomes nonzero if the buddy's text gave no valid position; with null
  // such a failure goes unreported.
  int GetPos32(BOOL* error = nullptr) const {
    return static_cast<int>(::SendMessageW(this->m_hWnd, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error)));
  }
};
using CUpDownCtrl = CUpDownCtrlT<ATL::CWindow>;

template <class TBase>
class CDateTimePickerCtrlT : public TBase {
public:
  CDateTimePickerCtrlT(HWND window = nullptr) noexcept : TBase(window) {}
  static LPCWSTR GetWndClassName() noexcept { return DATETIMEPICK_CLASSW; }

  // GDT_VALID, GDT_NONE or GDT_ERROR.
  DWORD GetSystemTime(SYSTEMTIME* time) const {
    return static_cast<DWORD>(::SendMessageW(this->m_hWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
  }
  // GDT_VALID sets the time; GDT_NONE clears the control, which needs the DTS_SHOWNONE style.
  BOOL SetSystemTime(DWORD flags, const SYSTEMTIME* time) {
    return static_cast<BOOL>(::SendMessageW(this->m_hWnd, DTM_SETSYSTEMTIME, flags, reinterpret_cast<LPARAM>(time)));
  }
  // A null format restores the default display of the control's style.
  BOOL SetFormat(LPCWSTR format) {
    return static_cast<BOOL>(::SendMessageW(this->m_hWnd, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format)));
  }
};
using CDateTimePickerCtrl = CDateTimePickerCtrlT<ATL::CWindow>;

// NM_CUSTOMDRAW, sent (map 0) or reflected (map 1, OCM_NOTIFY), dispatched by drawing stage to the
// On... members of T, which replace the defaults here by name. A stage nobody knows is left
// unhandled.
template <class T>
class CCustomDraw {
public:
  // A T with a message map of its own hides this one and must chain to it: CHAIN_MSG_MAP for map
  // 0, CHAIN_MSG_MAP_ALT with 1 for the reflected case.
  BEGIN_MSG_MAP(CCustomDraw<T>)
    NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
    ALT_MSG_MAP(1)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
  END_MSG_MAP()

  LRESULT OnCustomDraw(int control, LPNMHDR header, BOOL& handled) {
    // T must derive from CCustomDraw<T>. Calls through self find T's members at compile time, with
    // no virtual functions, so they must match in name and arguments and be accessible from here.
    T* self = static_cast<T*>(this);
    // Valid because NMHDR is the first member of NMCUSTOMDRAW. A list view sends the larger
    // NMLVCUSTOMDRAW, to which a handler can cast draw in turn.
    auto* draw = reinterpret_cast<LPNMCUSTOMDRAW>(header);
    switch (draw->dwDrawStage) {
      // The answer decides what follows: item stages arrive only if this returns
      // CDRF_NOTIFYITEMDRAW.
      case CDDS_PREPAINT: return self->OnPrePaint(control, draw);
      case CDDS_POSTPAINT: return self->OnPostPaint(control, draw);
      case CDDS_PREERASE: return self->OnPreErase(control, draw);
      case CDDS_POSTERASE: return self->OnPostErase(control, draw);
      case CDDS_ITEMPREPAINT: return self->OnItemPrePaint(control, draw);
      case CDDS_ITEMPOSTPAINT: return self->OnItemPostPaint(control, draw);
      case CDDS_ITEMPREERASE: return self->OnItemPreErase(control, draw);
      case CDDS_ITEMPOSTERASE: return self->OnItemPostErase(control, draw);
      // CDDS_SUBITEM is a flag added to the item stage, so the combination needs a case of its
      // own. It arrives only after OnItemPrePaint has returned CDRF_NOTIFYSUBITEMDRAW.
      case CDDS_ITEMPREPAINT | CDDS_SUBITEM: return self->OnSubItemPrePaint(control, draw);
      case CDDS_ITEMPOSTPAINT | CDDS_SUBITEM: return self->OnSubItemPostPaint(control, draw);
      default:
        // The ATL map macro sets handled to TRUE before the call, so only this branch has to write
        // it.
        handled = FALSE;
        return 0;
    }
  }

  // CDRF_DODEFAULT lets the control draw itself and asks for no further stages, so a T that wants
  // item stages must replace this one first.
  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
};

}  // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif

// CPropertyView: a report list view as a two-column property grid. One row per parameter (its
// name, its value text), each row owning an in-place editor; rows gathered under group headings,
// emulated by heading rows of their own where the control has no group view. Texts come from the
// parameters whenever the control paints (text callback); a value whose pending value differs from
// the committed one is drawn bold. The owner window (the Settings page) decides through the
// property messages and reflects the control's notifications back to it.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <oleauto.h>

#include <atlctrls.h>
#include <atlstr.h>
#include <atlwin.h>

#include "module_config/interfaces.h"
#include "ui/parameter.h"
#include "ui/property_messages.h"

// Deep equality of two values: same type, then arrays by bounds and contents, scalars by value.
bool VariantEqual(const VARIANT& a, const VARIANT& b);

using CPropertyViewTraits =
    ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | LVS_SHOWSELALWAYS, 0>;

class CPropertyView : public ATL::CWindowImpl<CPropertyView, WTL::CListViewCtrlT<ATL::CWindow>, CPropertyViewTraits>,
                      public WTL::CCustomDraw<CPropertyView> {
public:
  using Window = ATL::CWindowImpl<CPropertyView, WTL::CListViewCtrlT<ATL::CWindow>, CPropertyViewTraits>;

  // The item data of an emulated heading row.
  static constexpr LPARAM kHeadingMarker = 0x12345678;

  CPropertyView() = default;
  ~CPropertyView() override;
  CPropertyView(const CPropertyView&) = delete;
  CPropertyView& operator=(const CPropertyView&) = delete;

  // Subclasses an existing list control and makes the value font.
  BOOL SubclassWindow(HWND window);
  // Sends LVM_ENABLEGROUPVIEW; a control without group view (answer 0) gets heading rows.
  LRESULT EnableGroupView(BOOL enable);
  bool EmulatesGroups() const noexcept { return m_emulateGroups; }
  // Appends a group; the row index at which its rows start.
  int AddGroup(const LVGROUP& group);
  int InsertGroup(int index, const LVGROUP& group);
  int InsertGroupHeaderRow(int index, const wchar_t* heading);
  // Chooses and creates the row's editor and inserts the row; the editor (null: a row without).
  IParameter* InsertProperty(int row, IParamConfig* param, int groupId);
  static IParameter* CreateEditor(int type, IParamConfig* param, uint64_t data);

  void BeginEdit(int row, int subItem);
  void StartEditor(HWND parent, const RECT& rect, IParameter* editor);
  void CloseEditor();
  void DeleteProperty(int row);
  int FindRowById(const GUID& id);
  int FindRow(IParamConfig* param);
  IParameter* GetEditorById(const GUID& id);
  ATL::CStringW GetCellText(IParameter* editor, int item, int subItem);
  // Repaints the whole list unless an editor is open. Any thread may call it.
  void Refresh();
  void ReloadRow(int row);
  void SetRowValueText(int row);
  void CreateBoldFont();

  // The editor of a parameter row; null for heading rows and rows without editor.
  IParameter* RowEditor(int row) const;
  bool IsHeadingRow(int row) const;
  IParameter* ActiveEditor() const noexcept { return m_activeEditor; }
  HWND ActiveEditorWindow() const noexcept { return m_activeWindow; }
  bool ShowsPending() const noexcept { return m_showPending; }
  HFONT ValueFont() const noexcept { return m_valueFont; }
  HFONT GroupFont() const noexcept { return m_groupFont; }

  BEGIN_MSG_MAP(CPropertyView)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(GetPropertyRequestMessage(), OnPropertyRequest)
    MESSAGE_HANDLER(GetPropertyChangedMessage(), OnPropertyChanged)
    MESSAGE_HANDLER(GetPropertyInvokeMessage(), OnPropertyInvoke)
    REFLECTED_NOTIFY_CODE_HANDLER(LVN_GETDISPINFOW, OnGetDispInfo)
    REFLECTED_NOTIFY_CODE_HANDLER(LVN_DELETEITEM, OnDeleteItem)
    CHAIN_MSG_MAP_ALT(WTL::CCustomDraw<CPropertyView>, 1)
    MESSAGE_HANDLER(WM_NOTIFY, OnChildMessage)
    MESSAGE_HANDLER(WM_COMMAND, OnChildMessage)
    MESSAGE_HANDLER(WM_PARENTNOTIFY, OnChildMessage)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()

  // Custom-draw stages (CCustomDraw).
  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_NOTIFYITEMDRAW; }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW draw);
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW draw);

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyRequest(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyInvoke(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDispInfo(int, LPNMHDR, BOOL&);
  LRESULT OnDeleteItem(int, LPNMHDR, BOOL&);
  LRESULT OnChildMessage(UINT, WPARAM, LPARAM, BOOL&);

  LRESULT SendToParent(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Request(PropertyRequest* record, IParamConfig* param) {
    return SendToParent(GetPropertyRequestMessage(), reinterpret_cast<WPARAM>(record),
                        reinterpret_cast<LPARAM>(param));
  }
  HFONT MakeBoldFont();
  DWORD DrawGroupHeader(NMLVCUSTOMDRAW* draw);
  DWORD ApplyNameCellStyle(NMLVCUSTOMDRAW* draw, const PropertyCustomDrawRequest& style);
  DWORD ApplyValueCellStyle(NMLVCUSTOMDRAW* draw, const PropertyCustomDrawRequest& style, IParamConfig* param);
  void UpdateRowOf(IParamConfig* param);

  bool m_showPending = false;
  IParameter* m_activeEditor = nullptr;
  HWND m_activeWindow = nullptr;
  bool m_emulateGroups = false;
  HFONT m_valueFont = nullptr;
  HFONT m_groupFont = nullptr;
};

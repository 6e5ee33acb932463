/*
 * Runs a list view whose item data holds either the row's IParameter editor, which the row owns,
 * or kHeadingMarker for an emulated group heading. Keys and double clicks lead through BeginEdit
 * to StartEditor; the editor later reports by message, and OnPropertyChanged closes its window,
 * tells the parent of a stored value and redraws the row. Editors, actions, texts and styles are
 * first asked for through Request, with the view's own choice as fallback. m_activeEditor and
 * m_activeWindow track the open editor, and m_showPending switches the cells from committed to
 * pending values.
 */
#include "ui/property_view.h"

#include <cstring>
#include <iterator>
#include <new>

#include <atlcomcli.h>

#include "ui/combo_parameter.h"
#include "ui/edit_parameter.h"
#include "ui/invoke_parameter.h"
#include "ui/time_parameter.h"

namespace {

// CLR_DEFAULT and CLR_NONE are markers and not colours to paint with, so the system colour takes
// their place.
COLORREF OrSystem(COLORREF colour, int index) {
  return (colour == CLR_DEFAULT || colour == CLR_NONE) ? ::GetSysColor(index) : colour;
}

bool ArrayElementType(SAFEARRAY* array, VARTYPE* type) {
  if (FAILED(::SafeArrayGetVartype(array, type))) return false;
  // An array reported as VT_UNKNOWN whose flags mark IDispatch elements counts as VT_DISPATCH, so
  // it matches only another array of that type.
  if (*type == VT_UNKNOWN && (array->fFeatures & FADF_HAVEIID) && (array->fFeatures & FADF_DISPATCH))
    *type = VT_DISPATCH;
  return true;
}

// Shape comes before content: element type and size, dimensions and lower bounds must agree, so
// three elements starting at 0 differ from the same three starting at 1. A null array equals
// nothing, whereas two arrays of the same shape without elements are equal.
bool ArrayEqual(SAFEARRAY* a, SAFEARRAY* b) {
  if (!a || !b) return false;
  VARTYPE ta = VT_EMPTY, tb = VT_EMPTY;
  if (!ArrayElementType(a, &ta) || !ArrayElementType(b, &tb) || ta != tb) return false;
  if (a->cbElements != b->cbElements || a->cDims != b->cDims) return false;
  size_t count = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    if (a->rgsabound[d].lLbound != b->rgsabound[d].lLbound ||
        a->rgsabound[d].cElements != b->rgsabound[d].cElements)
      return false;
    count *= a->rgsabound[d].cElements;
  }
  if (count == 0) return true;
  if (!a->pvData || !b->pvData) return a->pvData == b->pvData;
  if (ta == VT_VARIANT) {
    const auto* va = static_cast<const VARIANT*>(a->pvData);
    const auto* vb = static_cast<const VARIANT*>(b->pvData);
    // VARIANT elements go back through VariantEqual, so that a string element is compared by its
    // text and not by its pointer.
    for (size_t i = 0; i < count; ++i)
      if (!VariantEqual(va[i], vb[i])) return false;
    return true;
  }
  return std::memcmp(a->pvData, b->pvData, count * a->cbElements) == 0;
}

}  // namespace

bool VariantEqual(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_ARRAY) {
    // With VT_BYREF the array is one pointer further away; a null outer pointer gives a null
    // array, which ArrayEqual rejects.
    SAFEARRAY* pa = (a.vt & VT_BYREF) ? (a.pparray ? *a.pparray : nullptr) : a.parray;
    SAFEARRAY* pb = (b.vt & VT_BYREF) ? (b.pparray ? *b.pparray : nullptr) : b.parray;
    return ArrayEqual(pa, pb);
  }
  switch (a.vt) {
    case VT_UNKNOWN:
    case VT_UI8: return a.ullVal == b.ullVal;
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    // These three share the same four bytes of the union, so one unsigned comparison of the bits
    // also decides for the signed VT_INT.
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return a.ulVal == b.ulVal;
    case VT_NULL: return true;
    default:
      return ::VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
  }
}

CPropertyView::~CPropertyView() {
  if (m_valueFont) ::DeleteObject(m_valueFont);
  if (m_groupFont) ::DeleteObject(m_groupFont);
}

// A window that already exists has had its WM_CREATE, so the bold font that OnCreate would make is
// made here.
BOOL CPropertyView::SubclassWindow(HWND window) {
  if (!Window::SubclassWindow(window)) return FALSE;
  CreateBoldFont();
  return TRUE;
}

HFONT CPropertyView::MakeBoldFont() {
  HFONT font = GetFont();
  if (!font) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW lf{};
  if (!::GetObjectW(font, sizeof lf, &lf)) return nullptr;
  lf.lfWeight = FW_BOLD;
  return ::CreateFontIndirectW(&lf);
}

void CPropertyView::CreateBoldFont() {
  if (!m_valueFont) m_valueFont = MakeBoldFont();
}

LRESULT CPropertyView::EnableGroupView(BOOL enable) {
  LRESULT answer = Window::EnableGroupView(enable);
  // An answer of 0 to enabling switches heading emulation on, and InsertGroup then adds rows
  // instead of groups. Disabling clears it whatever the answer.
  m_emulateGroups = enable && answer == 0;
  return answer;
}

int CPropertyView::InsertGroupHeaderRow(int index, const wchar_t* heading) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(heading ? heading : L"");
  return InsertItem(&item);
}

// An emulated heading is an ordinary row tagged with kHeadingMarker, which keeps RowEditor from
// taking its data for an editor pointer. In both modes the result is the item count after the
// call, not the index of the group.
int CPropertyView::InsertGroup(int index, const LVGROUP& group) {
  if (m_emulateGroups) {
    const wchar_t* heading = (group.mask & LVGF_HEADER) ? group.pszHeader : L"";
    int row = InsertGroupHeaderRow(index, heading);
    if (row >= 0) SetItemData(row, static_cast<DWORD_PTR>(kHeadingMarker));
    if (!m_groupFont) m_groupFont = MakeBoldFont();
  } else {
    ::SendMessageW(m_hWnd, LVM_INSERTGROUP, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&group));
  }
  return GetItemCount();
}

int CPropertyView::AddGroup(const LVGROUP& group) {
  // Emulated headings are rows, so appending needs the row count as index; for a real group -1
  // means the end.
  return InsertGroup(m_emulateGroups ? GetItemCount() : -1, group);
}

IParameter* CPropertyView::CreateEditor(int type, IParamConfig* param, uint64_t data) {
  switch (type) {
    case PropertyEditorEdit: return new (std::nothrow) CEditParameter(param, data);
    case PropertyEditorCombo: return new (std::nothrow) CComboParameter(param, data);
    case PropertyEditorPath: return new (std::nothrow) CPathParameter(param, data);
    case PropertyEditorTime: return new (std::nothrow) CTimeParameter(param, data);
    case PropertyEditorSpinEdit: return new (std::nothrow) CSpinEditParameter(param, data);
    case PropertyEditorComboEdit: return new (std::nothrow) CComboEditParameter(param, data);
    default: return nullptr;
  }
}

// The editor is chosen in three steps: one the receiver creates, else the type it names, else a
// type drawn from the parameter, which is a combo box if it enumerates at least one value, a spin
// edit if its default is VT_INT and a plain edit otherwise. From SetItemData on the row owns the
// editor and OnDeleteItem deletes it, so the caller must not delete the returned pointer.
IParameter* CPropertyView::InsertProperty(int row, IParamConfig* param, int groupId) {
  IParameter* editor = nullptr;
  PropertyCreateEditorRequest create;
  if (Request(reinterpret_cast<PropertyRequest*>(&create), param)) {
    editor = create.editor;
  } else {
    PropertyEditorTypeRequest kind;
    int type;
    if (Request(reinterpret_cast<PropertyRequest*>(&kind), param)) {
      type = kind.type;
    } else {
      long count = 0;
      ATL::CComVariant def;
      if (param && SUCCEEDED(param->EnumValues(&count, nullptr, nullptr)) && count >= 1)
        type = PropertyEditorCombo;
      else if (param && SUCCEEDED(param->GetDefaultValue(&def)) && def.vt == VT_INT)
        type = PropertyEditorSpinEdit;
      else
        type = PropertyEditorEdit;
    }
    editor = CreateEditor(type, param, 0);
  }

  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = LPSTR_TEXTCALLBACKW;
  if ((m_emulateGroups || IsGroupViewEnabled()) && groupId != -1) {
    item.mask |= LVIF_GROUPID;
    item.iGroupId = groupId;
  }
  int inserted = InsertItem(&item);
  if (inserted < 0) {
    // No row took the editor over, so it has to be deleted here, including one the receiver
    // supplied.
    delete editor;
    return nullptr;
  }
  SetItemData(inserted, reinterpret_cast<DWORD_PTR>(editor));
  return editor;
}

IParameter* CPropertyView::RowEditor(int row) const {
  LPARAM data = static_cast<LPARAM>(GetItemData(row));
  if (data == kHeadingMarker) return nullptr;
  return reinterpret_cast<IParameter*>(data);
}

bool CPropertyView::IsHeadingRow(int row) const {
  return static_cast<LPARAM>(GetItemData(row)) == kHeadingMarker;
}

LRESULT CPropertyView::SendToParent(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendPropertyMessage(GetParent(), message, wParam, lParam);
}

void CPropertyView::BeginEdit(int row, int subItem) {
  IParameter* editor = RowEditor(row);
  if (!editor) return;
  ATL::CComPtr<IParamConfig> param;
  editor->GetParamConfig(&param);
  PropertyBeginEditRequest begin;
  // This is only the default: the receiver may overwrite the action, so it can open a read-only
  // row or block a writable one.
  begin.action = editor->IsReadOnly() ? PropertyEditNone : (editor->IsEnabled() ? PropertyEditOpen : PropertyEditNone);
  begin.subItem = subItem;
  Request(reinterpret_cast<PropertyRequest*>(&begin), param);
  if (begin.action == PropertyEditNone) return;
  if (begin.action == PropertyEditInvoke) {
    // The receiver gets the address of this local byte, which stays valid because the send returns
    // only after the message is handled.
    BYTE cancel = 0;
    SendToParent(GetPropertyInvokeMessage(), reinterpret_cast<WPARAM>(&cancel), reinterpret_cast<LPARAM>(param.p));
    return;
  }
  RECT rect{};
  // The editor covers the value cell whichever cell was clicked; subItem merely informs the
  // receiver.
  GetSubItemRect(row, 1, LVIR_LABEL, &rect);
  StartEditor(m_hWnd, rect, editor);
}

void CPropertyView::StartEditor(HWND parent, const RECT& rect, IParameter* editor) {
  m_activeEditor = editor;
  m_activeWindow = editor ? editor->Create(parent, rect) : nullptr;
}

// Only the window goes; the editor object stays with its row. m_activeEditor is cleared first, so
// code running during the destruction finds no open edit, while m_activeWindow stays set until the
// window is gone, so OnChildMessage can still reflect its messages.
void CPropertyView::CloseEditor() {
  if (!m_activeWindow || !::IsWindow(m_activeWindow)) return;
  HWND window = m_activeWindow;
  m_activeEditor = nullptr;
  if (::DestroyWindow(window)) m_activeWindow = nullptr;
}

void CPropertyView::DeleteProperty(int row) {
  IParameter* editor = RowEditor(row);
  if (!editor) return;
  ATL::CComPtr<IParamConfig> param;
  editor->GetParamConfig(&param);
  PropertyDeleteRowRequest remove;
  // Deleting the row runs OnDeleteItem, which deletes this editor, so the pointer must not be used
  // after this call.
  if (Request(reinterpret_cast<PropertyRequest*>(&remove), param)) DeleteItem(row);
}

int CPropertyView::FindRowById(const GUID& id) {
  const int count = GetItemCount();
  for (int row = 0; row < count; ++row) {
    IParameter* editor = RowEditor(row);
    if (!editor) continue;
    ATL::CComPtr<IParamConfig> param;
    GUID rowId{};
    if (SUCCEEDED(editor->GetParamConfig(&param)) && param && SUCCEEDED(param->GetParamID(&rowId)) &&
        IsEqualGUID(rowId, id))
      return row;
  }
  return -1;
}

// Rows are matched by parameter ID and not by pointer, so another object for the same parameter
// finds the row too. With duplicate IDs the first row wins.
int CPropertyView::FindRow(IParamConfig* param) {
  GUID id{};
  if (!param || FAILED(param->GetParamID(&id))) return -1;
  return FindRowById(id);
}

IParameter* CPropertyView::GetEditorById(const GUID& id) {
  int row = FindRowById(id);
  return row < 0 ? nullptr : RowEditor(row);
}

ATL::CStringW CPropertyView::GetCellText(IParameter* editor, int item, int subItem) {
  editor->SetReadCommitted(!m_showPending);
  ATL::CComPtr<IParamConfig> param;
  editor->GetParamConfig(&param);
  PropertyCellTextRequest text;
  text.item = item;
  text.subItem = subItem;
  if (Request(reinterpret_cast<PropertyRequest*>(&text), param)) return text.text;
  return subItem == 0 ? editor->GetName() : editor->GetValueText();
}

// While an edit is open the call is dropped, not postponed.
void CPropertyView::Refresh() {
  if (m_activeEditor) return;
  HWND window = m_hWnd;
  if (window) ::InvalidateRect(window, nullptr, TRUE);
}

void CPropertyView::ReloadRow(int row) {
  if (IParameter* editor = RowEditor(row)) editor->UpdateData(0);
}

void CPropertyView::SetRowValueText(int row) {
  IParameter* editor = RowEditor(row);
  if (!editor) return;
  ATL::CStringW text = editor->GetValueText();
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = 1;
  item.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(text));
  SetItem(&item);
  Update(row);
}

void CPropertyView::UpdateRowOf(IParamConfig* param) {
  int row = FindRow(param);
  if (row >= 0) Update(row);
}

// ---- messages

LRESULT CPropertyView::OnCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The control's own creation must run first, because GetFont asks the control for its font.
  LRESULT result = DefWindowProc(message, wParam, lParam);
  CreateBoldFont();
  return result;
}

LRESULT CPropertyView::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL&) {
  int row = GetSelectedIndex();
  if (row < 0) return 0;
  if (wParam == VK_SPACE || wParam == VK_F2)
    BeginEdit(row, 0);
  else if (wParam == VK_DELETE)
    DeleteProperty(row);
  return 0;
}

LRESULT CPropertyView::OnLButtonDblClk(UINT, WPARAM, LPARAM lParam, BOOL&) {
  int row = GetSelectedIndex();
  if (row < 0) return 0;
  LVHITTESTINFO hit{};
  // The casts to short keep the sign that LOWORD and HIWORD lose: 0xFFFF means -1 and not 65535.
  hit.pt.x = static_cast<short>(LOWORD(lParam));
  hit.pt.y = static_cast<short>(HIWORD(lParam));
  SubItemHitTest(&hit);
  // The row comes from the selection; the hit test supplies only the column.
  BeginEdit(row, hit.iSubItem);
  return 0;
}

// The messages carry raw pointers: only a send of this thread's own code is answered.
LRESULT CPropertyView::OnPropertyRequest(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) return 0;
  // Forwarding through SendToParent notes the message afresh with the parent as target. The
  // editor's own send names this window, so the parent's check would not match it.
  return SendToParent(message, wParam, lParam);
}

// Receives the outcome of an editor's commit. A cancelled or refused edit (wParam 1) only closes
// the window and the parent hears nothing. With 0 the value is already stored, so the parent is
// told, the cells switch to pending values and the row is redrawn. Closing destroys the window
// alone, which is why the editor can still be passed on.
LRESULT CPropertyView::OnPropertyChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) return 0;
  auto* editor = reinterpret_cast<IParameter*>(lParam);
  CloseEditor();
  if (wParam != 0) return 0;
  LRESULT answer = SendToParent(message, 0, lParam);
  m_showPending = true;
  if (editor) {
    ATL::CComPtr<IParamConfig> param;
    editor->GetParamConfig(&param);
    UpdateRowOf(param);
  }
  return answer;
}

// The parent cancels by setting the byte behind wParam, which the sender reads afterwards too. A
// cancelled invocation closes the open editor and redraws nothing; otherwise the editor stays open
// and the row shows its pending value.
LRESULT CPropertyView::OnPropertyInvoke(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!IsTrustedPropertyMessage(m_hWnd, message, wParam, lParam)) return 0;
  LRESULT answer = SendToParent(message, wParam, lParam);
  const BYTE* cancel = reinterpret_cast<const BYTE*>(wParam);
  if (cancel && *cancel) {
    CloseEditor();
    return 0;
  }
  m_showPending = true;
  UpdateRowOf(reinterpret_cast<IParamConfig*>(lParam));
  return answer;
}

LRESULT CPropertyView::OnGetDispInfo(int, LPNMHDR header, BOOL&) {
  auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
  if (!(info->item.mask & LVIF_TEXT) || !info->item.pszText || info->item.cchTextMax <= 0) return 0;
  IParameter* editor = RowEditor(info->item.iItem);
  if (!editor) return 0;
  editor->SetReadCommitted(!m_showPending);
  ATL::CStringW text = GetCellText(editor, info->item.iItem, info->item.iSubItem);
  // At most cchTextMax - 1 characters and a terminator are copied, so a buffer of 260 takes 259
  // characters. An empty text leaves the buffer as the control passed it.
  if (!text.IsEmpty()) ::lstrcpynW(info->item.pszText, text, info->item.cchTextMax);
  return 0;
}

// The row's editor dies with its row. Its window must be closed first, since the window procedure
// runs in the editor object; an editor open on another row is closed as well.
LRESULT CPropertyView::OnDeleteItem(int, LPNMHDR header, BOOL&) {
  auto* item = reinterpret_cast<NMLISTVIEW*>(header);
  CloseEditor();
  if (item->lParam != 0 && item->lParam != kHeadingMarker) {
    IParameter* editor = reinterpret_cast<IParameter*>(item->lParam);
    if (editor == m_activeEditor) m_activeEditor = nullptr;
    delete editor;
  }
  return 0;
}

// Notifications of the open editor's own children reach it as reflected messages; the control's
// own processing runs as well.
LRESULT CPropertyView::OnChildMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  HWND child = nullptr;
  if (message == WM_NOTIFY) {
    if (lParam) child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
  } else if (message == WM_COMMAND) {
    child = reinterpret_cast<HWND>(lParam);
  } else if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY) {
    // WM_PARENTNOTIFY has its event in the low word of wParam; for creation and destruction lParam
    // is the child's handle.
    child = reinterpret_cast<HWND>(lParam);
  } else {
    child = ::GetDlgItem(m_hWnd, HIWORD(wParam));
  }
  // Adding OCM__BASE lets the editor's map tell a reflected message from one of its own. Other
  // children, such as the column header, are not reflected to.
  if (child && child == m_activeWindow && ::IsWindow(child)) return ::SendMessageW(child, OCM__BASE + message, wParam, lParam);
  return 0;
}

// ---- drawing

DWORD CPropertyView::OnItemPrePaint(int, LPNMCUSTOMDRAW draw) {
  if (draw->lItemlParam == kHeadingMarker) {
    if (m_groupFont) ::SelectObject(draw->hdc, m_groupFont);
    // Asking for sub-item notifications is what brings OnSubItemPrePaint into play; CDRF_NEWFONT
    // tells the control that another font was selected.
    return CDRF_NOTIFYSUBITEMDRAW | CDRF_NEWFONT;
  }
  return CDRF_NOTIFYSUBITEMDRAW;
}

DWORD CPropertyView::OnSubItemPrePaint(int, LPNMCUSTOMDRAW header) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
  if (header->lItemlParam == kHeadingMarker) return DrawGroupHeader(draw);
  auto* editor = reinterpret_cast<IParameter*>(header->lItemlParam);
  if (!editor) return CDRF_DODEFAULT;
  ATL::CComPtr<IParamConfig> param;
  editor->GetParamConfig(&param);
  PropertyCustomDrawRequest style;
  // The reply is not needed: style starts with no flags set, so a receiver that writes nothing
  // leaves the cell to the view's own style.
  Request(reinterpret_cast<PropertyRequest*>(&style), param);
  if (draw->iSubItem == 0) return ApplyNameCellStyle(draw, style);
  return ApplyValueCellStyle(draw, style, param);
}

DWORD CPropertyView::ApplyNameCellStyle(NMLVCUSTOMDRAW* draw, const PropertyCustomDrawRequest& style) {
  if (style.flags & PropertyDrawNameText) draw->clrText = style.nameText;
  if (style.flags & PropertyDrawNameBack) draw->clrTextBk = style.nameBack;
  // A bold value drawn before in this paint must not carry over into the name.
  ::SelectObject(draw->nmcd.hdc, GetFont());
  return CDRF_NEWFONT;
}

// A font from the receiver takes precedence. Otherwise a value whose committed and pending states
// differ is drawn bold; if either cannot be read, it counts as unchanged.
DWORD CPropertyView::ApplyValueCellStyle(NMLVCUSTOMDRAW* draw, const PropertyCustomDrawRequest& style,
                                         IParamConfig* param) {
  if (style.flags & PropertyDrawValueText) draw->clrText = style.valueText;
  if (style.flags & PropertyDrawValueBack) draw->clrTextBk = style.valueBack;
  if ((style.flags & PropertyDrawValueFont) && style.font) {
    ::SelectObject(draw->nmcd.hdc, style.font);
    return CDRF_NEWFONT;
  }
  ATL::CComVariant committed, pending;
  bool changed = false;
  if (param && SUCCEEDED(param->GetValue(&committed, TRUE)) && SUCCEEDED(param->GetValue(&pending, FALSE)))
    changed = !VariantEqual(committed, pending);
  ::SelectObject(draw->nmcd.hdc, changed && m_valueFont ? m_valueFont : GetFont());
  return CDRF_NEWFONT;
}

// Paints the heading across the name and value cells and returns CDRF_SKIPDEFAULT, so that the
// control does not draw its own text over it. As this runs for each sub-item, the same strip is
// painted again for the next column.
DWORD CPropertyView::DrawGroupHeader(NMLVCUSTOMDRAW* draw) {
  const int row = static_cast<int>(draw->nmcd.dwItemSpec);
  RECT label{}, value{};
  GetItemRect(row, &label, LVIR_LABEL);
  GetSubItemRect(row, 1, LVIR_LABEL, &value);
  RECT rect{};
  ::UnionRect(&rect, &label, &value);
  HDC dc = draw->nmcd.hdc;

  HBRUSH brush = ::CreateSolidBrush(OrSystem(draw->clrTextBk, COLOR_WINDOW));
  ::FillRect(dc, &rect, brush);
  ::DeleteObject(brush);
  ::SetTextColor(dc, OrSystem(draw->clrText, COLOR_WINDOWTEXT));
  ::SetBkMode(dc, TRANSPARENT);

  wchar_t heading[128] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = heading;
  item.cchTextMax = static_cast<int>(std::size(heading));
  ::SendMessageW(m_hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  // The background spans both cells, but the text keeps to the label rectangle, and a heading too
  // long for it ends in an ellipsis.
  RECT text = label;
  text.left += 8;
  if (m_groupFont) ::SelectObject(dc, m_groupFont);
  ::DrawTextW(dc, heading, -1, &text, DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS);

  // A one-pixel underline fading from grey text colour into the window colour.
  const COLORREF from = ::GetSysColor(COLOR_GRAYTEXT);
  const COLORREF to = ::GetSysColor(COLOR_WINDOW);
  // TRIVERTEX wants 16 bits per channel, hence the shift: 0x6D becomes 0x6D00. The corners lie at
  // bottom - 1 and bottom, which makes the strip one pixel high.
  TRIVERTEX vertices[2] = {
      {rect.left, rect.bottom - 1, static_cast<COLOR16>(GetRValue(from) << 8), static_cast<COLOR16>(GetGValue(from) << 8),
       static_cast<COLOR16>(GetBValue(from) << 8), 0xFF00},
      {rect.right, rect.bottom, static_cast<COLOR16>(GetRValue(to) << 8), static_cast<COLOR16>(GetGValue(to) << 8),
       static_cast<COLOR16>(GetBValue(to) << 8), 0xFF00},
  };
  GRADIENT_RECT gradient = {0, 1};
  ::GradientFill(dc, vertices, 2, &gradient, 1, GRADIENT_FILL_RECT_H);
  return CDRF_SKIPDEFAULT;
}

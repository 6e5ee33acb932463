// The property list view built into this program, over the rows of naxo.ax's filter: native
// groups (a list control whose group messages the test answers, as a control with group view
// does; Wine's has none) and emulated heading rows, the custom-draw rules (heading font, bold for
// a pending value that differs from the committed one), cut cell texts and value equality.
#include "pages_fixture.h"

#include "filter/param_table.h"
#include "filter/registration.h"
#include "ui/property_view.h"

namespace pagetest {
namespace {

// What a list control with group view answers and what it was sent.
struct GroupControl {
  std::vector<int> groupIndexes;
  std::vector<UINT> groupSizes;
  std::vector<std::wstring> headers;
  std::vector<int> groupIds;  // of the inserted items, -1 without LVIF_GROUPID
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<GroupControl*>(data);
    switch (m) {
      case LVM_ENABLEGROUPVIEW: return 1;
      case LVM_ISGROUPVIEWENABLED: return 1;
      case LVM_INSERTGROUP: {
        const auto* g = reinterpret_cast<const LVGROUP*>(lp);
        self->groupIndexes.push_back(static_cast<int>(wp));
        self->groupSizes.push_back(g->cbSize);
        self->headers.push_back(g->pszHeader ? g->pszHeader : L"");
        return static_cast<LRESULT>(self->headers.size() - 1);
      }
      case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lp);
        self->groupIds.push_back((item->mask & LVIF_GROUPID) ? item->iGroupId : -1);
        break;
      }
      default: break;
    }
    return ::DefSubclassProc(w, m, wp, lp);
  }
};

// A parent that reflects its controls' notifications back to them, as the Settings page does.
LRESULT CALLBACK ReflectingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && lp && reinterpret_cast<NMHDR*>(lp)->hwndFrom)
    return ::SendMessageW(reinterpret_cast<NMHDR*>(lp)->hwndFrom, OCM__BASE + m, wp, lp);
  if (m == WM_COMMAND && lp) return ::SendMessageW(reinterpret_cast<HWND>(lp), OCM__BASE + m, wp, lp);
  return ::DefWindowProcW(w, m, wp, lp);
}

class PropertyView : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CParameter::LiveCount(), 0);
    static const ATOM parentClass = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ReflectingProc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = L"NaxoViewTestParent";
      return ::RegisterClassExW(&wc);
    }();
    parent = ::CreateWindowExW(0, MAKEINTATOM(parentClass), L"view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 460,
                               340, nullptr, nullptr, nullptr, nullptr);
    list = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", 0x5001880D, 4, 4, 440, 300, parent,
                             reinterpret_cast<HMENU>(1100), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(Module::Get().Create(NAXO::CLSID_Filter, IID_IModuleConfig, reinterpret_cast<void**>(&config)), S_OK);
  }
  void TearDown() override {
    if (view.m_hWnd) {
      view.DeleteAllItems();
      view.UnsubclassWindow(FALSE);
    }
    if (parent) ::DestroyWindow(parent);
    EXPECT_EQ(CParameter::LiveCount(), 0) << "editors left alive";
    config.Release();
    ::CoUninitialize();
  }

  void Columns() {
    for (int i = 0; i < 2; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
      column.cx = 200;
      column.pszText = const_cast<LPWSTR>(i ? L"Value" : L"Parameter");
      view.InsertColumn(i, &column);
    }
  }
  // The page's two groups and nine rows.
  std::vector<int> Fill() {
    const GUID* stream[] = {&NAXO::kStreamTypeId, &NAXO::kLayerId,      &NAXO::kStereoModeId,           &NAXO::kBitRateId,
                            &NAXO::kBitRateModeId, &NAXO::kSampleRateId, &NAXO::kChannelsConfigurationId};
    const GUID* output[] = {&NAXO::kMuteId, &NAXO::kMixPresetId};
    std::vector<int> starts;
    int group = 0;
    for (const auto& rows : {std::vector<const GUID*>(std::begin(stream), std::end(stream)),
                             std::vector<const GUID*>(std::begin(output), std::end(output))}) {
      LVGROUP g{};
      g.cbSize = 56;  // the first form of the record, as the page gives it
      g.mask = LVGF_HEADER | LVGF_GROUPID;
      g.pszHeader = const_cast<LPWSTR>(group == 0 ? L"Stream" : L"Output");
      g.iGroupId = group;
      int row = view.AddGroup(g);
      starts.push_back(row);
      for (const GUID* id : rows) {
        ATL::CComPtr<IParamConfig> param;
        EXPECT_EQ(config->GetParamConfig(id, &param), S_OK);
        EXPECT_NE(view.InsertProperty(row++, param, group), nullptr);
      }
      ++group;
    }
    return starts;
  }
  // One custom-draw stage of a row, as the control sends it; the result and the font selected.
  struct Drawn {
    LRESULT result;
    HFONT font;
  };
  Drawn DrawStage(DWORD stage, int row, int subItem) {
    HDC dc = ::CreateCompatibleDC(nullptr);
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr.hwndFrom = list;
    draw.nmcd.hdr.idFrom = 1100;
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = stage;
    draw.nmcd.hdc = dc;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    draw.nmcd.lItemlParam = static_cast<LPARAM>(view.GetItemData(row));
    draw.iSubItem = subItem;
    draw.clrText = CLR_DEFAULT;
    draw.clrTextBk = CLR_DEFAULT;
    Drawn d{::SendMessageW(parent, WM_NOTIFY, 1100, reinterpret_cast<LPARAM>(&draw)), nullptr};
    d.font = static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
    ::DeleteDC(dc);
    return d;
  }

  Watchdog watchdog{30000};
  HWND parent = nullptr;
  HWND list = nullptr;
  ATL::CComPtr<IModuleConfig> config;
  CPropertyView view;
};

TEST_F(PropertyView, NativeGroupsGetNoHeadingRows) {
  GroupControl control;
  ASSERT_TRUE(::SetWindowSubclass(list, GroupControl::Proc, 1, reinterpret_cast<DWORD_PTR>(&control)));
  ASSERT_TRUE(view.SubclassWindow(list));
  Columns();
  EXPECT_EQ(view.EnableGroupView(TRUE), 1);
  EXPECT_FALSE(view.EmulatesGroups());
  const std::vector<int> starts = Fill();
  // The second group starts after the rows inserted so far.
  EXPECT_EQ(starts, (std::vector<int>{0, 7}));
  EXPECT_EQ(view.GetItemCount(), 9);
  EXPECT_EQ(control.headers, (std::vector<std::wstring>{L"Stream", L"Output"}));
  EXPECT_EQ(control.groupIndexes, (std::vector<int>{-1, -1}));
  EXPECT_EQ(control.groupSizes, (std::vector<UINT>{56, 56}));
  EXPECT_EQ(control.groupIds, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1, 1}));
  for (int row = 0; row < 9; ++row) EXPECT_FALSE(view.IsHeadingRow(row)) << row;
  EXPECT_EQ(CellText(list, 0, 0), L"Stream type");
  view.DeleteAllItems();
  EXPECT_EQ(CParameter::LiveCount(), 0);
  view.UnsubclassWindow(FALSE);
  ::RemoveWindowSubclass(list, GroupControl::Proc, 1);
}

TEST_F(PropertyView, HeadingRowsBoldValuesAndCutTexts) {
  ASSERT_TRUE(view.SubclassWindow(list));
  Columns();
  if (view.EnableGroupView(TRUE) != 0) GTEST_SKIP() << "this list view has group view: no heading rows to test";
  ASSERT_TRUE(view.EmulatesGroups());
  const std::vector<int> starts = Fill();
  EXPECT_EQ(starts, (std::vector<int>{1, 9}));
  ASSERT_EQ(view.GetItemCount(), 11);
  EXPECT_TRUE(view.IsHeadingRow(0));
  EXPECT_TRUE(view.IsHeadingRow(8));
  EXPECT_EQ(view.GetItemData(0), static_cast<DWORD_PTR>(CPropertyView::kHeadingMarker));
  ASSERT_NE(view.GroupFont(), nullptr);
  ASSERT_NE(view.ValueFont(), nullptr);

  // Heading rows: the group font, and the heading drawn by the view itself.
  Drawn heading = DrawStage(CDDS_ITEMPREPAINT, 0, 0);
  EXPECT_EQ(heading.result, CDRF_NOTIFYSUBITEMDRAW | CDRF_NEWFONT);
  EXPECT_EQ(heading.font, view.GroupFont());
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, 0, 1).result, CDRF_SKIPDEFAULT);
  EXPECT_EQ(DrawStage(CDDS_PREPAINT, 0, 0).result, CDRF_NOTIFYITEMDRAW);
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT, 10, 0).result, CDRF_NOTIFYSUBITEMDRAW);

  // "Mix preset": normal while pending equals committed, bold once they differ, normal again
  // after the commit; the name cell is never bold.
  const int preset = FindRowByName(list, L"Mix preset");
  ASSERT_EQ(preset, 10);
  const HFONT normal = view.GetFont();
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, preset, 1).font, normal);
  ATL::CComPtr<IParamConfig> param;
  ASSERT_EQ(config->GetParamConfig(&NAXO::kMixPresetId, &param), S_OK);
  ATL::CComVariant stereo(3, VT_INT);
  ASSERT_EQ(param->SetValue(&stereo, FALSE), S_OK);
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, preset, 1).font, view.ValueFont());
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, preset, 0).font, normal);
  // Before any accepted edit the cells show committed values.
  EXPECT_EQ(CellText(list, preset, 1), L"Not use");
  // Pending back at the committed value (without an input the filter takes no preset over).
  ATL::CComVariant none(-1, VT_INT);
  ASSERT_EQ(param->SetValue(&none, FALSE), S_OK);
  EXPECT_EQ(DrawStage(CDDS_ITEMPREPAINT | CDDS_SUBITEM, preset, 1).font, normal);

  // A cell text longer than the control's buffer is cut to it.
  wchar_t cut[5] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = cut;
  item.cchTextMax = 5;
  ::SendMessageW(list, LVM_GETITEMTEXTW, 7, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(cut, L"Chan");
  // Rows are found by their parameter's id; heading rows are passed over.
  EXPECT_EQ(view.FindRowById(NAXO::kMuteId), 9);
  EXPECT_EQ(view.FindRowById(NAXO::kChannelsMapId), -1);
}

TEST(VariantEqual, ComparesTypesArraysAndScalars) {
  auto array = [](VARTYPE type, std::vector<int32_t> values) {
    SAFEARRAY* a = ::SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
      if (type == VT_VARIANT) {
        ATL::CComVariant v(values[i]);
        ::SafeArrayPutElement(a, &i, &v);
      } else {
        ::SafeArrayPutElement(a, &i, &values[i]);
      }
    }
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_ARRAY | type;
    v.parray = a;
    return ATL::CComVariant(v);  // copies; the original goes below
  };
  ATL::CComVariant i4a(5), i4b(5), i4c(6), intA(5, VT_INT), nullA, nullB, bstrA(L"x"), bstrB(L"x"), bstrC(L"y");
  nullA.vt = VT_NULL;
  nullB.vt = VT_NULL;
  EXPECT_TRUE(VariantEqual(i4a, i4b));
  EXPECT_FALSE(VariantEqual(i4a, i4c));
  EXPECT_FALSE(VariantEqual(i4a, intA)) << "a VT_I4 never equals a VT_INT";
  EXPECT_TRUE(VariantEqual(nullA, nullB));
  EXPECT_TRUE(VariantEqual(bstrA, bstrB));
  EXPECT_FALSE(VariantEqual(bstrA, bstrC));
  EXPECT_TRUE(VariantEqual(array(VT_I4, {1, 2, 3}), array(VT_I4, {1, 2, 3})));
  EXPECT_FALSE(VariantEqual(array(VT_I4, {1, 2, 3}), array(VT_I4, {1, 2, 4})));
  EXPECT_FALSE(VariantEqual(array(VT_I4, {1, 2}), array(VT_I4, {1, 2, 3})));
  EXPECT_TRUE(VariantEqual(array(VT_VARIANT, {7, 8}), array(VT_VARIANT, {7, 8})));
  EXPECT_FALSE(VariantEqual(array(VT_VARIANT, {7, 8}), array(VT_VARIANT, {7, 9})));
  VARIANT empty;
  ::VariantInit(&empty);
  empty.vt = VT_ARRAY | VT_I4;
  empty.parray = nullptr;
  EXPECT_FALSE(VariantEqual(empty, empty)) << "a missing array equals nothing";
}

}  // namespace
}  // namespace pagetest

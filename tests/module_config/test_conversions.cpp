// VariantFromValue / ValueFromVariant over every value type, against OLE Automation's own conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "module_config/variant_value.h"
#include "tests/module_config/test_module.h"

namespace {

using namespace ModuleConfig;

// Converts values into VARIANTs and back, and checks the result code, the target and the VARIANT
// after each step. The numeric tests run once per listed type and take the expected tag and an
// out-of-range input from a per-type table. Reading answers S_OK when the tag already matches and
// S_FALSE when the VARIANT had to be converted in place; a failure must leave both sides
// unchanged. Strings and the bool rules have tests of their own, since there ownership and
// non-standard true values matter.
struct OverflowCase {
  // When false, the overflow step is skipped for that type and the other two fields are not used.
  bool applies;
  VARTYPE vt;
  long long value;
};

// Left without a definition, so a type added to the list without its CASE line does not compile.
template <class T>
struct TypeCase;
#define CASE(T, tag, overflowApplies, overflowValue)                                 \
  template <>                                                                        \
  struct TypeCase<T> {                                                               \
    static constexpr VARTYPE vt = tag;                                               \
    static constexpr OverflowCase overflow = {overflowApplies, VT_I8, overflowValue}; \
  };
// Each overflow value lies outside its type: 200 is above 127, 256 above 255, 40000 above 32767,
// -1 below any unsigned range, and 1 << 40 does not fit 32 bits, which is also the width of long
// on Windows.
CASE(signed char, VT_I1, true, 200)
CASE(unsigned char, VT_UI1, true, 256)
CASE(short, VT_I2, true, 40000)
CASE(unsigned short, VT_UI2, true, -1)
CASE(int, VT_INT, true, 1ll << 40)
CASE(unsigned int, VT_UINT, true, -1)
CASE(long, VT_I4, true, -(1ll << 40))
CASE(unsigned long, VT_UI4, true, -1)
CASE(float, VT_R4, false, 0)
CASE(double, VT_R8, false, 0)
CASE(long long, VT_I8, false, 0)
CASE(unsigned long long, VT_UI8, false, 0)
CASE(bool, VT_BOOL, false, 0)
#undef CASE

template <class T>
class NumericConversion : public mctest::ComTest {};
using NumericTypes = ::testing::Types<signed char, unsigned char, short, unsigned short, int, unsigned int, long,
                                      unsigned long, float, double, long long, unsigned long long, bool>;
TYPED_TEST_SUITE(NumericConversion, NumericTypes);

TYPED_TEST(NumericConversion, FromValueSetsTheTypeAndTheValue) {
  using T = TypeParam;
  VARIANT v;
  VariantInit(&v);
  VariantFromValue(&v, static_cast<T>(12));
  EXPECT_EQ(v.vt, TypeCase<T>::vt);
  // Ask OLE Automation what the VARIANT holds, independently of our accessors.
  VARIANT asText;
  // VariantChangeType clears its destination first, so this must hold a valid empty VARIANT before
  // the call.
  VariantInit(&asText);
  ASSERT_EQ(VariantChangeType(&asText, &v, 0, VT_BSTR), S_OK);
  // For bool, 12 becomes true, which a VARIANT stores as VARIANT_TRUE, that is -1.
  EXPECT_STREQ(asText.bstrVal, (std::is_same_v<T, bool> ? L"-1" : L"12"));
  VariantClear(&asText);
}

TYPED_TEST(NumericConversion, ToValueConvertsInPlaceOnlyWhenTheTypeDiffers) {
  using T = TypeParam;
  T target{};
  CComVariant same;
  VariantFromValue(&same, static_cast<T>(7));
  EXPECT_EQ(ValueFromVariant(target, &same), S_OK);
  EXPECT_EQ(target, static_cast<T>(7));

  CComVariant text(L"12");
  EXPECT_EQ(ValueFromVariant(target, &text), S_FALSE);
  EXPECT_EQ(target, static_cast<T>(12));
  EXPECT_EQ(text.vt, TypeCase<T>::vt);  // the caller's VARIANT now has the value's type

  // A long makes a VT_I4, so only T = long matches without conversion. Even int answers S_FALSE,
  // because its tag is VT_INT although the width is the same.
  CComVariant wide(5L);
  EXPECT_EQ(ValueFromVariant(target, &wide), TypeCase<T>::vt == VT_I4 ? S_OK : S_FALSE);
  EXPECT_EQ(target, static_cast<T>(5));
}

TYPED_TEST(NumericConversion, AFailedConversionLeavesTargetAndVariantAsTheyWere) {
  using T = TypeParam;
  T target = static_cast<T>(3);
  // Neither a number nor a boolean word, so it fails for every type in the list.
  CComVariant text(L"abc");
  EXPECT_EQ(ValueFromVariant(target, &text), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(target, static_cast<T>(3));
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_STREQ(text.bstrVal, L"abc");

  constexpr OverflowCase overflow = TypeCase<T>::overflow;
  if (overflow.applies) {
    CComVariant big;
    big.vt = VT_I8;
    big.llVal = overflow.value;
    EXPECT_EQ(ValueFromVariant(target, &big), DISP_E_OVERFLOW);
    // Still 3, so the value is range-checked before the target is written, not truncated into it.
    EXPECT_EQ(target, static_cast<T>(3));
    EXPECT_EQ(big.vt, VT_I8);
  }

  // An empty interface is refused without asking it for anything.
  CComVariant nothing;
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  EXPECT_EQ(ValueFromVariant(target, &nothing), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(target, static_cast<T>(3));
}

class StringConversion : public mctest::ComTest {};

TEST_F(StringConversion, BstrIsStoredAsIsAndNumbersBecomeText) {
  BSTR text = SysAllocString(L"hello");
  VARIANT v;
  VariantInit(&v);
  // The VARIANT takes over this very pointer, so the VariantClear below frees the text and it must
  // not be freed separately.
  VariantFromValue(&v, text);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(v.bstrVal, text);  // not copied
  BSTR out = nullptr;
  // The result is borrowed from the VARIANT: out is the same pointer and is valid only until v is
  // cleared.
  EXPECT_EQ(ValueFromVariant(out, &v), S_OK);
  EXPECT_EQ(out, text);
  VariantClear(&v);

  CComVariant number(42);
  // At this point out still holds the pointer freed above, so the conversion has to overwrite it
  // without freeing the old value.
  EXPECT_EQ(ValueFromVariant(out, &number), S_FALSE);
  EXPECT_EQ(number.vt, VT_BSTR);
  EXPECT_STREQ(out, L"42");
}

TEST_F(StringConversion, BoolIsTrueForAnyNonZeroValue) {
  bool flag = false;
  CComVariant v;
  v.vt = VT_BOOL;
  v.boolVal = 1;  // not VARIANT_TRUE, still true
  // The tag already matches, so no conversion normalises the 1; the read itself has to test for
  // non-zero.
  EXPECT_EQ(ValueFromVariant(flag, &v), S_OK);
  EXPECT_TRUE(flag);
  VariantFromValue(&v, true);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  VariantFromValue(&v, false);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
}

}  // namespace

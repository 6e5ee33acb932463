// Parameter objects: every typed instance's values, conversions and limits; the string and
// interface parameters; valid values and validators; the affinity parameter.
#include <gtest/gtest.h>

#include "module_config/affinity_param.h"
#include "module_config/limits.h"
#include "module_config/params.h"
#include "tests/module_config/test_module.h"

namespace {

using namespace ModuleConfig;
using mctest::ComTest;

constexpr GUID kA = {0xa1b2c3d4, 0xe5f6, 0x0718, {0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x01}};
constexpr GUID kB = {0xa1b2c3d4, 0xe5f6, 0x0718, {0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x02}};

// TestModule clears the record, so text and unk start as null. Parameters get the address of one
// field each and keep their committed value there.
struct Record {
  unsigned char u8;
  int i32;
  long long i64;
  unsigned long u32;
  int ro;
  BSTR text;
  IUnknown* unk;
};
using Module = mctest::TestModule<Record>;

// Per instance: VARTYPE, a default, a value to propose, a value its type cannot hold.
template <class T>
struct Instance;
// 256 is one more than a byte holds. 200 fits only an unsigned one, so a signed conversion would
// show.
template <>
struct Instance<unsigned char> {
  static constexpr VARTYPE vt = VT_UI1;
  static unsigned char Record::*field() { return &Record::u8; }
  static constexpr unsigned char initial = 9, proposed = 200;
  static constexpr long long outside = 256;
};
template <>
struct Instance<int> {
  static constexpr VARTYPE vt = VT_INT;
  static int Record::*field() { return &Record::i32; }
  static constexpr int initial = -5, proposed = 123456;
  static constexpr long long outside = 1ll << 33;
};
// Both values need more than 32 bits, so a cut to 32 would show, and as powers of two they pass
// through a double unchanged, which the VT_R8 proposal needs.
template <>
struct Instance<long long> {
  static constexpr VARTYPE vt = VT_I8;
  static long long Record::*field() { return &Record::i64; }
  static constexpr long long initial = 1ll << 40, proposed = -(1ll << 50);
  static constexpr long long outside = 0;  // nothing in VT_I8 is outside
};
// 0xdeadbeef has the top bit set and would turn negative in a signed 32-bit type; -1 is refused
// because the type has no negative values.
template <>
struct Instance<unsigned long> {
  static constexpr VARTYPE vt = VT_UI4;
  static unsigned long Record::*field() { return &Record::u32; }
  static constexpr unsigned long initial = 0xdeadbeef, proposed = 17;
  static constexpr long long outside = -1;
};

// Fixture run once for each type in ParamTypes; Instance supplies the field and the numbers. Its
// tests reach members through this->, because the base class depends on the type parameter.
template <class T>
class TypedParam : public ComTest {
protected:
  void SetUp() override {
    ComTest::SetUp();
    module.Attach(new Module);
    module->AddRef();
    param = module->AddParam(new CParamImpl<T>(module.p, &kA, FALSE, Instance<T>::initial,
                                               &(module->record.*Instance<T>::field()), L"Value", FALSE, TRUE));
  }
  void TearDown() override {
    module.Release();
    ComTest::TearDown();
  }
  T Committed() { return module->record.*Instance<T>::field(); }

  CComPtr<Module> module;
  CParamImpl<T>* param = nullptr;
};
using ParamTypes = ::testing::Types<unsigned char, int, long long, unsigned long>;
TYPED_TEST_SUITE(TypedParam, ParamTypes);

TYPED_TEST(TypedParam, ValuesComeInTheParametersOwnType) {
  using I = Instance<TypeParam>;
  EXPECT_EQ(this->Committed(), I::initial);  // construction writes the default into the record
  for (BOOL committed : {FALSE, TRUE}) {
    CComVariant v;
    EXPECT_EQ(this->param->GetValue(&v, committed), S_OK);
    EXPECT_EQ(v.vt, I::vt);
  }
  CComVariant d;
  EXPECT_EQ(this->param->GetDefaultValue(&d), S_OK);
  EXPECT_EQ(d.vt, I::vt);
  TypeParam x{};
  EXPECT_EQ(ValueFromVariant(x, &d), S_OK);
  EXPECT_EQ(x, I::initial);
}

TYPED_TEST(TypedParam, ProposalConvertsTheCallersVariantAndStaysPending) {
  using I = Instance<TypeParam>;
  CComVariant proposal;
  // No parameter here is of type VT_R8, so all four instances have to convert.
  proposal.vt = VT_R8;
  proposal.dblVal = static_cast<double>(I::proposed);
  EXPECT_EQ(this->param->SetValue(&proposal, FALSE), S_FALSE);  // converted
  // The conversion is done in the caller's own VARIANT, whose type changes with it.
  EXPECT_EQ(proposal.vt, I::vt);
  EXPECT_EQ(this->param->Pending(), I::proposed);
  EXPECT_EQ(this->Committed(), I::initial);
  EXPECT_TRUE(this->param->IsChanged());

  CComVariant same;
  VariantFromValue(&same, static_cast<TypeParam>(I::initial));
  EXPECT_EQ(this->param->SetValue(&same, FALSE), S_OK);  // already the parameter's type
  EXPECT_TRUE(this->module->calls.empty());
}

TYPED_TEST(TypedParam, CommitStoresBothValuesAndRunsTheHookForThisParameter) {
  using I = Instance<TypeParam>;
  // The proposed number arrives as text, such as "200" for the byte, since to_wstring promotes it
  // to int.
  CComVariant text(std::to_wstring(I::proposed).c_str());
  EXPECT_EQ(this->param->SetValue(&text, TRUE), S_FALSE);
  EXPECT_EQ(this->Committed(), I::proposed);
  EXPECT_EQ(this->param->Pending(), I::proposed);
  // One call, not two: the hook stores the value with SetCommittedValue, which does not run the
  // hook again.
  ASSERT_EQ(this->module->calls.size(), 1u);
  EXPECT_EQ(this->module->calls[0].ids, std::vector<GUID>{kA});
  EXPECT_FALSE(this->module->calls[0].hadReason);
  EXPECT_FALSE(this->param->IsChanged());
}

TYPED_TEST(TypedParam, ValuesThatCannotBeConvertedAreRefusedAndNothingIsStored) {
  using I = Instance<TypeParam>;
  CComVariant junk(L"abc");
  for (BOOL commit : {FALSE, TRUE}) {
    EXPECT_EQ(this->param->SetValue(&junk, commit), DISP_E_TYPEMISMATCH);
    // A failed conversion leaves the caller's VARIANT as it was, so the same junk serves both
    // rounds of the loop.
    EXPECT_EQ(junk.vt, VT_BSTR);
  }
  // Every long long fits VT_I8, so there is no overflow to provoke for that instance. For the
  // byte, 256 gives DISP_E_OVERFLOW, as opposed to the type mismatch for text that is no number.
  if (I::vt != VT_I8) {
    CComVariant big;
    big.vt = VT_I8;
    big.llVal = I::outside;
    EXPECT_EQ(this->param->SetValue(&big, FALSE), DISP_E_OVERFLOW);
  }
  EXPECT_EQ(this->param->Pending(), I::initial);
  EXPECT_EQ(this->Committed(), I::initial);
  EXPECT_FALSE(this->param->IsChanged());
  EXPECT_EQ(this->param->SetValue(nullptr, FALSE), E_POINTER);
}

TYPED_TEST(TypedParam, ARefusingHookMakesTheCommitFailAndTakesNothing) {
  using I = Instance<TypeParam>;
  CComVariant first;
  VariantFromValue(&first, static_cast<TypeParam>(I::proposed));
  // An earlier proposal is left pending, so that the refused commit has something to restore: the
  // value 1 must vanish, while the proposal and its mark remain.
  ASSERT_EQ(this->param->SetValue(&first, FALSE), S_OK);  // pending, marked changed
  this->module->hookResult = E_FAIL;
  CComVariant second;
  VariantFromValue(&second, static_cast<TypeParam>(1));
  EXPECT_EQ(this->param->SetValue(&second, TRUE), E_FAIL);
  EXPECT_EQ(this->Committed(), I::initial);
  EXPECT_EQ(this->param->Pending(), I::proposed);
  EXPECT_TRUE(this->param->IsChanged());
}

// The module's hook calls this method from inside a commit, so running the hook here would start
// it over again.
TYPED_TEST(TypedParam, SetCommittedValueStoresWithoutTheHook) {
  using I = Instance<TypeParam>;
  CComVariant v;
  VariantFromValue(&v, static_cast<TypeParam>(I::proposed));
  EXPECT_EQ(this->param->SetCommittedValue(&v), S_OK);
  EXPECT_EQ(this->Committed(), I::proposed);
  EXPECT_EQ(this->param->Pending(), I::proposed);
  EXPECT_TRUE(this->module->calls.empty());
}

class Params : public ComTest {
protected:
  void SetUp() override {
    ComTest::SetUp();
    module.Attach(new Module);
    module->AddRef();
  }
  void TearDown() override {
    module.Release();
    ComTest::TearDown();
  }
  // Uses kA and record.i32 each time, so a second call in the same module would add a parameter
  // with the same id and the same storage.
  CParamImpl<int>* IntParam(BOOL readOnly = FALSE, int initial = 0) {
    return module->AddParam(new CParamImpl<int>(module.p, &kA, readOnly, initial, &module->record.i32, L"Int", FALSE, TRUE));
  }
  static CComVariant I4(long x) { return CComVariant(x); }

  CComPtr<Module> module;
};

TEST_F(Params, ReadOnlyParameterRefusesWritesAndAnswersItsCommittedValue) {
  CParamImpl<int>* param = IntParam(TRUE, 4);
  CComVariant v = I4(7);
  EXPECT_EQ(param->SetValue(&v, FALSE), E_ACCESSDENIED);
  EXPECT_EQ(param->SetValue(&v, TRUE), E_ACCESSDENIED);
  EXPECT_EQ(param->SetCommittedValue(&v), E_ACCESSDENIED);
  module->record.i32 = 11;  // the module writes status values directly
  // The pending value is asked for, yet 11 comes back: a read-only parameter answers from the
  // record and not from the default 4 it was built with.
  EXPECT_EQ(mctest::IntOf(param, FALSE), 11);
  BOOL ro = FALSE;
  EXPECT_EQ(param->GetReadOnly(&ro), S_OK);
  EXPECT_TRUE(ro);
}

TEST_F(Params, IdentityNameAndFlags) {
  CParamImpl<int>* param = IntParam();
  CComPtr<IParamConfig> config;
  ASSERT_EQ(param->QueryInterface(IID_IParamConfig, reinterpret_cast<void**>(&config)), S_OK);
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(config->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(config.p));
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(config->QueryInterface(IID_IModuleConfig, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  GUID id = {};
  EXPECT_EQ(config->GetParamID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, kA));
  CComBSTR name;
  EXPECT_EQ(config->GetName(&name), S_OK);
  EXPECT_STREQ(name, L"Int");

  // 2 is stored as TRUE, that is 1; the exact comparison below depends on it.
  EXPECT_EQ(config->SetUserFlag(2), S_OK);
  BOOL flag = FALSE;
  EXPECT_EQ(config->GetUserFlag(&flag), S_OK);
  EXPECT_EQ(flag, TRUE);
  EXPECT_TRUE(param->IsChanged());  // a flag change waits for a commit too
  EXPECT_EQ(config->GetRange(nullptr, nullptr, nullptr), E_NOTIMPL);
  for (HRESULT hr : {config->GetUserFlag(nullptr), config->GetParamID(nullptr), config->GetName(nullptr),
                     config->GetReadOnly(nullptr), config->GetValue(nullptr, TRUE), config->GetDefaultValue(nullptr)})
    EXPECT_EQ(hr, E_POINTER);
}

TEST_F(Params, EmptyValidValuesListAdmitsNothing) {
  CParamImpl<int>* param = IntParam();
  // A list without entries differs from no list at all: it turns down even 0, the parameter's
  // current value.
  param->SetValidValues(new CValidValues);
  for (long x : {0L, 1L, -1L}) {
    CComVariant v = I4(x);
    EXPECT_EQ(param->SetValue(&v, FALSE), E_INVALIDARG);
  }
}

TEST_F(Params, RangeIsAskedBeforeTheListAndBothMustAdmit) {
  CParamImpl<int>* param = IntParam();
  param->SetValidator(new CParamRange<int>(0, 4));
  for (int x : {1, 3, 5}) param->AddValidValue(new CLimitImpl<int>(x, L"n"));
  // 3 is in the range and the list, 5 only in the list, 2 only in the range and -1 in neither.
  // Only 3 is stored, hence the pending value at the end.
  struct Case {
    long value;
    HRESULT expected;
  } cases[] = {{3, S_OK}, {5, E_INVALIDARG}, {2, E_INVALIDARG}, {-1, E_INVALIDARG}};
  for (const Case& c : cases) {
    CComVariant v = I4(c.value);
    // The range converts the caller's VARIANT first, so an admitted value needs no conversion.
    EXPECT_EQ(param->SetValue(&v, FALSE), c.expected) << c.value;
  }
  EXPECT_EQ(param->Pending(), 3);
}

TEST_F(Params, RangeConvertsTextInPlace) {
  CParamRange<int> range(1, 2);
  // Text that is no number and a number above 2 are both refused; the text "2" is admitted and
  // left behind as VT_INT 2.
  CComVariant x(L"x"), two(L"2"), three(L"3");
  EXPECT_FALSE(range.IsValid(&x));
  EXPECT_FALSE(range.IsValid(&three));
  EXPECT_TRUE(range.IsValid(&two));
  EXPECT_EQ(two.vt, VT_INT);
  EXPECT_EQ(two.intVal, 2);
}

// Unlike the range above, a limit converts a copy, so a caller can compare one VARIANT with
// several limits. An argument that cannot be converted counts as unequal.
TEST_F(Params, LimitEqualsConvertsACopy) {
  CLimitImpl<int> three(3, L"three");
  CComVariant ui1;
  ui1.vt = VT_UI1;
  ui1.bVal = 3;
  CComVariant i4 = I4(3), text(L"3"), four = I4(4), junk(L"x");
  EXPECT_TRUE(three.Equals(&ui1));
  EXPECT_TRUE(three.Equals(&i4));
  EXPECT_TRUE(three.Equals(&text));
  EXPECT_EQ(text.vt, VT_BSTR);  // the argument keeps its type
  EXPECT_EQ(ui1.vt, VT_UI1);
  EXPECT_FALSE(three.Equals(&four));
  EXPECT_FALSE(three.Equals(&junk));

  CLimitImpl<unsigned char> small(7, L"seven");
  CComVariant out;
  CComBSTR name;
  small.GetInfo(&out, &name);
  EXPECT_EQ(out.vt, VT_UI1);
  EXPECT_EQ(out.bVal, 7);
  EXPECT_STREQ(name, L"seven");
  small.GetInfo(nullptr, nullptr);  // both may be skipped
}

TEST_F(Params, ValidValuesListAnswersByIndex) {
  CValidValues list;
  list.AddLimit(new CLimitImpl<int>(1, L"one"));
  list.AddLimit(new CLimitImpl<int>(2, L"two"));
  EXPECT_EQ(list.GetLimitCount(), 2u);
  EXPECT_STREQ(list.GetLimit(1)->Name(), L"two");
  EXPECT_EQ(list.GetLimit(2), nullptr);
  // 2 is the first index past the end; ~0u is the largest one and would wrap to 0 if the check
  // added 1.
  EXPECT_EQ(list.GetLimit(~0u), nullptr);
}

TEST_F(Params, TextsOfNamedValues) {
  CParamImpl<int>* param = IntParam();
  IParamConfig* config = param->Config();
  CComBSTR text;
  CComVariant v = I4(3);
  EXPECT_EQ(config->ValueToText(&v, &text), E_UNEXPECTED);  // no list
  EXPECT_EQ(config->TextToValue(CComBSTR(L"Stereo"), &v), E_UNEXPECTED);

  param->AddValidValue(new CLimitImpl<int>(3, L"first"));
  param->AddValidValue(new CLimitImpl<int>(4, L"Stereo"));
  param->AddValidValue(new CLimitImpl<int>(3, L"later"));
  // Needed by the last lookup: a null text is treated as the empty string and finds this entry,
  // whose value is 0.
  param->AddValidValue(new CLimitImpl<int>(0, L""));
  EXPECT_EQ(config->ValueToText(&v, &text), S_OK);
  EXPECT_STREQ(text, L"later");  // the later of two equal entries names the value
  CComVariant nine = I4(9);
  EXPECT_EQ(config->ValueToText(&nine, &text), E_UNEXPECTED);

  CComVariant out;
  EXPECT_EQ(config->TextToValue(CComBSTR(L"Stereo"), &out), S_OK);
  EXPECT_EQ(out.vt, VT_INT);
  EXPECT_EQ(out.intVal, 4);
  EXPECT_EQ(config->TextToValue(CComBSTR(L"stereo"), &out), E_UNEXPECTED);  // case-sensitive
  EXPECT_EQ(config->TextToValue(CComBSTR(L"Stere"), &out), E_UNEXPECTED);   // whole string
  out.Clear();
  EXPECT_EQ(config->TextToValue(nullptr, &out), S_OK);  // null text is the empty string
  EXPECT_EQ(out.intVal, 0);
}

TEST_F(Params, EnumValuesSizesAndCopies) {
  CParamImpl<int>* param = IntParam();
  IParamConfig* config = param->Config();
  long count = 5;
  EXPECT_EQ(config->EnumValues(&count, nullptr, nullptr), E_UNEXPECTED);
  // Without a list the count is set to 0 as well, so a caller that skips the result sees no
  // entries.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(config->EnumValues(nullptr, nullptr, nullptr), E_POINTER);

  const wchar_t* names[] = {L"Not use", L"Mono", L"Stereo"};
  const int values[] = {-1, 4, 3};
  for (int i = 0; i < 3; ++i) param->AddValidValue(new CLimitImpl<int>(values[i], names[i]));
  count = 0;
  EXPECT_EQ(config->EnumValues(&count, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(count, 3);

  CComVariant got[3];
  CComBSTR gotNames[3];
  count = 2;  // room for two
  // CComBSTR holds nothing but its m_str, so an array of them can stand in for an array of BSTR;
  // the wrappers then free the copied strings. Room for two of three entries is no error: the
  // first two are copied and the third slots stay untouched.
  EXPECT_EQ(config->EnumValues(&count, got, &gotNames[0].m_str), S_OK);
  EXPECT_EQ(count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].vt, VT_INT);
    EXPECT_EQ(got[i].intVal, values[i]);
    EXPECT_STREQ(gotNames[i], names[i]);
  }
  EXPECT_EQ(got[2].vt, VT_EMPTY);
  EXPECT_EQ(gotNames[2].m_str, nullptr);

  CComBSTR onlyNames[3];
  count = 10;
  EXPECT_EQ(config->EnumValues(&count, nullptr, &onlyNames[0].m_str), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(onlyNames[2], L"Stereo");
}

TEST_F(Params, ParamInfoFillsEverythingAndAnswersNotImplemented) {
  CParamImpl<int>* param = IntParam(FALSE, 4);
  param->AddValidValue(new CLimitImpl<int>(4, L"Four"));
  param->SetUserFlag(TRUE);
  CComVariant value;
  CComBSTR text, name;
  // Both start as the opposite of the expected answer, so the checks show that they were written.
  BOOL ro = TRUE, uf = FALSE;
  // The result is E_NOTIMPL although each output is filled, so callers cannot use it to tell
  // whether the values are there.
  EXPECT_EQ(param->GetParamInfo(&value, &text, &name, &ro, &uf), E_NOTIMPL);
  EXPECT_EQ(value.vt, VT_INT);
  EXPECT_EQ(value.intVal, 4);
  EXPECT_STREQ(text, L"Four");
  EXPECT_STREQ(name, L"Int");
  EXPECT_FALSE(ro);
  EXPECT_TRUE(uf);
  EXPECT_EQ(param->GetParamInfo(&value, &text, &name, &ro, nullptr), E_POINTER);
}

TEST_F(Params, StringParameter) {
  CParamStr* param = module->AddParam(new CParamStr(module.p, &kB, FALSE, &module->record.text, L"abc", L"Text", FALSE));
  EXPECT_STREQ(module->record.text, L"abc");
  // 48 bytes plus two per character, without a terminator: 54 for "abc", and 52 later for "xy".
  EXPECT_EQ(param->GetPersistSize(), 48u + 2 * 3);

  CComVariant number = I4(5);
  EXPECT_EQ(param->SetValue(&number, FALSE), E_FAIL);  // only VT_BSTR
  CComVariant null;
  // A VT_BSTR with a null string passes with S_OK but changes nothing, even on a commit.
  null.vt = VT_BSTR;
  null.bstrVal = nullptr;
  EXPECT_EQ(param->SetValue(&null, TRUE), S_OK);
  EXPECT_STREQ(module->record.text, L"abc");

  CComVariant proposal(L"hello world");
  // A string proposal answers S_FALSE though nothing was converted; a typed parameter would answer
  // S_OK here.
  EXPECT_EQ(param->SetValue(&proposal, FALSE), S_FALSE);
  CComVariant pending, committed, initial;
  param->GetValue(&pending, FALSE);
  param->GetValue(&committed, TRUE);
  param->GetDefaultValue(&initial);
  EXPECT_STREQ(pending.bstrVal, L"hello world");
  EXPECT_STREQ(committed.bstrVal, L"abc");
  EXPECT_STREQ(initial.bstrVal, L"abc");

  // The test hook now moves nothing, so "xy" can get into the record only through SetValue itself.
  module->takeOver = false;
  module->hookResult = S_FALSE;
  CComVariant taken(L"xy");
  EXPECT_EQ(param->SetValue(&taken, TRUE), S_FALSE);  // the hook's result
  EXPECT_STREQ(module->record.text, L"xy");
  EXPECT_EQ(param->GetPersistSize(), 48u + 2 * 2);

  module->hookResult = E_ACCESSDENIED;
  CComVariant refused(L"no");
  EXPECT_EQ(param->SetValue(&refused, TRUE), E_ACCESSDENIED);
  EXPECT_STREQ(module->record.text, L"xy");

  long count = 0;
  EXPECT_EQ(param->EnumValues(&count, nullptr, nullptr), E_NOTIMPL);
}

// A commit answers S_FALSE when the value was converted or the hook answered S_FALSE, for the
// typed and the string parameter alike, and takes the value either way.
TEST_F(Params, CommitAnswersSFalseForAConversionOrTheHooksSFalse) {
  CParamImpl<int>* number = IntParam();
  CParamStr* text = module->AddParam(new CParamStr(module.p, &kB, FALSE, &module->record.text, L"abc", L"Text", FALSE));
  // Keeps the hook from storing anything, so each row checks what SetValue does by itself.
  module->takeOver = false;
  struct Case {
    const char* what;
    VARTYPE vt;  // VT_INT, VT_I4 (converted) or VT_BSTR
    int number;
    const wchar_t* text;
    HRESULT hook, expected;
  } cases[] = {
      {"int, own type", VT_INT, 5, nullptr, S_OK, S_OK},
      {"int, own type, hook S_FALSE", VT_INT, 6, nullptr, S_FALSE, S_FALSE},
      {"int, converted", VT_I4, 7, nullptr, S_OK, S_FALSE},
      {"int, converted, hook S_FALSE", VT_I4, 8, nullptr, S_FALSE, S_FALSE},
      {"string", VT_BSTR, 0, L"x", S_OK, S_OK},
      {"string, hook S_FALSE", VT_BSTR, 0, L"y", S_FALSE, S_FALSE},
  };
  for (const Case& c : cases) {
    module->hookResult = c.hook;
    CComVariant value;
    IParamConfig* param = number;
    if (c.vt == VT_BSTR) {
      value = c.text;
      param = text;
    } else {
      value.vt = c.vt;
      value.lVal = c.number;  // VT_INT and VT_I4 share their four bytes
    }
    EXPECT_EQ(param->SetValue(&value, TRUE), c.expected) << c.what;
    if (c.vt == VT_BSTR) {
      EXPECT_STREQ(module->record.text, c.text) << c.what;
      EXPECT_FALSE(text->IsChanged()) << c.what;
    } else {
      EXPECT_EQ(module->record.i32, c.number) << c.what;
      EXPECT_FALSE(number->IsChanged()) << c.what;
    }
  }
}

// Lives on the stack and never deletes itself; refs starts at 1 for the test's own hold, so any
// extra count belongs to someone else.
class CountedUnknown : public IUnknown {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

TEST_F(Params, InterfaceParameterHoldsOneReference) {
  CountedUnknown object;
  {
    // A module of its own in an inner scope, so that the test can check the count after the module
    // and its parameter are gone.
    CComPtr<Module> own;
    own.Attach(new Module);
    own->AddRef();
    CParamUnk* param = own->AddParam(new CParamUnk(own.p, &kB, FALSE, &own->record.unk, L"Unk", FALSE));
    CComVariant none;
    EXPECT_EQ(param->GetValue(&none, TRUE), E_FAIL);
    CComVariant number = I4(1);
    EXPECT_EQ(param->SetValue(&number, FALSE), E_FAIL);
    CComVariant empty;
    empty.vt = VT_UNKNOWN;
    empty.punkVal = nullptr;
    EXPECT_EQ(param->SetValue(&empty, FALSE), E_INVALIDARG);

    // A plain VARIANT takes no reference, unlike CComVariant, so refs shows the parameter's hold
    // alone: 1 becomes 2, stays 2 when the same object is set again, and becomes 3 when GetValue
    // hands out one more.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    EXPECT_EQ(param->SetValue(&v, FALSE), S_OK);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(param->SetValue(&v, FALSE), S_OK);  // replacing releases the old reference
    EXPECT_EQ(object.refs, 2u);
    CComVariant out;
    // The object was only proposed, yet the committed value is asked for and returns it: this
    // parameter does not keep the two apart.
    EXPECT_EQ(param->GetValue(&out, TRUE), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    EXPECT_EQ(out.punkVal, &object);
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);  // the VARIANT and the parameter let go
}

TEST_F(Params, AffinityParameter) {
  // No id is passed in; the class brings its own, checked below. Its default 0 is a value that
  // SetValue itself turns down.
  mc::affinity_param* param = module->AddParam(new mc::affinity_param(module.p, FALSE, &module->record.u32, L"Affinity", FALSE, TRUE));
  for (BOOL committed : {FALSE, TRUE}) {
    CComVariant v;
    param->GetValue(&v, committed);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 0u);
  }
  CComVariant initial;
  param->GetDefaultValue(&initial);
  EXPECT_EQ(initial.ulVal, 0u);
  GUID id = {};
  param->GetParamID(&id);
  EXPECT_TRUE(IsEqualGUID(id, {0xd030cb55, 0xc27c, 0x4eaa, {0x93, 0xcc, 0x1d, 0xd1, 0x3f, 0xe2, 0xa5, 0x15}}));

  DWORD_PTR processMask = 0, systemMask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
  // The mask is as wide as a pointer, but the parameter holds 32 bits, so only the low half is
  // compared on 64-bit Windows. The assertion stops the test if the process runs on none of those
  // processors.
  const unsigned long low = static_cast<unsigned long>(processMask & 0xffffffffu);
  ASSERT_NE(low, 0u);
  CComVariant junk(L"x");
  // Unconvertible text gives E_INVALIDARG here, where the typed parameters answer
  // DISP_E_TYPEMISMATCH.
  EXPECT_EQ(param->SetValue(&junk, FALSE), E_INVALIDARG);
  CComVariant zero = I4(0);
  EXPECT_EQ(param->SetValue(&zero, FALSE), E_INVALIDARG);
  CComVariant all(std::to_wstring(low).c_str());
  EXPECT_EQ(param->SetValue(&all, FALSE), S_FALSE);
  EXPECT_EQ(param->Pending(), low);
  // Adding 1 to the complement gives the two's complement, and the AND keeps the lowest set bit:
  // 12 (1100) becomes 4 (0100).
  const unsigned long lowest = low & (~low + 1);
  CComVariant one = I4(static_cast<long>(lowest));
  EXPECT_EQ(param->SetValue(&one, FALSE), S_FALSE);
  // ~low holds only bits outside the process mask. With all 32 bits set it would be 0, which is
  // refused for another reason and would prove nothing.
  if (low != 0xffffffffu) {
    CComVariant outside;
    outside.vt = VT_UI4;
    outside.ulVal = ~low;
    EXPECT_EQ(param->SetValue(&outside, FALSE), E_INVALIDARG);
  }
}

}  // namespace

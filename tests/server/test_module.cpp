// naxo.ax as a COM server without the registry: its exports, the class factory (interfaces,
// aggregation rule, unknown and not-yet-available classes), DllCanUnloadNow's object and lock
// counts, and the filter it serves carrying a stream through Wine's filter graph manager.
#include <windows.h>

#include <dshow.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "filter/registration.h"
#include "server_util.h"
#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"

namespace servertest {
namespace {

class Watchdog : public ::testing::Environment {
  void SetUp() override { dshowtest::StartWatchdog(200); }
};
// Initialising this constant registers the environment before the tests run; googletest then owns
// and deletes the object.
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

// Loads the module by path and calls its exports directly, so no registration is needed. Each test
// must release what it got from the module before TearDown, because the code behind those
// interfaces goes away with FreeLibrary.
class Module : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr) << Narrow(ModulePath());
    getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnload);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the module may not have been loaded.
    if (module) FreeLibrary(module);
    CoUninitialize();
  }
  // The caller owns the returned reference. A failure is recorded without ending the test, and the
  // result is then normally null, so callers assert on it before use.
  IClassFactory* Factory(const CLSID& clsid) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadFn canUnload = nullptr;
};

TEST_F(Module, ExportsTheServerEntryPoints) {
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                           "DllInstall"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
}

TEST_F(Module, ClassFactoryAnswers) {
  // Starts as a non-null value so that the check after the refused call proves the module cleared
  // it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(NAXO::CLSID_Filter, IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // An interface ID stands in for a class ID the module does not serve.
  EXPECT_EQ(getClassObject(IID_IBaseFilter, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  for (const CLSID* page : {&NAXO::CLSID_AboutPage, &NAXO::CLSID_SettingsPage}) {
    ASSERT_EQ(getClassObject(*page, IID_IClassFactory, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(getClassObject(NAXO::CLSID_Filter, IID_IClassFactory, nullptr), E_POINTER);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(getClassObject(NAXO::CLSID_Filter, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();

  IClassFactory* factory = Factory(NAXO::CLSID_Filter);
  ASSERT_NE(factory, nullptr);
  IBaseFilter* filter = nullptr;
  // The filter arrives with one reference. Each successful QueryInterface below adds another,
  // which is released at once, so the Release at the end is the last.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  IMediaFilter* asMediaFilter = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&asMediaFilter)), S_OK);
  if (asMediaFilter) asMediaFilter->Release();
  IAMovieSetup* setup = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  if (setup) setup->Release();
  filter->Release();
  // An outer unknown may only ask for IUnknown.
  IUnknown* outer = factory;  // any unknown will do: the call must refuse before using it
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), CLASS_E_NOAGGREGATION);
  // Here the class is known but the created object lacks the requested interface, so the refusal
  // comes from the interface lookup and not from the class lookup.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  factory->Release();
}

// An outer object that aggregates the filter: the filter's interfaces answer with its identity.
class Outer final : public IUnknown {
public:
  // Only IUnknown is answered here; other requests go to the inner object's own unknown. Before
  // inner is set, they fail with E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, since the object lives on the test's stack.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  IUnknown* inner = nullptr;
  // Starts at 1 for the test itself, so a balanced run ends at 1 again.
  ULONG refs = 1;
};

TEST_F(Module, FilterCanBeAggregated) {
  IClassFactory* factory = Factory(NAXO::CLSID_Filter);
  ASSERT_NE(factory, nullptr);
  Outer outer;
  // Under aggregation, creation must ask for IUnknown: it returns the inner unknown that controls
  // the filter's own lifetime, while the filter's other interfaces delegate to outer.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  factory->Release();
  IBaseFilter* filter = nullptr;
  // The request passes from outer to inner, and the reference lands on outer: refs goes from 1 to
  // 2, then to 3 with identity, and the two releases bring it back to 1.
  ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  IUnknown* identity = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  filter->Release();  // the reference went to the outer object
  EXPECT_EQ(outer.refs, 1u);
  // Drops the filter's own last reference, which must leave the module without objects.
  outer.inner->Release();
  EXPECT_EQ(canUnload(), S_OK);
}

// Adds a factory, a filter and a lock, then takes them away one at a time; the answer may return
// to S_OK only after the last is gone.
TEST_F(Module, CanUnloadOnlyWithoutObjectsFactoriesAndLocks) {
  EXPECT_EQ(canUnload(), S_OK);
  IClassFactory* factory = Factory(NAXO::CLSID_Filter);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);  // a live factory
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the filter and the lock
  filter->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the lock
  // The lock belongs to the module and not to the factory that set it, so a fresh factory can undo
  // it. That factory is itself an object and must go before the final check.
  factory = Factory(NAXO::CLSID_Filter);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
}

// The module's decoder filter between our test source and Wine's Sample Grabber and Null Renderer.
TEST_F(Module, FilterCarriesAStreamThroughWinesGraph) {
  IClassFactory* factory = Factory(NAXO::CLSID_Filter);
  ASSERT_NE(factory, nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // The filter does not depend on the factory that made it, and a factory still held would spoil
  // the unload check at the end.
  factory->Release();
  {
    // The graph lives in this inner block so that it is gone before the filter's last release and
    // the unload check.
    dshowtest::Graph g;
    ASSERT_EQ(g.Create(), S_OK);
    // Big-endian DVD LPCM in samples of 20 ms: the decoder hands it on whole, as the same samples
    // in little-endian order.
    CMediaType lpcm = dshowtest::PcmType(48000, 2, 16);
    lpcm.SetSubtype(&MEDIASUBTYPE_DVD_LPCM_AUDIO);
    dshowtest::PushSource* source = dshowtest::PushSource::Create(lpcm);
    // At 48000 Hz, two channels and 16 bits, a second is 48000 * 4 = 192000 bytes. A 20 ms piece
    // is 3840 bytes, which makes 50 pieces.
    const std::vector<uint8_t> data = dshowtest::PatternBytes(192000, 5);
    std::vector<uint8_t> swapped(data);
    // Swaps the two bytes of each 16-bit value, so 12 34 becomes 34 12; this is the expected
    // output.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    source->SetData(data);
    source->ScriptWholeData({3840}, 192000);
    IBaseFilter* grabber = dshowtest::CreateFilter(CLSID_SampleGrabber);
    IBaseFilter* null = dshowtest::CreateFilter(CLSID_NullRenderer);
    ASSERT_TRUE(grabber && null);
    ASSERT_EQ(g.Add(source, L"source"), S_OK);
    ASSERT_EQ(g.Add(filter, NAXO::kFilterName), S_OK);
    ASSERT_EQ(g.Add(grabber, L"grabber"), S_OK);
    ASSERT_EQ(g.Add(null, L"null"), S_OK);
    ASSERT_EQ(g.Connect(source, filter), S_OK);
    ASSERT_EQ(g.Connect(filter, grabber), S_OK);
    ASSERT_EQ(g.Connect(grabber, null), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, NAXO::kFilterName);
    // QueryFilterInfo hands out a counted reference to the graph, which the caller must release.
    if (info.pGraph) info.pGraph->Release();

    dshowtest::GrabberRecorder recorder;
    ISampleGrabber* sg = nullptr;
    ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg)), S_OK);
    // Method 0 selects SampleCB, which receives the media sample itself, where 1 would select
    // BufferCB.
    sg->SetCallback(&recorder, 0);
    EXPECT_EQ(g.RunToCompletion(30000), EC_COMPLETE);
    EXPECT_EQ(g.Stop(), S_OK);
    // Compares the whole stream, so a lost, repeated or reordered byte fails as well as a wrong
    // byte order.
    EXPECT_EQ(recorder.Bytes(), swapped);
    // The recorder is destroyed before the graph, being declared after it, so the grabber must let
    // go of it first.
    sg->SetCallback(nullptr, 0);
    sg->Release();
    grabber->Release();
    null->Release();
    source->Release();
  }
  filter->Release();
  // With the graph and the test's reference gone, S_OK shows that streaming left no object of the
  // module alive.
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
}  // namespace servertest

// The filter in the graph a real player builds: Wine's File Source (Async) -> Wine's "MPEG-I Stream
// Splitter" -> our filter (added by hand: Wine's own decoders have a higher merit) -> Wine's
// Sample Grabber -> Null Renderer. Layer II and Layer III against mpg123 --no-gapless (the splitter
// drops the LAME/Info frame and gives format blocks with nAvgBytesPerSec and nBlockAlign of 0), and
// a seek through the graph to the middle while paused.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "graph_tool/tool_util.h"
#include "server/server_util.h"
#include "support/dshow/graph_util.h"

using namespace graphtest;

namespace {

const CLSID kMpegSplitter = {0x336475D0, 0x942A, 0x11CE, {0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5}};
const CLSID kDecoderClsid = {0x7ec22329, 0xa916, 0x4f81, {0x99, 0x26, 0x18, 0x7c, 0x43, 0x50, 0xd3, 0x17}};

class Watchdog : public ::testing::Environment {
public:
    void SetUp() override { dshowtest::StartWatchdog(200); }
};
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

class RealPlayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Our filter from the module this tree built, without the registry.
IBaseFilter* CreateOurFilter() {
    HMODULE module = LoadLibraryW(servertest::ModulePath().c_str());
    if (!module)
        return nullptr;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (!get || FAILED(get(kDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    IBaseFilter* filter = nullptr;
    factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    return filter;
}

struct Grabbed {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timed = E_FAIL;
    std::vector<int16_t> samples;
};

class TimedRecorder final : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        Grabbed g;
        g.timed = sample->GetTime(&g.start, &g.stop);
        BYTE* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)) && data) {
            const long n = sample->GetActualDataLength() / 2;
            g.samples.assign(reinterpret_cast<int16_t*>(data), reinterpret_cast<int16_t*>(data) + n);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grabbed.push_back(std::move(g));
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }
    std::vector<Grabbed> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_grabbed);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_grabbed.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Grabbed> m_grabbed;
};

// source -> splitter -> ours -> grabber -> null renderer, connected directly.
struct PlayerGraph {
    dshowtest::Graph g;
    IBaseFilter *source = nullptr, *splitter = nullptr, *ours = nullptr, *grabber = nullptr, *null = nullptr;
    TimedRecorder recorder;
    std::string splitterProblem;

    HRESULT Build(const std::string& file) {
        HRESULT hr = g.Create();
        if (FAILED(hr))
            return hr;
        if (FAILED(hr = g.graph->AddSourceFilter(WinePath(file).c_str(), L"source", &source)))
            return hr;
        splitter = dshowtest::CreateFilter(kMpegSplitter, &hr);
        if (!splitter) {
            splitterProblem = "Wine's MPEG-I Stream Splitter cannot be created";
            return hr;
        }
        ours = CreateOurFilter();
        grabber = dshowtest::CreateFilter(CLSID_SampleGrabber);
        null = dshowtest::CreateFilter(CLSID_NullRenderer);
        if (!ours || !grabber || !null)
            return E_FAIL;
        ISampleGrabber* sg = nullptr;
        grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg));
        if (!sg)
            return E_NOINTERFACE;
        sg->SetCallback(&recorder, 0);
        sg->Release();
        // Ours goes in first and is connected by hand: intelligent connect would pick Wine's decoders.
        if (FAILED(hr = g.Add(ours, L"Movarin MPEG Audio Decoder")) || FAILED(hr = g.Add(splitter, L"splitter")) ||
            FAILED(hr = g.Add(grabber, L"grabber")) || FAILED(hr = g.Add(null, L"null")))
            return hr;
        if (FAILED(hr = g.Connect(source, splitter))) {
            splitterProblem = "the splitter does not take the file (is gstreamer1.0-plugins-good installed?)";
            return hr;
        }
        if (FAILED(hr = g.Connect(splitter, ours)) || FAILED(hr = g.Connect(ours, grabber)) ||
            FAILED(hr = g.Connect(grabber, null)))
            return hr;
        return S_OK;
    }
    ~PlayerGraph() {
        if (g.control)
            g.control->Stop();
        for (IBaseFilter* f : {source, splitter, ours, grabber, null})
            if (f) {
                g.graph->RemoveFilter(f);
                f->Release();
            }
    }
};

std::vector<int16_t> Join(const std::vector<Grabbed>& grabbed, size_t from = 0) {
    std::vector<int16_t> all;
    for (size_t i = from; i < grabbed.size(); ++i)
        all.insert(all.end(), grabbed[i].samples.begin(), grabbed[i].samples.end());
    return all;
}

TEST_F(RealPlayer, LayerIIAndIIIBehindWinesSplitterMatchMpg123) {
    for (const char* file : {"player_l2.mp2", "player_l3.mp3"}) {
        SCOPED_TRACE(file);
        PlayerGraph p;
        const HRESULT hr = p.Build(RefPath(file));
        if (!p.splitterProblem.empty())
            GTEST_SKIP() << p.splitterProblem << ": 0x" << std::hex << hr;
        ASSERT_EQ(hr, S_OK);
        // What the splitter offers has no byte rate or block alignment: nothing may divide by them.
        IPin* splitterOut = dshowtest::FindPin(p.splitter, PINDIR_OUTPUT);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(splitterOut->ConnectionMediaType(&mt), S_OK);
        ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(wfx->nAvgBytesPerSec, 0u);
        EXPECT_EQ(wfx->nBlockAlign, 0);
        FreeMediaType(mt);
        splitterOut->Release();

        ASSERT_EQ(p.g.RunToCompletion(60000), EC_COMPLETE);
        const std::vector<Grabbed> grabbed = p.recorder.Take();
        const std::vector<int16_t> got = Join(grabbed);
        const std::vector<int16_t> peer = AsPcm16(ReadAll(RefPath(std::string(file) + ".raw")));
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(got.size(), peer.size());
        const int diff = MaxDifference(got, peer);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 1);
        REFERENCE_TIME last = 0;
        for (const Grabbed& g : grabbed) {
            ASSERT_TRUE(SUCCEEDED(g.timed));
            EXPECT_GE(g.start, last);
            last = g.start;
        }
    }
}

// Paused (the null renderer holds the first sample), then IMediaSeeking::SetPositions on the graph
// to the middle -- through our output pin's pass-through to the splitter -- and run: what follows
// is the audio from there (mpg123's samples at the position the times give), with no block of
// stale or mixed-up data and no negative or backward times.
TEST_F(RealPlayer, SeekingToTheMiddleGivesTheAudioFromThere) {
    const char* file = "player_l2.mp2";
    const uint32_t rate = 44100, channels = 2, frame = 1152;
    PlayerGraph p;
    const HRESULT hr = p.Build(RefPath(file));
    if (!p.splitterProblem.empty())
        GTEST_SKIP() << p.splitterProblem << ": 0x" << std::hex << hr;
    ASSERT_EQ(hr, S_OK);
    const std::vector<int16_t> peer = AsPcm16(ReadAll(RefPath(std::string(file) + ".raw")));
    ASSERT_FALSE(peer.empty());

    dshowtest::DrainEvents(p.g.events);
    ASSERT_TRUE(SUCCEEDED(p.g.control->Pause()));
    OAFilterState state = State_Stopped;
    p.g.control->GetState(10000, &state);
    ASSERT_EQ(state, State_Paused);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(p.g.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, double(peer.size() / channels) / rate, 0.1);
    const size_t before = p.recorder.Count();
    LONGLONG middle = duration / 2;
    ASSERT_EQ(seeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();
    ASSERT_EQ(p.g.RunToCompletion(60000), EC_COMPLETE);

    std::vector<Grabbed> grabbed = p.recorder.Take();
    if (std::getenv("GRAPH_TOOL_DUMP"))
        for (size_t i = 0; i < grabbed.size(); ++i)
            std::printf("%zu: %lld %lld %zu%s\n", i, (long long)grabbed[i].start, (long long)grabbed[i].stop,
                        grabbed[i].samples.size(), i == before ? " <- seek" : "");
    ASSERT_GT(grabbed.size(), before);
    // Samples the grabber took while the seek flushed belong to the start of the file: they come
    // first, and each is the file's audio at its own time.
    size_t first = before;
    auto matchesAt = [&](const Grabbed& g, int64_t at) {
        if (at < 0 || at + int64_t(g.samples.size()) > int64_t(peer.size()))
            return false;
        for (size_t i = 0; i < g.samples.size(); ++i)
            if (std::abs(int(g.samples[i]) - int(peer[size_t(at) + i])) > 1)
                return false;
        return true;
    };
    auto indexOf = [&](REFERENCE_TIME t, REFERENCE_TIME base) {
        return int64_t(((base + t) * rate + 5000000) / 10000000) * channels;
    };
    while (first < grabbed.size() && grabbed[first].start < middle / 2 && matchesAt(grabbed[first], indexOf(grabbed[first].start, 0)))
        ++first;
    ASSERT_LT(first + 2, grabbed.size());

    // Times: none negative, none backward.
    REFERENCE_TIME last = 0;
    size_t positive = grabbed.size();  // the first block that starts after the seek position
    for (size_t i = first; i < grabbed.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i - first) + " after the seek");
        const Grabbed& g = grabbed[i];
        ASSERT_TRUE(SUCCEEDED(g.timed));
        EXPECT_GE(g.start, 0);
        EXPECT_GE(g.start, last);
        EXPECT_GE(g.stop, g.start);
        last = g.start;
        // Whole frames, but the first may be cut at the seek position.
        if (i > first)
            ASSERT_EQ(g.samples.size(), size_t(frame * channels));
        if (positive == grabbed.size() && g.start > 0)
            positive = i;
    }
    ASSERT_LT(positive, grabbed.size());
    // The times are those of the new segment, which starts at the seek position: the first block
    // that starts after it is mpg123's audio at the position its time gives (within a sample).
    const int64_t at = indexOf(grabbed[positive].start, middle);
    int64_t aligned = -1;
    for (int64_t k = at - 2 * frame * channels; k <= at + 2 * frame * channels; k += channels)
        if (matchesAt(grabbed[positive], k)) {
            aligned = k;
            break;
        }
    ASSERT_GE(aligned, 0) << "the first block after the seek position is not mpg123's audio near its time";
    EXPECT_LE(std::abs(aligned - at), int64_t(channels) * 2);
    // No garbage: every block after the seek is the file's audio, one after another to its end (the
    // first one starts the synthesis afresh: only the tail of its frame is compared).
    // Where each block stands in the file, counted back and forth from the aligned one.
    std::vector<int64_t> place(grabbed.size(), 0);
    place[positive] = aligned;
    for (size_t i = positive; i > first; --i)
        place[i - 1] = place[i] - int64_t(grabbed[i - 1].samples.size());
    for (size_t i = positive + 1; i < grabbed.size(); ++i)
        place[i] = place[i - 1] + int64_t(grabbed[i - 1].samples.size());
    ASSERT_GE(place[first], 0);
    for (size_t i = first + 1; i < grabbed.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i - first) + " after the seek");
        EXPECT_TRUE(matchesAt(grabbed[i], place[i]));
    }
    EXPECT_EQ(place.back() + int64_t(grabbed.back().samples.size()), int64_t(peer.size()));
    const Grabbed& g0 = grabbed[first];
    int bad = 0;
    const size_t settled = std::min(g0.samples.size(), size_t(576 * channels));
    for (size_t i = settled; i < g0.samples.size(); ++i)
        bad += std::abs(int(g0.samples[i]) - int(peer[size_t(place[first]) + i])) > 1;
    EXPECT_EQ(bad, 0) << "the first block after the seek is not the audio before the second";

    // The splitter starts the new segment a few frames early, with negative times: blocks that end
    // before the seek position are audio the player did not ask for, and are not delivered.
    size_t early = 0;
    for (size_t i = first; i < positive; ++i)
        early += grabbed[i].stop == 0;
    EXPECT_EQ(early, 0u) << "blocks from before the seek position delivered with the times [0, 0]";
}

}  // namespace

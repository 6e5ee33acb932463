// The decoder filter object in Wine's filter graph: our push source -> the filter -> Wine's Sample
// Grabber -> Null Renderer (the graph's clock removed), or our recording sink where a test needs
// the attached types. Decoded PCM against mpg123 --no-gapless (made natively before this program
// runs) and against the native codec's decode of a multichannel stream (a committed fixture);
// a rate change mid-stream, the "Stereo" mix preset on 5.1 LPCM, the per-host settings checked
// with reg.exe, the trace log beside a copy of the module, status values read on another thread
// while the stream plays, COM identity through the module's factory, and construction when
// memory runs out.
#include <windows.h>

#include <streams.h>

#include <gtest/gtest.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <ocidl.h>

#include <atlcomcli.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "filter/media_types.h"
#include "filter/param_table.h"
#include "filter/registration.h"
#include "module_config/interfaces.h"
#include "tests/module_config/reg_query.h"
#include "support/dshow/decoder_chain.h"
#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"
#include "support/dshow/recording_sink.h"
#include "support/frames.h"
#include "support/pcm_compare.h"

// Allocation failures on demand for the construction test: the n-th nothrow allocation of the
// arming thread fails. Everything else allocates as usual (malloc, which the default delete frees).
namespace {
thread_local int g_failNothrowAfter = -1;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNothrowAfter >= 0 && g_failNothrowAfter-- == 0)
        return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

using dshowtest::AudioType;
using dshowtest::MpegType;
using dshowtest::RecordedSample;
using dshowtest::RecordingSink;
using dshowtest::SourceStep;

namespace {

class Watchdog : public ::testing::Environment {
public:
    void SetUp() override { dshowtest::StartWatchdog(280); }
};
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

// The per-host key of this program, written out by hand.
const wchar_t kHostKey[] = L"Software\\Movarin\\Movarin MPEG Audio Decoder (x64)\\filter_object_tests.exe";

void DeleteHostKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kHostKey); }

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        DeleteHostKey();
    }
    void TearDown() override {
        DeleteHostKey();
        CoUninitialize();
    }
};

using testsupport::PcmFromBytes;
using testsupport::ReadFile;

// The largest difference of two PCM streams (of the same length).
int WorstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    return testsupport::ComparePcm(a, b).maxDiff;
}

// 5.1 DVD LPCM, 16-bit, 48 kHz, in an extensible block.
CMediaType Lpcm51Type() {
    WAVEFORMATEXTENSIBLE x{};
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = 6;
    x.Format.nSamplesPerSec = 48000;
    x.Format.wBitsPerSample = 16;
    x.Format.nBlockAlign = 12;
    x.Format.nAvgBytesPerSec = 12 * 48000;
    x.Format.cbSize = sizeof x - sizeof(WAVEFORMATEX);
    x.Samples.wValidBitsPerSample = 16;
    x.dwChannelMask = 0x3F;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return AudioType(MEDIASUBTYPE_DVD_LPCM_AUDIO, &x, sizeof x);
}

const WAVEFORMATEX* Wave(const CMediaType& t) {
    return t.Format() && t.FormatLength() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(t.Format())
                                                                  : nullptr;
}
DWORD MaskOf(const CMediaType& t) {
    return Wave(t) && Wave(t)->wFormatTag == WAVE_FORMAT_EXTENSIBLE && t.FormatLength() >= sizeof(WAVEFORMATEXTENSIBLE)
               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(t.Format())->dwChannelMask
               : 0;
}

SourceStep Sample(size_t offset, size_t length) {
    SourceStep s;
    s.offset = offset;
    s.length = length;
    return s;
}
SourceStep Step(SourceStep::Kind kind) {
    SourceStep s;
    s.kind = kind;
    return s;
}

// A filter of our own, one reference, as IBaseFilter.
IBaseFilter* NewFilter(HRESULT* phr = nullptr) {
    HRESULT hr = S_OK;
    CUnknown* object = NAXO::filter::CreateInstance(nullptr, &hr);
    if (phr)
        *phr = hr;
    if (!object)
        return nullptr;
    IBaseFilter* f = nullptr;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
}

CComPtr<IModuleConfig> ConfigOf(IBaseFilter* f) {
    CComPtr<IModuleConfig> config;
    EXPECT_EQ(f->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&config)), S_OK);
    return config;
}

int IntValue(IModuleConfig* config, const GUID& id) {
    CComVariant v;
    if (FAILED(config->GetValue(&id, &v)) || FAILED(v.ChangeType(VT_I4)))
        return INT_MIN;
    return v.lVal;
}

// source -> a filter of our own (or the one given) -> (Sample Grabber -> Null Renderer | our sink)
struct Chain : dshowtest::DecoderChain {
    HRESULT Build(const CMediaType& type, std::vector<uint8_t> data, const std::vector<SourceStep>* steps,
                  const std::vector<size_t>& sizes, bool winePeers, IBaseFilter* given = nullptr) {
        HRESULT hr = S_OK;
        IBaseFilter* f = given ? given : NewFilter(&hr);
        if (!f)
            return hr;
        hr = DecoderChain::Build(f, type, std::move(data), steps, sizes, winePeers);
        if (!given)
            f->Release();  // the chain holds it
        return hr;
    }
};

std::string Fixture(const char* relative) { return std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + relative; }
std::string Peer(const std::string& name) { return std::string(PEER_PCM_DIR) + "/" + name + ".raw"; }
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// Layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5, and a free-format stream, decoded in the
// graph: mpg123's PCM within 1 LSB, with the same sample count, in Wine's Sample Grabber.
TEST_F(FilterTest, MpegStreamsMatchMpg123) {
    const struct {
        const char* fixture;
        int layer;
        uint32_t rate;
        uint16_t channels;
    } cases[] = {
        {"mp3dec/l1_48k_joint_crc.mp1", 1, 48000, 2}, {"mp3dec/l1_22k_mono.mp1", 1, 22050, 1},
        {"mp3dec/l2_44k_joint_crc.mp2", 2, 44100, 2}, {"mp3dec/l2_24k_mono.mp2", 2, 24000, 1},
        {"mp3dec/l2_48k_free.mp2", 2, 48000, 2},      {"layer3/l3_44k_joint_vbr.mp3", 3, 44100, 2},
        {"layer3/l3_22k_mono_crc.mp3", 3, 22050, 1},  {"layer3/l3_8k_dual.mp3", 3, 8000, 2},
    };
    for (const auto& c : cases) {
        const std::string name = BaseName(c.fixture);
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = ReadFile(Fixture(c.fixture));
        const std::vector<int16_t> ref = PcmFromBytes(ReadFile(Peer(name)));
        ASSERT_FALSE(stream.empty());
        ASSERT_FALSE(ref.empty()) << "the native step did not make the mpg123 output";
        Chain ch;
        ASSERT_EQ(ch.Build(MpegType(c.layer, c.rate, c.channels), stream, nullptr, {333, 1000, 4096}, true), S_OK);
        ASSERT_EQ(ch.g.RunToCompletion(60000), EC_COMPLETE);
        const std::vector<int16_t> ours = PcmFromBytes(ch.Received());
        ASSERT_EQ(ours.size(), ref.size());
        EXPECT_LE(WorstDifference(ours, ref), 1);
    }
}

// A Layer II stream with the multichannel extension, announced as plain stereo: the output
// follows the decoded 3/2 + LFE layout and carries the native codec's six channels.
TEST_F(FilterTest, MultichannelStreamGivesTheNativeSixChannels) {
    const std::vector<uint8_t> stream = ReadFile(std::string(FIXTURE_DIR) + "/l2_48k_mc.mp2");
    const std::vector<int16_t> ref = PcmFromBytes(ReadFile(std::string(FIXTURE_DIR) + "/l2_48k_mc.mp2.raw"));
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(ref.size(), 10u * 1152 * 6);  // ten frames of six channels
    Chain ch;
    ASSERT_EQ(ch.Build(MpegType(2, 48000, 2), stream, nullptr, {500, 2000}, true), S_OK);
    ASSERT_EQ(ch.g.RunToCompletion(60000), EC_COMPLETE);
    const std::vector<int16_t> ours = PcmFromBytes(ch.Received());
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_LE(WorstDifference(ours, ref), 1);
    EXPECT_EQ(ch.recorder.TypedSampleCount(), 1u);
    const CMediaType out = ch.OutputType();
    ASSERT_NE(Wave(out), nullptr);
    EXPECT_EQ(Wave(out)->nChannels, 6);
    EXPECT_EQ(MaskOf(out), 0x3Fu);
}

// 44.1 kHz Layer III followed by a 48 kHz stream under one input type: the sink gets one sample
// with an attached type, the first of the 48 kHz part, and the PCM of both parts.
TEST_F(FilterTest, SampleRateChangeGivesOneInBandTypeChange) {
    std::vector<uint8_t> stream = ReadFile(Fixture("layer3/l3_44k_stereo_crc.mp3"));
    const std::vector<uint8_t> second = ReadFile(std::string(PEER_PCM_DIR) + "/l3_48k_tone.mp3");
    ASSERT_FALSE(second.empty()) << "the native step did not make the 48 kHz stream";
    stream.insert(stream.end(), second.begin(), second.end());
    const std::vector<uint8_t> ref1 = ReadFile(Peer("l3_44k_stereo_crc.mp3"));
    std::vector<uint8_t> ref = ref1;
    const std::vector<uint8_t> ref2 = ReadFile(Peer("l3_48k_tone.mp3"));
    ref.insert(ref.end(), ref2.begin(), ref2.end());

    for (bool winePeers : {false, true}) {
        SCOPED_TRACE(winePeers ? "Wine's Sample Grabber" : "our sink");
        Chain ch;
        ASSERT_EQ(ch.Build(MpegType(3, 44100, 2), stream, nullptr, {1000, 4096}, winePeers), S_OK);
        ASSERT_EQ(ch.g.RunToCompletion(60000), EC_COMPLETE);
        const std::vector<int16_t> ours = PcmFromBytes(ch.Received());
        ASSERT_EQ(ours.size(), ref.size() / 2);
        // mpg123 decoded the 48 kHz part on its own; the filter decodes one stream, whose overlap
        // and synthesis state from the first part reaches into the first frame after the change.
        const std::vector<int16_t> want = PcmFromBytes(ref);
        const size_t changeAt = ref1.size() / 2, settled = changeAt + 1152 * 2;
        EXPECT_LE(WorstDifference(std::vector<int16_t>(ours.begin(), ours.begin() + changeAt),
                                  std::vector<int16_t>(want.begin(), want.begin() + changeAt)),
                  1);
        EXPECT_LE(WorstDifference(std::vector<int16_t>(ours.begin() + settled, ours.end()),
                                  std::vector<int16_t>(want.begin() + settled, want.end())),
                  1);
        if (winePeers) {
            EXPECT_EQ(ch.recorder.TypedSampleCount(), 1u);
            continue;
        }
        size_t bytes = 0, typed = 0;
        for (const RecordedSample& s : ch.sink->Samples()) {
            if (s.type) {
                ++typed;
                EXPECT_EQ(bytes, ref1.size()) << "the type comes with the first 48 kHz block";
                ASSERT_NE(Wave(*s.type), nullptr);
                EXPECT_EQ(Wave(*s.type)->nSamplesPerSec, 48000u);
                EXPECT_EQ(Wave(*s.type)->nChannels, 2);
            }
            bytes += s.bytes.size();
        }
        EXPECT_EQ(typed, 1u);
        EXPECT_EQ(Wave(ch.OutputType())->nSamplesPerSec, 48000u);
    }
}

// "Stereo" committed while stopped with 5.1 LPCM connected: the output is reconnected as two
// channels, and a signal on the front left alone arrives on the left alone.
TEST_F(FilterTest, StereoMixPresetOn51LpcmReconnectsAsTwoChannels) {
    const size_t frames = 48000;
    std::vector<uint8_t> data(frames * 12, 0);
    for (size_t i = 0; i < frames; ++i) {
        data[i * 12] = 0x1F;  // front left: 8000, big-endian
        data[i * 12 + 1] = 0x40;
    }
    Chain ch;
    ASSERT_EQ(ch.Build(Lpcm51Type(), data, nullptr, {5760}, false), S_OK);
    CMediaType before = ch.sink->ConnectionType();
    ASSERT_NE(Wave(before), nullptr);
    EXPECT_EQ(Wave(before)->nChannels, 6);

    CComPtr<IModuleConfig> config = ConfigOf(ch.filter);
    CComVariant stereo(3, VT_INT);
    ASSERT_EQ(config->SetValue(&NAXO::kMixPresetId, &stereo), S_OK);
    ASSERT_EQ(config->CommitChanges(nullptr), S_OK);
    EXPECT_EQ(IntValue(config, NAXO::kMixPresetId), 3);

    const CMediaType after = ch.sink->ConnectionType();
    ASSERT_NE(Wave(after), nullptr);
    EXPECT_EQ(Wave(after)->nChannels, 2);
    EXPECT_EQ(MaskOf(after), 0x3u);
    EXPECT_GE(ch.sink->ReceiveConnections(), 2);

    ASSERT_EQ(ch.g.RunToCompletion(60000), EC_COMPLETE);
    const std::vector<int16_t> pcm = PcmFromBytes(ch.sink->AllBytes());
    ASSERT_EQ(pcm.size(), frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(pcm[2 * i + 1], 0) << i;
        ASSERT_GT(pcm[2 * i], 0) << i;
        ASSERT_EQ(pcm[2 * i], pcm[0]) << i;
    }
    for (const RecordedSample& s : ch.sink->Samples())
        EXPECT_FALSE(s.type) << "the layout was agreed before streaming";
}

// The preset changed back and forth from the application thread while 5.1 LPCM plays: every
// sample reaches the sink in the layout of the type in force for it (6 channels with the signal
// on the front left, or 2 with it on the left), and no sample frame is lost.
TEST_F(FilterTest, PresetCommittedWhilePlayingKeepsEverySampleInItsTypesLayout) {
    const size_t frames = 96000;  // 2 s
    std::vector<uint8_t> data(frames * 12, 0);
    for (size_t i = 0; i < frames; ++i) {
        data[i * 12] = 0x1F;
        data[i * 12 + 1] = 0x40;
    }
    // Halfway, the source waits until the first change has been committed.
    std::vector<SourceStep> steps;
    for (size_t at = 0; at < data.size(); at += 5760) {
        if (at == data.size() / 2)
            steps.push_back(Step(SourceStep::kGate));
        steps.push_back(Sample(at, 5760));
    }
    steps.push_back(Step(SourceStep::kEndOfStream));
    Chain ch;
    ASSERT_EQ(ch.Build(Lpcm51Type(), data, &steps, {}, false), S_OK);
    CComPtr<IModuleConfig> config = ConfigOf(ch.filter);
    dshowtest::DrainEvents(ch.g.events);
    ASSERT_TRUE(SUCCEEDED(ch.g.control->Run()));
    int commits = 0;
    ASSERT_TRUE(ch.source->WaitForGateReached(30000));
    while (!ch.sink->WaitForEndOfStream(0) && commits < 40) {
        CComVariant preset(commits % 2 == 0 ? 3 : -1, VT_INT);
        EXPECT_EQ(config->SetValue(&NAXO::kMixPresetId, &preset), S_OK);
        EXPECT_EQ(config->CommitChanges(nullptr), S_OK);
        if (++commits == 1)
            ch.source->OpenGate();
        Sleep(1);
    }
    ASSERT_TRUE(ch.sink->WaitForEndOfStream(60000));
    ch.g.Stop();

    int channels = Wave(ch.sink->ConnectionType()) ? Wave(ch.sink->ConnectionType())->nChannels : 0;
    size_t delivered = 0, typed = 0;
    int16_t stereoLeft = 0;
    for (const RecordedSample& s : ch.sink->Samples()) {
        if (s.type) {
            ASSERT_NE(Wave(*s.type), nullptr);
            channels = Wave(*s.type)->nChannels;
            ++typed;
        }
        const std::vector<int16_t> pcm = PcmFromBytes(s.bytes);
        ASSERT_TRUE(channels == 6 || channels == 2) << channels;
        ASSERT_EQ(pcm.size() % channels, 0u);
        for (size_t i = 0; i < pcm.size(); i += channels) {
            if (channels == 6) {
                ASSERT_EQ(pcm[i], 8000) << delivered;
                for (int c = 1; c < 6; ++c)
                    ASSERT_EQ(pcm[i + c], 0) << delivered;
            } else {
                if (!stereoLeft)
                    stereoLeft = pcm[i];
                ASSERT_GT(pcm[i], 0) << delivered;
                ASSERT_EQ(pcm[i], stereoLeft) << delivered;
                ASSERT_EQ(pcm[i + 1], 0) << delivered;
            }
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, frames);
    EXPECT_GE(typed, 1u) << "the change made while playing reached the sink in-band";
    RecordProperty("commits", commits);
}

// The settings of this host: created as the defaults where there were none; stored values survive
// a create/destroy cycle untouched and are proposed to the filter; a committed "Mute" is saved.
TEST_F(FilterTest, SettingsPersistPerHost) {
    IBaseFilter* f = NewFilter();
    ASSERT_NE(f, nullptr);
    f->Release();
    std::map<std::string, mctest::RegValue> values = mctest::QueryValues(kHostKey);
    ASSERT_EQ(values.count("Mute"), 1u) << mctest::RunReg(L"query \"HKCU\\" + std::wstring(kHostKey) + L"\"");
    EXPECT_EQ(values["Mute"].type, "REG_DWORD");
    EXPECT_EQ(values["Mute"].data, "0x0");
    EXPECT_EQ(values["Mix preset"].data, "0xffffffff");
    EXPECT_EQ(values.count("Channels choice"), 1u);
    EXPECT_EQ(values.count("Channels map"), 1u);

    ASSERT_TRUE(mctest::SetUserDword(kHostKey, L"Mute", 1));
    ASSERT_TRUE(mctest::SetUserDword(kHostKey, L"Mix preset", 3));
    f = NewFilter();
    ASSERT_NE(f, nullptr);
    {
        CComPtr<IModuleConfig> config = ConfigOf(f);
        CComPtr<IParamConfig> mute;
        ASSERT_EQ(config->GetParamConfig(&NAXO::kMuteId, &mute), S_OK);
        CComVariant proposed, committed;
        ASSERT_EQ(mute->GetValue(&proposed, FALSE), S_OK);
        ASSERT_EQ(mute->GetValue(&committed, TRUE), S_OK);
        ASSERT_EQ(proposed.ChangeType(VT_I4), S_OK);
        ASSERT_EQ(committed.ChangeType(VT_I4), S_OK);
        EXPECT_EQ(proposed.lVal, 1);
        EXPECT_EQ(committed.lVal, 0);
    }
    f->Release();
    values = mctest::QueryValues(kHostKey);
    EXPECT_EQ(values["Mute"].data, "0x1");
    EXPECT_EQ(values["Mix preset"].data, "0x3");

    DeleteHostKey();
    f = NewFilter();
    ASSERT_NE(f, nullptr);
    {
        CComPtr<IModuleConfig> config = ConfigOf(f);
        CComPtr<IParamConfig> mute;
        ASSERT_EQ(config->GetParamConfig(&NAXO::kMuteId, &mute), S_OK);
        CComVariant on(1, VT_INT);
        EXPECT_EQ(mute->SetValue(&on, TRUE), S_OK);
    }
    f->Release();
    values = mctest::QueryValues(kHostKey);
    EXPECT_EQ(values["Mute"].data, "0x1");
}

// A copy of the module with an .ini beside it: streaming through it writes the trace log, whose
// first line is the header (the module's file version follows the time without a separator).
TEST_F(FilterTest, TraceLogBesideTheModule) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"naxo-filter-log-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring module = dir + L"\\naxo.ax", log = dir + L"\\trace.log";
    DeleteFileW(log.c_str());
    const std::string ax(NAXO_AX_PATH);
    ASSERT_TRUE(CopyFileW(std::wstring(ax.begin(), ax.end()).c_str(), module.c_str(), FALSE));
    {
        std::ofstream ini((dir + L"\\naxo.ini").c_str(), std::ios::binary);
        ini << "[Debug]\r\nTRACE=1\r\nEnableInRelease=1\r\nLogToFile=" << std::string(log.begin(), log.end()) << "\r\n";
    }
    HMODULE loaded = LoadLibraryW(module.c_str());
    ASSERT_NE(loaded, nullptr);
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(loaded, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(NAXO::CLSID_Filter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* f = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
    factory->Release();
    {
        Chain ch;
        ASSERT_EQ(ch.Build(MpegType(2, 44100, 2), ReadFile(Fixture("mp3dec/l2_44k_joint_crc.mp2")), nullptr, {4096},
                           true, f),
                  S_OK);
        ASSERT_EQ(ch.g.RunToCompletion(60000), EC_COMPLETE);
    }
    f->Release();
    FreeLibrary(loaded);

    std::ifstream in(log.c_str(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::istringstream lines(all.str());
    std::string first, line;
    std::getline(lines, first);
    EXPECT_TRUE(std::regex_search(first, std::regex(R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{3} 0\.\d{6}  0x[0-9A-F]+ )"
                                                    R"(Log of naxo\.ax at time \d{4}/\d{1,2}/\d{1,2} )"
                                                    R"(\d{1,2}:\d{1,2}:\d{1,2}[0-9.]* $)")))
        << first;
    EXPECT_NE(all.str().find("ds_dec_audio::Receive"), std::string::npos) << "the sample path logs";
    in.close();
    DeleteFileW(log.c_str());
    DeleteFileW((dir + L"\\naxo.ini").c_str());
    DeleteFileW(module.c_str());
    RemoveDirectoryW(dir.c_str());
}

// While the graph plays, another thread reads the status values: those of the stream playing,
// every time.
TEST_F(FilterTest, StatusValuesReadOnAnotherThreadWhilePlaying) {
    const struct {
        const char* fixture;
        int layer, rate, channels;
        int streamType, bitRate, channelsConfiguration;
    } cases[] = {
        {"mp3dec/l2_44k_joint_crc.mp2", 2, 44100, 2, 1, 128, 0x3},
        {"layer3/l3_22k_mono_crc.mp3", 3, 22050, 1, 2, 32, 0x4},
        {"layer3/l3_8k_dual.mp3", 3, 8000, 2, 3, 16, 0x3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The stream eight times over, so that it plays on for a while after the gate.
        const std::vector<uint8_t> once = ReadFile(Fixture(c.fixture));
        ASSERT_FALSE(once.empty());
        std::vector<uint8_t> stream;
        for (int i = 0; i < 8; ++i)
            stream.insert(stream.end(), once.begin(), once.end());
        const size_t half = stream.size() / 2;
        std::vector<SourceStep> steps = {Sample(0, half), Step(SourceStep::kGate)};
        for (size_t at = half; at < stream.size(); at += 100)
            steps.push_back(Sample(at, std::min<size_t>(100, stream.size() - at)));
        steps.push_back(Step(SourceStep::kEndOfStream));
        Chain ch;
        ASSERT_EQ(ch.Build(MpegType(c.layer, c.rate, c.channels), stream, &steps, {}, true), S_OK);
        CComPtr<IModuleConfig> config = ConfigOf(ch.filter);
        const int expected[5] = {c.streamType, c.layer, c.rate, c.bitRate, c.channelsConfiguration};
        const GUID* ids[5] = {&NAXO::kStreamTypeId, &NAXO::kLayerId, &NAXO::kSampleRateId, &NAXO::kBitRateId,
                              &NAXO::kChannelsConfigurationId};

        std::atomic<bool> done{false};
        std::atomic<int> reads{0}, wrong{0};
        std::string firstWrong;
        ASSERT_EQ(ch.g.control->Run() >= 0, true);
        ASSERT_TRUE(ch.source->WaitForGateReached(30000));
        std::thread reader([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            while (!done) {
                for (int i = 0; i < 5; ++i) {
                    const int v = IntValue(config, *ids[i]);
                    if (v != expected[i] && wrong++ == 0)
                        firstWrong = std::to_string(i) + ": " + std::to_string(v);
                }
                ++reads;
            }
            CoUninitialize();
        });
        while (reads.load() < 10)
            Sleep(1);
        ch.source->OpenGate();
        EXPECT_EQ(dshowtest::WaitForEvent(ch.g.events, EC_COMPLETE, 60000), EC_COMPLETE);
        done = true;
        reader.join();
        EXPECT_GE(reads.load(), 10);
        EXPECT_EQ(wrong.load(), 0) << firstWrong;
    }
}

// IModuleConfig and IPersistStream are one pointer that holds the filter alive; the property
// pages are About, then Settings. Through the module's own factory.
TEST_F(FilterTest, InterfacesShareTheFiltersIdentity) {
    const std::string ax(NAXO_AX_PATH);
    HMODULE module = LoadLibraryW(std::wstring(ax.begin(), ax.end()).c_str());
    ASSERT_NE(module, nullptr);
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnload);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(NAXO::CLSID_Filter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* f = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
    factory->Release();

    IModuleConfig* config = nullptr;
    IPersistStream* persist = nullptr;
    IPersist* persistBase = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&config)), S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persistBase)), S_OK);
    EXPECT_EQ(static_cast<void*>(config), static_cast<void*>(persist));
    EXPECT_EQ(static_cast<void*>(persistBase), static_cast<void*>(persist));
    persist->Release();
    persistBase->Release();
    IUnknown *a = nullptr, *b = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(config->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    IBaseFilter* back = nullptr;
    ASSERT_EQ(config->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, f);
    back->Release();
    CLSID clsid{};
    EXPECT_EQ(config->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, NAXO::CLSID_Filter));

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(f->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 2u);
    EXPECT_TRUE(IsEqualGUID(list.pElems[0], NAXO::CLSID_AboutPage));
    EXPECT_TRUE(IsEqualGUID(list.pElems[1], NAXO::CLSID_SettingsPage));
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    pages->Release();

    // The engine's codec parameters go out as an object of their own: clearing the value leaves
    // the filter as it was.
    {
        CComVariant params;
        EXPECT_EQ(config->GetValue(&NAXO::kCodecParamsId, &params), S_OK);
        EXPECT_EQ(params.vt, VT_UNKNOWN);
    }

    // The configuration's reference alone keeps the filter; its release ends it.
    f->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(IntValue(config, NAXO::kMixPresetId), -1);
    EXPECT_EQ(config->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

// Every allocation of the construction failing in turn: CreateInstance answers null and a failure,
// or a whole filter with both pins; the stored settings are left as they were.
TEST_F(FilterTest, CreateInstanceFailsCleanlyWhenMemoryRunsOut) {
    ASSERT_TRUE(mctest::SetUserDword(kHostKey, L"Mute", 1));
    int failures = 0;
    bool whole = false;
    for (int k = 0; k < 64 && !whole; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        g_failNothrowAfter = k;
        CUnknown* object = NAXO::filter::CreateInstance(nullptr, &hr);
        const bool armedStill = g_failNothrowAfter >= 0;
        g_failNothrowAfter = -1;
        if (!object) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            ++failures;
            continue;
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(armedStill) << "a failed allocation went unnoticed";
        IBaseFilter* f = nullptr;
        ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
        IEnumPins* pins = nullptr;
        ASSERT_EQ(f->EnumPins(&pins), S_OK);
        IPin* got[3] = {};
        ULONG n = 0;
        pins->Next(3, got, &n);
        EXPECT_EQ(n, 2u);
        for (ULONG i = 0; i < n; ++i)
            got[i]->Release();
        pins->Release();
        f->Release();
        whole = true;
    }
    EXPECT_TRUE(whole);
    EXPECT_GE(failures, 3);  // the filter, then each pin
    EXPECT_EQ(mctest::QueryValues(kHostKey)["Mute"].data, "0x1");
}

// The audio filter layer and its pins in Wine's filter graph: source -> stand-in decoder filter ->
// (recording sink | Wine's Sample Grabber -> Null Renderer). Decoded PCM against mpg123, LPCM and
// AES3 against the codec's own conversion; non-media samples, refused samples, in-band types,
// the order of stream events, failed and concurrent output reconnections; the encoder twin.
#include <windows.h>

#include <gtest/gtest.h>
#include <mmreg.h>
#include <streams.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "dshow_filter/test_decoder.h"
#include "engine/engine_helpers.h"
#include "support/dshow/decoder_chain.h"
#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"
#include "support/dshow/recording_sink.h"
#include "umc/umc_mp3_decoder.h"

using dshowtest::AudioType;
using dshowtest::GrabberRecorder;
using dshowtest::MpegType;
using dshowtest::Graph;
using dshowtest::PushSource;
using dshowtest::RecordedSample;
using dshowtest::RecordingSink;
using dshowtest::SourceStep;
using dstest::TestDecoder;
using dstest::TestEncoder;

namespace {

class Watchdog : public ::testing::Environment {
public:
    void SetUp() override { dshowtest::StartWatchdog(240); }
};
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<int16_t> AsPcm16(const std::vector<uint8_t>& b) {
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

CMediaType PackedType(const GUID& subtype, uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    return AudioType(subtype, &w, sizeof w);
}
CMediaType LpcmType(uint32_t rate, uint16_t channels = 2) {
    return PackedType(MEDIASUBTYPE_DVD_LPCM_AUDIO, rate, channels, 16);
}
CMediaType Aes3Type(uint32_t rate) { return PackedType(NAXO::kSubtypeAes3Payload, rate, 2, 16); }

// Big-endian stereo LPCM whose left channel is +1000 and right -1000: stereo blocks are (1000,
// -1000) pairs, blocks folded to mono are all 0, so every delivered sample shows its layout.
std::vector<uint8_t> StereoPattern(size_t frames) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < frames; ++i) {
        v.insert(v.end(), {0x03, 0xE8, 0xFC, 0x18});
    }
    return v;
}

// Whether a sample's PCM is what its layout says: 2 channels (1000, -1000), 1 channel zeros.
bool MatchesLayout(const std::vector<uint8_t>& bytes, int channels) {
    const std::vector<int16_t> s = AsPcm16(bytes);
    for (size_t i = 0; i < s.size(); ++i) {
        const int16_t want = channels == 1 ? 0 : (i % 2 == 0 ? 1000 : -1000);
        if (s[i] != want)
            return false;
    }
    return channels == 1 || s.size() % 2 == 0;
}

int ChannelsOf(const CMediaType& t) {
    return t.Format() && t.FormatLength() >= sizeof(WAVEFORMATEX)
               ? reinterpret_cast<const WAVEFORMATEX*>(t.Format())->nChannels
               : 0;
}
DWORD RateOf(const CMediaType& t) {
    return t.Format() && t.FormatLength() >= sizeof(WAVEFORMATEX)
               ? reinterpret_cast<const WAVEFORMATEX*>(t.Format())->nSamplesPerSec
               : 0;
}

SourceStep Sample(size_t offset, size_t length, bool sync = true) {
    SourceStep s;
    s.offset = offset;
    s.length = length;
    s.syncPoint = sync;
    return s;
}
SourceStep Step(SourceStep::Kind kind) {
    SourceStep s;
    s.kind = kind;
    return s;
}

// source -> test decoder -> (recording sink | Sample Grabber -> Null Renderer)
struct Chain : dshowtest::DecoderChain {
    TestDecoder* dec = nullptr;  // the chain holds it

    HRESULT Build(const CMediaType& type, std::vector<uint8_t> data, const std::vector<SourceStep>* steps,
                  const std::vector<size_t>& sizes, bool winePeers, bool connectOutput = true) {
        dec = TestDecoder::Create();
        const HRESULT hr =
            DecoderChain::Build(dec->Filter(), type, std::move(data), steps, sizes, winePeers, connectOutput);
        dec->Filter()->Release();
        return hr;
    }
};

struct MpegCase {
    const char* fixture;
    int layer;
    uint32_t rate;
    uint16_t channels;
};

}  // namespace

// Layers I, II and III decoded in the graph: the PCM of mpg123 --no-gapless within 1 LSB with the
// same sample count, in our sink and in Wine's Sample Grabber.
TEST_F(FilterTest, MpegMatchesMpg123) {
    const MpegCase cases[] = {
        {"mp3dec/l1_48k_joint_crc.mp1", 1, 48000, 2},
        {"mp3dec/l2_44k_joint_crc.mp2", 2, 44100, 2},
        {"layer3/l3_44k_joint_vbr.mp3", 3, 44100, 2},
        {"layer3/l3_22k_mono_crc.mp3", 3, 22050, 1},
    };
    for (const MpegCase& c : cases) {
        const std::string name = std::string(c.fixture).substr(std::string(c.fixture).find('/') + 1);
        const std::vector<uint8_t> stream = ReadBytes(std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + c.fixture);
        const std::vector<int16_t> ref = AsPcm16(ReadBytes(std::string(PEER_PCM_DIR) + "/" + name + ".raw"));
        ASSERT_FALSE(stream.empty()) << name;
        ASSERT_FALSE(ref.empty()) << name << ": the native step did not make the mpg123 output";
        for (bool winePeers : {false, true}) {
            SCOPED_TRACE(name + (winePeers ? " via Wine's Sample Grabber" : " via our sink"));
            Chain ch;
            ASSERT_EQ(ch.Build(MpegType(c.layer, c.rate, c.channels), stream, nullptr, {333, 1000, 4096}, winePeers),
                      S_OK);
            ASSERT_TRUE(ch.RunToEnd(60000));
            const std::vector<int16_t> ours = AsPcm16(ch.Received());
            ASSERT_EQ(ours.size(), ref.size());
            int worst = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                worst = std::max(worst, std::abs(ours[i] - ref[i]));
            EXPECT_LE(worst, 1);
            EXPECT_EQ(ch.dec->droppedBlocks.load(), 0);
            if (!winePeers) {
                // Block times run on without gaps from 0.
                const auto samples = ch.sink->Samples();
                ASSERT_FALSE(samples.empty());
                EXPECT_EQ(samples[0].start, 0);
                for (size_t i = 1; i < samples.size(); ++i)
                    ASSERT_EQ(samples[i].start, samples[i - 1].stop) << i;
                EXPECT_EQ(ch.sink->EndOfStreams(), 1);
            }
        }
    }
}

// LPCM and AES3 in the graph give the codec's own conversion of the same payload.
TEST_F(FilterTest, LpcmAndAes3MatchTheCodec) {
    const std::vector<uint8_t> lpcm = RandomBytes(192000, 21);  // 1 s, 48 kHz stereo 16-bit
    const std::vector<uint8_t> payload = RandomBytes(240000, 22);  // 100 x 10 ms of AES3 pairs
    std::vector<uint8_t> aes3;
    for (size_t pos = 0; pos < payload.size(); pos += 1920) {
        aes3.insert(aes3.end(), {0x07, 0x80, 0x00, 0x10});  // 1920 payload bytes follow
        aes3.insert(aes3.end(), payload.begin() + pos, payload.begin() + pos + 1920);
    }
    struct Case {
        const char* name;
        CMediaType type;
        std::vector<uint8_t> data;
        size_t sample;
        std::vector<uint8_t> expect;
    };
    const Case cases[] = {
        {"LPCM", LpcmType(48000), lpcm, 3840, CodecConvert(lpcm, UMC::LPCM_AUDIO, 48000, 2, 16)},
        {"AES3", Aes3Type(48000), aes3, 1924, CodecConvert(payload, UMC::AES3_AUDIO, 48000, 2, 16)},
    };
    for (const Case& c : cases) {
        for (bool winePeers : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (winePeers ? " via Wine's Sample Grabber" : " via our sink"));
            Chain ch;
            ASSERT_EQ(ch.Build(c.type, c.data, nullptr, {c.sample}, winePeers), S_OK);
            ASSERT_TRUE(ch.RunToEnd(60000));
            EXPECT_EQ(ch.Received(), c.expect);
        }
    }
}

// A sample whose stream id is not media goes downstream unchanged; a media sample is decoded.
// Samples are refused as the base classes refuse them while stopped, and dropped with S_OK while
// the output is unconnected.
TEST_F(FilterTest, NonMediaPassesAndRefusedSamples) {
    std::vector<SourceStep> gate = {Step(SourceStep::kGate)};
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), StereoPattern(480), &gate, {}, false), S_OK);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(ch.dec->InPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               reinterpret_cast<void**>(&alloc)),
              S_OK);
    ALLOCATOR_PROPERTIES want{4, 8192, 1, 0}, got{};
    alloc->SetProperties(&want, &got);
    alloc->Commit();
    auto make = [&](const std::vector<uint8_t>& bytes, DWORD streamId) {
        IMediaSample* s = nullptr;
        EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, bytes.data(), bytes.size());
        s->SetActualDataLength(static_cast<long>(bytes.size()));
        IMediaSample2* s2 = nullptr;
        s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2));
        AM_SAMPLE2_PROPERTIES props{};
        s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
        props.dwStreamId = streamId;
        s2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
        s2->Release();
        return s;
    };
    const std::vector<uint8_t> control = RandomBytes(777, 3);
    const std::vector<uint8_t> media = StereoPattern(480);  // 10 ms

    // Stopped: the base class refuses, nothing is decoded or delivered.
    IMediaSample* s = make(media, AM_STREAM_MEDIA);
    EXPECT_EQ(input->Receive(s), VFW_E_WRONG_STATE);
    s->Release();
    EXPECT_EQ(ch.dec->decodeCalls.load(), 0);

    ch.g.control->Pause();
    s = make(control, AM_STREAM_CONTROL);
    EXPECT_EQ(input->Receive(s), S_OK);
    s->Release();
    ASSERT_EQ(ch.sink->Samples().size(), 1u);
    EXPECT_EQ(ch.sink->Samples()[0].bytes, control);
    EXPECT_EQ(ch.dec->decodeCalls.load(), 0);
    s = make(media, AM_STREAM_MEDIA);
    EXPECT_EQ(input->Receive(s), S_OK);
    s->Release();
    EXPECT_EQ(ch.dec->decodeCalls.load(), 1);
    ASSERT_EQ(ch.sink->Samples().size(), 2u);
    EXPECT_TRUE(MatchesLayout(ch.sink->Samples()[1].bytes, 2));
    ch.g.Stop();
    input->Release();

    // Output unconnected: accepted and dropped before the decoder.
    Chain open;
    ASSERT_EQ(open.Build(LpcmType(48000), StereoPattern(480), &gate, {}, false, false), S_OK);
    ASSERT_EQ(open.dec->InPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    open.g.control->Pause();
    s = make(media, AM_STREAM_MEDIA);
    EXPECT_EQ(input->Receive(s), S_OK);
    s->Release();
    EXPECT_EQ(open.dec->decodeCalls.load(), 0);
    open.g.Stop();
    input->Release();
    alloc->Decommit();
    alloc->Release();
}

// An in-band input type re-parses the stream format; the first block after it carries the new
// output type to the sink; the blocks before it do not.
TEST_F(FilterTest, InBandTypeReachesTheSinkOnTheNextBlock) {
    const std::vector<uint8_t> a = RandomBytes(19200, 5);  // 100 ms at 48 kHz
    const std::vector<uint8_t> b = RandomBytes(17640, 6);  // 100 ms at 44.1 kHz
    std::vector<uint8_t> data = a;
    data.insert(data.end(), b.begin(), b.end());
    std::vector<SourceStep> steps = {Sample(0, 9600), Sample(9600, 9600), Sample(19200, 8820), Sample(28020, 8820),
                                     Step(SourceStep::kEndOfStream)};
    steps[1].type = LpcmType(48000);  // the type in force: no change
    steps[2].type = LpcmType(44100);
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), data, &steps, {}, false), S_OK);
    ASSERT_TRUE(ch.RunToEnd(30000));
    const auto samples = ch.sink->Samples();
    std::vector<uint8_t> expect = CodecConvert(a, UMC::LPCM_AUDIO, 48000, 2, 16);
    const size_t firstPart = expect.size();
    const std::vector<uint8_t> second = CodecConvert(b, UMC::LPCM_AUDIO, 44100, 2, 16);
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(ch.sink->AllBytes(), expect);
    size_t bytes = 0, typed = 0;
    for (const RecordedSample& s : samples) {
        if (s.type) {
            ++typed;
            EXPECT_EQ(bytes, firstPart) << "the type comes with the first block after the change";
            EXPECT_EQ(RateOf(*s.type), 44100u);
            EXPECT_TRUE(s.discontinuity);
        }
        bytes += s.bytes.size();
    }
    EXPECT_EQ(typed, 1u);
    EXPECT_EQ(ch.dec->inputTypes.load(), 2);
    EXPECT_EQ(RateOf(ch.dec->InputPin()->CurrentMediaType()), 44100u);
}

// An in-band type the parser refuses fails that sample's Receive and changes nothing: the input
// keeps its type and the stream goes on decoding as before.
TEST_F(FilterTest, RefusedInBandTypeFailsThatSample) {
    const std::vector<uint8_t> data = StereoPattern(4800 * 2);
    std::vector<SourceStep> steps = {Sample(0, 19200), Sample(19200, 19200), Step(SourceStep::kEndOfStream)};
    steps[1].type = LpcmType(48000, 9);  // nine channels: no layout for them
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), data, &steps, {}, false), S_OK);
    ASSERT_TRUE(ch.RunToEnd(20000));
    ASSERT_TRUE(ch.source->WaitForStepsDone(10000));  // its end of stream records after the sink's event
    const std::vector<HRESULT> results = ch.source->DeliverResults();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], E_FAIL);
    EXPECT_EQ(ChannelsOf(ch.dec->InputPin()->CurrentMediaType()), 2);
    EXPECT_EQ(ch.dec->inputTypes.load(), 1);
    EXPECT_EQ(ch.sink->AllBytes().size(), 19200u);
}

// Pausing with the input unconnected and the output connected sends end of stream downstream.
TEST_F(FilterTest, PauseWithoutInputEndsTheStream) {
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), StereoPattern(480), nullptr, {1920}, false), S_OK);
    IPin* out = dshowtest::FindPin(ch.source, PINDIR_OUTPUT);
    ASSERT_EQ(ch.g.graph->Disconnect(out), S_OK);
    ASSERT_EQ(ch.g.graph->Disconnect(ch.dec->InPin()), S_OK);
    out->Release();
    EXPECT_EQ(ch.sink->EndOfStreams(), 0);
    ASSERT_TRUE(SUCCEEDED(ch.g.control->Pause()));  // downstream first, so the sink takes it
    EXPECT_TRUE(ch.sink->WaitForEndOfStream(5000));
    EXPECT_EQ(ch.sink->EndOfStreams(), 1);
}

// A new input type while the output is connected (and the graph stopped): the graph reconnects
// the output with the types the new input gives.
TEST_F(FilterTest, NewInputTypeReconnectsTheOutput) {
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), StereoPattern(4410), nullptr, {1764}, false), S_OK);
    EXPECT_EQ(RateOf(ch.sink->ConnectionType()), 48000u);
    PushSource* other = PushSource::Create(LpcmType(44100));
    other->SetData(StereoPattern(4410));
    other->ScriptWholeData({1764}, 0);
    ASSERT_EQ(ch.g.Add(other, L"other source"), S_OK);
    IPin* out = dshowtest::FindPin(ch.source, PINDIR_OUTPUT);
    ASSERT_EQ(ch.g.graph->Disconnect(out), S_OK);
    ASSERT_EQ(ch.g.graph->Disconnect(ch.dec->InPin()), S_OK);
    out->Release();
    ASSERT_EQ(ch.g.graph->RemoveFilter(ch.source), S_OK);
    ch.source->Release();
    ch.source = other;  // the chain's now
    ASSERT_EQ(ch.g.Connect(other, ch.dec->Filter()), S_OK);
    EXPECT_EQ(RateOf(ch.sink->ConnectionType()), 44100u);
    EXPECT_EQ(RateOf(ch.dec->OutputPin()->CurrentMediaType()), 44100u);
    ASSERT_TRUE(ch.RunToEnd(20000));
    EXPECT_EQ(ch.sink->AllBytes().size(), 17640u);
    for (const RecordedSample& s : ch.sink->Samples())
        EXPECT_TRUE(!s.type && MatchesLayout(s.bytes, 2)) << "no in-band change: the connection has the new rate";
}

// New segment, flush and end of stream reach the sink in stream order, each after the samples
// before it; a new segment restarts the block times.
TEST_F(FilterTest, StreamEventsInOrder) {
    const std::vector<uint8_t> data = StereoPattern(4800 * 3);  // 3 x 100 ms
    std::vector<SourceStep> steps = {Sample(0, 19200), Step(SourceStep::kGate), Step(SourceStep::kNewSegment),
                                     Sample(19200, 19200), Step(SourceStep::kGate), Step(SourceStep::kFlush),
                                     Sample(38400, 19200), Step(SourceStep::kGate), Step(SourceStep::kEndOfStream)};
    steps[0].hasTime = true;
    steps[0].start = 50'000'000;
    steps[0].stop = 51'000'000;
    steps[2].start = 0;
    steps[2].stop = 10'000'000;
    steps[3].hasTime = true;
    steps[3].start = 0;
    steps[3].stop = 1'000'000;
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), data, &steps, {}, false), S_OK);
    ch.g.control->Run();
    auto bytes = [&] { return ch.sink->AllBytes().size(); };
    // A gate just opened may still read as reached: wait for what follows it first.
    auto waitBytes = [&](size_t n) {
        for (int i = 0; i < 1000 && bytes() < n; ++i)
            Sleep(10);
        return bytes() >= n;
    };
    ASSERT_TRUE(ch.source->WaitForGateReached(10000));
    ASSERT_TRUE(ch.sink->WaitForSamples(1, 10000));
    EXPECT_EQ(bytes(), 19200u);
    EXPECT_EQ(ch.sink->Segments().size(), 0u);
    EXPECT_EQ(ch.sink->Samples()[0].start, 50'000'000);
    ch.source->OpenGate();
    ASSERT_TRUE(waitBytes(38400));
    ASSERT_TRUE(ch.source->WaitForGateReached(10000));
    EXPECT_EQ(ch.sink->Segments().size(), 1u);
    EXPECT_EQ(bytes(), 38400u);
    EXPECT_EQ(ch.sink->Samples().back().start, 0) << "the decoder was reset by the new segment";
    EXPECT_EQ(ch.sink->BeginFlushes(), 0);
    ch.source->OpenGate();
    ASSERT_TRUE(waitBytes(57600));
    ASSERT_TRUE(ch.source->WaitForGateReached(10000));
    EXPECT_EQ(ch.sink->BeginFlushes(), 1);
    EXPECT_EQ(ch.sink->EndFlushes(), 1);
    EXPECT_EQ(bytes(), 57600u);
    EXPECT_EQ(ch.sink->EndOfStreams(), 0);
    ch.source->OpenGate();
    ASSERT_TRUE(ch.sink->WaitForEndOfStream(10000));
    EXPECT_EQ(ch.sink->EndOfStreams(), 1);
    EXPECT_EQ(bytes(), 57600u);
}

// A reconnection that downstream refuses: blocks of the layout it did not accept are dropped
// (the output keeps the type downstream accepted and the next block tries again); when it
// accepts, the first block of the new layout carries the type.
TEST_F(FilterTest, OutputReconnectionRefusedOrAccepted) {
    const std::vector<uint8_t> data = StereoPattern(4800 * 4);
    std::vector<SourceStep> steps = {Sample(0, 19200), Sample(19200, 19200), Step(SourceStep::kGate),
                                     Sample(38400, 19200), Sample(57600, 19200), Step(SourceStep::kEndOfStream)};
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        Chain ch;
        ASSERT_EQ(ch.Build(LpcmType(48000), data, &steps, {}, false), S_OK);
        if (!accept)
            ch.sink->SetQueryAcceptAnswer(S_FALSE);
        const CMediaType connected = ch.dec->OutputPin()->CurrentMediaType();
        ch.g.control->Run();
        ASSERT_TRUE(ch.source->WaitForGateReached(10000));
        // The application thread asks while the graph runs: taken over by the streaming thread.
        EXPECT_EQ(ch.dec->SetMono(true), S_OK);
        ch.source->OpenGate();
        ASSERT_TRUE(ch.sink->WaitForEndOfStream(10000));
        int channels = 2;
        size_t typed = 0;
        for (const RecordedSample& s : ch.sink->Samples()) {
            if (s.type) {
                channels = ChannelsOf(*s.type);
                ++typed;
            }
            ASSERT_TRUE(MatchesLayout(s.bytes, channels)) << "a block of another layout than the type in force";
        }
        if (accept) {
            EXPECT_EQ(typed, 1u);
            EXPECT_EQ(channels, 1);
            EXPECT_EQ(ch.sink->AllBytes().size(), 38400u + 19200u);
            EXPECT_EQ(ch.dec->droppedBlocks.load(), 0);
        } else {
            EXPECT_EQ(typed, 0u);
            EXPECT_EQ(ch.sink->AllBytes().size(), 38400u);
            EXPECT_GE(ch.dec->droppedBlocks.load(), 2);
            EXPECT_TRUE(ch.dec->OutputPin()->CurrentMediaType() == connected)
                << "the output pin keeps the type downstream accepted";
        }
    }
}

// While stopped, a reconnection goes through the graph at once: the peer is asked first, and a
// refusal leaves the connection as it was.
TEST_F(FilterTest, ReconnectWhileStopped) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        Chain ch;
        ASSERT_EQ(ch.Build(LpcmType(48000), StereoPattern(4800), nullptr, {1920}, false), S_OK);
        if (!accept)
            ch.sink->SetQueryAcceptAnswer(S_FALSE);
        const CMediaType before = ch.dec->OutputPin()->CurrentMediaType();
        const int connections = ch.sink->ReceiveConnections();
        const HRESULT hr = ch.dec->SetMono(true);
        if (accept) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(ChannelsOf(ch.sink->ConnectionType()), 1);
            EXPECT_EQ(ch.sink->ReceiveConnections(), connections + 1);
            ASSERT_TRUE(ch.RunToEnd(20000));
            EXPECT_EQ(ch.sink->AllBytes().size(), 9600u);
            for (const RecordedSample& s : ch.sink->Samples())
                EXPECT_TRUE(MatchesLayout(s.bytes, 1));
        } else {
            EXPECT_EQ(hr, VFW_E_TYPE_NOT_ACCEPTED);
            EXPECT_TRUE(ch.dec->OutputPin()->CurrentMediaType() == before);
            EXPECT_EQ(ch.sink->ReceiveConnections(), connections);
        }
    }
}

namespace {

// A sink whose pin offers dynamic reconnection (IPinConnection), which none of Wine's filters do.
class DynamicSink;
class DynamicSinkPin final : public CBaseInputPin, public IPinConnection {
public:
    DynamicSinkPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(L"dynamic", f, lock, phr, L"In") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IPinConnection))
            return GetInterface(static_cast<IPinConnection*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE*) override {
        ++dynamicQueries;
        return S_OK;
    }
    STDMETHODIMP NotifyEndOfStream(HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP IsEndPin() override { return S_OK; }
    STDMETHODIMP DynamicDisconnect() override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        AM_MEDIA_TYPE* t = nullptr;
        const bool typed = sample->GetMediaType(&t) == S_OK && t;
        if (t)
            DeleteMediaType(t);
        std::lock_guard<std::mutex> lock(mutex);
        bytes += static_cast<size_t>(sample->GetActualDataLength());
        typedSamples += typed ? 1 : 0;
        return S_OK;
    }
    std::atomic<int> dynamicQueries{0};
    std::mutex mutex;
    size_t bytes = 0;
    int typedSamples = 0;
};

class DynamicSink final : public CBaseFilter {
public:
    static DynamicSink* Create() {
        HRESULT hr = S_OK;
        auto* f = new DynamicSink(&hr);
        f->NonDelegatingAddRef();
        return f;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    DynamicSinkPin* Pin() { return m_pin; }

private:
    explicit DynamicSink(HRESULT* phr) : CBaseFilter(L"dynamic sink", nullptr, &m_lock, CLSID_NULL, phr) {
        m_pin = new DynamicSinkPin(this, &m_lock, phr);
    }
    ~DynamicSink() override { delete m_pin; }
    CCritSec m_lock;
    DynamicSinkPin* m_pin = nullptr;
};

}  // namespace

// A peer with IPinConnection is asked for a dynamic reconnection first; Wine's graph cannot do
// one (IGraphConfig::Reconnect is not implemented), so the change goes in-band after it.
TEST_F(FilterTest, DynamicReconnectionIsTriedFirst) {
    const std::vector<uint8_t> data = StereoPattern(4800 * 2);
    std::vector<SourceStep> steps = {Sample(0, 19200), Step(SourceStep::kGate), Sample(19200, 19200),
                                     Step(SourceStep::kEndOfStream)};
    Graph g;
    ASSERT_EQ(g.Create(), S_OK);
    PushSource* source = PushSource::Create(LpcmType(48000));
    source->SetData(data);
    source->SetScript(steps);
    TestDecoder* dec = TestDecoder::Create();
    DynamicSink* sink = DynamicSink::Create();
    ASSERT_EQ(g.Add(source, L"source"), S_OK);
    ASSERT_EQ(g.Add(dec->Filter(), L"decoder"), S_OK);
    ASSERT_EQ(g.Add(sink, L"sink"), S_OK);
    ASSERT_EQ(g.Connect(source, dec->Filter()), S_OK);
    ASSERT_EQ(g.Connect(dec->Filter(), sink), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(source->WaitForGateReached(10000));
    EXPECT_EQ(dec->SetMono(true), S_OK);
    source->OpenGate();
    ASSERT_TRUE(source->WaitForStepsDone(10000));
    {
        std::lock_guard<std::mutex> lock(sink->Pin()->mutex);
        EXPECT_EQ(sink->Pin()->bytes, 19200u + 9600u);
        EXPECT_EQ(sink->Pin()->typedSamples, 1);
    }
    EXPECT_GE(sink->Pin()->dynamicQueries.load(), 1);
    g.Stop();
    sink->Release();
    dec->Filter()->Release();
    source->Release();
}

// Preset changes from the application thread while the streaming thread delivers: every sample
// the sink gets is of the layout of the type in force, nothing hangs, and all data arrives.
TEST_F(FilterTest, ReconnectFromAnotherThreadWhileStreaming) {
    const size_t frames = 480 * 400;  // 4 s
    const std::vector<uint8_t> data = StereoPattern(frames);
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), data, nullptr, {1920}, false), S_OK);
    std::atomic<bool> done{false};
    int changes = 0;
    // The changes start once the graph runs: while stopped a reconnection goes through the graph.
    dshowtest::DrainEvents(ch.g.events);
    ASSERT_TRUE(SUCCEEDED(ch.g.control->Run()));
    std::thread app([&] {
        bool mono = false;
        while (!done) {
            mono = !mono;
            EXPECT_EQ(ch.dec->SetMono(mono), S_OK);
            ++changes;
            Sleep(1);
        }
    });
    const bool ended = ch.sink->WaitForEndOfStream(60000);
    done = true;
    app.join();
    ASSERT_TRUE(ended);
    int channels = 2;
    size_t frameCount = 0, typed = 0;
    for (const RecordedSample& s : ch.sink->Samples()) {
        if (s.type) {
            channels = ChannelsOf(*s.type);
            ++typed;
        }
        ASSERT_TRUE(MatchesLayout(s.bytes, channels)) << "sample after " << frameCount << " frames";
        frameCount += s.bytes.size() / (2 * channels);
    }
    EXPECT_EQ(frameCount, frames);
    EXPECT_GT(changes, 10);
    EXPECT_GT(typed, 0u);
    EXPECT_EQ(ch.dec->droppedBlocks.load(), 0);
}

// Stopping while the streaming thread delivers, just after another thread asked for
// reconnections: the stop waits for the Receive in progress, does a reconnection still pending,
// and nothing hangs; the graph runs again afterwards.
TEST_F(FilterTest, StopWhileStreamingAndReconnecting) {
    const std::vector<uint8_t> data = StereoPattern(480 * 3000);  // 30 s
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), data, nullptr, {1920}, false), S_OK);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ch.sink->Clear();
        const int startChannels = ChannelsOf(ch.sink->ConnectionType());
        ASSERT_TRUE(SUCCEEDED(ch.g.control->Run()));
        std::atomic<bool> done{false};
        std::thread app([&] {
            bool mono = false;
            while (!done) {
                mono = !mono;
                ch.dec->SetMono(mono);
            }
        });
        const bool got = ch.sink->WaitForSamples(50, 10000);
        // Requests stop before the stop (two application threads would each call the graph): one
        // may still be pending, for the streaming thread or for the stop.
        done = true;
        app.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(ch.g.Stop(), S_OK);
        EXPECT_TRUE(ch.dec->OutputPin()->IsConnected());
        EXPECT_GT(ch.sink->Samples().size(), 0u);
        EXPECT_LT(ch.sink->AllBytes().size(), data.size());
        int channels = startChannels;
        for (const RecordedSample& s : ch.sink->Samples()) {
            if (s.type)
                channels = ChannelsOf(*s.type);
            ASSERT_TRUE(MatchesLayout(s.bytes, channels));
        }
        ch.dec->SetMono(false);  // stopped: through the graph, at once
        EXPECT_EQ(ChannelsOf(ch.sink->ConnectionType()), 2);
    }
}

// The pins: their names, 32 output buffers of the type's sample size, the seeking pass-through
// made once, output types only once the input is connected.
TEST_F(FilterTest, Pins) {
    Chain ch;
    ASSERT_EQ(ch.Build(LpcmType(48000), StereoPattern(480), nullptr, {1920}, false), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(ch.dec->InPin()->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Input Pin");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    info.pFilter->Release();
    ASSERT_EQ(ch.dec->OutPin()->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Output Pin");
    info.pFilter->Release();
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(ch.dec->OutputPin()->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 32);
    EXPECT_EQ(props.cbBuffer, 0x80000);
    IMediaSeeking* a = nullptr;
    IMediaSeeking* b = nullptr;
    ASSERT_EQ(ch.dec->OutPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(ch.dec->OutPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    CMediaType t;
    EXPECT_EQ(ch.dec->GetMediaType(-1, &t), E_INVALIDARG);
    EXPECT_EQ(ch.dec->GetMediaType(0, nullptr), E_POINTER);
    EXPECT_EQ(ch.dec->GetMediaType(0, &t), S_OK);
    EXPECT_EQ(ch.dec->CheckOutputType(&t), S_OK);
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_EQ(ch.dec->CheckOutputType(&video), VFW_E_TYPE_NOT_ACCEPTED);

    // While stopped, a format the peer accepts but the filter does not offer: the graph's
    // reconnection fails, and the old connection is made again.
    const CMediaType before = ch.dec->OutputPin()->CurrentMediaType();
    EXPECT_TRUE(FAILED(ch.dec->ChangeOutputFormat(48000, 2, 0x3, 24)));
    EXPECT_TRUE(ch.dec->OutputPin()->IsConnected());
    EXPECT_TRUE(ch.dec->OutputPin()->CurrentMediaType() == before);
    EXPECT_TRUE(ch.RunToEnd(20000));
    EXPECT_EQ(ch.sink->AllBytes().size(), 1920u);

    TestDecoder* lone = TestDecoder::Create();
    CMediaType none;
    EXPECT_EQ(lone->GetMediaType(0, &none), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(lone->CheckOutputType(&none), E_UNEXPECTED);
    lone->Filter()->Release();
}

// The encoder twin: its input check, and its receive path on a new type, a discontinuity and data.
TEST_F(FilterTest, EncoderTwin) {
    TestEncoder* enc = TestEncoder::Create();
    struct Case {
        const char* name;
        CMediaType type;
        HRESULT want;
    };
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.nChannels = 2;
    ext.Format.nSamplesPerSec = 48000;
    ext.Format.wBitsPerSample = 16;
    ext.Format.cbSize = 22;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    CMediaType extFloat = AudioType(MEDIASUBTYPE_PCM, &ext, sizeof ext);
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    CMediaType extPcm = AudioType(MEDIASUBTYPE_PCM, &ext, sizeof ext);
    CMediaType bare(&MEDIATYPE_Audio);
    bare.SetSubtype(&MEDIASUBTYPE_PCM);
    CMediaType floatTag = dshowtest::PcmType(48000, 2, 32);
    reinterpret_cast<WAVEFORMATEX*>(floatTag.Format())->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    CMediaType many = dshowtest::PcmType(48000, 2, 16);
    reinterpret_cast<WAVEFORMATEX*>(many.Format())->nChannels = 256;
    const Case cases[] = {
        {"PCM", dshowtest::PcmType(48000, 2, 16), S_OK},
        {"extensible PCM", extPcm, S_OK},
        {"no format block", bare, S_OK},
        {"extensible float", extFloat, VFW_E_TYPE_NOT_ACCEPTED},
        {"float tag", floatTag, VFW_E_TYPE_NOT_ACCEPTED},
        {"256 channels", many, VFW_E_TYPE_NOT_ACCEPTED},
        {"MPEG subtype", MpegType(2, 48000, 2), VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(enc->CheckInputType(&c.type), c.want) << c.name;
    EXPECT_EQ(enc->CheckInputType(nullptr), E_POINTER);

    const std::vector<uint8_t> data = dshowtest::PatternBytes(3000, 4);
    std::vector<SourceStep> steps = {Sample(0, 1000), Sample(1000, 1000), Sample(2000, 1000),
                                     Step(SourceStep::kEndOfStream)};
    steps[0].discontinuity = true;
    steps[1].type = dshowtest::PcmType(44100, 2, 16);
    Graph g;
    ASSERT_EQ(g.Create(), S_OK);
    PushSource* source = PushSource::Create(dshowtest::PcmType(48000, 2, 16));
    source->SetData(data);
    source->SetScript(steps);
    RecordingSink* sink = RecordingSink::Create();
    ASSERT_EQ(g.Add(source, L"source"), S_OK);
    ASSERT_EQ(g.Add(enc->Filter(), L"encoder"), S_OK);
    ASSERT_EQ(g.Add(sink, L"sink"), S_OK);
    ASSERT_EQ(g.Connect(source, enc->Filter()), S_OK);
    ASSERT_EQ(g.Connect(enc->Filter(), sink), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(20000));
    g.Stop();
    EXPECT_EQ(enc->Encoded(), data);
    const std::vector<std::string> want = {"SetMediaTypeInput", "ResetDecoder", "EncodeData", "EncClose",
                                           "SetMediaTypeInput", "EncInit",      "EncRecconect", "EncodeData",
                                           "EncodeData"};
    EXPECT_EQ(enc->Calls(), want);
    sink->Release();
    source->Release();
    enc->Filter()->Release();
}

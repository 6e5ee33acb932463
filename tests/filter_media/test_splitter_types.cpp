// The types Wine's own MPEG-I Stream Splitter offers for committed MPEG audio files, parsed as the
// filter's input: the record must match what the files are (their layer, rate and channels).
#include <gtest/gtest.h>

#include <string>

#include "filter/media_types.h"
#include "support/dshow/graph_util.h"

namespace {

const CLSID kMpegSplitter = {0x336475D0, 0x942A, 0x11CE, {0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5}};

std::wstring FixturePath(const char* name) {
    // Wine's Z: drive is the Unix root.
    const std::string unix_path = std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + name;
    std::wstring path = L"Z:";
    for (char ch : unix_path) path += ch == '/' ? L'\\' : static_cast<wchar_t>(ch);
    return path;
}

// What the parsed record must say of one file. The version goes with the rate: 1 for the 44.1 and
// 48 kHz rows, 2 for the 22.05 and 24 kHz rows, the halved rates that MPEG-2 added.
struct SplitterCase {
    const char* file;
    uint32_t layer, rate, channels, version;
};

class SplitterTypes : public testing::Test {
protected:
    static void SetUpTestSuite() { dshowtest::StartWatchdog(120); }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(SplitterTypes, EveryOfferedTypeParses) {
    const SplitterCase cases[] = {
        {"mp3dec/l2_44k_joint_crc.mp2", 2, 44100, 2, 1},
        {"mp3dec/l2_24k_mono.mp2", 2, 24000, 1, 2},
        {"mp3dec/l1_48k_joint_crc.mp1", 1, 48000, 2, 1},
        {"layer3/l3_44k_stereo_crc.mp3", 3, 44100, 2, 1},
        {"layer3/l3_22k_mono_crc.mp3", 3, 22050, 1, 2},
    };
    // This first creation decides whether the test can run at all. A system without the splitter
    // skips here, while the same creation inside the loop is asserted and counts as a failure.
    HRESULT hr = S_OK;
    IBaseFilter* probe = dshowtest::CreateFilter(kMpegSplitter, &hr);
    if (!probe) GTEST_SKIP() << "Wine's MPEG-I Stream Splitter cannot be created here: 0x" << std::hex << hr;
    probe->Release();

    for (const SplitterCase& c : cases) {
        SCOPED_TRACE(c.file);
        dshowtest::Graph graph;
        ASSERT_EQ(graph.Create(), S_OK);
        IBaseFilter* source = nullptr;
        ASSERT_EQ(graph.graph->AddSourceFilter(FixturePath(c.file).c_str(), L"source", &source), S_OK);
        IBaseFilter* splitter = dshowtest::CreateFilter(kMpegSplitter);
        ASSERT_NE(splitter, nullptr);
        ASSERT_EQ(graph.Add(splitter, L"splitter"), S_OK);
        // The splitter learns the audio format from its input, so this connection has to come
        // before the output pin is asked for its types.
        ASSERT_EQ(graph.Connect(source, splitter), S_OK);

        IPin* out = dshowtest::FindPin(splitter, PINDIR_OUTPUT);
        ASSERT_NE(out, nullptr);
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
        int parsed = 0;
        AM_MEDIA_TYPE* mt = nullptr;
        // Next hands over one allocated type per call and stops the loop with S_FALSE at the end
        // of the list. Each type belongs to this loop, hence the DeleteMediaType in the body.
        while (types->Next(1, &mt, nullptr) == S_OK) {
            // Cleared for each type, so that a field the parser leaves unset cannot pass with the
            // previous type's value.
            NAXO::StreamFormat f = {};
            EXPECT_EQ(NAXO::ParseInputMediaType(mt, &f), S_OK);
            EXPECT_EQ(f.kind, NAXO::kStreamMpegAudio);
            EXPECT_EQ(f.layer, c.layer);
            EXPECT_EQ(f.sample_rate, c.rate);
            EXPECT_EQ(f.channels, c.channels);
            // 0x4 is the front centre speaker, and 0x3 is front left plus front right.
            EXPECT_EQ(f.channel_mask, c.channels == 1 ? 0x4u : 0x3u);
            EXPECT_EQ(f.mpeg_version, c.version);
            // And the offer built from it is what the filter would deliver for the file.
            f.output_mask = f.channel_mask;
            f.output_channels = f.channels;
            NAXO::OutputMediaTypes offer;
            ASSERT_EQ(NAXO::BuildOutputMediaTypes(f, &offer), S_OK);
            ASSERT_EQ(offer.Count(), 2);
            WAVEFORMATEXTENSIBLE w;
            memcpy(&w, offer[0].pbFormat, sizeof w);
            // The factor 2 is the bytes per sample of the first offer: 44100 Hz stereo gives
            // 176400 bytes per second, 24000 Hz mono gives 48000.
            EXPECT_EQ(w.Format.nAvgBytesPerSec, c.rate * c.channels * 2);
            DeleteMediaType(mt);
            ++parsed;
        }
        // Without this, a splitter that offered no types would pass, since no check in the loop
        // would have run.
        EXPECT_GT(parsed, 0);
        types->Release();
        out->Release();
        splitter->Release();
        source->Release();
    }
}

}  // namespace

// Layer III against the peers: lame streams of every rate and mode, free format, streams of the
// test-side writer with what lame never writes, and decoding from the middle of a stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "layer3/frame_run.h"
#include "layer3/layer3_streams.h"
#include "mp3dec/decode_helpers.h"
#include "support/layer3_peers.h"
#include "support/layer3_writer.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;

namespace {

struct Peers {
    std::vector<int16_t> mpg123, ffmpeg;
};

Peers DecodeWithPeers(const std::vector<uint8_t>& stream) {
    Peers p;
    EXPECT_TRUE(Mpg123Decode(stream, &p.mpg123));
    EXPECT_TRUE(FfmpegDecodeMp3(stream, &p.ffmpeg));
    return p;
}

// Where the two peers agree within 1, ours must agree with both within 1. Returns the samples
// the peers disagree on.
size_t ExpectAgreesWherePeersAgree(const std::vector<int16_t>& ours, const Peers& p, const std::string& what) {
    EXPECT_EQ(ours.size(), p.mpg123.size()) << what;
    EXPECT_EQ(ours.size(), p.ffmpeg.size()) << what;
    const size_t n = std::min({ours.size(), p.mpg123.size(), p.ffmpeg.size()});
    size_t disagree = 0, bad = 0, firstBad = 0;
    for (size_t i = 0; i < n; ++i) {
        const int m = p.mpg123[i], f = p.ffmpeg[i], o = ours[i];
        if (std::abs(m - f) > 1) {
            ++disagree;
            continue;
        }
        if (std::abs(o - m) > 1 || std::abs(o - f) > 1) {
            if (!bad++)
                firstBad = i;
        }
    }
    EXPECT_EQ(bad, 0u) << what << ": first at " << firstBad << " (ours " << ours[firstBad] << ", mpg123 "
                       << p.mpg123[firstBad] << ", ffmpeg " << p.ffmpeg[firstBad] << ")";
    return disagree;
}

struct LameCase {
    int rate;
    std::string options;
    bool ffmpegOracle = true;
};

std::string CaseName(const LameCase& c) {
    std::string s = std::to_string(c.rate) + c.options + (c.ffmpegOracle ? "" : "_mpg123_only");
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

std::vector<LameCase> LameMatrix() {
    std::vector<LameCase> cases;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        const std::string cbr = rate >= 32000 ? "96" : rate >= 16000 ? "48" : "24";
        for (const char* opt : {"-m m -b ", "-m s -V 2", "-m d -p -b ", "-m j -p -V 5", "-m f -b "}) {
            std::string o = opt;
            if (o.back() == ' ')
                o += cbr;
            // ffmpeg's 24 kHz long bands have 330 where ISO/IEC 13818-3 has 332 (boundary 18), so
            // it decodes lines near there wrongly: its 24 kHz streams stay below 6 kHz (line 288).
            if (rate == 24000)
                o += " --lowpass 6";
            cases.push_back({rate, o});
        }
    }
    cases.push_back({24000, "-m j -V 2", false});  // full band: mpg123 alone is the oracle
    return cases;
}

class LameStreams : public ::testing::TestWithParam<LameCase> {};

// Every granule-channel consumes exactly part2_3_length; the PCM agrees with both peers.
TEST_P(LameStreams, MatchPeersAndConsumeExactlyPart23Length) {
    const LameCase& c = GetParam();
    const int channels = c.options.find("-m m") != std::string::npos ? 1 : 2;
    const std::vector<uint8_t> wav = WavFromPcm16(BurstSignal(c.rate, channels, 1.0, c.rate), c.rate, channels);
    std::vector<uint8_t> mp3;
    char resample[32];
    std::snprintf(resample, sizeof resample, " --resample %g", c.rate / 1000.0);
    ASSERT_TRUE(LameEncode(wav, c.options + resample, &mp3));

    FrameDecoder fd;
    const FrameRun run = fd.Run(mp3);
    for (int st : run.statuses)
        EXPECT_EQ(st, mp3dec::kDone);
    ASSERT_FALSE(run.bits.empty());
    for (const GranuleBits& b : run.bits)
        ASSERT_EQ(b.used, b.part23Length) << "frame " << b.frame << " granule " << b.granule << " channel "
                                          << b.channel;

    const Decoded ours = DecodeBytes(mp3, RandomChunks(c.rate, 700));
    EXPECT_EQ(ours.pcm, run.pcm);
    std::vector<int16_t> m, f;
    ASSERT_TRUE(Mpg123Decode(mp3, &m));
    ASSERT_EQ(ours.pcm.size(), m.size());
    PcmDiff dm = ComparePcm(m, ours.pcm);
    EXPECT_LE(dm.maxDiff, 1) << "mpg123: " << dm.Describe();
    ASSERT_TRUE(FfmpegDecodeMp3(mp3, &f));
    ASSERT_EQ(ours.pcm.size(), f.size());
    if (c.ffmpegOracle) {
        PcmDiff df = ComparePcm(f, ours.pcm);
        EXPECT_LE(df.maxDiff, 1) << "ffmpeg: " << df.Describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, LameStreams, ::testing::ValuesIn(LameMatrix()),
                         [](const ::testing::TestParamInfo<LameCase>& i) { return CaseName(i.param); });

TEST(Layer3FreeFormat, MatchesMpg123) {
    for (int rate : {44100, 22050}) {
        const std::vector<uint8_t> wav = WavFromPcm16(BurstSignal(rate, 2, 1.0, 7), rate, 2);
        std::vector<uint8_t> mp3;
        ASSERT_TRUE(LameEncode(wav, rate == 44100 ? "--freeformat -b 400" : "--freeformat -b 200", &mp3));
        ASSERT_EQ(mp3[2] >> 4, 0) << "not a free-format stream";
        const Decoded ours = DecodeBytes(mp3, RandomChunks(3, 900));
        std::vector<int16_t> m;
        ASSERT_TRUE(Mpg123Decode(mp3, &m));
        ASSERT_EQ(ours.pcm.size(), m.size()) << rate;
        EXPECT_LE(ComparePcm(m, ours.pcm).maxDiff, 1) << rate;
    }
}

// Cut at a frame whose main data begin in frames that are gone: those frames are skipped, and
// what follows is the peers' decode (mpg123 writes silence for the skipped frames; ffmpeg decodes
// their partial data, which settles within one frame).
TEST(Layer3MidStream, SkipsFramesWithoutTheirMainDataThenDecodesInStep) {
    const std::vector<uint8_t> wav = WavFromPcm16(BurstSignal(44100, 2, 1.5, 11), 44100, 2);
    std::vector<uint8_t> mp3;
    ASSERT_TRUE(LameEncode(wav, "-m j -b 128", &mp3));
    // Frame offsets, to cut at a frame boundary.
    std::vector<size_t> starts;
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(mp3);
    size_t p = 0;
    for (const auto& f : si) {
        starts.push_back(p);
        p += 4 + 32 + f.mainDataBytes;
    }
    for (size_t cut : {size_t(10), size_t(23)}) {
        ASSERT_LT(cut + 5, si.size());
        ASSERT_GT(si[cut].mainDataBegin, 0);
        const std::vector<uint8_t> tail(mp3.begin() + static_cast<long>(starts[cut]), mp3.end());
        // Frames whose main data reach back before the cut.
        int expectSkipped = 0;
        for (size_t k = cut, seen = 0; k < si.size() && si[k].mainDataBegin > static_cast<int>(seen); ++k) {
            ++expectSkipped;
            seen += si[k].mainDataBytes;
        }
        ASSERT_GT(expectSkipped, 0);
        FrameDecoder fd;
        const FrameRun run = fd.Run(tail);
        EXPECT_EQ(run.frames - static_cast<int>(run.frameStarts.size()), expectSkipped);
        const Peers peers = DecodeWithPeers(tail);
        const size_t frame = 2 * 1152;
        const size_t skip = frame * expectSkipped;
        ASSERT_EQ(peers.mpg123.size(), run.pcm.size() + skip);
        ASSERT_EQ(peers.ffmpeg.size(), run.pcm.size() + skip);
        for (size_t i = 0; i < skip; ++i)
            ASSERT_EQ(peers.mpg123[i], 0);
        for (size_t i = 0; i < run.pcm.size(); ++i) {
            ASSERT_LE(std::abs(run.pcm[i] - peers.mpg123[skip + i]), 1) << "cut " << cut << " sample " << i;
            if (i >= frame) {
                ASSERT_LE(std::abs(run.pcm[i] - peers.ffmpeg[skip + i]), 1) << "cut " << cut << " sample " << i;
            }
        }
    }
}

}  // namespace

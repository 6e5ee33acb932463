// Layer III against the peers: lame streams of every rate and mode, free format, streams of the
// test-side writer with what lame never writes, and decoding from the middle of a stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "layer3/frame_run.h"
#include "layer3/layer3_streams.h"
#include "layer3/writer_frames.h"
#include "mp3dec/decode_helpers.h"
#include "support/layer3_peers.h"
#include "support/layer3_writer.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;
using namespace layer3test;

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
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(mp3);
    for (size_t cut : {size_t(10), size_t(23)}) {
        ASSERT_LT(cut + 5, si.size());
        ASSERT_GT(si[cut].mainDataBegin, 0);
        const std::vector<uint8_t> tail(mp3.begin() + static_cast<long>(si[cut].offset), mp3.end());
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

// Streams of the test-side writer. Each frame under test is followed by a silent granule that takes
// up its overlap and one more for the filter history, so that frames can be judged one by one: where the two
// peers agree on a frame (and its silent follower), ours must agree with them.
struct WriterResult {
    std::vector<int> peersDisagree;  // frames under test on which the peers differ
    int peersAgree = 0;
};

// Whether a frame has a mixed block in any granule and channel.
bool HasMixedBlock(const Layer3FrameSpec& f) {
    for (const auto& gr : f.gr)
        for (const Layer3GranuleSpec& g : gr)
            if (g.windowSwitching && g.blockType == 2 && g.mixed)
                return true;
    return false;
}

// Where the peers disagree on a frame, ours must still be one of them throughout the frame, unless
// `differsFromBoth` says the frame is one where we knowingly differ from both.
WriterResult CheckWriterFrames(const std::vector<Layer3FrameSpec>& tested, const std::string& what,
                               int audible = 300,
                               const std::function<bool(const Layer3FrameSpec&)>& differsFromBoth = nullptr) {
    WriterResult result;
    std::vector<Layer3FrameSpec> frames;
    const size_t group = tested.empty() || tested[0].version == 1 ? 2 : 3;  // frames per frame under test
    for (const Layer3FrameSpec& f : tested) {
        frames.push_back(f);
        for (size_t k = 1; k < group; ++k)
            frames.push_back(SilentFrame(f));
    }
    std::string error;
    const std::vector<uint8_t> stream = WriteLayer3Frames(frames, &error);
    EXPECT_FALSE(stream.empty()) << what << ": " << error;
    if (stream.empty())
        return result;
    if (const char* dump = std::getenv("NAXO_LAYER3_DUMP")) {
        std::string name = what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        WriteFile(std::string(dump) + "/" + name + ".mp3", stream);
    }
    FrameDecoder fd;
    const FrameRun run = fd.Run(stream);
    for (int st : run.statuses)
        EXPECT_EQ(st, mp3dec::kDone) << what;
    for (const GranuleBits& b : run.bits)
        EXPECT_EQ(b.used, b.part23Length) << what << ": frame " << b.frame << " granule " << b.granule
                                          << " channel " << b.channel;
    const Peers peers = DecodeWithPeers(stream);
    EXPECT_EQ(run.pcm.size(), peers.mpg123.size()) << what;
    EXPECT_EQ(run.pcm.size(), peers.ffmpeg.size()) << what;
    if (run.pcm.size() != peers.mpg123.size() || run.pcm.size() != peers.ffmpeg.size())
        return result;
    const size_t per = run.pcm.size() / frames.size();
    for (size_t j = 0; j < tested.size(); ++j) {
        const size_t from = group * j * per, to = from + group * per;
        bool agree = true;
        int loudest = 0;
        for (size_t i = from; i < to; ++i) {
            agree = agree && std::abs(peers.mpg123[i] - peers.ffmpeg[i]) <= 1;
            loudest = std::max(loudest, std::abs(int(peers.mpg123[i])));
        }
        EXPECT_GT(loudest, audible) << what << ": frame " << j << " is too quiet to tell anything";
        if (!agree) {
            result.peersDisagree.push_back(static_cast<int>(j));
            bool likeMpg123 = true, likeFfmpeg = true;
            for (size_t i = from; i < to; ++i) {
                likeMpg123 = likeMpg123 && std::abs(run.pcm[i] - peers.mpg123[i]) <= 1;
                likeFfmpeg = likeFfmpeg && std::abs(run.pcm[i] - peers.ffmpeg[i]) <= 1;
            }
            if (!differsFromBoth || !differsFromBoth(tested[j])) {
                EXPECT_TRUE(likeMpg123 || likeFfmpeg) << what << ": frame " << j << " is like neither peer";
            }
            continue;
        }
        ++result.peersAgree;
        for (size_t i = from; i < to; ++i) {
            const int o = run.pcm[i], m = peers.mpg123[i], f = peers.ffmpeg[i];
            if (std::min(std::abs(o - m), std::abs(o - f)) > 1 || std::max(std::abs(o - m), std::abs(o - f)) > 2) {
                ADD_FAILURE() << what << ": frame " << j << " sample " << i - from << ": ours " << o << ", mpg123 "
                              << m << ", ffmpeg " << f;
                break;
            }
        }
    }
    if (!result.peersDisagree.empty()) {
        std::string list;
        for (int j : result.peersDisagree)
            list.append(" ").append(std::to_string(j));
        std::printf("%s: the peers disagree on frames%s\n", what.c_str(), list.c_str());
    }
    return result;
}

TEST(WriterStreams, EveryHuffmanTable) {
    std::vector<int> tables;
    for (int t = 0; t < 32; ++t)
        if (t != 4 && t != 14)
            tables.push_back(t);
    std::mt19937 rng(5);
    for (int version : {1, 2}) {
        std::vector<Layer3FrameSpec> frames;
        size_t next = 0;
        const int granules = version == 1 ? 2 : 1;
        for (int k = 0; k < 12; ++k) {
            Layer3FrameSpec f = BaseFrame(version, 0, 0);
            for (int gr = 0; gr < granules; ++gr)
                for (int ch = 0; ch < 2; ++ch) {
                    int t[3];
                    bool escape = false;
                    for (int& x : t) {
                        x = tables[next++ % tables.size()];
                        escape = escape || x >= 16;
                    }
                    auto& g = f.gr[gr][ch];
                    LongGranule(g, t, 3, 3, version == 1 ? 40 : 24, version == 1 ? 120 : 80);
                    g.globalGain = (escape ? 135 : 172) + (version == 1 ? 0 : 10);
                    g.count1Table = (k + ch) & 1;
                    g.scalefacCompress = static_cast<int>(rng() % (version == 1 ? 16 : 400));
                    FillRandomScalefactors(f, gr, ch, rng, 3);
                    FillRandomValues(g, f, rng, escape ? 600 : 15);
                }
            frames.push_back(f);
        }
        const WriterResult r = CheckWriterFrames(frames, version == 1 ? "MPEG-1 tables" : "MPEG-2 tables", 30);
        EXPECT_TRUE(r.peersDisagree.empty());
    }
}

// Mixed blocks (and short, start and stop blocks around them) with random gains and scale factors.
TEST(WriterStreams, MixedBlocks) {
    for (const RateCase& rc : kRates) {
        std::mt19937 rng(rc.version * 10 + rc.samplingIndex);
        std::vector<Layer3FrameSpec> frames;
        const int granules = rc.version == 1 ? 2 : 1;
        const int sequence[][2] = {{2, 1}, {2, 1}, {3, 0}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 1}, {3, 0}, {2, 1}};
        int step = 0;
        for (int k = 0; k < 10; ++k) {
            Layer3FrameSpec f = BaseFrame(rc.version, rc.samplingIndex, 2);
            if (rc.version != 1)
                f.bitrateIndex = rc.version == 2 ? 14 : 8;
            for (int gr = 0; gr < granules; ++gr) {
                const int bt = sequence[step % 10][0];
                const bool mixed = sequence[step % 10][1];
                ++step;
                for (int ch = 0; ch < 2; ++ch) {
                    auto& g = f.gr[gr][ch];
                    const int big = rc.version == 25 ? 40 : 60;
                    if (bt == 0) {
                        const int t[3] = {7, 5, 1};
                        LongGranule(g, t, 4, 4, big, 2 * big + 40);
                    } else {
                        SwitchedGranule(g, bt, mixed, ch ? 9 : 7, 5, big, 2 * big + 40);
                    }
                    g.globalGain = 168 + static_cast<int>(rng() % 8);
                    g.scalefacScale = rng() & 1;
                    g.preflag = rc.version == 1 && (rng() & 1);
                    for (int& sg : g.subblockGain)
                        sg = static_cast<int>(rng() % 3);
                    g.scalefacCompress = static_cast<int>(rng() % (rc.version == 1 ? 16 : 500));
                    FillRandomScalefactors(f, gr, ch, rng, 4);
                    FillRandomValues(g, f, rng, 15);
                }
            }
            frames.push_back(f);
        }
        // At 8 kHz both peers take only two subbands of a mixed block as long (see MixedBlockLongPartAt8kHz).
        const bool eightKhz = rc.version == 25 && rc.samplingIndex == 2;
        const WriterResult r = CheckWriterFrames(frames, std::string("mixed blocks ") + rc.name, 300,
                                                 eightKhz ? HasMixedBlock : nullptr);
        EXPECT_GT(r.peersAgree, 0) << rc.name;
    }
}

TEST(WriterStreams, IntensityStereo) {
    for (const RateCase& rc : kRates)
        for (int ext : {1, 3}) {
            std::vector<Layer3FrameSpec> frames;
            IntensityFrames(rc, ext, &frames);
            // Its mixed-block frames at 8 kHz differ from both peers as in MixedBlocks; the others not.
            const bool eightKhz = rc.version == 25 && rc.samplingIndex == 2;
            const WriterResult r =
                CheckWriterFrames(frames, std::string("intensity stereo ") + rc.name + (ext == 3 ? " with mid/side" : ""),
                                  300, eightKhz ? HasMixedBlock : nullptr);
            EXPECT_GT(r.peersAgree, 0) << rc.name;
        }
}

// Scale-factor selection (granule 1 keeping granule 0's groups), pre-emphasis and both scale-factor
// steps on long blocks.
TEST(WriterStreams, ScfsiPreflagAndScale) {
    std::mt19937 rng(6);
    std::vector<Layer3FrameSpec> frames;
    const int scfsi[] = {0xA, 0x5, 0xF, 0x0, 0x3, 0xC};
    for (int k = 0; k < 6; ++k) {
        Layer3FrameSpec f = BaseFrame(1, 0, 0);
        f.scfsi[0] = scfsi[k];
        f.scfsi[1] = scfsi[(k + 2) % 6];
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch) {
                auto& g = f.gr[gr][ch];
                const int t[3] = {9, 12, 13};
                LongGranule(g, t, 6, 5, 120, 300);
                g.globalGain = 178;
                g.scalefacCompress = 5 + static_cast<int>(rng() % 11);
                if (gr == 1)
                    g.scalefacCompress = f.gr[0][ch].scalefacCompress;  // the kept groups keep their lengths
                g.preflag = (k + ch) & 1;
                g.scalefacScale = (k >> 1) & 1;
                FillRandomScalefactors(f, gr, ch, rng);
                FillRandomValues(g, f, rng, 4);
            }
        frames.push_back(f);
    }
    const WriterResult r = CheckWriterFrames(frames, "scfsi, preflag and scalefac_scale");
    EXPECT_TRUE(r.peersDisagree.empty());
}

// At 8 kHz the long part of a mixed block is 72 lines (four subbands). A mixed block with signal
// only in lines below 64 is then the same as a long block with that signal: our decode of the mixed
// stream must match the peers' decode of the long one (the peers themselves treat only two subbands
// of an 8 kHz mixed block as long).
TEST(WriterStreams, MixedBlockLongPartAt8kHz) {
    std::mt19937 rng(8);
    std::vector<Layer3FrameSpec> mixed, plain;
    for (int k = 0; k < 6; ++k) {
        Layer3FrameSpec m = BaseFrame(25, 2, 2), l = BaseFrame(25, 2, 2);
        m.bitrateIndex = l.bitrateIndex = 8;
        for (int ch = 0; ch < 2; ++ch) {
            Layer3GranuleSpec& gm = m.gr[0][ch];
            Layer3GranuleSpec& gl = l.gr[0][ch];
            SwitchedGranule(gm, 2, true, 7, 7, 32, 64);
            const int t[3] = {7, 7, 7};
            LongGranule(gl, t, 7, 7, 32, 64);
            gm.globalGain = gl.globalGain = 175;
            gm.scalefacScale = gl.scalefacScale = k & 1;
            gm.scalefacCompress = gl.scalefacCompress = 5 * 16 * (1 + k % 3);  // slen 1..3, 0, 0, 0 for the first partition
            FillRandomScalefactors(m, 0, ch, rng, 7);
            // The long bands 0..5 lead both lists; the rest of each stays 0.
            gl.scalefactors.assign(Layer3ScalefactorLengths(l, 0, ch).size(), 0);
            for (int b = 0; b < 6; ++b)
                gl.scalefactors[b] = gm.scalefactors[b];
            for (size_t b = 6; b < gm.scalefactors.size(); ++b)
                gm.scalefactors[b] = 0;
            FillRandomValues(gl, l, rng, 7, 64);
            gm.values = gl.values;
        }
        for (auto* v : {&mixed, &plain}) {
            const Layer3FrameSpec& f = v == &mixed ? m : l;
            v->push_back(f);
            v->push_back(SilentFrame(f));
        }
    }
    std::string error;
    const std::vector<uint8_t> ms = WriteLayer3Frames(mixed, &error);
    ASSERT_FALSE(ms.empty()) << error;
    const std::vector<uint8_t> ls = WriteLayer3Frames(plain, &error);
    ASSERT_FALSE(ls.empty()) << error;
    FrameDecoder fm, fl;
    const FrameRun rm = fm.Run(ms), rl = fl.Run(ls);
    const Peers peers = DecodeWithPeers(ls);
    ASSERT_EQ(rm.pcm.size(), peers.mpg123.size());
    EXPECT_LE(ComparePcm(peers.mpg123, rl.pcm).maxDiff, 1);
    EXPECT_LE(ComparePcm(peers.mpg123, rm.pcm).maxDiff, 1) << ComparePcm(peers.mpg123, rm.pcm).Describe();
    EXPECT_LE(ComparePcm(peers.ffmpeg, rm.pcm).maxDiff, 1);
    int loudest = 0;
    for (int16_t v : rm.pcm)
        loudest = std::max(loudest, std::abs(int(v)));
    EXPECT_GT(loudest, 300);
}

}  // namespace

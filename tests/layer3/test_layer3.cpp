// Layer III on committed fixtures (lame and test-side writer streams, with the PCM mpg123 decodes
// them to) and on damaged streams made from them. Runs in every tree, under Wine too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "layer3/frame_run.h"
#include "layer3/layer3_streams.h"
#include "mp3dec/decode_helpers.h"
#include "support/frames.h"
#include "support/layer3_writer.h"
#include "support/pcm_compare.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) { return ReadSourceFile("tests/fixtures/layer3/" + name); }

class Layer3Fixture : public ::testing::TestWithParam<const char*> {};

TEST_P(Layer3Fixture, MatchesPeerPcmAndUsesExactlyPart23Length) {
    const std::vector<uint8_t> stream = Fixture(GetParam());
    const std::vector<int16_t> expected = PcmFromBytes(Fixture(std::string(GetParam()) + ".pcm"));
    ASSERT_FALSE(stream.empty()) << "fixture missing";
    ASSERT_FALSE(expected.empty());
    FrameDecoder fd;
    const FrameRun run = fd.Run(stream);
    for (int st : run.statuses)
        EXPECT_EQ(st, mp3dec::kDone);
    ASSERT_FALSE(run.bits.empty());
    for (const GranuleBits& b : run.bits)
        ASSERT_EQ(b.used, b.part23Length) << "frame " << b.frame << " granule " << b.granule << " channel "
                                          << b.channel;
    ASSERT_EQ(run.pcm.size(), expected.size());
    const PcmDiff d = ComparePcm(expected, run.pcm);
    EXPECT_LE(d.maxDiff, 1) << d.Describe();
    // Through the codec, as the decode tool feeds it, whole and in random pieces.
    EXPECT_EQ(DecodeBytes(stream).pcm, run.pcm);
    EXPECT_EQ(DecodeBytes(stream, RandomChunks(9, 300)).pcm, run.pcm);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3Fixture,
                         ::testing::Values("l3_44k_joint_vbr.mp3", "l3_44k_stereo_crc.mp3", "l3_22k_mono_crc.mp3",
                                           "l3_8k_dual.mp3", "l3_writer_is_mixed.mp3"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string s = i.param;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

// A frame whose CRC fails gives no PCM, but its main data still go into the reservoir: the next
// frame, whose main data begin in it, decodes as in the intact stream, and from the frame after
// that (once the overlap and filter history are through) the PCM is the intact stream's.
TEST(Layer3Damage, CrcFailureKeepsTheFramesMainDataForTheFollowingFrames) {
    const std::vector<uint8_t> stream = Fixture("l3_44k_stereo_crc.mp3");
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(stream);
    ASSERT_GT(si.size(), 12u);
    size_t k = 5;
    while (k + 3 < si.size() && si[k + 1].mainDataBegin == 0)
        ++k;
    ASSERT_GT(si[k + 1].mainDataBegin, 0);
    std::vector<uint8_t> damaged = stream;
    damaged[si[k].offset + 4] ^= 0x10;  // the CRC word
    FrameDecoder a, b;
    const FrameRun intact = a.Run(stream), hurt = b.Run(damaged);
    int crcFailures = 0;
    for (int st : hurt.statuses)
        crcFailures += st == mp3dec::kDamagedFrame;
    EXPECT_EQ(crcFailures, 1);
    ASSERT_EQ(hurt.frameStarts.size() + 1, intact.frameStarts.size());
    // Frame k + 1 of the stream is decoded frame k of the damaged run.
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            const GranuleBits& h = hurt.bits[4 * k + 2 * gr + ch];
            const GranuleBits& i = intact.bits[4 * (k + 1) + 2 * gr + ch];
            EXPECT_EQ(h.part23Length, i.part23Length);
            EXPECT_EQ(h.used, i.used);
        }
    const std::vector<int16_t> tailHurt(hurt.pcm.begin() + static_cast<long>(hurt.frameStarts[k + 1]), hurt.pcm.end());
    const std::vector<int16_t> tailIntact(intact.pcm.begin() + static_cast<long>(intact.frameStarts[k + 2]),
                                          intact.pcm.end());
    EXPECT_EQ(tailHurt, tailIntact);
}

// Free-format frames too short for their side information are refused, not copied with a
// negative size; a frame that holds exactly its side information decodes to silence.
TEST(Layer3Damage, PayloadShorterThanSideInformationIsRefused) {
    for (int payload : {20, 31, 32}) {
        std::vector<uint8_t> s;
        for (int k = 0; k < 6; ++k) {
            const uint8_t header[4] = {0xFF, 0xFB, 0x00, 0x00};  // MPEG-1 Layer III, free format, 44.1 kHz stereo
            s.insert(s.end(), header, header + 4);
            s.insert(s.end(), static_cast<size_t>(payload), 0);
        }
        FrameDecoder fd;
        const FrameRun run = fd.Run(s);
        ASSERT_FALSE(run.statuses.empty());
        for (int st : run.statuses)
            EXPECT_EQ(st, payload < 32 ? mp3dec::kBadData : mp3dec::kDone) << payload;
        for (int16_t v : run.pcm)
            ASSERT_EQ(v, 0);
        EXPECT_EQ(run.pcm.empty(), payload < 32);
    }
}

// Mono MPEG-1 frames with a first granule only, for the length tests below.
Layer3FrameSpec MonoFrame(int bigValues, std::mt19937& rng) {
    Layer3FrameSpec f;
    f.version = 1;
    f.samplingIndex = 0;
    f.bitrateIndex = 9;
    f.mode = 3;
    auto& g = f.gr[0][0];
    g.tableSelect[0] = 7;
    g.tableSelect[1] = 9;
    g.tableSelect[2] = 5;
    g.region0Count = 5;
    g.region1Count = 4;
    g.bigValues = bigValues;
    g.count1End = 2 * bigValues;
    g.globalGain = 175;
    g.scalefacCompress = 6;
    FillRandomScalefactors(f, 0, 0, rng);
    FillRandomValues(g, f, rng, 5);
    f.gr[1][0].scalefactors.assign(Layer3ScalefactorLengths(f, 1, 0).size(), 0);
    return f;
}

// Sets a field of a granule-channel's side information in a written mono MPEG-1 frame (no CRC):
// `at` bits into the granule's 59 bits, `width` bits wide.
void SetSideInfoField(std::vector<uint8_t>& s, size_t frame, int granule, int at, int width, uint32_t value) {
    // header 32, main_data_begin 9, private bits 5, scfsi 4, then 59 bits per granule-channel
    const size_t bit = frame * 8 + 32 + 18 + static_cast<size_t>(granule) * 59 + static_cast<size_t>(at);
    for (int i = 0; i < width; ++i) {
        const size_t b = bit + static_cast<size_t>(i);
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (b % 8));
        if ((value >> (width - 1 - i)) & 1) {
            s[b / 8] |= mask;
        } else {
            s[b / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

void SetPart23Length(std::vector<uint8_t>& s, size_t frame, int granule, uint32_t value) {
    SetSideInfoField(s, frame, granule, 0, 12, value);
}

// Tables 4 and 14 do not exist: a region that uses one is undecodable (status 4), an empty region
// that names one is not.
TEST(Layer3Damage, TablesFourAndFourteen) {
    std::mt19937 rng(5);
    std::vector<Layer3FrameSpec> frames;
    for (int k = 0; k < 4; ++k)
        frames.push_back(MonoFrame(20, rng));  // 40 lines: region 2 (from line 62) is empty
    std::string error;
    const std::vector<uint8_t> clean = WriteLayer3Frames(frames, &error);
    ASSERT_FALSE(clean.empty()) << error;
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(clean);
    std::vector<uint8_t> s = clean;
    SetSideInfoField(s, si[1].offset, 0, 34, 5, 4);   // region 0 of frame 1
    SetSideInfoField(s, si[2].offset, 0, 44, 5, 14);  // the empty region 2 of frame 2
    FrameDecoder a, b;
    const FrameRun ok = a.Run(clean), run = b.Run(s);
    ASSERT_GE(run.statuses.size(), 3u);
    EXPECT_EQ(run.statuses[0], mp3dec::kDone);
    EXPECT_EQ(run.statuses[1], mp3dec::kBadData);
    EXPECT_EQ(run.statuses[2], mp3dec::kDone);
    ASSERT_EQ(run.frameStarts.size(), 3u);
    // Frame 2 decodes as in the clean stream (its first granule; the second follows frame 1's gap).
    EXPECT_EQ(run.bits[2].used, ok.bits[4].used);
}

// A granule whose big_values claim more pairs than its part2_3_length holds: decoding stops at
// part2_3_length, and the granule equals one that codes only the pairs inside it.
TEST(Layer3Damage, BigValuesStopAtPart23Length) {
    std::mt19937 rng(3);
    Layer3FrameSpec full = MonoFrame(150, rng);
    Layer3FrameSpec cut = full;
    const int kept = 61;  // pairs inside the shortened length
    cut.gr[0][0].bigValues = kept;
    cut.gr[0][0].count1End = 2 * kept;
    for (int i = 2 * kept; i < 576; ++i)
        cut.gr[0][0].values[i] = 0;
    std::string error;
    std::vector<uint8_t> a = WriteLayer3Frames({full, full, full}, &error);
    const std::vector<uint8_t> b = WriteLayer3Frames({cut, cut, cut}, &error);
    ASSERT_FALSE(a.empty() || b.empty()) << error;
    ASSERT_EQ(a.size(), b.size());
    const std::vector<Layer3SideInfoView> sb = ParseLayer3SideInfo(b);
    ASSERT_EQ(sb.size(), 3u);
    for (const Layer3SideInfoView& f : sb)
        SetPart23Length(a, f.offset, 0, static_cast<uint32_t>(f.part23Length[0][0]));
    FrameDecoder da, db;
    const FrameRun ra = da.Run(a), rb = db.Run(b);
    ASSERT_EQ(ra.frameStarts.size(), 3u);
    EXPECT_EQ(ra.pcm, rb.pcm);
    for (size_t i = 0; i < ra.bits.size(); ++i)
        EXPECT_EQ(ra.bits[i].used, rb.bits[i].used);
}

// part2_3_length ending anywhere in the count1 region, with either table: the quadruples that
// end inside it are decoded, one that runs past it is dropped, and the bits used run to the end
// of that dropped one. The frames that stop after q quadruples are the oracle: written with the
// values after them zero, they give the PCM and the quadruple ends.
TEST(Layer3Damage, Count1QuadruplesStopAtPart23LengthWhereverItEnds) {
    for (int table = 0; table < 2; ++table) {
        SCOPED_TRACE(table);
        std::mt19937 rng(30 + table);
        const int big = 2 * 40;
        const int quads = 30;
        Layer3FrameSpec full = MonoFrame(40, rng);
        full.gr[0][0].count1Table = table;
        full.gr[0][0].count1End = big + 4 * quads;
        FillRandomValues(full.gr[0][0], full, rng, 5);
        std::string error;
        // part2_3_length of the frame that stops after q quadruples.
        std::vector<uint32_t> ends;
        std::vector<std::vector<int16_t>> pcm;
        for (int q = 0; q <= quads; ++q) {
            Layer3FrameSpec cut = full;
            cut.gr[0][0].count1End = big + 4 * q;
            for (int i = big + 4 * q; i < 576; ++i)
                cut.gr[0][0].values[i] = 0;
            const std::vector<uint8_t> b = WriteLayer3Frames({cut, cut, cut}, &error);
            ASSERT_FALSE(b.empty()) << error;
            ends.push_back(static_cast<uint32_t>(ParseLayer3SideInfo(b)[0].part23Length[0][0]));
            FrameDecoder d;
            pcm.push_back(d.Run(b).pcm);
        }
        const std::vector<uint8_t> a = WriteLayer3Frames({full, full, full}, &error);
        ASSERT_FALSE(a.empty()) << error;
        const std::vector<Layer3SideInfoView> sa = ParseLayer3SideInfo(a);
        ASSERT_EQ(sa.size(), 3u);
        for (int q = 0; q < quads; ++q) {
            ASSERT_GT(ends[q + 1], ends[q]);
            for (uint32_t length = ends[q]; length < ends[q + 1]; ++length) {
                SCOPED_TRACE(testing::Message() << "after " << q << " quadruples, " << length - ends[q] << " bits more");
                std::vector<uint8_t> s = a;
                for (const Layer3SideInfoView& f : sa)
                    SetPart23Length(s, f.offset, 0, length);
                FrameDecoder d;
                const FrameRun r = d.Run(s);
                ASSERT_EQ(r.pcm, pcm[q]);
                for (const GranuleBits& g : r.bits)
                    if (g.granule == 0)
                        ASSERT_EQ(g.used, static_cast<int>(length == ends[q] ? ends[q] : ends[q + 1]));
            }
        }
    }
}

// part2_3_length beyond the data the reservoir holds: the frame is undecodable (status 4) and
// the stream goes on with the next frame.
TEST(Layer3Damage, Part23LengthBeyondTheReservoirIsUndecodable) {
    std::mt19937 rng(4);
    std::vector<Layer3FrameSpec> frames;
    for (int k = 0; k < 4; ++k)
        frames.push_back(MonoFrame(40, rng));
    std::string error;
    std::vector<uint8_t> s = WriteLayer3Frames(frames, &error);
    ASSERT_FALSE(s.empty()) << error;
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(s);
    SetPart23Length(s, si[1].offset, 0, 4095);
    FrameDecoder fd;
    const FrameRun run = fd.Run(s);
    ASSERT_GE(run.statuses.size(), 2u);
    EXPECT_EQ(run.statuses[0], mp3dec::kDone);
    EXPECT_EQ(run.statuses[1], mp3dec::kBadData);
    EXPECT_EQ(run.frameStarts.size(), 3u);
}

// Streams cut at a frame whose main data begin in frames that are gone.
TEST(Layer3MidStream, SkippedFramesAndTheNextDecodedOneGoInOneCall) {
    const std::vector<uint8_t> stream = Fixture("l3_44k_joint_vbr.mp3");
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(stream);
    // A cut after which exactly two frames cannot be decoded.
    size_t cut = 1;
    for (; cut + 4 < si.size(); ++cut)
        if (si[cut].mainDataBegin > 0 && si[cut + 1].mainDataBegin > si[cut].mainDataBytes &&
            si[cut + 2].mainDataBegin <= si[cut].mainDataBytes + si[cut + 1].mainDataBytes)
            break;
    ASSERT_LT(cut + 4, si.size()) << "no such cut in the fixture";
    const size_t begin = si[cut].offset;
    const size_t third = si[cut + 3].offset;
    {
        // Three frames and the first three bytes of a fourth: the third is decoded.
        std::vector<uint8_t> in(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(third + 3));
        FrameDecoder fd;
        std::vector<int16_t> out(2304);
        int32_t consumed = 0;
        EXPECT_EQ(mp3dec::DecodeFrame(in.data(), static_cast<int32_t>(in.size()), &consumed, out.data(), 2304,
                                      fd.State()),
                  mp3dec::kDone);
        EXPECT_EQ(consumed, static_cast<int32_t>(third - begin));
        EXPECT_EQ(fd.State()->frameCount, 3);
    }
    {
        // Only the two frames and three bytes: nothing to decode, both frames consumed.
        const size_t second = si[cut + 2].offset;
        std::vector<uint8_t> in(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(second + 3));
        FrameDecoder fd;
        std::vector<int16_t> out(2304);
        int32_t consumed = 0;
        EXPECT_EQ(mp3dec::DecodeFrame(in.data(), static_cast<int32_t>(in.size()), &consumed, out.data(), 2304,
                                      fd.State()),
                  mp3dec::kNoHeader);
        EXPECT_EQ(consumed, static_cast<int32_t>(second - begin));
    }
}

// Random damage anywhere in a stream: every call returns one of the decoder's statuses, no
// granule-channel reads past its part2_3_length by more than one code word, and nothing reads
// or writes outside its buffers (the sanitizer tree checks that).
TEST(Layer3Damage, CorruptedAndTruncatedStreams) {
    std::mt19937 rng(12);
    for (int round = 0; round < 40; ++round) {
        static const char* const kNames[] = {"l3_44k_joint_vbr.mp3", "l3_22k_mono_crc.mp3", "l3_8k_dual.mp3",
                                             "l3_writer_is_mixed.mp3"};
        std::vector<uint8_t> s = Fixture(kNames[round % 4]);
        ASSERT_FALSE(s.empty());
        const int hits = 1 + static_cast<int>(rng() % 200);
        for (int h = 0; h < hits; ++h)
            s[rng() % s.size()] = static_cast<uint8_t>(rng());
        if (round % 3 == 0)
            s.resize(rng() % s.size());
        FrameDecoder fd;
        const FrameRun run = fd.Run(s);
        for (int st : run.statuses)
            EXPECT_TRUE(st == mp3dec::kDone || st == mp3dec::kNeedInput || st == mp3dec::kBadData ||
                        st == mp3dec::kNoHeader || st == mp3dec::kDamagedFrame || st == mp3dec::kUnsupportedLayer)
                << st;
        for (const GranuleBits& b : run.bits) {
            EXPECT_LE(b.used, b.part23Length + 48);
            EXPECT_GE(b.used, 0);
        }
        const Decoded viaCodec = DecodeBytes(s, RandomChunks(static_cast<uint32_t>(round), 900));
        (void)viaCodec;
    }
}

// More main data than the reservoir holds: ten copies of a stream one after the other. Each copy
// from its second frame on decodes exactly as the stream alone, however often the reservoir has
// been compacted on the way.
TEST(Layer3Reservoir, CompactionKeepsTheMainDataInStep) {
    const std::vector<uint8_t> one = Fixture("l3_44k_joint_vbr.mp3");
    ASSERT_FALSE(one.empty());
    std::vector<uint8_t> many;
    for (int k = 0; k < 10; ++k)
        many.insert(many.end(), one.begin(), one.end());
    ASSERT_GT(many.size(), size_t(mp3dec::kReservoirCapacity));
    FrameDecoder a, b;
    const FrameRun alone = a.Run(one), all = b.Run(many);
    const size_t frames = alone.frameStarts.size();
    ASSERT_GT(frames, 2u);
    ASSERT_EQ(all.frameStarts.size(), 10 * frames);
    const std::vector<int16_t> expected(alone.pcm.begin() + static_cast<long>(alone.frameStarts[1]), alone.pcm.end());
    for (size_t k = 0; k < 10; ++k) {
        const size_t from = all.frameStarts[k * frames + 1];
        const size_t to = k + 1 < 10 ? all.frameStarts[(k + 1) * frames] : all.pcm.size();
        ASSERT_EQ(std::vector<int16_t>(all.pcm.begin() + static_cast<long>(from), all.pcm.begin() + static_cast<long>(to)),
                  expected)
            << "copy " << k;
    }
    for (const GranuleBits& g : all.bits)
        ASSERT_EQ(g.used, g.part23Length);
}

// After a reset the decoder keeps no Layer III history: the reservoir, the overlap and the filter
// state start afresh, so the stream decodes as in a new decoder.
TEST(Layer3Reservoir, ResetForgetsTheHistory) {
    const std::vector<uint8_t> stream = Fixture("l3_44k_joint_vbr.mp3");
    ASSERT_FALSE(stream.empty());
    FrameDecoder fresh, used;
    const FrameRun expected = fresh.Run(stream);
    const std::vector<Layer3SideInfoView> si = ParseLayer3SideInfo(stream);
    ASSERT_GT(si.size(), 10u);
    used.Run(std::vector<uint8_t>(stream.begin() + static_cast<long>(si[5].offset), stream.end()));
    mp3dec::DecoderStateReset(used.State());
    const FrameRun again = used.Run(stream);
    EXPECT_EQ(again.pcm, expected.pcm);
}

// MPEG-2 intensity stereo: a position of 2^slen - 1 marks a band as not intensity-coded, so such a
// band is plain stereo (here: the left channel as coded, the right one silent). A frame whose every
// band above the intensity bound carries that position must decode exactly as the same frame
// coded without intensity; a legal position there must not (the comparison sees intensity).
TEST(Layer3IntensityStereo, Mpeg2LargestPositionMeansNotIntensityCoded) {
    std::mt19937 rng(22);
    Layer3FrameSpec base;
    base.version = 2;
    base.samplingIndex = 0;  // 22.05 kHz
    base.bitrateIndex = 14;
    base.mode = 1;
    const std::vector<int> bands = Layer3LongBands(base);
    const int bound = 8;  // the right channel has signal in bands 0..7 only
    auto fill = [&](Layer3FrameSpec& f) {
        for (int ch = 0; ch < 2; ++ch) {
            Layer3GranuleSpec& g = f.gr[0][ch];
            g = Layer3GranuleSpec();
            g.tableSelect[0] = 7, g.tableSelect[1] = 10, g.tableSelect[2] = 11;
            g.region0Count = 7, g.region1Count = 7;
            g.globalGain = 165;
            const int end = ch == 0 ? bands[21] : bands[bound];  // the left channel: nothing in band 21
            g.bigValues = end / 2;
            g.count1End = end;
            // Right channel, intensity rows: i = 129 gives slen 3 in all three groups (7, 7, 7 bands).
            g.scalefacCompress = ch == 0 ? 100 : f.modeExtension & 1 ? 2 * 129 : 0;
        }
    };
    Layer3FrameSpec plain = base, intensity = base, legal = base;
    plain.modeExtension = 0;
    intensity.modeExtension = legal.modeExtension = 1;
    for (Layer3FrameSpec* f : {&plain, &intensity, &legal})
        fill(*f);
    // The same values and left scale factors in all three.
    std::mt19937 values(7);
    FillRandomValues(plain.gr[0][0], plain, values, 3, bands[21]);
    FillRandomValues(plain.gr[0][1], plain, values, 3, bands[bound]);
    plain.gr[0][1].values[bands[bound] - 1] = 1;  // the bound is exactly band 8
    FillRandomScalefactors(plain, 0, 0, rng, 7);
    plain.gr[0][1].scalefactors.assign(Layer3ScalefactorLengths(plain, 0, 1).size(), 0);
    for (Layer3FrameSpec* f : {&intensity, &legal}) {
        f->gr[0][0].values = plain.gr[0][0].values;
        f->gr[0][0].scalefactors = plain.gr[0][0].scalefactors;
        f->gr[0][1].values = plain.gr[0][1].values;
        const std::vector<int> lengths = Layer3ScalefactorLengths(*f, 0, 1);
        ASSERT_EQ(lengths.size(), 21u);
        std::vector<int>& sf = f->gr[0][1].scalefactors;
        sf.assign(21, 0);  // below the bound: scale factor 0, as in the plain frame
        for (int b = bound; b < 21; ++b) {
            ASSERT_GT(lengths[b], 0) << b;
            sf[b] = f == &intensity ? (1 << lengths[b]) - 1 : 2;
        }
    }
    auto decode = [&](const Layer3FrameSpec& f) {
        Layer3FrameSpec silent = f;
        for (auto& g : silent.gr[0]) {
            const int sfc = g.scalefacCompress;
            g = Layer3GranuleSpec();
            g.scalefacCompress = sfc;
        }
        for (int ch = 0; ch < 2; ++ch)
            silent.gr[0][ch].scalefactors.assign(Layer3ScalefactorLengths(silent, 0, ch).size(), 0);
        std::string error;
        const std::vector<uint8_t> stream = WriteLayer3Frames({f, silent, silent}, &error);
        EXPECT_FALSE(stream.empty()) << error;
        FrameDecoder fd;
        const FrameRun run = fd.Run(stream);
        EXPECT_EQ(run.frameStarts.size(), 3u);
        for (int st : run.statuses)
            EXPECT_EQ(st, mp3dec::kDone);
        return run.pcm;
    };
    const std::vector<int16_t> want = decode(plain), got = decode(intensity), other = decode(legal);
    ASSERT_EQ(want.size(), 3u * 576 * 2);
    int left = 0, right = 0;
    for (size_t i = 0; i < want.size(); i += 2)
        left = std::max(left, std::abs(int(want[i]))), right = std::max(right, std::abs(int(want[i + 1])));
    EXPECT_GT(left, 300);
    EXPECT_GT(right, 300);
    EXPECT_EQ(got, want);
    EXPECT_NE(other, want);
}

}  // namespace

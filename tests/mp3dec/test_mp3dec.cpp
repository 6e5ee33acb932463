// The frame decoder and the codec on committed fixtures (their PCM made by ffmpeg and mpg123) and on
// streams made by the test-side Layer I writer: sync, damage, chunking, the codec's interface, LPCM
// and AES3 conversion. Runs in every tree, under Wine too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mp3dec/decode_helpers.h"
#include "support/bit_writer.h"
#include "support/frames.h"
#include "support/layer1_writer.h"
#include "support/pcm_compare.h"
#include "umc/mp3dec/mp3dec.h"
#include "umc/umc_mp3_decoder.h"

using namespace testsupport;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
    return testsupport::ReadSourceFile("tests/fixtures/mp3dec/" + name);
}

// ---------------------------------------------------------------------------------------------
// Fixtures against the peers' PCM.

class FixtureDecode : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureDecode, MatchesPeerPcmWholeAndInRandomChunks) {
    const std::vector<uint8_t> stream = Fixture(GetParam());
    const std::vector<int16_t> expected = PcmFromBytes(Fixture(std::string(GetParam()) + ".pcm"));
    ASSERT_FALSE(stream.empty()) << "fixture missing";
    ASSERT_FALSE(expected.empty());
    const Decoded whole = DecodeBytes(stream);
    EXPECT_EQ(whole.pcm.size(), expected.size());
    const PcmDiff d = ComparePcm(expected, whole.pcm);
    EXPECT_LE(d.maxDiff, 1) << d.Describe();
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Decoded pieces = DecodeBytes(stream, RandomChunks(seed, seed == 1 ? 7 : 1500));
        EXPECT_EQ(pieces.pcm, whole.pcm) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Committed, FixtureDecode,
                         ::testing::Values("l2_44k_joint_crc.mp2", "l2_24k_mono.mp2", "l2_48k_free.mp2",
                                           "l1_48k_joint_crc.mp1", "l1_22k_mono.mp1"),
                         [](const auto& info) {
                             std::string s = info.param;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

// A leading ID3v2 tag, even one full of header-like bytes, changes nothing in the PCM.
TEST(Sync, LeadingId3TagIsSkipped) {
    const std::vector<uint8_t> stream = Fixture("l2_44k_joint_crc.mp2");
    ASSERT_FALSE(stream.empty());
    std::vector<uint8_t> tagged(10 + 2038 + stream.size(), 0xFF);  // 2038 bytes of tag
    const uint8_t header[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x0F, 0x76};
    std::copy(header, header + 10, tagged.begin());
    std::copy(stream.begin(), stream.end(), tagged.begin() + 10 + 2038);
    const Decoded plain = DecodeBytes(stream);
    EXPECT_EQ(DecodeBytes(tagged).pcm, plain.pcm);
    EXPECT_EQ(DecodeBytes(tagged, RandomChunks(8, 500)).pcm, plain.pcm);
}

// ---------------------------------------------------------------------------------------------
// Damage: a CRC error silences that frame only; damaged input never reads past its end.

std::vector<uint8_t> Layer1CrcStream() {
    Layer1StreamParams p;
    p.samplingIndex = 1;
    p.bitrateIndex = 10;  // 320 kbit/s at 48 kHz: 320-byte frames
    p.mode = 0;
    p.crc = true;
    p.frames = 12;
    return MakeLayer1Stream(p);
}
std::vector<uint8_t> Layer2CrcStream() { return Fixture("l2_44k_joint_crc.mp2"); }

// A CRC error silences its frame only: a flipped bit inside the CRC's range, and the frames before
// it and after the synthesis filter's history (16 slots: one more Layer II frame of 36, two more
// Layer I frames of 12) decode exactly as in the clean stream.
TEST(Damage, CrcErrorSilencesThatFrameOnly) {
    const struct {
        const char* what;
        std::vector<uint8_t> (*stream)();
        size_t frame, byte;
        uint8_t bit;
        size_t samples;  // per channel and frame
        size_t history;  // frames after the damaged one that may differ
    } cases[] = {
        {"Layer I", Layer1CrcStream, 5, 7, 0x04, 384, 2},
        {"Layer II", Layer2CrcStream, 4, 6, 0x10, 1152, 1},  // an allocation bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> clean = c.stream();
        const std::vector<size_t> at = testsupport::FrameBoundaries(clean);
        ASSERT_EQ(at.back(), clean.size());
        ASSERT_GT(at.size(), c.frame + c.history + 2);
        std::vector<uint8_t> bad = clean;
        bad[at[c.frame] + c.byte] ^= c.bit;
        const Decoded a = DecodeBytes(clean), b = DecodeBytes(bad);
        ASSERT_EQ(a.pcm.size(), b.pcm.size());
        EXPECT_EQ(b.stats.blocks, a.stats.blocks);
        const size_t per = c.samples * 2;
        for (size_t i = 0; i < a.pcm.size(); ++i) {
            const size_t frame = i / per;
            if (frame < c.frame || frame > c.frame + c.history) {
                ASSERT_EQ(a.pcm[i], b.pcm[i]) << "sample " << i;
            } else if (frame == c.frame) {
                ASSERT_EQ(b.pcm[i], 0) << "sample " << i;
            }
        }
    }
}

// Mutated and cut streams decode to something or nothing, but always end, in any chunking
// (the sanitizer tree checks that no read leaves the input).
TEST(Damage, MutatedStreamsNeverCrashOrHang) {
    std::mt19937 rng(99);
    for (const char* name : {"l2_44k_joint_crc.mp2", "l2_48k_free.mp2", "l1_48k_joint_crc.mp1", "l1_22k_mono.mp1"}) {
        const std::vector<uint8_t> clean = Fixture(name);
        ASSERT_FALSE(clean.empty());
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> s = clean;
            const int flips = 1 + round * 20;
            for (int i = 0; i < flips; ++i)
                s[rng() % s.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (round % 3 == 2)
                s.resize(rng() % s.size());
            const Decoded d = DecodeBytes(s, RandomChunks(round, 900));
            EXPECT_LE(d.pcm.size(), 2 * DecodeBytes(clean).pcm.size()) << name;
        }
    }
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng() % 7 == 0 ? 0xFF : rng());
    DecodeBytes(noise, RandomChunks(5, 3000));
}

// ---------------------------------------------------------------------------------------------
// The frame decoder directly.

struct StateBlock {
    explicit StateBlock(uint32_t strict = 0) {
        uint32_t size = 0;
        EXPECT_EQ(mp3dec::DecoderStateInit(nullptr, 0, strict, &size), 0);
        mem.reset(static_cast<uint8_t*>(dsp_malloc(static_cast<int32_t>(size))));
        state = reinterpret_cast<mp3dec::FrameDecoderState*>(mem.get());
        EXPECT_EQ(mp3dec::DecoderStateInit(state, 0, strict, nullptr), 0);
    }
    struct Free {
        void operator()(uint8_t* p) const { dsp_free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
    mp3dec::FrameDecoderState* state;
    std::vector<int16_t> out = std::vector<int16_t>(1152 * 5);

    int32_t Decode(const std::vector<uint8_t>& in, int32_t* consumed, int32_t capacity = 1152 * 5) {
        *consumed = 0;
        return mp3dec::DecodeFrame(in.data(), static_cast<int32_t>(in.size()), consumed, out.data(), capacity, state);
    }
};

std::vector<uint8_t> Layer1Frames(int frames, uint32_t seed = 3) {
    Layer1StreamParams p;
    p.samplingIndex = 1;
    p.bitrateIndex = 10;  // 320 kbit/s at 48 kHz: 320-byte frames
    p.frames = frames;
    p.seed = seed;
    return MakeLayer1Stream(p);
}

TEST(FrameDecoder, OneFrameWaitsForTheNextHeaderUntilLocked) {
    StateBlock b;
    std::vector<uint8_t> two = Layer1Frames(2);
    std::vector<uint8_t> one(two.begin(), two.begin() + 320);
    int32_t consumed;
    EXPECT_EQ(b.Decode(one, &consumed), mp3dec::kNeedInput);
    EXPECT_EQ(consumed, 0);
    std::vector<uint8_t> padded = one;
    padded.insert(padded.end(), {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(b.Decode(padded, &consumed), mp3dec::kDone);
    EXPECT_EQ(consumed, 320);
    EXPECT_EQ(b.Decode(one, &consumed), mp3dec::kDone) << "locked: no look-ahead";
    StateBlock strict(1);
    EXPECT_EQ(strict.Decode(padded, &consumed), mp3dec::kDone);
    EXPECT_EQ(strict.Decode(one, &consumed), mp3dec::kNeedInput) << "strict check keeps looking ahead";
}

TEST(FrameDecoder, FindsTheRealHeaderAfterAFalseOne) {
    StateBlock b;
    std::vector<uint8_t> s = {0xFF, 0xFB, 0x90, 0x00};  // a header whose next "header" disagrees
    s.resize(300, 0x11);
    const std::vector<uint8_t> frames = Layer1Frames(3);
    s.insert(s.end(), frames.begin(), frames.end());
    int32_t consumed;
    EXPECT_EQ(b.Decode(s, &consumed), mp3dec::kDone);
    EXPECT_EQ(consumed, 300 + 320);
}

// Frame starts that DecodeFrame decoded, feeding the whole rest of the stream each call.
std::vector<size_t> DecodedFrameStarts(const std::vector<uint8_t>& s, uint32_t strict) {
    StateBlock b(strict);
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < s.size();) {
        int32_t consumed = 0;
        const int32_t status = mp3dec::DecodeFrame(s.data() + pos, static_cast<int32_t>(s.size() - pos), &consumed,
                                                   b.out.data(), static_cast<int32_t>(b.out.size()), b.state);
        if (status == mp3dec::kDone)
            starts.push_back(pos + static_cast<size_t>(b.state->frameStart - (s.data() + pos)));
        if (consumed <= 0)
            break;
        pos += static_cast<size_t>(consumed);
    }
    return starts;
}

// Locked on a stream, a damaged header sends the search into the frame, where a header of another
// layer and rate can turn up; without its next header it must not be taken, in either mode.
TEST(FrameDecoder, LockedStreamTakesAnotherStreamsHeaderOnlyWhenTheNextOneAgrees) {
    std::vector<uint8_t> s = testsupport::ReadSourceFile("tests/robustness/fixtures/l3_v1_44k_joint.mp3");
    std::vector<size_t> at = testsupport::FrameBoundaries(s);
    ASSERT_EQ(at.back(), s.size());
    at.pop_back();  // the frame starts only
    ASSERT_GT(at.size(), 7u);
    s[at[2] + 3] ^= 0x02;  // emphasis 2, reserved
    s.insert(s.end(), {0xFF, 0xFF, 0xFF});  // the strict check's stand-in for a last next header
    for (uint32_t strict : {0u, 1u}) {
        const std::vector<size_t> got = DecodedFrameStarts(s, strict);
        for (size_t start : got)
            EXPECT_TRUE(std::find(at.begin(), at.end(), start) != at.end()) << "false frame at " << start;
        // Frame 3 may lack the reservoir bytes of frame 2; from frame 4 on all are back.
        for (size_t k = 4; k < at.size(); ++k)
            EXPECT_TRUE(std::find(got.begin(), got.end(), at[k]) != got.end()) << "frame " << k << " lost";
    }
}

// A locked stream still follows a genuine change of stream once the next header confirms it.
TEST(FrameDecoder, LockedStreamFollowsAConfirmedChangeOfStream) {
    std::vector<uint8_t> s = testsupport::ReadSourceFile("tests/robustness/fixtures/l3_v1_44k_joint.mp3");
    const size_t end = s.size();
    const std::vector<uint8_t> l1 = Layer1Frames(4);  // Layer I, 48 kHz, 320-byte frames
    s.insert(s.end(), l1.begin(), l1.end());
    const std::vector<size_t> got = DecodedFrameStarts(s, 0);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(std::find(got.begin(), got.end(), end + 320 * k) != got.end()) << "Layer I frame " << k;
}

TEST(FrameDecoder, ReservedHeaderValuesAreNeverAccepted) {
    // Valid: FF FB 90 44 (MPEG-1 Layer III 128 kbit/s 44.1 kHz). Each case breaks one field.
    const uint8_t cases[][4] = {{0xFF, 0xFB, 0x90, 0x46},   // emphasis 2
                                {0xFF, 0xFB, 0xF0, 0x44},   // bitrate index 15
                                {0xFF, 0xFB, 0x9C, 0x44},   // sampling index 3
                                {0xFF, 0xF9, 0x90, 0x44},   // layer code 00
                                {0xFF, 0xEB, 0x90, 0x44}};  // version bits 01
    for (const auto& h : cases) {
        StateBlock b;
        std::vector<uint8_t> s;
        for (int i = 0; i < 8; ++i)
            s.insert(s.end(), {h[0], h[1], h[2], h[3]}), s.resize(s.size() + 413, 0);
        int32_t consumed;
        EXPECT_EQ(b.Decode(s, &consumed), mp3dec::kNoHeader);
        EXPECT_EQ(consumed, static_cast<int32_t>(s.size()) - 3);
    }
}

TEST(FrameDecoder, Id3TagSplitOverInputsIsSkipped) {
    StateBlock b;
    std::vector<uint8_t> s = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x68};  // size 1000
    s.resize(1010, 0xFF);  // tag bytes that look like headers
    const std::vector<uint8_t> frames = Layer1Frames(3);
    s.insert(s.end(), frames.begin(), frames.end());
    size_t pos = 0;
    int32_t consumed;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> part(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + 300));
        EXPECT_EQ(b.Decode(part, &consumed), mp3dec::kNeedInput);
        EXPECT_EQ(consumed, 300);
        pos += 300;
    }
    std::vector<uint8_t> rest(s.begin() + static_cast<long>(pos), s.end());
    EXPECT_EQ(b.Decode(rest, &consumed), mp3dec::kDone);
    EXPECT_EQ(consumed, 110 + 320);

    StateBlock onlyTag;
    std::vector<uint8_t> tag(s.begin(), s.begin() + 1010);
    EXPECT_EQ(onlyTag.Decode(tag, &consumed), mp3dec::kNeedInput);
    EXPECT_EQ(consumed, 1010);
}

TEST(FrameDecoder, CapacityOneSampleShortLeavesTheFrame) {
    StateBlock b;
    const std::vector<uint8_t> s = Layer1Frames(2);
    int32_t consumed;
    EXPECT_EQ(b.Decode(s, &consumed, 384 * 2 - 1), mp3dec::kOutputTooSmall);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(b.Decode(s, &consumed, 384 * 2), mp3dec::kDone);
    EXPECT_EQ(consumed, 320);
}

// Free format: Layer I frames of 400 bytes at 48 kHz (not a table rate), from the test-side writer.
std::vector<uint8_t> FreeLayer1Frames(int frames, int bytes = 400, uint32_t seed = 5) {
    Layer1StreamParams p;
    p.samplingIndex = 1;
    p.bitrateIndex = 0;
    p.freeFormatBytes = bytes;
    p.frames = frames;
    p.seed = seed;
    return MakeLayer1Stream(p);
}

std::vector<size_t> Every(size_t from, size_t step, size_t count) {
    std::vector<size_t> v;
    for (size_t i = 0; i < count; ++i)
        v.push_back(from + i * step);
    return v;
}

// After fixed-rate frames a free-format header is a change of stream only when the two headers
// after it confirm its length; a lone one is refused with its first byte consumed.
TEST(FrameDecoder, FreeFormatAfterFixedRateNeedsTwoHeadersToConfirmIt) {
    std::vector<uint8_t> s = Layer1Frames(2);
    const std::vector<uint8_t> free = FreeLayer1Frames(3);
    s.insert(s.end(), free.begin(), free.end());
    std::vector<size_t> want = {0, 320};
    for (size_t k : Every(640, 400, 3))
        want.push_back(k);
    EXPECT_EQ(DecodedFrameStarts(s, 0), want);
    EXPECT_EQ(DecodedFrameStarts(s, 1), std::vector<size_t>(want.begin(), want.end() - 1)) << "strict: the last unconfirmed";

    StateBlock b;
    std::vector<uint8_t> lone = Layer1Frames(2);
    lone.insert(lone.end(), free.begin(), free.begin() + 400);
    const std::vector<uint8_t> more = Layer1Frames(8, 4);  // more than the search waits for
    lone.insert(lone.end(), more.begin(), more.end());
    int32_t consumed;
    EXPECT_EQ(b.Decode(lone, &consumed), mp3dec::kDone);
    std::vector<uint8_t> rest(lone.begin() + consumed, lone.end());
    EXPECT_EQ(b.Decode(rest, &consumed), mp3dec::kDone);
    rest.erase(rest.begin(), rest.begin() + consumed);
    EXPECT_EQ(b.Decode(rest, &consumed), mp3dec::kBadData);
    EXPECT_EQ(consumed, 1);
}

// Header-like bytes of the stream's own kind inside the frames' data, in both protection forms, at
// several offsets, the first frame (whose length is still to be learnt) included: every frame is
// found where the writer put it, in both modes, whole and in small pieces.
TEST(FrameDecoder, FreeFormatFramesAreWhereTheirLengthPutsThem) {
    std::vector<uint8_t> s = FreeLayer1Frames(12);
    const uint8_t forms[2][4] = {{0xFF, 0xFE, 0x06, 0x00}, {0xFF, 0xFF, 0x04, 0x40}};  // CRC / none
    const size_t offsets[] = {40, 133, 271, 396};
    for (size_t k = 0; k < 11; k += 2)
        for (size_t j = 0; j < 2; ++j) {
            const size_t at = 400 * k + offsets[(k / 2 + 2 * j) % 4];
            std::memcpy(&s[at], forms[(k + j) % 2], 4);
        }
    for (uint32_t strict : {0u, 1u}) {
        std::vector<size_t> want = Every(0, 400, strict ? 11 : 12);
        EXPECT_EQ(DecodedFrameStarts(s, strict), want) << "strict " << strict;
    }
    std::vector<uint8_t> flushed = s;
    flushed.insert(flushed.end(), {0xFF, 0xFF, 0xFF});
    const Decoded whole = DecodeBytes(s), pieces = DecodeBytes(s, RandomChunks(2, 150));
    EXPECT_EQ(whole.blockSamples.size(), 12u);
    EXPECT_EQ(whole.stats.undecodable, 0u);
    EXPECT_EQ(pieces.pcm, whole.pcm);
}

// The remembered length is learnt again when it stops holding: a free-format stream of another
// length behind the first, a damaged header (the frame before it keeps the remembered length), and
// a length learnt over one or two damaged headers.
TEST(FrameDecoder, FreeFormatLengthIsLearntAgain) {
    std::vector<uint8_t> s = FreeLayer1Frames(5);
    const std::vector<uint8_t> longer = FreeLayer1Frames(5, 480, 6);
    s.insert(s.end(), longer.begin(), longer.end());
    std::vector<size_t> want = Every(0, 400, 5);
    for (size_t k : Every(2000, 480, 5))
        want.push_back(k);
    EXPECT_EQ(DecodedFrameStarts(s, 0), want);

    std::vector<uint8_t> d = FreeLayer1Frames(8);
    d[400 * 4 + 1] = 0x00;  // frame 4 loses its sync word
    want = Every(0, 400, 8);
    want.erase(want.begin() + 4);
    EXPECT_EQ(DecodedFrameStarts(d, 0), want);

    // The second header damaged while the length is learnt: the first frame takes in the second,
    // and the next frame, whose headers stand at the halves, has the length learnt again.
    for (size_t damaged : {1u, 2u}) {
        std::vector<uint8_t> early = FreeLayer1Frames(10);
        for (size_t k = 1; k <= damaged; ++k)
            early[400 * k + 1] = 0x00;
        want = Every(0, 400, 10);
        want.erase(want.begin() + 1, want.begin() + 1 + static_cast<long>(damaged));
        EXPECT_EQ(DecodedFrameStarts(early, 0), want) << damaged << " damaged";
    }
}

// A Layer III frame is found, sized and consumed by the same search and decoded: all-zero side
// information and main data are a silent stereo frame of 1152 samples, one frame per call.
TEST(FrameDecoder, Layer3FramesAreFoundAndConsumedWhole) {
    StateBlock b;
    std::vector<uint8_t> s;
    for (int i = 0; i < 3; ++i) {
        s.insert(s.end(), {0xFF, 0xFB, 0x90, 0x44});  // 417-byte frames
        s.resize(s.size() + 413, 0);
    }
    size_t pos = 0;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::vector<uint8_t> rest(s.begin() + static_cast<long>(pos), s.end());
        std::fill(b.out.begin(), b.out.end(), int16_t(0x5A5A));
        int32_t consumed;
        ASSERT_EQ(b.Decode(rest, &consumed), mp3dec::kDone);
        EXPECT_EQ(consumed, 417);
        int32_t samples = 0, channels = 0, layout = 0, mode = 0;
        mp3dec::GetFrameSamples(b.state, &samples);
        mp3dec::GetChannelLayout(b.state, &channels, &layout, &mode);
        EXPECT_EQ(samples, 1152);
        EXPECT_EQ(channels, 2);
        for (int i = 0; i < 2 * 1152; ++i)
            ASSERT_EQ(b.out[i], 0) << i;
        pos += static_cast<size_t>(consumed);
    }
    EXPECT_EQ(pos, s.size());
}

// A layer the header search never accepts would be reported unsupported.
TEST(FrameDecoder, UnsupportedLayerMapsToUnsupported) {
    EXPECT_EQ(UMC::MP3Decoder::MapDecoderStatus(mp3dec::kUnsupportedLayer), UMC::UMC_ERR_UNSUPPORTED);
}

// A Layer I frame whose allocation asks for more bits than the frame holds: the slots it cannot
// read are silent, not the most negative step.
TEST(FrameDecoder, TruncatedLayer1SlotsAreSilent) {
    std::vector<uint8_t> s = Layer1Frames(2);
    BitWriter w;  // stereo frame: allocation 14 in every subband of both channels
    for (int i = 0; i < 64; ++i)
        w.Put(14, 4);
    for (int i = 0; i < 32; ++i)
        s[4 + i] = w.Bytes()[i];
    StateBlock b;
    int32_t consumed;
    ASSERT_EQ(b.Decode(s, &consumed), mp3dec::kDone);
    const mp3dec::FrameDecoderState* st = b.state;
    EXPECT_LT(st->validSlots, 12);
    for (int ch = 0; ch < 2; ++ch)
        for (int slot = st->validSlots; slot < 12; ++slot)
            for (int sb = 0; sb < 32; ++sb)
                ASSERT_EQ(st->subband[ch][32 * slot + sb], 0.0f);
}

// A Layer II frame claiming more sample bits than it holds is a damaged frame.
TEST(FrameDecoder, OverlongLayer2FrameIsDamaged) {
    std::vector<uint8_t> s = Fixture("l2_24k_mono.mp2");
    ASSERT_GT(s.size(), 400u);
    for (int i = 4; i < 4 + 15; ++i)
        s[i] = 0xFF;  // largest allocation in every subband
    StateBlock b;
    int32_t consumed;
    EXPECT_EQ(b.Decode(s, &consumed), mp3dec::kDamagedFrame);
    EXPECT_GT(consumed, 0);
}

TEST(FrameDecoder, Crc16OverAnUnalignedRangeEqualsBitwiseCrc) {
    std::mt19937 rng(4);
    std::vector<uint8_t> bytes(64);
    for (auto& x : bytes)
        x = static_cast<uint8_t>(rng());
    for (int start : {0, 5, 13}) {
        for (int n : {0, 3, 40, 203}) {
            mp3dec::BitReader r;
            mp3dec::BitReaderInit(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
            mp3dec::BitReaderSkip(&r, start);
            uint32_t crc = 0xFFFF;
            mp3dec::Crc16UpdateFromReader(&r, n, &crc);
            EXPECT_EQ(crc, Crc16Bits(bytes, static_cast<uint64_t>(start), static_cast<uint64_t>(n))) << start << " " << n;
        }
    }
}

TEST(FrameDecoder, BitReaderNeverReadsPastItsRange) {
    std::vector<uint8_t> bytes = {0xA5, 0x5A, 0xFF};
    mp3dec::BitReader r;
    mp3dec::BitReaderInit(&r, bytes.data() + 1, 1);  // one byte: 0x5A
    EXPECT_EQ(mp3dec::BitReaderGetBits(&r, 4), 0x5u);
    EXPECT_EQ(mp3dec::BitReaderGetBits(&r, 12), 0xA00u);  // past the end reads zeros
    EXPECT_LT(mp3dec::BitReaderBitsLeft(&r), 0);
}

TEST(FrameDecoder, AllocationTableChoice) {
    struct Case {
        int id, bitrateIndex, samplingIndex;
        uint32_t channels, sblimit;
    };
    // MPEG-1 Layer II bitrate indices: 2 = 48, 4 = 64, 10 = 192 kbit/s, 0 = free format.
    const Case cases[] = {{1, 10, 1, 2, 27}, {1, 10, 0, 2, 30}, {1, 2, 2, 1, 12},  {1, 4, 2, 2, 12},
                          {1, 4, 0, 2, 8},   {1, 0, 0, 2, 8},   {1, 0, 2, 2, 12},  {0, 14, 1, 2, 30},
                          {0, 1, 2, 1, 30}};
    for (const Case& c : cases) {
        const uint32_t* widths;
        const uint8_t* classes;
        uint32_t sblimit = 0;
        mp3dec::Layer2SelectAllocTable(c.id, 0, 2, c.bitrateIndex, c.samplingIndex, c.channels, &widths, &classes,
                                       &sblimit);
        EXPECT_EQ(sblimit, c.sblimit) << c.id << " " << c.bitrateIndex << " " << c.samplingIndex;
    }
}

TEST(FrameDecoder, ChannelLayoutAndSpeakerMask) {
    StateBlock b;
    b.state->locked = 1;
    b.state->prevHeader.mode = 1;
    b.state->prevHeader.modeExtension = 2;
    int32_t ch, layout, mode;
    mp3dec::GetChannelLayout(b.state, &ch, &layout, &mode);
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(layout, 2);
    EXPECT_EQ(mode, 6);
    b.state->extChannelCount = 3;
    b.state->lfePresent = 1;
    b.state->mcCentre = 1;
    b.state->mcSurround = 2;
    mp3dec::GetChannelLayout(b.state, &ch, &layout, &mode);
    EXPECT_EQ(ch, 6);
    EXPECT_EQ(layout, 86);
    EXPECT_EQ(mp3dec::LayoutSpeakerMask(layout), 0x3Fu);
}

// ---------------------------------------------------------------------------------------------
// The codec's interface.

struct Codec {
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    std::vector<uint8_t> out = std::vector<uint8_t>(65536 + 64, 0xAB);
    UMC::AudioData block;

    UMC::Result Init(uint32_t type = 0, uint32_t ch = 0, uint32_t rate = 0, uint32_t bits = 0) {
        params.inputInfo.streamType = type;
        params.inputInfo.channels = ch;
        params.inputInfo.sampleRate = rate;
        params.inputInfo.bitsPerSample = bits;
        params.outputInfo.bitsPerSample = bits;
        return codec.Init(&params);
    }
    UMC::Result Frame(UMC::MediaData* in, size_t room = 65536) {
        block.SetBufferPointer(out.data(), room);
        return codec.GetFrame(in, &block);
    }
    // Bytes past the room the output was given are untouched.
    bool GuardIntact(size_t room) const {
        for (size_t i = room; i < out.size(); ++i)
            if (out[i] != 0xAB)
                return false;
        return true;
    }
};

struct Input {
    explicit Input(std::vector<uint8_t> b) : bytes(std::move(b)) {
        data.SetBufferPointer(bytes.data(), bytes.size());
        data.SetDataSize(bytes.size());
    }
    std::vector<uint8_t> bytes;
    UMC::MediaData data;
};

const UMC::InfoValue* Read(UMC::MP3Decoder& c, const UMC::InfoGuid& g, UMC::InfoValue* v, int32_t* r) {
    *r = UMC::InfoParamListGetByGuid(c.GetInfoParamList(), &g, v);
    return v;
}

TEST(Codec, MpegInfoAndInformationParameters) {
    Codec c;
    ASSERT_EQ(c.Init(), UMC::UMC_OK);
    UMC::AudioCodecParams info;
    EXPECT_EQ(c.codec.GetInfo(&info), UMC::UMC_WRN_INFO_NOT_READY);
    EXPECT_EQ(info.inputInfo.channels, 0u);
    UMC::InfoValue v{};
    int32_t r;
    Read(c.codec, UMC::kInfoChannelMask, &v, &r);
    EXPECT_EQ(r, -1) << "no channel mask before the first frame";

    Input in(Fixture("l2_44k_joint_crc.mp2"));
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    EXPECT_EQ(c.block.GetDataSize(), 1152u * 2 * 2);
    EXPECT_EQ(c.block.m_info.channels, 2u);
    EXPECT_EQ(c.block.m_info.sampleRate, 44100u);
    EXPECT_EQ(c.block.m_info.channelMask, 0x3u);
    int64_t s, e;
    c.block.GetTime(s, e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 1152LL * 10000000 / 44100);

    ASSERT_EQ(c.codec.GetInfo(&info), UMC::UMC_OK);
    EXPECT_EQ(info.inputInfo.streamType, 0x120u);
    EXPECT_EQ(info.mpegVersion, 1u);
    EXPECT_EQ(info.layer, 2u);
    EXPECT_EQ(info.inputInfo.bitRate, 128000u);
    EXPECT_EQ(info.inputInfo.channelMask, 0x3u);
    EXPECT_EQ(info.outputInfo.bitsPerSample, 16u);

    EXPECT_EQ(Read(c.codec, UMC::kInfoInputStreamType, &v, &r)->value, 0x120u);
    EXPECT_EQ(Read(c.codec, UMC::kInfoMode, &v, &r)->value, 0x20u);
    EXPECT_EQ(Read(c.codec, UMC::kInfoFrameSize, &v, &r)->value, 1152u);
    EXPECT_EQ(Read(c.codec, UMC::kInfoChannelMask, &v, &r)->value, 0x3u);
    EXPECT_EQ(Read(c.codec, UMC::kInfoSampleRate, &v, &r)->value, 44100u);
    EXPECT_EQ(UMC::InfoParamListSetByGuid(c.codec.GetInfoParamList(), &UMC::kInfoSampleRate, {3, 1}), -1);
    EXPECT_EQ(Read(c.codec, UMC::kInfoSampleRate, &v, &r)->value, 44100u);
    UMC::InfoParam* p = nullptr;
    UMC::InfoParamListFind(c.codec.GetInfoParamList(), &UMC::kInfoInputStreamType, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(UMC::InfoParamGetName(p, nullptr), 15);
    const UMC::InfoGuid unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(UMC::InfoParamListGetByGuid(c.codec.GetInfoParamList(), &unknown, &v), -1);

    // After Close the computed parameters have no state to read (and read no freed memory).
    EXPECT_EQ(c.codec.Close(), UMC::UMC_OK);
    for (const UMC::InfoGuid* g : {&UMC::kInfoChannelMode, &UMC::kInfoChannelMask, &UMC::kInfoFrameSize}) {
        Read(c.codec, *g, &v, &r);
        EXPECT_EQ(r, -1);
    }
    EXPECT_EQ(c.Frame(&in.data), UMC::UMC_ERR_ALLOC);
}

TEST(Codec, FreeFormatBitRateFollowsTheFrameLength) {
    Codec c;
    ASSERT_EQ(c.Init(), UMC::UMC_OK);
    Input in(Fixture("l2_48k_free.mp2"));  // 600-byte frames at 48 kHz
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    UMC::AudioCodecParams info;
    ASSERT_EQ(c.codec.GetInfo(&info), UMC::UMC_OK);
    EXPECT_EQ(info.inputInfo.bitRate, 200000u);
}

TEST(Codec, LifeCycleAndRefusals) {
    UMC::MP3Decoder fresh;
    EXPECT_EQ(fresh.Close(), UMC::UMC_OK);
    UMC::AudioCodecParams info;
    EXPECT_EQ(fresh.GetInfo(&info), UMC::UMC_ERR_ALLOC);
    Codec bad;
    bad.params.LfeUpsampleMode = 2;
    EXPECT_EQ(bad.codec.Init(&bad.params), UMC::UMC_ERR_INIT);
    Codec pcm;
    ASSERT_EQ(pcm.Init(UMC::PCM_AUDIO, 2, 48000, 16), UMC::UMC_OK);
    Input in(std::vector<uint8_t>(4000));
    EXPECT_EQ(pcm.Frame(&in.data), UMC::UMC_ERR_UNSUPPORTED);
    EXPECT_EQ(in.data.GetDataSize(), 4000u);
}

TEST(Codec, CrcErrorGivesASilentBlockOfFullLength) {
    std::vector<uint8_t> s = Fixture("l1_48k_joint_crc.mp1");
    ASSERT_FALSE(s.empty());
    s[7] ^= 0x01;  // first frame's allocation
    Codec c;
    ASSERT_EQ(c.Init(), UMC::UMC_OK);
    Input in(s);
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    ASSERT_EQ(c.block.GetDataSize(), 384u * 2 * 2);
    for (size_t i = 0; i < c.block.GetDataSize(); ++i)
        ASSERT_EQ(c.out[i], 0);
}

TEST(Codec, LpcmConversionBoundsAndTimes) {
    {
        Codec c;
        ASSERT_EQ(c.Init(UMC::LPCM_AUDIO, 2, 48000, 16), UMC::UMC_OK);
        Input short9ms(std::vector<uint8_t>(1900, 1));
        EXPECT_EQ(c.Frame(&short9ms.data), UMC::UMC_ERR_NOT_ENOUGH_DATA);
        EXPECT_EQ(short9ms.data.GetDataSize(), 1900u);
        std::vector<uint8_t> bytes(2000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        Input in(bytes);
        ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
        EXPECT_EQ(c.block.GetDataSize(), 1920u);
        EXPECT_EQ(in.data.GetDataSize(), 80u);
        int64_t s, e;
        c.block.GetTime(s, e);
        EXPECT_EQ(e - s, 100000);
        for (size_t i = 0; i < 1920; i += 2) {  // big-endian in, little-endian out
            ASSERT_EQ(c.out[i], bytes[i + 1]);
            ASSERT_EQ(c.out[i + 1], bytes[i]);
        }
        EXPECT_EQ(c.block.m_info.streamType, static_cast<uint32_t>(UMC::LPCM_AUDIO));
    }
    {
        // More input than room: converts what fits (whole milliseconds) and keeps the rest.
        Codec c;
        ASSERT_EQ(c.Init(UMC::LPCM_AUDIO, 2, 48000, 24), UMC::UMC_OK);
        Input in(std::vector<uint8_t>(48000 * 6, 3));
        const size_t room = 5000;
        ASSERT_EQ(c.Frame(&in.data, room), UMC::UMC_OK);
        EXPECT_LE(c.block.GetDataSize(), room);
        EXPECT_EQ(c.block.GetDataSize() % 12, 0u);
        EXPECT_EQ(in.data.GetDataSize(), 48000u * 6 - c.block.GetDataSize());
        EXPECT_TRUE(c.GuardIntact(room));
        Input in2(std::vector<uint8_t>(48000 * 6, 3));
        const std::vector<uint8_t> before = c.out;
        EXPECT_EQ(c.Frame(&in2.data, 100), UMC::UMC_ERR_NOT_ENOUGH_BUFFER);
        EXPECT_EQ(c.out, before);
        EXPECT_EQ(in2.data.GetDataSize(), 48000u * 6);
    }
    // Zero channels, rate or depth, and depths without a conversion, are refused.
    struct Bad {
        uint32_t type, ch, rate, bits;
    };
    for (const Bad& b : {Bad{2, 0, 48000, 16}, Bad{2, 2, 0, 16}, Bad{2, 2, 48000, 0}, Bad{2, 2, 48000, 20},
                         Bad{3, 2, 48000, 16}, Bad{5, 0, 48000, 16}, Bad{5, 2, 0, 16}, Bad{5, 2, 48000, 0},
                         Bad{5, 2, 48000, 18}}) {
        Codec c;
        ASSERT_EQ(c.Init(b.type, b.ch, b.rate, b.bits), UMC::UMC_OK);
        Input in(std::vector<uint8_t>(20000, 5));
        EXPECT_EQ(c.Frame(&in.data), UMC::UMC_ERR_UNSUPPORTED) << b.type << " " << b.ch << " " << b.rate << " " << b.bits;
        EXPECT_EQ(in.data.GetDataSize(), 20000u);
        EXPECT_TRUE(c.GuardIntact(0));
    }
}

TEST(Codec, Aes3ConversionBounds) {
    Codec c;
    ASSERT_EQ(c.Init(UMC::AES3_AUDIO, 2, 48000, 16), UMC::UMC_OK);
    Input in(std::vector<uint8_t>(2400 + 100, 0));
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    EXPECT_EQ(c.block.GetDataSize(), 1920u);
    EXPECT_EQ(in.data.GetDataSize(), 100u);
    int64_t s, e;
    c.block.GetTime(s, e);
    EXPECT_EQ(e - s, 100000);
    Input big(std::vector<uint8_t>(24000, 0));
    ASSERT_EQ(c.Frame(&big.data, 5000), UMC::UMC_OK);
    EXPECT_EQ(c.block.GetDataSize(), 3840u);  // two 10-ms units fit in 5000 bytes
    EXPECT_TRUE(c.GuardIntact(5000));
    EXPECT_EQ(big.data.GetDataSize(), 24000u - 4800u);
}

// SMPTE 302M groups to 16-bit samples, written from the format's description (bytes bit-reversed,
// samples least significant bit first, the 4-bit fields between them skipped).
std::vector<uint8_t> Aes3Reference(const std::vector<uint8_t>& in, size_t groups, int bits) {
    auto rev = [](uint8_t b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<uint8_t>(r | ((b >> i & 1) << (7 - i)));
        return uint64_t(r);
    };
    const size_t g = static_cast<size_t>(2 * bits + 8) / 8;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < groups; ++i) {
        uint64_t v = 0;  // the group as one little-endian number of reversed bytes
        for (size_t k = 0; k < g; ++k)
            v |= rev(in[i * g + k]) << (8 * k);
        const int gap = 4;  // validity, user, channel status and parity bits
        const uint64_t s0 = v & ((1ull << bits) - 1);
        const uint64_t s1 = (v >> (bits + gap)) & ((1ull << bits) - 1);
        for (uint64_t s : {s0 >> (bits - 16), s1 >> (bits - 16)}) {
            out.push_back(static_cast<uint8_t>(s));
            out.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    return out;
}

// Rooms that cut the input short where a 10-ms unit is not a whole number of groups (channels x
// rate not a multiple of 200): what fits is converted, every block is delivered and holds whole
// sample frames, nothing is lost.
TEST(Codec, Aes3ConversionFitsRoomsThatCutAUnit) {
    struct Case {
        uint32_t ch, rate, bits;
    };
    for (const Case& k : {Case{1, 44100, 16}, Case{1, 44100, 20}, Case{1, 44100, 24}, Case{2, 22050, 16},
                          Case{2, 48000, 24}, Case{6, 22050, 24}, Case{3, 44100, 20}}) {
        SCOPED_TRACE(std::to_string(k.ch) + " ch " + std::to_string(k.rate) + " Hz " + std::to_string(k.bits));
        const size_t g = (2 * k.bits + 8) / 8;
        const size_t unit = (k.ch * k.rate * g * 10 / 2) / 1000;  // bytes of 10 ms
        std::vector<uint8_t> payload(unit * 23 + 7);
        std::mt19937 rng(k.ch * 7 + k.bits);
        for (uint8_t& b : payload)
            b = static_cast<uint8_t>(rng());
        for (size_t room : {unit / g * 4 * 5, unit / g * 4 * 5 + 3, unit / g * 4 + 4, size_t(65536)}) {
            SCOPED_TRACE("room " + std::to_string(room));
            Codec c;
            ASSERT_EQ(c.Init(UMC::AES3_AUDIO, k.ch, k.rate, k.bits), UMC::UMC_OK);
            Input in(payload);
            std::vector<uint8_t> got;
            int64_t end = 0;
            UMC::Result r;
            while ((r = c.Frame(&in.data, room)) == UMC::UMC_OK) {
                const size_t n = c.block.GetDataSize();
                ASSERT_TRUE(c.GuardIntact(room));
                ASSERT_GT(n, 0u) << "a block of nothing";
                ASSERT_LE(n, room);
                ASSERT_EQ(n % (2 * k.ch), 0u) << "whole sample frames";
                ASSERT_EQ(payload.size() - in.data.GetDataSize(), (got.size() + n) / 4 * g) << "consumed = delivered";
                got.insert(got.end(), c.out.begin(), c.out.begin() + static_cast<long>(n));
                int64_t s, e;
                c.block.GetTime(s, e);
                EXPECT_EQ(s, end);
                end = e;
            }
            EXPECT_EQ(r, UMC::UMC_ERR_NOT_ENOUGH_DATA);
            EXPECT_LT(in.data.GetDataSize(), unit + 2 * g * k.ch);
            EXPECT_EQ(got, Aes3Reference(payload, got.size() / 4, static_cast<int>(k.bits)));
        }
    }
}

// The stream information as the codec keeps it (SetParams writes fields no query shows before a
// frame header is seen).
struct InfoProbe : UMC::MP3Decoder {
    const UMC::StreamInformation& Info() const { return m_info; }
};

TEST(Codec, SetParamsFiltersTheTypeAndMapsTheMaskToLayoutFlags) {
    constexpr uint32_t kInitMask = 0x600;  // what Init took as the input layout
    struct Case {
        uint32_t type, mask, wantType, wantLayout;
    };
    // Layout flags: 2 the front pair, 4 centre, 64 LFE, 16 the surround pair, 8 back centre.
    const Case cases[] = {
        {0x120, 0x3, 0x120, 2},         {0x110, 0x1, 0x110, 2},   {0x140, 0x2, 0x140, 2},
        {0x120, 0x3F, 0x120, 2 | 4 | 64 | 16}, {0x120, 0x4, 0x120, 4}, {0x120, 0x8, 0x120, 64},
        {0x120, 0x10, 0x120, 16},       {0x120, 0x20, 0x120, 16}, {0x120, 0x107, 0x120, 2 | 4 | 8},
        {0x120, 0x6C0, 0x120, 0},       {0x220, 0x3F, 0x220, kInitMask}, {0x210, 0x3, 0x210, kInitMask},
        {0x240, 0x3, 0x240, kInitMask}, {2, 0x3F, 2, kInitMask},  {3, 0x3, 3, kInitMask},
        {5, 0x3, 5, kInitMask},         {1, 0x3, 0, kInitMask},   {4, 0x3, 0, kInitMask},
        {0x130, 0x3, 0, kInitMask},     {0x100, 0x3, 0, kInitMask}, {0, 0x3, 0, kInitMask},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " mask " + std::to_string(k.mask));
        InfoProbe codec;
        UMC::MP3DecoderParams init;
        init.inputInfo.channelMask = kInitMask;
        ASSERT_EQ(codec.Init(&init), UMC::UMC_OK);
        UMC::AudioCodecParams p;
        p.inputInfo = {};
        p.inputInfo.streamType = k.type;
        p.inputInfo.channelMask = k.mask;
        p.inputInfo.channels = 6;
        p.inputInfo.sampleRate = 44100;
        p.inputInfo.bitRate = 128000;
        p.inputInfo.bitRateMode = 1;
        p.inputInfo.bitsPerSample = 24;
        p.outputInfo.channels = 5;
        p.outputInfo.sampleRate = 22050;
        p.outputInfo.bitRate = 7;
        p.outputInfo.bitsPerSample = 16;
        p.framesDecoded = 9;
        ASSERT_EQ(codec.SetParams(&p), UMC::UMC_OK);
        const UMC::StreamInformation& i = codec.Info();
        EXPECT_EQ(i.inputStreamType, k.wantType);
        EXPECT_EQ(i.inputLayout, k.wantLayout);
        EXPECT_EQ(i.inputChannels, 6u);
        EXPECT_EQ(i.inputSampleRate, 44100u);
        EXPECT_EQ(i.inputBitRate, 128000u);
        EXPECT_EQ(i.inputBitRateMode, 1u);
        EXPECT_EQ(i.inputBitsPerSample, 24u);
        EXPECT_EQ(i.outputChannels, 5u);
        EXPECT_EQ(i.outputSampleRate, 22050u);
        EXPECT_EQ(i.outputBitRate, 7u);
        EXPECT_EQ(i.outputBitsPerSample, 16u);
        EXPECT_EQ(i.framesDecoded, 9u);
    }
    InfoProbe codec;
    UMC::MP3DecoderParams init;
    ASSERT_EQ(codec.Init(&init), UMC::UMC_OK);
    EXPECT_EQ(codec.SetParams(nullptr), UMC::UMC_ERR_NULL_PTR);
    UMC::BaseCodecParams base;
    base.suggestedInputSize = 77;
    const UMC::StreamInformation before = codec.Info();
    EXPECT_EQ(codec.SetParams(&base), UMC::UMC_OK);
    EXPECT_EQ(std::memcmp(&before, &codec.Info(), sizeof before), 0) << "not audio parameters: nothing changes";
}

TEST(Codec, SuggestedInputSizes) {
    struct Case {
        uint32_t type, ch, rate, bits, input;
    };
    // ((rate x channels x 10) / 1000) x bits; AES3 (and bare PCM) x 5/4, 6/4 or 7/4 by depth.
    const Case cases[] = {
        {2, 2, 48000, 16, 15360},  {2, 6, 48000, 24, 69120},   {2, 1, 44100, 32, 14112},
        {3, 2, 44100, 32, 28224},  {5, 2, 48000, 16, 19200},   {5, 2, 48000, 20, 28800},
        {5, 8, 48000, 24, 161280}, {5, 6, 44100, 24, 111132},  {5, 2, 48000, 18, 4096},
        {1, 2, 44100, 16, 17640},  {1, 2, 44100, 32, 4096},    {0, 2, 44100, 16, 4096},
        {0x120, 2, 48000, 16, 4096},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.ch) + " " + std::to_string(k.rate) + " " +
                     std::to_string(k.bits));
        Codec c;
        ASSERT_EQ(c.Init(k.type, k.ch, k.rate, k.bits), UMC::UMC_OK);
        UMC::BaseCodecParams base;
        EXPECT_EQ(c.codec.GetInfo(&base), UMC::UMC_OK);
        EXPECT_EQ(base.suggestedInputSize, k.input);
        EXPECT_EQ(base.suggestedOutputSize, 13824u);
        UMC::AudioCodecParams audio;
        const bool packed = k.type == 1 || k.type == 2 || k.type == 3 || k.type == 5;
        EXPECT_EQ(c.codec.GetInfo(&audio), packed ? UMC::UMC_OK : UMC::UMC_WRN_INFO_NOT_READY);
        EXPECT_EQ(audio.suggestedInputSize, k.input);
        EXPECT_EQ(audio.suggestedOutputSize, 13824u);
    }
}

// GetDuration counts the frames decoded; Reset forgets them, the clock and the filter history, so
// the next frame decodes as a fresh codec decodes it.
TEST(Codec, DurationAndReset) {
    UMC::MP3Decoder fresh;
    float seconds = -1;
    EXPECT_EQ(fresh.GetDuration(&seconds), UMC::UMC_ERR_ALLOC);
    EXPECT_EQ(fresh.Reset(), UMC::UMC_ERR_ALLOC);

    const std::vector<uint8_t> stream = Fixture("l2_24k_mono.mp2");
    ASSERT_FALSE(stream.empty());
    Codec c;
    ASSERT_EQ(c.Init(), UMC::UMC_OK);
    EXPECT_EQ(c.codec.GetDuration(nullptr), UMC::UMC_ERR_NULL_PTR);
    ASSERT_EQ(c.codec.GetDuration(&seconds), UMC::UMC_OK);
    EXPECT_EQ(seconds, 0.0f);
    Input in(stream);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    ASSERT_EQ(c.codec.GetDuration(&seconds), UMC::UMC_OK);
    EXPECT_EQ(seconds, 5.0f * 1152.0f / 24000.0f);

    const size_t at = stream.size() - in.data.GetDataSize();
    Input same(stream);
    same.data.MoveDataPointer(static_cast<int32_t>(at));
    Codec continuing;  // the same frame with the history of the five before it
    ASSERT_EQ(continuing.Init(), UMC::UMC_OK);
    Input all(stream);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(continuing.Frame(&all.data), UMC::UMC_OK);
    Codec other;
    ASSERT_EQ(other.Init(), UMC::UMC_OK);
    ASSERT_EQ(other.Frame(&same.data), UMC::UMC_OK);
    const size_t n = other.block.GetDataSize();

    ASSERT_EQ(c.codec.Reset(), UMC::UMC_OK);
    ASSERT_EQ(c.codec.GetDuration(&seconds), UMC::UMC_OK);
    EXPECT_EQ(seconds, 0.0f);
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    int64_t s, e;
    c.block.GetTime(s, e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 1152LL * 10000000 / 24000);
    ASSERT_EQ(c.block.GetDataSize(), n);
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.begin() + static_cast<long>(n), other.out.begin()));
    EXPECT_FALSE(std::equal(continuing.out.begin(), continuing.out.begin() + static_cast<long>(n), other.out.begin()))
        << "the history shows without a reset";
    ASSERT_EQ(c.codec.GetDuration(&seconds), UMC::UMC_OK);
    EXPECT_EQ(seconds, 1152.0f / 24000.0f);
}

TEST(Codec, InputStartTimeResetsTheClock) {
    Codec c;
    ASSERT_EQ(c.Init(), UMC::UMC_OK);
    Input in(Fixture("l2_24k_mono.mp2"));
    const int64_t frame = 1152LL * 10000000 / 24000;
    in.data.SetTime(-1, -1);
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    int64_t s, e;
    c.block.GetTime(s, e);
    EXPECT_EQ(s, 0);
    in.data.SetTime(5000000, 0);
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    c.block.GetTime(s, e);
    EXPECT_EQ(s, 5000000);
    EXPECT_EQ(e, 5000000 + frame);
    ASSERT_EQ(c.Frame(&in.data), UMC::UMC_OK);
    c.block.GetTime(s, e);
    EXPECT_EQ(s, 5000000 + frame);
}

}  // namespace

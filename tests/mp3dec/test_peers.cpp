// The decoder against independent decoders: streams made at test time by twolame, ffmpeg and the
// test-side Layer I writer, decoded by ffmpeg and mpg123. Native only (the peers are Linux tools).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "mp3dec/decode_helpers.h"
#include "support/layer1_writer.h"
#include "support/layer3_peers.h"
#include "support/pcm_compare.h"
#include "support/peers.h"
#include "umc/umc_mp3_decoder.h"

using namespace testsupport;

namespace {

// Ours must match a peer within 1 LSB on every sample, with the same sample count.
void ExpectMatches(const std::vector<int16_t>& ours, const std::vector<int16_t>& peer, const char* who) {
    EXPECT_EQ(ours.size(), peer.size()) << who;
    const PcmDiff d = ComparePcm(peer, ours, 0);
    EXPECT_LE(d.maxDiff, 1) << who << ": " << d.Describe();
    EXPECT_GT(d.compared, 0u) << who;
}

void CheckAgainstPeers(const std::vector<uint8_t>& stream, int layer, bool ffmpegToo, uint32_t channels) {
    const Decoded ours = DecodeBytes(stream, RandomChunks(7, 3000));
    EXPECT_EQ(ours.channels, channels);
    EXPECT_EQ(ours.stats.undecodable, 0u);
    std::vector<int16_t> m;
    ASSERT_TRUE(Mpg123Decode(stream, &m));
    ExpectMatches(ours.pcm, m, "mpg123");
    if (ffmpegToo) {
        std::vector<int16_t> f;
        ASSERT_TRUE(FfmpegDecodeMpegAudio(stream, layer, &f));
        ExpectMatches(ours.pcm, f, "ffmpeg");
    }
}

struct Layer2Case {
    int rate;
    int channels;
    const char* options;
};

std::string Name(const Layer2Case& c) {
    std::string s = std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch_" + c.options;
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

class Layer2Peers : public ::testing::TestWithParam<Layer2Case> {};

TEST_P(Layer2Peers, MatchesFfmpegAndMpg123) {
    const Layer2Case& c = GetParam();
    std::vector<uint8_t> stream;
    ASSERT_TRUE(TwolameEncode(MakeTestWav(c.rate, c.channels, 0.5), c.options, &stream));
    CheckAgainstPeers(stream, 2, true, c.options[3] == 'm' ? 1u : 2u);
}

// MPEG-1 at 32, 44.1, 48 kHz and MPEG-2 at 16, 22.05, 24 kHz; every channel mode; every
// allocation table (A, B, C, D, LSF); with and without CRC.
INSTANTIATE_TEST_SUITE_P(Matrix, Layer2Peers,
                         ::testing::Values(Layer2Case{32000, 2, "-m s -b 192"}, Layer2Case{32000, 2, "-m j -b 64 -p"},
                                           Layer2Case{32000, 1, "-m m -b 48"}, Layer2Case{44100, 2, "-m j -b 128"},
                                           Layer2Case{44100, 2, "-m d -b 96 -p"}, Layer2Case{44100, 1, "-m m -b 192"},
                                           Layer2Case{48000, 2, "-m s -b 384 -p"}, Layer2Case{48000, 2, "-m d -b 256"},
                                           Layer2Case{48000, 1, "-m m -b 48"}, Layer2Case{16000, 2, "-m s -b 64"},
                                           Layer2Case{22050, 2, "-m j -b 96 -p"}, Layer2Case{22050, 2, "-m d -b 160"},
                                           Layer2Case{24000, 1, "-m m -b 32 -p"}),
                         [](const auto& info) { return Name(info.param); });

// ffmpeg's own Layer II encoder (no joint stereo in it): MPEG-1 and MPEG-2 rates, mono and stereo.
TEST(Layer2Peers, FfmpegEncodedMatchesFfmpegAndMpg123) {
    struct Case {
        int rate, channels;
        const char* bitrate;
    };
    for (const Case& c : {Case{44100, 2, "192k"}, Case{22050, 1, "64k"}, Case{48000, 2, "384k"}, Case{32000, 1, "56k"},
                          Case{24000, 2, "160k"}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " + c.bitrate);
        TempDir t;
        WriteFile(t.Path("src.wav"), MakeTestWav(c.rate, c.channels, 0.5, 21));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("src.wav") + "' -c:a mp2 -b:a " + c.bitrate + " -f mp2 '" +
                              t.Path("out.mp2") + "'"));
        const std::vector<uint8_t> stream = ReadFile(t.Path("out.mp2"));
        ASSERT_GE(stream.size(), 4u);
        ASSERT_EQ(stream[0], 0xFF) << "a bare Layer II stream";
        CheckAgainstPeers(stream, 2, true, static_cast<uint32_t>(c.channels));
    }
}

// At rates where the frame length is a whole number of bytes (twolame writes no padding in free
// format, and mpg123 then misreads the frames).
TEST(Layer2Peers, FreeFormatMatchesMpg123) {
    struct Case {
        int rate, channels;
        const char* options;
    };
    for (const Case& c : {Case{48000, 2, "-m s --freeformat -b 200"}, Case{48000, 2, "-m s --freeformat -b 256 -p"}}) {
        SCOPED_TRACE(c.options);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(TwolameEncode(MakeTestWav(c.rate, c.channels, 0.4), c.options, &stream));
        ASSERT_EQ(stream[2] >> 4, 0) << "twolame wrote no free-format header";
        CheckAgainstPeers(stream, 2, false, static_cast<uint32_t>(c.channels));
    }
}

// --- Free-format Layer III (lame --freeformat, 400 kbit/s, 44.1 kHz joint stereo) --------------

constexpr size_t kFreeFrameSamples = 1152 * 2;

// Frame starts of a free-format MPEG-1 Layer III stream of `kbps` at 44.1 kHz, walked with the
// standard's length formula (padding included), each checked to be a free-format header.
std::vector<size_t> FreeLayer3Offsets(const std::vector<uint8_t>& s, int kbps) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= s.size();) {
        EXPECT_TRUE(s[i] == 0xFF && (s[i + 1] & 0xFE) == 0xFA && (s[i + 2] >> 4) == 0) << "no header at " << i;
        at.push_back(i);
        i += static_cast<size_t>(144000 * kbps / 44100 + ((s[i + 2] >> 1) & 1));
    }
    return at;
}

std::vector<uint8_t> LameFreeFormat(double seconds, uint32_t seed) {
    std::vector<uint8_t> mp3;
    EXPECT_TRUE(LameEncode(MakeTestWav(44100, 2, seconds, seed), "--freeformat -b 400 -m j", &mp3));
    return mp3;
}

// Frames (of all channels' samples) where two decodes differ by more than 1 LSB.
std::vector<bool> FramesDiffering(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<bool> d(std::min(a.size(), b.size()) / kFreeFrameSamples);
    for (size_t i = 0; i < d.size() * kFreeFrameSamples; ++i)
        if (std::abs(a[i] - b[i]) > 1)
            d[i / kFreeFrameSamples] = true;
    return d;
}

// Bytes of the stream's own header inside the frames' main data (FF FA 02 37 turns up in real
// streams; FF FB 00 44 is the unprotected form) do not end a frame: every frame is decoded, as
// mpg123 decodes them, and the frames whose audio the bytes do not touch (mpg123's decode of them
// unchanged by the writing) are mpg123's within 1 LSB.
TEST(Layer3FreeFormatPeers, HeaderLikeBytesInTheMainDataDoNotEndAFrame) {
    const std::vector<uint8_t> clean = LameFreeFormat(3.0, 4);
    ASSERT_EQ(clean[2] >> 4, 0) << "not a free-format stream";
    const std::vector<size_t> at = FreeLayer3Offsets(clean, 400);
    ASSERT_GT(at.size(), 100u);
    std::vector<uint8_t> damaged = clean;
    const uint8_t forms[2][4] = {{0xFF, 0xFA, 0x02, 0x37}, {0xFF, 0xFB, 0x00, 0x44}};
    const size_t offsets[] = {36, 301, 777, 1250};  // after the side information, before the next header
    int written = 0;
    // From the third frame on: mpg123 learns the length from the first frame's next header.
    for (size_t k = 2; k + 1 < at.size(); k += 5)
        for (size_t j = 0; j < 2; ++j) {
            std::memcpy(&damaged[at[k] + offsets[(k / 5 + 2 * j) % 4]], forms[(k / 5 + j) % 2], 4);
            ++written;
        }
    std::vector<int16_t> peerClean, peer;
    ASSERT_TRUE(Mpg123Decode(clean, &peerClean));
    ASSERT_TRUE(Mpg123Decode(damaged, &peer));
    ASSERT_EQ(peer.size(), at.size() * kFreeFrameSamples) << "mpg123 decodes every frame";
    const std::vector<bool> touched = FramesDiffering(peer, peerClean);
    const size_t untouched = static_cast<size_t>(std::count(touched.begin(), touched.end(), false));
    EXPECT_GT(untouched, at.size() / 2) << written << " headers written";

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "random pieces" : "whole");
        const Decoded ours = pass ? DecodeBytes(damaged, RandomChunks(5, 3000)) : DecodeBytes(damaged);
        EXPECT_EQ(ours.blockSamples.size(), at.size());
        EXPECT_EQ(ours.stats.undecodable, 0u);
        ASSERT_EQ(ours.pcm.size(), peer.size());
        const std::vector<bool> differs = FramesDiffering(ours.pcm, peer);
        for (size_t k = 0; k < differs.size(); ++k)
            EXPECT_FALSE(differs[k] && !touched[k]) << "untouched frame " << k << " differs from mpg123";
    }
}

// The search's other paths on the same kind of stream: a change from fixed-rate frames to free
// format (and back) is followed, and the last frame is decoded when an ID3v1 tag stands behind it.
// The reference for each part is mpg123's decode of that part alone; the first frames after a
// change carry the other part's filter history and may differ.
TEST(Layer3FreeFormatPeers, ChangesOfRateAndTheLastFrame) {
    std::vector<uint8_t> fixed;
    ASSERT_TRUE(LameEncode(MakeTestWav(44100, 2, 0.5, 8), "-b 128 -m j", &fixed));
    const std::vector<uint8_t> free = LameFreeFormat(0.6, 9);
    std::vector<int16_t> pFixed, pFree;
    ASSERT_TRUE(Mpg123Decode(fixed, &pFixed));
    ASSERT_TRUE(Mpg123Decode(free, &pFree));
    ASSERT_EQ(pFree.size() / kFreeFrameSamples, FreeLayer3Offsets(free, 400).size());
    std::vector<uint8_t> tag = {'T', 'A', 'G'};
    tag.resize(128, ' ');

    struct Part {
        const std::vector<uint8_t>* bytes;
        const std::vector<int16_t>* pcm;
    };
    const std::vector<std::vector<Part>> cases = {
        {{&fixed, &pFixed}, {&free, &pFree}}, {{&free, &pFree}, {&fixed, &pFixed}, {&free, &pFree}}};
    for (bool withTag : {false, true})
        for (const std::vector<Part>& parts : cases) {
            std::vector<uint8_t> s;
            std::vector<int16_t> want;
            std::string name;
            for (const Part& p : parts) {
                s.insert(s.end(), p.bytes->begin(), p.bytes->end());
                want.insert(want.end(), p.pcm->begin(), p.pcm->end());
                name += p.bytes == &free ? "free " : "fixed ";
            }
            if (withTag)
                s.insert(s.end(), tag.begin(), tag.end());
            SCOPED_TRACE(name + (withTag ? "+ ID3v1" : ""));
            const Decoded ours = DecodeBytes(s, RandomChunks(11, 2500));
            EXPECT_EQ(ours.stats.undecodable, 0u);
            ASSERT_EQ(ours.pcm.size(), want.size());
            const std::vector<bool> differs = FramesDiffering(ours.pcm, want);
            size_t start = 0;
            for (const Part& p : parts) {
                const size_t n = p.pcm->size() / kFreeFrameSamples;
                for (size_t k = start == 0 ? 0 : start + 2; k < start + n; ++k)
                    EXPECT_FALSE(differs[k]) << "frame " << k;
                start += n;
            }
        }
}

struct Layer1Case {
    int version, samplingIndex, bitrateIndex, mode, modeExtension;
    bool crc;
};

class Layer1Peers : public ::testing::TestWithParam<Layer1Case> {};

TEST_P(Layer1Peers, RandomFramesMatchFfmpegAndMpg123) {
    const Layer1Case& c = GetParam();
    Layer1StreamParams p;
    p.version = c.version;
    p.samplingIndex = c.samplingIndex;
    p.bitrateIndex = c.bitrateIndex;
    p.mode = c.mode;
    p.modeExtension = c.modeExtension;
    p.crc = c.crc;
    p.frames = 30;
    p.seed = static_cast<uint32_t>(c.version * 1000 + c.samplingIndex * 100 + c.bitrateIndex * 7 + c.mode);
    CheckAgainstPeers(MakeLayer1Stream(p), 1, true, c.mode == 3 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Matrix, Layer1Peers,
                         ::testing::Values(Layer1Case{1, 0, 8, 0, 0, false}, Layer1Case{1, 1, 12, 1, 1, true},
                                           Layer1Case{1, 2, 4, 3, 0, false}, Layer1Case{1, 1, 14, 2, 0, true},
                                           Layer1Case{1, 0, 6, 1, 0, false}, Layer1Case{2, 0, 8, 0, 0, false},
                                           Layer1Case{2, 1, 11, 1, 3, true}, Layer1Case{2, 2, 3, 3, 0, false},
                                           Layer1Case{25, 0, 8, 0, 0, false}, Layer1Case{25, 2, 5, 1, 2, true}));

TEST(Layer1Peers, FreeFormatMatchesMpg123) {
    Layer1StreamParams p;
    p.samplingIndex = 1;
    p.bitrateIndex = 0;
    p.freeFormatBytes = 4 * 150;  // 300 kbit/s at 48 kHz, not a table rate
    p.mode = 1;
    p.modeExtension = 2;
    p.frames = 25;
    CheckAgainstPeers(MakeLayer1Stream(p), 1, false, 2);
}

// Padded free-format frames are a 4-byte slot longer, the last one too (its end is found from the
// frame before it). mpg123 takes the slot for one byte, so it decodes the unpadded twin, whose
// frames hold the same samples.
TEST(Layer1Peers, PaddedFreeFormatMatchesMpg123OnTheUnpaddedTwin) {
    for (int padEvery : {2, 3}) {
        SCOPED_TRACE("padding every " + std::to_string(padEvery));
        Layer1StreamParams p;
        p.samplingIndex = 0;
        p.bitrateIndex = 0;
        p.freeFormatBytes = 4 * 120;  // 353 kbit/s at 44.1 kHz
        p.mode = padEvery == 2 ? 1 : 0;
        p.modeExtension = 1;
        p.crc = padEvery == 3;
        p.frames = padEvery == 3 ? 24 : 25;  // the last frame padded, or the one before it
        p.seed = static_cast<uint32_t>(40 + padEvery);
        const std::vector<uint8_t> twin = MakeLayer1Stream(p);
        p.freeFormatPadEvery = padEvery;
        const std::vector<uint8_t> padded = MakeLayer1Stream(p);
        ASSERT_EQ(padded.size(), twin.size() + 4 * static_cast<size_t>(p.frames / padEvery));
        const Decoded ours = DecodeBytes(padded, RandomChunks(9, 2000));
        EXPECT_EQ(ours.stats.undecodable, 0u);
        std::vector<int16_t> m;
        ASSERT_TRUE(Mpg123Decode(twin, &m));
        ExpectMatches(ours.pcm, m, "mpg123");
    }
}

// The decode tool end to end: WAV output equal to the peers, and its failures.
TEST(DecodeTool, WritesWavAndRawAndFailsClearly) {
    TempDir t;
    std::vector<uint8_t> stream;
    ASSERT_TRUE(TwolameEncode(MakeTestWav(44100, 2, 0.3), "-m j -b 160", &stream));
    ASSERT_TRUE(WriteFile(t.Path("in.mp2"), stream));
    const std::string tool = DECODE_TOOL;
    ASSERT_TRUE(RunCommand("'" + tool + "' '" + t.Path("in.mp2") + "' '" + t.Path("out.wav") + "'"));
    ASSERT_TRUE(RunCommand("'" + tool + "' --chunk 77 '" + t.Path("in.mp2") + "' '" + t.Path("out.raw") + "'"));
    std::vector<int16_t> f;
    ASSERT_TRUE(FfmpegDecodeMpegAudio(stream, 2, &f));
    const std::vector<uint8_t> wav = ReadFile(t.Path("out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[22], 2);                           // channels
    EXPECT_EQ(wav[24] | (wav[25] << 8), 44100 & 0xFFFF);  // rate, low half
    ExpectMatches(PcmFromWav(wav), f, "ffmpeg (wav)");
    ExpectMatches(PcmFromBytes(ReadFile(t.Path("out.raw"))), f, "ffmpeg (raw)");

    WriteFile(t.Path("junk.bin"), std::vector<uint8_t>(5000, 0x55));
    for (const std::string& in : {t.Path("missing.mp2"), t.Path("junk.bin")}) {
        const std::string cmd = "'" + tool + "' '" + in + "' '" + t.Path("x.wav") + "' 2>'" + t.Path("err.txt") + "'";
        const int rc = std::system(cmd.c_str());
        EXPECT_NE(rc, 0) << in;
        const std::vector<uint8_t> err = ReadFile(t.Path("err.txt"));
        EXPECT_NE(std::string(err.begin(), err.end()).find("decode: "), std::string::npos) << in;
    }
}

// Exit status and message: 0 for MPEG audio, damaged or not (the damage said on stderr), 3 and
// no output for a PCM WAV file, headerless PCM or random bytes.
TEST(DecodeTool, ExitStatusTellsDamagedMpegFromNotMpegAudio) {
    TempDir t;
    std::vector<uint8_t> clean;
    ASSERT_TRUE(TwolameEncode(MakeTestWav(44100, 2, 2.0), "-m j -b 192", &clean));
    std::mt19937 rng(6);
    std::vector<uint8_t> random(200000);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> damaged = clean;
    for (size_t at = 700; at + 600 < damaged.size(); at += 4000)
        for (size_t i = 0; i < 600; ++i)
            damaged[at + i] = static_cast<uint8_t>(rng());
    // A 50 Hz tone with dither, in whose samples the search finds false frames.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<int16_t> tone;
    for (int i = 0; i < 44100 * 4; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.push_back(static_cast<int16_t>(
                std::floor(3000 * std::sin(6.283185307179586 * 50 * i / 44100.0) + u(rng) - u(rng) + 0.5)));
    const std::vector<uint8_t> wav = WavFromPcm16(tone, 44100, 2);
    const std::vector<uint8_t> headerless(wav.begin() + 44, wav.end());

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int status;
        const char* message;  // on stderr; none when empty
    };
    const Case cases[] = {{"clean", &clean, 0, ""},
                          {"damaged", &damaged, 0, ": damaged MPEG audio: "},
                          {"pcm.wav", &wav, 3, ": not MPEG audio: a WAV file of format 0x0001"},
                          {"pcm.raw", &headerless, 3, ": not MPEG audio: "},
                          {"random", &random, 3, ": not MPEG audio: "}};
    const std::string tool = DECODE_TOOL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(t.Path(c.name), *c.bytes));
        std::remove(t.Path("out.wav").c_str());
        const std::string cmd =
            "'" + tool + "' '" + t.Path(c.name) + "' '" + t.Path("out.wav") + "' 2>'" + t.Path("err.txt") + "'";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), c.status);
        const std::vector<uint8_t> e = ReadFile(t.Path("err.txt"));
        const std::string err(e.begin(), e.end());
        if (*c.message)
            EXPECT_NE(err.find(std::string("decode: ") + t.Path(c.name) + c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(ReadFile(t.Path("out.wav")).empty(), c.status != 0) << "output written only for MPEG audio";
    }
}

// --- LPCM and AES3 -----------------------------------------------------------------------------

struct Converted {
    std::vector<uint8_t> bytes;
    uint32_t blocks = 0;
    int64_t endTime = 0;
};

// Feeds payload through the codec in pieces of `piece` bytes (the engine's carry-over included).
Converted Convert(uint32_t type, uint32_t channels, uint32_t rate, uint32_t bits, const std::vector<uint8_t>& payload,
                  size_t piece) {
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    params.inputInfo.streamType = type;
    params.inputInfo.channels = channels;
    params.inputInfo.sampleRate = rate;
    params.inputInfo.bitsPerSample = bits;
    params.outputInfo.bitsPerSample = bits;
    Converted c;
    EXPECT_EQ(codec.Init(&params), UMC::UMC_OK);
    std::vector<uint8_t> pending, out(65536);
    size_t pos = 0;
    while (pos < payload.size()) {
        const size_t n = std::min(piece, payload.size() - pos);
        pending.insert(pending.end(), payload.begin() + pos, payload.begin() + pos + n);
        pos += n;
        UMC::MediaData in;
        in.SetBufferPointer(pending.data(), pending.size());
        in.SetDataSize(pending.size());
        for (;;) {
            UMC::AudioData o;
            o.SetBufferPointer(out.data(), out.size());
            if (codec.GetFrame(&in, &o) != UMC::UMC_OK)
                break;
            ++c.blocks;
            int64_t s, e;
            o.GetTime(s, e);
            EXPECT_EQ(s, c.endTime) << "blocks must follow each other";
            c.endTime = e;
            c.bytes.insert(c.bytes.end(), o.GetDataPointer(), o.GetDataPointer() + o.GetDataSize());
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(pending.size() - in.GetDataSize()));
    }
    return c;
}

// Payloads of the PES packets of private stream 1 in an MPEG program stream, without their
// 7-byte LPCM sub-header.
std::vector<uint8_t> DvdLpcmPayload(const std::vector<uint8_t>& ps) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 6 <= ps.size()) {
        if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1) {
            ++i;
            continue;
        }
        const uint8_t id = ps[i + 3];
        if (id == 0xBA) {
            i += 14 + (ps[i + 13] & 7);
            continue;
        }
        const size_t len = (ps[i + 4] << 8) | ps[i + 5];
        if (id == 0xBD && i + 6 + len <= ps.size()) {
            const size_t start = i + 9 + ps[i + 8] + 7;
            out.insert(out.end(), ps.begin() + static_cast<long>(start), ps.begin() + static_cast<long>(i + 6 + len));
        }
        i += 6 + len;
    }
    return out;
}

// Raw packets of a SMPTE 302M stream (ffmpeg's data muxer), without their 4-byte AES3 headers.
std::vector<uint8_t> Aes3Payload(const std::vector<uint8_t>& packets) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 4 <= packets.size()) {
        const size_t size = (packets[i] << 8) | packets[i + 1];
        i += 4;
        const size_t n = std::min(size, packets.size() - i);
        out.insert(out.end(), packets.begin() + static_cast<long>(i), packets.begin() + static_cast<long>(i + n));
        i += n;
    }
    return out;
}

// A 24-bit WAV whose low bytes carry signal too, so that a packing error shows.
std::vector<uint8_t> Make24BitWav(int rate, int channels, double seconds, uint32_t seed) {
    const std::vector<int16_t> base = PcmFromWav(MakeTestWav(rate, channels, seconds, seed));
    std::vector<uint8_t> data;
    uint32_t x = seed;
    for (int16_t s : base) {
        x = x * 1664525u + 1013904223u;
        const int32_t v = (int32_t(s) * 256 * 9 / 10) + int32_t(x >> 24);
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        data.push_back(static_cast<uint8_t>(v >> 16));
    }
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(36 + data.size()), 4);
    for (char c : std::string("WAVEfmt "))
        w.push_back(static_cast<uint8_t>(c));
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * channels * 3), 4);
    put(static_cast<uint32_t>(channels * 3), 2);
    put(24, 2);
    for (char c : std::string("data"))
        w.push_back(static_cast<uint8_t>(c));
    put(static_cast<uint32_t>(data.size()), 4);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

TEST(LpcmPeers, IntegerAndFloatAtEveryDepthMatchFfmpeg) {
    struct Case {
        uint32_t type, bits;
        const char* codec;   // ffmpeg encoder of the big-endian (or float) payload
        const char* decode;  // ffmpeg sample format of the expected little-endian output
    };
    const Case cases[] = {{2, 16, "pcm_s16be -f s16be", "s16le"},
                          {2, 32, "pcm_s32be -f s32be", "s32le"},
                          {3, 32, "pcm_f32le -f f32le", "f32le"}};
    for (const Case& k : cases)
        for (int channels : {1, 2, 6, 8}) {
            SCOPED_TRACE(std::string(k.codec) + " " + std::to_string(channels) + " channels");
            TempDir t;
            WriteFile(t.Path("src.wav"), MakeTestWav(44100, channels, 0.25, 3));
            ASSERT_TRUE(FfmpegRun("-i '" + t.Path("src.wav") + "' -c:a " + k.codec + " '" + t.Path("payload") + "'"));
            ASSERT_TRUE(FfmpegRun("-i '" + t.Path("src.wav") + "' -f " + k.decode + " '" + t.Path("expected") + "'"));
            const std::vector<uint8_t> payload = ReadFile(t.Path("payload"));
            const std::vector<uint8_t> expected = ReadFile(t.Path("expected"));
            const Converted c = Convert(k.type, static_cast<uint32_t>(channels), 44100, k.bits, payload, 3000);
            // Whole milliseconds only: what is converted is a prefix of the expected samples.
            ASSERT_GT(c.bytes.size(), expected.size() * 9 / 10);
            ASSERT_LE(c.bytes.size(), expected.size());
            EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), expected.begin()));
        }
}

TEST(LpcmPeers, Dvd24BitPackingMatchesFfmpegPcmDvd) {
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        TempDir t;
        WriteFile(t.Path("src24.wav"), Make24BitWav(48000, channels, 0.3, 9));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("src24.wav") + "' -c:a pcm_dvd -f vob '" + t.Path("dvd.vob") + "'"));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("dvd.vob") + "' -f s32le '" + t.Path("expected") + "'"));
        const std::vector<uint8_t> payload = DvdLpcmPayload(ReadFile(t.Path("dvd.vob")));
        const std::vector<uint8_t> e32 = ReadFile(t.Path("expected"));
        ASSERT_FALSE(payload.empty());
        const Converted c = Convert(2, static_cast<uint32_t>(channels), 48000, 24, payload, 2048);
        ASSERT_EQ(c.bytes.size() % 3, 0u);
        const size_t n = c.bytes.size() / 3;
        ASSERT_GT(n, e32.size() / 4 * 9 / 10);
        ASSERT_LE(n, e32.size() / 4);
        size_t bad = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t ours = c.bytes[3 * i] | (c.bytes[3 * i + 1] << 8) | (c.bytes[3 * i + 2] << 16);
            const uint32_t theirs = (e32[4 * i + 1] | (e32[4 * i + 2] << 8) | (e32[4 * i + 3] << 16));
            bad += ours != theirs;
        }
        EXPECT_EQ(bad, 0u);
    }
}

TEST(Aes3Peers, Smpte302mMatchesFfmpeg) {
    struct Case {
        int channels;
        const char* sampleFormat;
        uint32_t bits;
    };
    for (const Case& k : {Case{2, "s16", 16}, Case{4, "s16", 16}, Case{8, "s16", 16}, Case{2, "s32", 24},
                          Case{6, "s32", 24}, Case{2, "s32 -bits_per_raw_sample 20", 20},
                          Case{8, "s32 -bits_per_raw_sample 20", 20}}) {
        SCOPED_TRACE(std::to_string(k.channels) + " channels, " + k.sampleFormat);
        TempDir t;
        WriteFile(t.Path("src.wav"), k.bits > 16 ? Make24BitWav(48000, k.channels, 0.3, 11)
                                                  : MakeTestWav(48000, k.channels, 0.3, 11));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("src.wav") + "' -c:a s302m -strict -2 -sample_fmt " +
                              k.sampleFormat + " -f mpegts '" + t.Path("a.ts") + "'"));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("a.ts") + "' -map 0:a -c copy -f data '" + t.Path("a.bin") + "'"));
        ASSERT_TRUE(FfmpegRun("-i '" + t.Path("a.ts") + "' -f s32le '" + t.Path("expected") + "'"));
        const std::vector<uint8_t> packets = ReadFile(t.Path("a.bin"));
        ASSERT_GE(packets.size(), 4u);
        const uint32_t bitsCode = packets[3] >> 4 & 3;
        const uint32_t bits = 16 + 4 * bitsCode;
        EXPECT_EQ(bits, k.bits);
        const Converted c = Convert(5, static_cast<uint32_t>(k.channels), 48000, bits, Aes3Payload(packets), 4000);
        const std::vector<uint8_t> e = ReadFile(t.Path("expected"));
        const size_t n = c.bytes.size() / 2;
        ASSERT_GT(n, e.size() / 4 * 9 / 10);
        ASSERT_LE(n, e.size() / 4);
        size_t bad = 0;
        for (size_t i = 0; i < n; ++i) {
            const int16_t ours = static_cast<int16_t>(c.bytes[2 * i] | (c.bytes[2 * i + 1] << 8));
            const int16_t theirs = static_cast<int16_t>(e[4 * i + 2] | (e[4 * i + 3] << 8));  // top 16 bits
            bad += ours != theirs;
        }
        EXPECT_EQ(bad, 0u);
    }
}

}  // namespace

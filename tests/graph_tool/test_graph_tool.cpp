// naxo-decode.exe run as a user runs it (a separate process under Wine, naxo.ax beside it): MPEG
// audio of every layer and version against mpg123 --no-gapless, the multichannel extension against
// the codec's own decode, LPCM and AES3 against their closed form and the codec, the WAV header
// rules, format changes mid-stream and bad input.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_helpers.h"
#include "graph_tool/codec_blocks.h"
#include "graph_tool/tool_util.h"
#include "support/dshow/graph_util.h"
#include "support/mc_writer.h"

using namespace graphtest;

namespace {

class Watchdog : public ::testing::Environment {
public:
    void SetUp() override { dshowtest::StartWatchdog(280); }
};
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

using Block = CodecBlock;

struct MpegCase {
    const char* file;
    uint16_t channels;
    uint32_t rate;
};

// Layers I, II and III; MPEG-1, 2 and 2.5; free format: the WAV file holds mpg123's samples within
// 1 LSB, as many of them, under a plain PCM header.
TEST(GraphTool, DecodesMpegAudioLikeMpg123) {
    const MpegCase cases[] = {
        {"l1_48k_joint_crc.mp1", 2, 48000}, {"l1_22k_mono.mp1", 1, 22050},       {"l2_44k_joint_crc.mp2", 2, 44100},
        {"l2_24k_mono.mp2", 1, 24000},      {"l2_48k_free.mp2", 2, 48000},       {"l3_44k_joint_vbr.mp3", 2, 44100},
        {"l3_22k_mono_crc.mp3", 1, 22050},  {"l3_8k_dual.mp3", 2, 8000},
    };
    for (const MpegCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = ScratchPath(std::string(c.file) + ".wav");
        const ToolResult r = RunTool({WinePath(RefPath(c.file)), WinePath(out)});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_TRUE(Has(r.output, "input type:") && Has(r.output, "output type:")) << r.output;
        const Wav w = ReadWav(out);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.tag, 1);
        EXPECT_EQ(w.fmtSize, 16u);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.bits, 16);
        const std::vector<int16_t> peer = AsPcm16(ReadAll(RefPath(std::string(c.file) + ".raw")));
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(w.samples.size(), peer.size());
        const int diff = MaxDifference(w.samples, peer);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 1);
    }
}

// The printed types name what was negotiated; .raw output is the bare samples.
TEST(GraphTool, PrintsTheTypesAndWritesRawPcm) {
    const std::string out = ScratchPath("l2.raw");
    const ToolResult r = RunTool({WinePath(RefPath("l2_44k_joint_crc.mp2")), WinePath(out)});
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(Has(r.output, "input type:  MPEG-1 audio payload (WAVE_FORMAT_MPEG 0x0050): 44100 Hz, 2 channels, "
                              "Layer II"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "output type: PCM (WAVE_FORMAT_EXTENSIBLE 0xFFFE): 44100 Hz, 2 channels, 16-bit, mask 0x3"))
        << r.output;
    const std::vector<int16_t> got = AsPcm16(ReadAll(out));
    const std::vector<int16_t> peer = AsPcm16(ReadAll(RefPath("l2_44k_joint_crc.mp2.raw")));
    EXPECT_EQ(got.size(), peer.size());
    EXPECT_LE(MaxDifference(got, peer), 1);
    EXPECT_GE(MaxDifference(got, peer), 0);
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> v;
    for (const auto& f : frames)
        v.insert(v.end(), f.begin(), f.end());
    return v;
}

// A Layer II stream with the multichannel extension: six channels under WAVE_FORMAT_EXTENSIBLE
// with the stream's mask, the codec's samples.
TEST(GraphTool, MultichannelExtensionMatchesTheCodec) {
    const std::vector<uint8_t> stream = Concat(testsupport::SweepMcFrames());
    const std::string in = ScratchPath("mc.mp2"), out = ScratchPath("mc.wav");
    WriteAll(in, stream);
    const std::vector<Block> blocks = CodecBlocks(stream);
    ASSERT_FALSE(blocks.empty());
    std::vector<int16_t> expect;
    for (const Block& b : blocks) {
        ASSERT_EQ(b.channels, 6u);
        expect.insert(expect.end(), b.samples.begin(), b.samples.end());
    }
    const ToolResult r = RunTool({WinePath(in), WinePath(out)});
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    const Wav w = ReadWav(out);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.tag, 0xFFFE);
    EXPECT_EQ(w.fmtSize, 40u);
    EXPECT_EQ(w.channels, 6);
    EXPECT_EQ(w.mask, blocks[0].mask);
    EXPECT_EQ(w.mask, 0x3Fu);
    EXPECT_EQ(w.validBits, 16);
    EXPECT_EQ(w.samples.size(), expect.size());
    EXPECT_LE(MaxDifference(w.samples, expect), 1);
    EXPECT_GE(MaxDifference(w.samples, expect), 0);
}

// Frames without their extension inside a multichannel stream fall back to the base stereo: they
// are written in the stream's layout (left and right on the front pair, the rest silent), and the
// file stays whole.
TEST(GraphTool, MultichannelFallbackFramesKeepTheLayout) {
    std::vector<std::vector<uint8_t>> frames = testsupport::SweepMcFrames();
    const testsupport::L2AllocTable table = testsupport::LoadLayer2AllocTable("A");
    for (size_t i : {4u, 5u}) {
        testsupport::McFrame f;
        size_t length = 0;
        ASSERT_TRUE(testsupport::ReadLayer2Frame(frames[i].data(), frames[i].size(), table, &f, &length));
        f.extension = false;
        frames[i] = testsupport::WriteMcFrame(f, table).bytes;
    }
    const std::vector<uint8_t> stream = Concat(frames);
    const std::string in = ScratchPath("mc_fallback.mp2"), out = ScratchPath("mc_fallback.wav");
    WriteAll(in, stream);
    std::vector<int16_t> expect;
    int fallbacks = 0;
    for (const Block& b : CodecBlocks(stream)) {
        if (b.channels == 6) {
            expect.insert(expect.end(), b.samples.begin(), b.samples.end());
            continue;
        }
        ASSERT_EQ(b.channels, 2u);
        ++fallbacks;
        for (size_t i = 0; i + 1 < b.samples.size(); i += 2)
            expect.insert(expect.end(), {b.samples[i], b.samples[i + 1], 0, 0, 0, 0});
    }
    ASSERT_EQ(fallbacks, 2);
    const ToolResult r = RunTool({WinePath(in), WinePath(out)});
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(Has(r.output, "2 multichannel frames fell back to their base channels")) << r.output;
    const Wav w = ReadWav(out);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.channels, 6);
    EXPECT_EQ(w.mask, 0x3Fu);
    EXPECT_EQ(w.samples.size(), expect.size());
    EXPECT_LE(MaxDifference(w.samples, expect), 1);
    EXPECT_GE(MaxDifference(w.samples, expect), 0);
}

// Another rate in the middle: the output ends there, a valid WAV file of the first part (mpg123's
// decode of that part alone), the change named, exit 4.
TEST(GraphTool, AFormatChangeEndsTheOutput) {
    for (const char* file : {"l2_rate_change.mp2", "l3_rate_change.mp3"}) {
        SCOPED_TRACE(file);
        const std::string out = ScratchPath(std::string(file) + ".wav");
        const ToolResult r = RunTool({WinePath(RefPath(file)), WinePath(out)});
        EXPECT_EQ(r.exitCode, 4u) << r.output;
        EXPECT_TRUE(Has(r.output, "sample rate 44100 Hz -> ")) << r.output;
        EXPECT_TRUE(Has(r.output, "ends there")) << r.output;
        const Wav w = ReadWav(out);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.rate, 44100u);
        EXPECT_EQ(w.channels, 2);
        const std::vector<int16_t> first = AsPcm16(ReadAll(RefPath(std::string(file) + ".first.raw")));
        EXPECT_EQ(w.samples.size(), first.size());
        EXPECT_LE(MaxDifference(w.samples, first), 1);
        EXPECT_GE(MaxDifference(w.samples, first), 0);
    }
}

// DVD LPCM is big-endian: the WAV file holds the same samples little-endian. Six channels with a
// mask give an extensible header with that mask. AES3 packets give the codec's conversion.
TEST(GraphTool, LpcmAndAes3WithTheirFormatGiven) {
    {
        std::vector<uint8_t> be = RandomBytes(48000 * 4, 5);  // 1 s of 48 kHz stereo
        const std::string in = ScratchPath("lpcm.bin"), out = ScratchPath("lpcm.wav");
        WriteAll(in, be);
        const ToolResult r = RunTool({L"--lpcm", L"48000:2:16", WinePath(in), WinePath(out)});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_TRUE(Has(r.output, "DVD LPCM")) << r.output;
        const Wav w = ReadWav(out);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.tag, 1);
        EXPECT_EQ(w.rate, 48000u);
        ASSERT_EQ(w.samples.size(), be.size() / 2);
        size_t wrong = 0;
        for (size_t i = 0; i < w.samples.size(); ++i)
            wrong += w.samples[i] != static_cast<int16_t>((be[2 * i] << 8) | be[2 * i + 1]);
        EXPECT_EQ(wrong, 0u);
    }
    {
        std::vector<uint8_t> be = RandomBytes(48000 * 12 / 2, 6);  // 0.5 s of 5.1
        const std::string in = ScratchPath("lpcm6.bin"), out = ScratchPath("lpcm6.wav");
        WriteAll(in, be);
        const ToolResult r = RunTool({L"--lpcm", L"48000:6:16", L"--mask", L"0x3F", WinePath(in), WinePath(out)});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        const Wav w = ReadWav(out);
        ASSERT_TRUE(w.valid);
        EXPECT_EQ(w.tag, 0xFFFE);
        EXPECT_EQ(w.channels, 6);
        EXPECT_EQ(w.mask, 0x3Fu);
        ASSERT_EQ(w.samples.size(), be.size() / 2);
        EXPECT_EQ(w.samples[7], static_cast<int16_t>((be[14] << 8) | be[15]));
    }
    {
        const std::vector<uint8_t> payload = RandomBytes(192000, 7);
        std::vector<uint8_t> aes3;
        for (size_t pos = 0; pos < payload.size(); pos += 1920) {
            aes3.insert(aes3.end(), {0x07, 0x80, 0x00, 0x10});  // 1920 payload bytes follow
            aes3.insert(aes3.end(), payload.begin() + pos, payload.begin() + pos + 1920);
        }
        const std::string in = ScratchPath("aes3.bin"), out = ScratchPath("aes3.wav");
        WriteAll(in, aes3);
        const ToolResult r = RunTool({L"--aes3", L"48000:2:16", WinePath(in), WinePath(out)});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        const Wav w = ReadWav(out);
        ASSERT_TRUE(w.valid);
        const std::vector<int16_t> expect = AsPcm16(CodecConvert(payload, UMC::AES3_AUDIO, 48000, 2, 16));
        EXPECT_EQ(w.samples.size(), expect.size());
        EXPECT_EQ(MaxDifference(w.samples, expect), 0);
    }
}

// Input that cannot be decoded, or cannot be read, and output that cannot be written: a message,
// a non-zero exit, and no output file left behind.
TEST(GraphTool, BadInputGivesAMessageAndAFailure) {
    const std::string noise = ScratchPath("noise.bin"), empty = ScratchPath("empty.mp3"),
                      pcmWav = ScratchPath("pcm.wav.in");
    WriteAll(noise, RandomBytes(50000, 9));
    WriteAll(empty, {});
    const std::string copy = ScratchPath("same.mp2");
    const std::vector<uint8_t> original = ReadAll(RefPath("l2_44k_joint_crc.mp2"));
    WriteAll(copy, original);
    {
        std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 36 + 64, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                                    0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                                    'd', 'a', 't', 'a', 64, 0, 0, 0};
        wav.resize(wav.size() + 64, 0);
        WriteAll(pcmWav, wav);
    }
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        unsigned long exitCode;
        const char* message;
    };
    const std::string out = ScratchPath("bad.wav");
    const Case cases[] = {
        {"random bytes", {WinePath(noise), WinePath(out)}, 3, "not MPEG audio"},
        {"empty file", {WinePath(empty), WinePath(out)}, 3, "empty"},
        {"PCM WAV file", {WinePath(pcmWav), WinePath(out)}, 3, "not MPEG audio: a WAV file of format 0x0001"},
        {"missing file", {WinePath(ScratchPath("missing.mp3")), WinePath(out)}, 1, "cannot read"},
        {"a folder", {WinePath(std::string(GRAPH_TOOL_SCRATCH)), WinePath(out)}, 1, "it is a folder"},
        {"LPCM of nine channels", {L"--lpcm", L"48000:9:16", WinePath(noise), WinePath(out)}, 3, "refuses the input type"},
        {"unwritable output", {WinePath(RefPath("l2_44k_joint_crc.mp2")), WinePath(ScratchPath("no/such/folder.wav"))},
         1, "cannot write"},
        {"usage", {WinePath(noise)}, 2, "usage"},
        {"output is the input", {WinePath(copy), WinePath(copy)}, 1, "are the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(WinePath(out).c_str());
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_TRUE(Has(r.output, c.message)) << r.output;
        EXPECT_FALSE(Exists(out));
    }
    EXPECT_EQ(ReadAll(copy), original);  // the input decoded onto itself is left whole
}

}  // namespace

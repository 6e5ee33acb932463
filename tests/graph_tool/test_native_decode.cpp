// tools/decode keeps a WAV file true to one format: another rate or channel count mid-stream ends
// the output there (a valid header for what was written, a message naming the change, exit 4);
// multichannel frames that fall back to their base stereo are written in the stream's layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/mc_writer.h"
#include "support/peers.h"
#include "graph_tool/codec_blocks.h"

using namespace testsupport;

namespace {

// valid turns true only when a data chunk ends exactly at the end of the file. The fmt fields can
// already be filled while it is still false, so tests check valid before they trust the rest.
struct Wav {
    bool valid = false;
    int tag = 0, channels = 0;
    uint32_t rate = 0, mask = 0;
    std::vector<int16_t> samples;
};

// Reads n bytes, at most 4, as a little-endian number. It starts at the last byte, so each shift
// moves the higher bytes up: 44 AC 00 00 gives 0xAC44, which is 44100.
uint32_t Le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

Wav ParseWav(const std::vector<uint8_t>& b) {
    Wav w;
    // The length test comes first because the reads after it need 12 bytes. The RIFF size must be
    // the file length less 8, so a header whose size was not filled in for what was written fails
    // here.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || Le(&b[4], 4) != b.size() - 8)
        return w;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le(&b[at + 4], 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            w.tag = static_cast<int>(Le(&b[at + 8], 2));
            w.channels = static_cast<int>(Le(&b[at + 10], 2));
            w.rate = Le(&b[at + 12], 4);
            // Only the extensible format carries a speaker mask. It sits 20 bytes into the chunk
            // body, hence 28 from the chunk's start; for other tags mask stays 0.
            if (w.tag == 0xFFFE)
                w.mask = Le(&b[at + 28], 4);
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            // The data chunk must be the last thing in the file: a size that is too small or too
            // large leaves valid false.
            if (at + 8 + size != b.size())
                return w;
            w.samples.resize(size / 2);
            std::memcpy(w.samples.data(), &b[at + 8], w.samples.size() * 2);
            w.valid = true;
            return w;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// The shell sends stderr to err.txt in the test's own folder, and it is read back once the tool
// has ended. Callers put the quotes around their own paths in args. The result is the exit code,
// or -1 if the command did not exit normally.
int RunDecode(const std::string& args, const TempDir& t, std::string* err) {
    const std::string cmd = "'" + std::string(DECODE_TOOL) + "' " + args + " 2>'" + t.Path("err.txt") + "'";
    const int rc = std::system(cmd.c_str());
    const std::vector<uint8_t> e = ReadFile(t.Path("err.txt"));
    err->assign(e.begin(), e.end());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Fixture(const char* name) { return std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + name; }

TEST(DecodeToolFormat, ARateChangeEndsTheOutputWithAValidHeader) {
    TempDir t;
    const std::vector<uint8_t> first = ReadFile(Fixture("mp3dec/l2_44k_joint_crc.mp2"));
    std::vector<uint8_t> stream = first;
    const std::vector<uint8_t> second = ReadFile(Fixture("mp3dec/l2_24k_mono.mp2"));
    // Joined byte for byte, so the new rate and channel count begin right where the first file
    // ends.
    stream.insert(stream.end(), second.begin(), second.end());
    ASSERT_TRUE(WriteFile(t.Path("in.mp2"), stream));
    std::string err;
    EXPECT_EQ(RunDecode("'" + t.Path("in.mp2") + "' '" + t.Path("out.wav") + "'", t, &err), 4);
    EXPECT_NE(err.find("sample rate 44100 Hz -> 24000 Hz, channels 2 -> 1"), std::string::npos) << err;
    const Wav w = ParseWav(ReadFile(t.Path("out.wav")));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100u);
    std::vector<int16_t> peer;
    // The peer decodes the first file alone. Equal sample counts therefore show that all of it was
    // written and nothing of the second file was.
    ASSERT_TRUE(Mpg123Decode(first, &peer));
    ASSERT_EQ(w.samples.size(), peer.size());
    // Two decoders may round differently, so a difference of one step is allowed.
    for (size_t i = 0; i < peer.size(); ++i)
        ASSERT_LE(std::abs(w.samples[i] - peer[i]), 1) << i;
}

TEST(DecodeToolFormat, MultichannelFallbackFramesAreWrittenInTheStreamsLayout) {
    TempDir t;
    std::vector<std::vector<uint8_t>> frames = SweepMcFrames();
    const L2AllocTable table = LoadLayer2AllocTable("A");
    // These two frames are parsed, stripped of their extension and written back, which leaves
    // plain stereo frames between multichannel ones.
    for (size_t i : {3u, 7u}) {
        McFrame f;
        size_t length = 0;
        ASSERT_TRUE(ReadLayer2Frame(frames[i].data(), frames[i].size(), table, &f, &length));
        f.extension = false;
        frames[i] = WriteMcFrame(f, table).bytes;
    }
    std::vector<uint8_t> stream;
    for (const auto& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    ASSERT_TRUE(WriteFile(t.Path("in.mp2"), stream));
    // The codec's own blocks, the base-stereo ones spread by hand over 5.1 (FL FR FC LFE BL BR).
    std::vector<int16_t> expect;
    int fallbacks = 0;
    for (const graphtest::CodecBlock& b : graphtest::CodecBlocks(stream)) {
        // Six-channel blocks are already in the output's layout and go in unchanged.
        if (b.channels == 6) {
            expect.insert(expect.end(), b.samples.begin(), b.samples.end());
            continue;
        }
        EXPECT_EQ(b.channels, 2u);
        ++fallbacks;
        // Each stereo pair becomes one six-channel sample group: the pair (5, -3) gives 5, -3, 0,
        // 0, 0, 0.
        for (size_t i = 0; i + 1 < b.samples.size(); i += 2)
            expect.insert(expect.end(), {b.samples[i], b.samples[i + 1], 0, 0, 0, 0});
    }
    // Makes sure that both altered frames really came out as stereo; without them the comparison
    // below would not cover the fallback.
    ASSERT_EQ(fallbacks, 2);
    std::string err;
    // A fallback to stereo is reported on stderr but is not a format change, so the exit code is 0
    // and not 4.
    EXPECT_EQ(RunDecode("'" + t.Path("in.mp2") + "' '" + t.Path("out.wav") + "'", t, &err), 0) << err;
    EXPECT_NE(err.find("2 multichannel frames fell back"), std::string::npos) << err;
    const Wav w = ParseWav(ReadFile(t.Path("out.wav")));
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.tag, 0xFFFE);
    EXPECT_EQ(w.channels, 6);
    // Six low bits set, one for each of the six speakers.
    EXPECT_EQ(w.mask, 0x3Fu);
    EXPECT_EQ(w.samples, expect);
}

// Decoding a file onto itself would truncate the input before it is read: refused, input whole.
TEST(DecodeToolFormat, OutputThatIsTheInputIsRefused) {
    TempDir t;
    const std::vector<uint8_t> original = ReadFile(Fixture("mp3dec/l2_44k_joint_crc.mp2"));
    ASSERT_TRUE(WriteFile(t.Path("in.mp2"), original));
    std::string err;
    EXPECT_EQ(RunDecode("'" + t.Path("in.mp2") + "' '" + t.Path("in.mp2") + "'", t, &err), 1);
    EXPECT_NE(err.find("are the same file"), std::string::npos) << err;
    // The message alone would not prove that the input survived, so its bytes are compared as
    // well.
    EXPECT_EQ(ReadFile(t.Path("in.mp2")), original);
}

}  // namespace

// Writes the small committed fixtures of mp3dec_tests (streams and the PCM the peers decode them to)
// into the directory NAXO_WRITE_FIXTURES names; tests/fixtures/mp3dec/make_fixtures.sh runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/layer1_writer.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;

namespace {

// Each sample goes out low byte first whatever the host's byte order, so -2 (0xFFFE) becomes FE
// FF.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> b;
    for (int16_t s : pcm) {
        b.push_back(static_cast<uint8_t>(s));
        b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return b;
}

// A failed ASSERT here returns from this helper only; the calling test is marked failed but goes
// on to the next fixture.
void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& stream, int layer,
           bool ffmpegDecodes) {
    std::vector<int16_t> m, f;
    ASSERT_TRUE(Mpg123Decode(stream, &m));
    if (ffmpegDecodes) {
        ASSERT_TRUE(FfmpegDecodeMpegAudio(stream, layer, &f));
        ASSERT_EQ(f.size(), m.size()) << name;
        // The two peers may round differently, so a difference of one step per sample is accepted,
        // but the lengths must be equal.
        ASSERT_LE(ComparePcm(f, m).maxDiff, 1) << name;
    }
    // Nothing is written until the peers' checks have passed, so a disagreement leaves files from
    // an earlier run untouched.
    ASSERT_TRUE(WriteFile(dir + "/" + name, stream));
    // Without ffmpeg f stays empty, and mpg123's PCM becomes the reference.
    ASSERT_TRUE(WriteFile(dir + "/" + name + ".pcm", Bytes(ffmpegDecodes ? f : m)));
}

TEST(Fixtures, Write) {
    const char* dir = std::getenv("NAXO_WRITE_FIXTURES");
    ASSERT_NE(dir, nullptr) << "set NAXO_WRITE_FIXTURES to the directory to write the fixtures to";
    std::vector<uint8_t> s;
    ASSERT_TRUE(TwolameEncode(MakeTestWav(44100, 2, 0.25, 21), "-m j -b 128 -p", &s));
    Write(dir, "l2_44k_joint_crc.mp2", s, 2, true);
    ASSERT_TRUE(TwolameEncode(MakeTestWav(24000, 1, 0.3, 22), "-m m -b 32", &s));
    Write(dir, "l2_24k_mono.mp2", s, 2, true);
    ASSERT_TRUE(TwolameEncode(MakeTestWav(48000, 2, 0.2, 23), "-m s --freeformat -b 200", &s));
    // This free-format stream is checked by mpg123 alone.
    Write(dir, "l2_48k_free.mp2", s, 2, false);

    Layer1StreamParams p;
    p.samplingIndex = 1;
    p.bitrateIndex = 12;
    p.mode = 1;
    p.modeExtension = 1;
    p.crc = true;
    p.frames = 20;
    p.seed = 31;
    Write(dir, "l1_48k_joint_crc.mp1", MakeLayer1Stream(p), 1, true);
    // Start again from the defaults, or the joint stream's crc and modeExtension would carry over
    // into the mono one.
    p = Layer1StreamParams{};
    p.version = 2;
    p.samplingIndex = 0;
    p.bitrateIndex = 6;
    p.mode = 3;
    p.frames = 20;
    p.seed = 32;
    Write(dir, "l1_22k_mono.mp1", MakeLayer1Stream(p), 1, true);
}

}  // namespace

// Not a test: writes the small committed fixtures of layer3_tests (streams and the PCM mpg123
// decodes them to, checked against ffmpeg) into the directory NAXO_WRITE_FIXTURES names;
// tests/fixtures/layer3/make_fixtures.sh runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "layer3/layer3_streams.h"
#include "layer3/writer_frames.h"
#include "support/layer3_peers.h"
#include "support/layer3_writer.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;
using namespace layer3test;

namespace {

// Writes a fixture only after two independent decoders agree on it. Streams come from lame, fed
// with a synthetic signal, and from hand-built frame specs; all pass through the same lambda,
// which stores the stream and its PCM side by side. Random seeds are fixed, so a rerun draws the
// same input.
TEST(Layer3Fixtures, Write) {
    const char* dir = std::getenv("NAXO_WRITE_FIXTURES");
    ASSERT_NE(dir, nullptr) << "set NAXO_WRITE_FIXTURES to the directory to write the fixtures to";
    // A failed assertion in here leaves only the lambda, so later streams are still tried while
    // the test is marked failed.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& stream) {
        std::vector<int16_t> m, f;
        ASSERT_TRUE(Mpg123Decode(stream, &m));
        ASSERT_TRUE(FfmpegDecodeMp3(stream, &f));
        ASSERT_EQ(f.size(), m.size()) << name;
        ASSERT_LE(ComparePcm(f, m).maxDiff, 1) << name;
        std::vector<uint8_t> bytes;
        for (int16_t v : m) {
            bytes.push_back(static_cast<uint8_t>(v));
            // Low byte first: a sample of -2 (0xFFFE) is stored as FE FF.
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        ASSERT_TRUE(WriteFile(std::string(dir) + "/" + name, stream));
        ASSERT_TRUE(WriteFile(std::string(dir) + "/" + name + ".pcm", bytes));
    };
    struct Lame {
        const char* name;
        int rate, channels;
        const char* options;
    };
    const Lame lame[] = {
        {"l3_44k_joint_vbr.mp3", 44100, 2, "-m j -V 4"},
        {"l3_44k_stereo_crc.mp3", 44100, 2, "-m s -b 128 -p"},
        {"l3_22k_mono_crc.mp3", 22050, 1, "-m m -b 32 -p --resample 22.05"},
        {"l3_8k_dual.mp3", 8000, 2, "-m d -b 16 --resample 8"},
    };
    for (const Lame& l : lame) {
        std::vector<uint8_t> mp3;
        // Bursts start every 0.25 s, so 0.6 s of signal holds three, at 0, 0.25 and 0.5 s.
        ASSERT_TRUE(LameEncode(WavFromPcm16(BurstSignal(l.rate, l.channels, 0.6, 3), l.rate, l.channels),
                               l.options, &mp3));
        write(l.name, mp3);
    }
    // Writer frames the peers agree on: intensity stereo with mid/side on long blocks, then mixed blocks.
    std::vector<Layer3FrameSpec> is, frames;
    IntensityFrames(kRates[0], 3, &is);
    std::mt19937 rng(4);
    // Reads is[0] to is[6], so IntensityFrames has to supply at least seven frames.
    for (int k = 0; k < 7; ++k) {
        frames.push_back(is[k]);
        frames.push_back(SilentFrame(is[k]));
    }
    for (int k = 0; k < 4; ++k) {
        Layer3FrameSpec f = BaseFrame(1, 0, 0);
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch) {
                auto& g = f.gr[gr][ch];
                SwitchedGranule(g, 2, true, 7, 9, 60, 160);
                g.globalGain = 170;
                // Set before the scale factors are drawn, because their bit lengths depend on it;
                // MPEG-1 gives this field 4 bits, hence 0 to 15.
                g.scalefacCompress = static_cast<int>(rng() % 16);
                // Frames 0 to 3 raise windows 0, 1, 2 and 0 again.
                g.subblockGain[k % 3] = 1;
                FillRandomScalefactors(f, gr, ch, rng, 4);
                // Needs the block type, tables and bigValues already in place, since they bound
                // each region's values.
                FillRandomValues(g, f, rng, 15);
            }
        frames.push_back(f);
        frames.push_back(SilentFrame(f));
    }
    std::string error;
    const std::vector<uint8_t> stream = WriteLayer3Frames(frames, &error);
    ASSERT_FALSE(stream.empty()) << error;
    write("l3_writer_is_mixed.mp3", stream);
}

}  // namespace

// The decode tool's stream driver: the end of a stream (a damaged header near the end that claims
// more bytes than are left must not take the real frames behind it along), and the rule that tells
// a damaged MPEG stream from input that is not MPEG audio.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mp3dec/decode_helpers.h"
#include "support/frames.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name, const char* dir = "fixtures/mp3dec") {
    return testsupport::ReadSourceFile(std::string("tests/") + dir + "/" + name);
}

TEST(ToolEnd, ALongFalseHeaderBeforeTheLastFramesDoesNotLoseThem) {
    const std::vector<uint8_t> stream = Fixture("l2_44k_joint_crc.mp2");
    std::vector<size_t> at = testsupport::FrameBoundaries(stream);
    ASSERT_EQ(at.back(), stream.size());  // walked to its end
    at.pop_back();
    ASSERT_GE(at.size(), 4u);
    const Decoded whole = DecodeBytes(stream);
    ASSERT_FALSE(whole.pcm.empty());

    // A copy of the first header with the largest bit rate (a 1253-byte frame), put in front of
    // the last two frames, which together are shorter than that.
    std::vector<uint8_t> fake(stream.begin(), stream.begin() + 4);
    fake[2] = static_cast<uint8_t>((fake[2] & 0x0F) | (14 << 4));
    const size_t cut = at[at.size() - 2];
    ASSERT_LT(stream.size() - cut, 1253u);
    std::vector<uint8_t> damaged(stream.begin(), stream.begin() + static_cast<long>(cut));
    damaged.insert(damaged.end(), fake.begin(), fake.end());
    damaged.insert(damaged.end(), stream.begin() + static_cast<long>(cut), stream.end());

    const Decoded d = DecodeBytes(damaged);
    const size_t tail = 2u * 1152u * whole.channels;
    ASSERT_GE(d.pcm.size(), tail);
    EXPECT_TRUE(std::equal(whole.pcm.end() - static_cast<long>(tail), whole.pcm.end(),
                           d.pcm.end() - static_cast<long>(tail)))
        << "the last two frames were not decoded";
}

// 16-bit stereo PCM at 44.1 kHz: a 50 Hz tone with dither, in whose samples the search finds
// false frames.
std::vector<uint8_t> TonePcm(double seconds) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<uint8_t> b;
    for (size_t i = 0; i < static_cast<size_t>(44100 * seconds); ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double x = 3000 * std::sin(6.283185307179586 * 50 * double(i) / 44100.0) + u(rng) - u(rng);
            const int v = static_cast<int>(std::floor(x + 0.5));
            b.push_back(static_cast<uint8_t>(v & 0xFF));
            b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    return b;
}

// A RIFF WAVE header of format `tag` in front of `data`.
std::vector<uint8_t> InWav(const std::vector<uint8_t>& data, uint16_t tag) {
    std::vector<uint8_t> w;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* s) { w.insert(w.end(), s, s + 4); };
    id("RIFF");
    put(static_cast<uint32_t>(36 + data.size()), 4);
    id("WAVE");
    id("fmt ");
    put(16, 4);
    put(tag, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    id("data");
    put(static_cast<uint32_t>(data.size()), 4);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

// Frames that follow one another make up at least half of MPEG audio, damaged or not, and far
// less of PCM or random bytes, whose false headers seldom stand at the end of the false frame
// before them; a WAV file of PCM is not MPEG audio whatever its samples hold.
TEST(ToolInput, DamagedMpegAudioIsToldFromInputThatIsNot) {
    const std::vector<uint8_t> pcm = TonePcm(4.0);
    std::mt19937 rng(9);
    std::vector<uint8_t> random(300000);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> mp3 = Fixture("other_l3_v1_44k_128k.mp3.bin", "robustness/fixtures");
    ASSERT_GT(mp3.size(), 20000u);
    // Every fifth stretch of 418 bytes (about a frame) random, and 4 KB of random bytes inserted.
    std::vector<uint8_t> damaged = mp3;
    for (size_t at = 1000; at + 418 < damaged.size(); at += 5 * 418)
        for (size_t i = 0; i < 418; ++i)
            damaged[at + i] = static_cast<uint8_t>(rng());
    damaged.insert(damaged.begin() + 9000, random.begin(), random.begin() + 4096);
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 3, 0, 0};  // a tag of 49152 bytes
    tagged.resize(10 + 49152, 0xFF);
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool mpeg;
        bool falseFrames;  // the case is only worth its name when the search finds (false) frames
    };
    const Case cases[] = {{"PCM WAV", InWav(pcm, 1), false, true},
                          {"PCM without a header", pcm, false, true},
                          {"random bytes", random, false, false},
                          {"damaged Layer III", damaged, true, true},
                          {"Layer III behind a 48 KB ID3v2 tag", tagged, true, true},
                          {"Layer III in a WAV of format 0x55", InWav(mp3, 0x55), true, true},
                          {"Layer III", mp3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeBytes(c.bytes, RandomChunks(4, 5000));
        if (c.falseFrames) {
            EXPECT_GT(d.stats.blocks, 0u);
        }
        EXPECT_EQ(naxo_tools::LooksLikeMpegAudio(d.stats), c.mpeg)
            << d.stats.chainedBytes << " of " << d.stats.bytes << " bytes in frames that follow one another";
    }
    const Decoded clean = DecodeBytes(mp3), wav = DecodeBytes(InWav(pcm, 1));
    EXPECT_EQ(clean.stats.chained, clean.stats.blocks);
    EXPECT_EQ(wav.stats.wavFormat, 1);
}

}  // namespace

// The LAME/Xing stream-information frame at the start of an encoder's Layer III stream carries no
// audio: mpg123 --no-gapless (like ffmpeg) drops it, and so must we. Native only (the peers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mp3dec/decode_helpers.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;

namespace {

// lame with its tag frame (peers' LameEncode writes none), or with -t when `tag` is false.
std::vector<uint8_t> Lame(const std::vector<uint8_t>& wav, const std::string& options, bool tag) {
    std::vector<uint8_t> out;
    if (!RequireTool("lame"))
        return out;
    TempDir t;
    EXPECT_TRUE(WriteFile(t.Path("in.wav"), wav));
    EXPECT_TRUE(RunCommand("lame --quiet " + std::string(tag ? "" : "-t ") + options + " '" + t.Path("in.wav") +
                           "' '" + t.Path("out.mp3") + "'"));
    return ReadFile(t.Path("out.mp3"));
}

// Bytes of the first frame when it is a fixed-rate Layer III frame, else 0.
size_t FirstFrameLength(const std::vector<uint8_t>& s) {
    static const int kRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};
    static const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    if (s.size() < 4 || s[0] != 0xFF || (s[1] & 0xE6) != 0xE2)
        return 0;
    const int id = (s[1] >> 3) & 1, mpeg25 = ((s[1] >> 4) & 1) == 0;
    const int br = s[2] >> 4, sf = (s[2] >> 2) & 3, pad = (s[2] >> 1) & 1;
    if (br == 0 || br == 15 || sf == 3)
        return 0;
    const int rate = kRates[mpeg25 ? 2 : id][sf];
    return static_cast<size_t>((id ? 144000 : 72000) * kKbps[id][br] / rate + pad);
}

bool HasTagText(const std::vector<uint8_t>& s, size_t frameLength) {
    for (const char* tag : {"Xing", "Info"})
        if (std::search(s.begin(), s.begin() + frameLength, tag, tag + 4) != s.begin() + frameLength)
            return true;
    return false;
}

void ExpectMatches(const std::vector<int16_t>& ours, const std::vector<int16_t>& peer, const std::string& who) {
    EXPECT_EQ(ours.size(), peer.size()) << who;
    const PcmDiff d = ComparePcm(peer, ours, 0);
    EXPECT_LE(d.maxDiff, 1) << who << ": " << d.Describe();
    EXPECT_GT(d.compared, 0u) << who;
}

struct TagCase {
    const char* name;
    int rate;
    int channels;
    const char* options;
};

class InfoTagPeers : public ::testing::TestWithParam<TagCase> {};

// Tagged and untagged streams of the same audio: the same PCM as mpg123, and the tagged one
// exactly the untagged one's (the tag frame gives nothing, the frames after it are the same bytes).
TEST_P(InfoTagPeers, TagFrameGivesNoSamples) {
    const TagCase& c = GetParam();
    const std::vector<uint8_t> wav = MakeTestWav(c.rate, c.channels, 1.0);
    const std::vector<uint8_t> tagged = Lame(wav, c.options, true);
    const std::vector<uint8_t> plain = Lame(wav, c.options, false);
    const size_t tagLength = FirstFrameLength(tagged);
    ASSERT_GT(tagLength, 0u);
    ASSERT_TRUE(HasTagText(tagged, tagLength)) << "lame wrote no tag frame";
    ASSERT_FALSE(HasTagText(plain, FirstFrameLength(plain)));
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), tagged.begin() + tagLength, tagged.end()))
        << "the audio frames after the tag are not lame -t's";

    for (const auto* s : {&tagged, &plain}) {
        const std::string which = s == &tagged ? "tagged" : "lame -t";
        const Decoded ours = DecodeBytes(*s, RandomChunks(5, 2000));
        EXPECT_EQ(ours.channels, static_cast<uint32_t>(c.channels)) << which;
        EXPECT_EQ(ours.stats.undecodable, 0u) << which;
        std::vector<int16_t> m;
        ASSERT_TRUE(Mpg123Decode(*s, &m));
        ExpectMatches(ours.pcm, m, which + " against mpg123");
    }
    EXPECT_EQ(DecodeBytes(tagged).pcm, DecodeBytes(plain).pcm);
}

INSTANTIATE_TEST_SUITE_P(Lame, InfoTagPeers,
                         ::testing::Values(TagCase{"Cbr128Stereo44k", 44100, 2, "-b 128"},
                                           TagCase{"Cbr128Stereo44kCrc", 44100, 2, "-b 128 -p"},
                                           TagCase{"Vbr2Stereo44k", 44100, 2, "-V 2"},
                                           TagCase{"Mono44k", 44100, 1, "-m m -b 64"},
                                           TagCase{"Mpeg2Mono22k", 22050, 1, "-m m -b 64"},
                                           TagCase{"Mpeg25Stereo8k", 8000, 2, "-b 32"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first frame after a start is a tag: a second one, its copy, is audio (zero side
// information: a frame of silence), and every frame after it is as before.
TEST(InfoTag, OnlyTheFirstFrameIsATag) {
    const std::vector<uint8_t> tagged = Lame(MakeTestWav(44100, 2, 0.5), "-b 128", true);
    const size_t tagLength = FirstFrameLength(tagged);
    ASSERT_GT(tagLength, 0u);
    ASSERT_TRUE(HasTagText(tagged, tagLength));
    std::vector<uint8_t> twice(tagged.begin(), tagged.begin() + tagLength);
    twice.insert(twice.end(), tagged.begin(), tagged.end());

    const Decoded once = DecodeBytes(tagged);
    const Decoded two = DecodeBytes(twice, RandomChunks(3, 1500));
    ASSERT_EQ(two.pcm.size(), once.pcm.size() + 1152 * 2);
    EXPECT_TRUE(std::all_of(two.pcm.begin(), two.pcm.begin() + 1152 * 2, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(once.pcm.begin(), once.pcm.end(), two.pcm.begin() + 1152 * 2));
    EXPECT_EQ(two.stats.undecodable, 0u);
}

// Every cut of a tag frame (alone, or with the first audio frame) at the end of the input, each
// in a buffer of exactly its size (the asan tree catches a read past it): no samples of the tag,
// at most the audio frame's.
TEST(InfoTag, CutTagFrameAtTheEndOfTheInput) {
    for (const char* options : {"-b 128", "-m m -b 64", "-b 128 -p"}) {
        const std::vector<uint8_t> tagged = Lame(MakeTestWav(44100, 2, 0.2), options, true);
        const size_t tagLength = FirstFrameLength(tagged);
        ASSERT_GT(tagLength, 0u) << options;
        const size_t second = FirstFrameLength(std::vector<uint8_t>(tagged.begin() + tagLength, tagged.end()));
        ASSERT_GT(second, 0u) << options;
        for (size_t n = 1; n <= tagLength + second; ++n) {
            const std::vector<uint8_t> cut(tagged.begin(), tagged.begin() + n);
            const Decoded d = DecodeBytes(cut);
            EXPECT_LE(d.pcm.size(), 1152u * (options[1] == 'm' ? 1 : 2)) << options << ", " << n << " bytes";
            if (n <= tagLength) {
                EXPECT_TRUE(d.pcm.empty()) << options << ", " << n << " bytes";
            }
        }
    }
}

}  // namespace

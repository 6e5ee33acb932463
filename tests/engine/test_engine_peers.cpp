// The decoder engine fed sample by sample against mpg123 --no-gapless: the same number of samples,
// every one within 1 LSB, for Layers I, II and III and for any sample size.
#include <gtest/gtest.h>

#include "engine/engine_helpers.h"
#include "support/layer3_peers.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

namespace {

void ExpectMatchesMpg123(const std::vector<uint8_t>& stream, const NAXO::StreamFormat& f, const char* what) {
    std::vector<int16_t> ref;
    ASSERT_TRUE(testsupport::Mpg123Decode(stream, &ref)) << what;
    ASSERT_FALSE(ref.empty()) << what;
    for (size_t sample : {size_t(0), size_t(1), size_t(417), size_t(4096), size_t(65536)}) {
        RecordingDecoder d;
        ASSERT_TRUE(d.Init(&f));
        std::vector<size_t> cuts;
        for (size_t p = sample; sample && p < stream.size(); p += sample)
            cuts.push_back(p);
        FeedSplit(d, stream, cuts, 0);
        const std::vector<int16_t> ours = d.Pcm16();
        ASSERT_EQ(ours.size(), ref.size()) << what << ", samples of " << sample << " bytes";
        const testsupport::PcmDiff diff = testsupport::ComparePcm(ref, ours);
        EXPECT_LE(diff.maxDiff, 1) << what << ", samples of " << sample << " bytes: " << diff.Describe();
    }
}

}  // namespace

TEST(EnginePeers, FixturesMatchMpg123) {
    for (const MpegFixture& fx : kMpegFixtures) {
        std::vector<uint8_t> stream = ReadFixture(fx.path);
        // A free-format frame ends at the next header: the last one waits for bytes that never come
        // (end of stream is passed on without draining). With the FF FF FF that stands for a next
        // header at the end, it is decoded too.
        if (std::string(fx.path).find("free") != std::string::npos)
            stream.insert(stream.end(), 3, 0xFF);
        ExpectMatchesMpg123(stream, MpegFormat(fx.layer, fx.version, fx.rate, fx.channels), fx.path);
    }
}

TEST(EnginePeers, EncodedStreamsMatchMpg123) {
    const std::vector<uint8_t> wav = testsupport::MakeTestWav(48000, 2, 3.0, 4);
    std::vector<uint8_t> mp2, mp3;
    ASSERT_TRUE(testsupport::TwolameEncode(wav, "-b 256", &mp2));
    ExpectMatchesMpg123(mp2, MpegFormat(2, 1, 48000, 2), "twolame 256 kbit/s");
    ASSERT_TRUE(testsupport::LameEncode(wav, "-b 192", &mp3));
    ExpectMatchesMpg123(mp3, MpegFormat(3, 1, 48000, 2), "lame 192 kbit/s");
    const std::vector<uint8_t> wav22 = testsupport::MakeTestWav(22050, 1, 3.0, 5);
    ASSERT_TRUE(testsupport::LameEncode(wav22, "-V 4", &mp3));
    ExpectMatchesMpg123(mp3, MpegFormat(3, 2, 22050, 1), "lame VBR 22.05 kHz mono");
}

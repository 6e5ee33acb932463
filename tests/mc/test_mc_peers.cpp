// The extension against ffmpeg: a stereo stream made by twolame, decoded by ffmpeg, and the same
// subband data carried again in extension channels. Native only (the peers are Linux tools).
#include <gtest/gtest.h>

#include <vector>

#include "mc/mc_test_helpers.h"
#include "support/pcm_compare.h"
#include "support/peers.h"

using namespace testsupport;

namespace {

std::vector<int16_t> Channels(const std::vector<int16_t>& pcm, int channels, int first, int count) {
    std::vector<int16_t> out;
    for (size_t i = 0; i + channels <= pcm.size(); i += static_cast<size_t>(channels))
        for (int c = 0; c < count; ++c)
            out.push_back(pcm[i + static_cast<size_t>(first + c)]);
    return out;
}

void ExpectSame(const std::vector<int16_t>& ours, const std::vector<int16_t>& peer, const char* what) {
    EXPECT_EQ(ours.size(), peer.size()) << what;
    const PcmDiff d = ComparePcm(peer, ours, 0);
    EXPECT_LE(d.maxDiff, 1) << what << ": " << d.Describe();
    EXPECT_GT(d.compared, 0u) << what;
}

// Decodes every frame of a stream with one state; the channel count of each frame.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& stream, std::vector<int>* channels) {
    StateBlock b;
    std::vector<int16_t> pcm;
    size_t pos = 0;
    while (pos < stream.size()) {
        std::vector<int16_t> out(6 * 1152);
        int32_t consumed = 0;
        const int32_t st = mp3dec::DecodeFrame(stream.data() + pos, static_cast<int32_t>(stream.size() - pos),
                                               &consumed, out.data(), 6 * 1152, b.s);
        pos += static_cast<size_t>(consumed);
        if (st == 1 || st == 6 || consumed == 0)
            break;
        int32_t ch = 0, layout = 0, mode = 0;
        mp3dec::GetChannelLayout(b.s, &ch, &layout, &mode);
        EXPECT_EQ(st, 0);
        channels->push_back(ch);
        pcm.insert(pcm.end(), out.begin(), out.begin() + 1152 * ch);
    }
    return pcm;
}

class McPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // 48 kHz stereo at 160 kbit/s: table A, which 384 kbit/s frames use as well.
        ASSERT_TRUE(TwolameEncode(MakeTestWav(48000, 2, 0.6), "-m s -b 160", &stereo_));
        ASSERT_TRUE(FfmpegDecodeMpegAudio(stereo_, 2, &peer_));
    }
    std::vector<uint8_t> stereo_;
    std::vector<int16_t> peer_;
};

TEST_F(McPeers, PlainStereoStreamStillMatchesFfmpeg) {
    std::vector<int> channels;
    const std::vector<int16_t> ours = DecodeAll(stereo_, &channels);
    for (int c : channels)
        ASSERT_EQ(c, 2);
    ExpectSame(ours, peer_, "stereo");
}

TEST_F(McPeers, ExtensionChannelsCarryingTheStereoDataMatchFfmpeg) {
    const L2AllocTable table = LoadLayer2AllocTable("A");
    std::vector<uint8_t> mc;
    size_t pos = 0, frames = 0;
    while (pos < stereo_.size()) {
        McFrame f;
        size_t length = 0;
        ASSERT_TRUE(ReadLayer2Frame(stereo_.data() + pos, stereo_.size() - pos, table, &f, &length)) << pos;
        pos += length;
        ++frames;
        // 2/2 without dematrixing: Ls and Rs repeat L and R.
        f.extension = true;
        f.bitrateIndex = 14;
        f.centre = 0;
        f.surround = 2;
        f.dematrix = 3;
        f.tcSbgrSelect = 1;
        f.ext[0] = f.base[0];
        f.ext[1] = f.base[1];
        const McWritten w = WriteMcFrame(f, table);
        ASSERT_LE(w.afterSamples, 8 * w.bytes.size());
        mc.insert(mc.end(), w.bytes.begin(), w.bytes.end());
    }
    std::vector<int> channels;
    const std::vector<int16_t> ours = DecodeAll(mc, &channels);
    ASSERT_EQ(channels.size(), frames);
    for (int c : channels)
        ASSERT_EQ(c, 4);
    ExpectSame(Channels(ours, 4, 0, 2), peer_, "L, R");
    ExpectSame(Channels(ours, 4, 2, 2), peer_, "Ls, Rs");
}

}  // namespace

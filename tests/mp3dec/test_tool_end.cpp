// The end of a stream as the decode tool feeds it: a damaged header near the end that claims more
// bytes than are left must not take the real frames behind it along.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp3dec/decode_helpers.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/mp3dec/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// MPEG-1 Layer II frame length from its header (test-side table of the standard's rates).
int Layer2Length(const uint8_t* h) {
    static const int kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kRate[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC)
        return -1;
    const int bi = h[2] >> 4, si = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (bi == 0 || bi == 15 || si == 3)
        return -1;
    return 144000 * kKbps[bi] / kRate[si] + pad;
}

TEST(ToolEnd, ALongFalseHeaderBeforeTheLastFramesDoesNotLoseThem) {
    const std::vector<uint8_t> stream = Fixture("l2_44k_joint_crc.mp2");
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= stream.size();) {
        const int n = Layer2Length(&stream[i]);
        ASSERT_GT(n, 0) << "at " << i;
        at.push_back(i);
        i += static_cast<size_t>(n);
    }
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

}  // namespace

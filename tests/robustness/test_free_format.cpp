// Free-format streams with 20 KB of another stream (another layer, version or rate, or the other
// free-format stream) spliced in a third of the way, and with junk between two frames: the
// decoder finds the free-format stream again, and the tail of its output is mpg123's decode of
// the undamaged stream, within the frames of recovery the sweep allows (mpg123 itself recovers
// the Layer III stream after one of these splices and the Layer II stream after none). The
// streams and mpg123's PCM of the free-format ones are fixtures (make_fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "robustness/feed.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& name) {
    std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tests/robustness/fixtures/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct FreeStream {
    const char* name;
    int layer;
    int kbps, rate;  // the frame length from the standard's formula, 144000 x kbps / rate + padding
    std::vector<uint8_t> bytes;
    std::vector<int16_t> peer;
    std::vector<size_t> offsets;  // frame starts, then the end
    size_t frameSamples = 0;
    size_t Frames() const { return offsets.size() - 1; }
};

FreeStream Load(const char* name, int layer, int kbps, int rate) {
    FreeStream f{name, layer, kbps, rate};
    f.bytes = ReadAll(name);
    const std::vector<uint8_t> pcm = ReadAll(std::string(name) + ".pcm");
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        f.peer.push_back(static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)));
    size_t i = 0;
    while (i + 4 <= f.bytes.size() && f.bytes[i] == 0xFF && (f.bytes[i + 2] >> 4) == 0) {
        f.offsets.push_back(i);
        i += static_cast<size_t>(144000 * kbps / rate + ((f.bytes[i + 2] >> 1) & 1));
    }
    f.offsets.push_back(i);
    if (f.Frames() > 0)
        f.frameSamples = f.peer.size() / f.Frames();
    return f;
}

bool Close(const int16_t* a, const int16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    return true;
}

// Fewest frames r after frame `damaged` such that the output ends with the peer's frames
// damaged + 1 + r ... last; -1 when not even the last frame matches.
int Recovery(const robustness::Feed& got, const FreeStream& f, size_t damaged) {
    for (size_t r = 0; damaged + 1 + r < f.Frames(); ++r) {
        const size_t n = (f.Frames() - damaged - 1 - r) * f.frameSamples;
        if (got.pcm.size() >= n && Close(got.pcm.data() + got.pcm.size() - n, f.peer.data() + f.peer.size() - n, n))
            return static_cast<int>(r);
    }
    return -1;
}

const std::vector<FreeStream>& Streams() {
    static const std::vector<FreeStream> all = {Load("ff_l3_v1_44k_400k_joint.mp3", 3, 400, 44100),
                                                Load("ff_l2_v1_48k_200k_stereo.mp2", 2, 200, 48000)};
    return all;
}

int AllowedRecovery(int layer) { return layer == 3 ? 3 : 2; }

TEST(FreeFormatSplice, StreamIsFoundAgainAfter20KBOfAnother) {
    const std::vector<FreeStream>& streams = Streams();
    const char* others[] = {"other_l2_v1_44k_192k.mp2.bin", "other_l3_v1_44k_128k.mp3.bin",
                            "other_l3_v2_22k_96k.mp3.bin"};
    constexpr size_t kSplice = 20 * 1024;
    for (const FreeStream& f : streams) {
        ASSERT_GE(f.Frames(), 30u) << f.name;
        ASSERT_EQ(f.offsets.back(), f.bytes.size()) << f.name << ": not walked to its end";
        ASSERT_EQ(f.peer.size(), f.Frames() * f.frameSamples) << f.name;
        const robustness::Feed whole = robustness::Decode(f.bytes);
        ASSERT_EQ(whole.pcm.size(), f.peer.size()) << f.name;
        ASSERT_TRUE(Close(whole.pcm.data(), f.peer.data(), f.peer.size())) << f.name;

        std::vector<std::vector<uint8_t>> inserts;
        std::vector<std::string> names;
        for (const char* o : others) {
            inserts.push_back(ReadAll(o));
            names.push_back(o);
        }
        for (const FreeStream& g : streams)
            if (&g != &f) {
                inserts.push_back(g.bytes);
                names.push_back(g.name);
            }
        const size_t cut = f.bytes.size() / 3;  // inside a frame
        size_t damaged = 0;
        while (f.offsets[damaged + 1] <= cut)
            ++damaged;
        for (size_t i = 0; i < inserts.size(); ++i) {
            // From inside a frame of the other stream too.
            ASSERT_GE(inserts[i].size(), 1000 + kSplice) << names[i];
            std::vector<uint8_t> s(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut));
            s.insert(s.end(), inserts[i].begin() + 1000, inserts[i].begin() + 1000 + kSplice);
            s.insert(s.end(), f.bytes.begin() + static_cast<long>(cut), f.bytes.end());
            for (bool strict : {false, true}) {
                const std::string what = std::string(f.name) + " with " + names[i] + (strict ? " strict" : "");
                robustness::Options o;
                o.strict = strict;
                o.drain = true;
                o.piece = [i](size_t k) { return (k * 13 + i) % 3000 + 1; };
                const robustness::Feed got = robustness::Decode(s, o);
                ASSERT_FALSE(got.stalled) << what;
                // Strict, the frame before the cut has no header after it to confirm it.
                const size_t head = (damaged - (strict ? 1 : 0)) * f.frameSamples;
                EXPECT_TRUE(got.pcm.size() >= head && Close(got.pcm.data(), f.peer.data(), head)) << what;
                // The synthesis history spans a frame; Layer III adds the overlap and main data
                // that reach back into the frames before.
                const int r = Recovery(got, f, damaged);
                EXPECT_GE(r, 0) << what << ": the stream was not found again";
                EXPECT_LE(r, AllowedRecovery(f.layer)) << what;
                std::printf("[ recovery ] %-30s %-32s %-8s %d frames\n", f.name, names[i].c_str(),
                            strict ? "strict" : "default", r);
            }
        }
    }
}

// Zeros, random bytes, 0xFF runs and the stream's own header repeated, of several lengths, between
// the sixth and the seventh frame. Without the strict check a header of the stream's own kind in
// the junk may be taken for a frame, as in the fixed-rate sweep: one frame more.
TEST(FreeFormatSplice, JunkBetweenFrames) {
    for (const FreeStream& f : Streams()) {
        const size_t k = 5;
        std::mt19937 rng(7);
        int worst = 0;
        for (size_t len : {1, 3, 4, 17, 64, 418, 1441, 4099}) {
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<uint8_t> junk(len);
                for (size_t i = 0; i < len; ++i)
                    junk[i] = kind == 0 ? 0 : kind == 1 ? static_cast<uint8_t>(rng()) : kind == 2 ? 0xFF
                                                                                         : f.bytes[f.offsets[1] + i % 4];
                std::vector<uint8_t> s(f.bytes.begin(), f.bytes.begin() + static_cast<long>(f.offsets[k + 1]));
                s.insert(s.end(), junk.begin(), junk.end());
                s.insert(s.end(), f.bytes.begin() + static_cast<long>(f.offsets[k + 1]), f.bytes.end());
                for (bool strict : {false, true}) {
                    const std::string what = std::string(f.name) + ": " + std::to_string(len) + " bytes of kind " +
                                             std::to_string(kind) + (strict ? " strict" : "");
                    robustness::Options o;
                    o.strict = strict;
                    o.drain = true;
                    o.piece = [len](size_t i) { return (i * 7 + len) % 3000 + 1; };
                    const robustness::Feed got = robustness::Decode(s, o);
                    ASSERT_FALSE(got.stalled) << what;
                    const size_t head = (k + (strict ? 0 : 1)) * f.frameSamples;  // strict: unconfirmed
                    EXPECT_TRUE(got.pcm.size() >= head && Close(got.pcm.data(), f.peer.data(), head)) << what;
                    // The frame after the junk counts as the damaged one.
                    const int r = Recovery(got, f, k + 1);
                    EXPECT_GE(r, 0) << what;
                    EXPECT_LE(r + 1, AllowedRecovery(f.layer) + (strict || kind != 3 ? 0 : 1)) << what;
                    worst = std::max(worst, r < 0 ? 1000 : r + 1);
                }
            }
        }
        std::printf("[ recovery ] %-30s junk between frames: %d frames\n", f.name, worst);
    }
}

robustness::Feed Damaged(const std::vector<uint8_t>& b, bool strict, size_t seed) {
    robustness::Options o;
    o.strict = strict;
    o.drain = true;
    o.piece = [seed](size_t i) { return (i * 11 + seed) % 2500 + 1; };
    return robustness::Decode(b, o);
}

// The stream started inside its first frame (so that the length is learnt from a frame found by
// the search), and every fifth byte of its sixth frame inverted or each bit of that frame's header
// flipped: the decoder is back within the frames of recovery the sweep allows.
TEST(FreeFormatSplice, StartInsideAFrameAndBytesInverted) {
    for (const FreeStream& f : Streams()) {
        for (bool strict : {false, true}) {
            int worstStart = 0, worstFlip = 0;
            for (size_t c = 1; c < f.offsets[1]; c += 13) {
                const std::vector<uint8_t> tail(f.bytes.begin() + static_cast<long>(c), f.bytes.end());
                const robustness::Feed got = Damaged(tail, strict, c);
                ASSERT_FALSE(got.stalled) << f.name << " start " << c;
                const int r = Recovery(got, f, 0);
                EXPECT_GE(r, 0) << f.name << " start " << c;
                EXPECT_LE(r, AllowedRecovery(f.layer)) << f.name << " start " << c << (strict ? " strict" : "");
                worstStart = std::max(worstStart, r < 0 ? 1000 : r);
            }
            const size_t k = 5;
            std::vector<uint8_t> b = f.bytes;
            for (size_t i = f.offsets[k]; i < f.offsets[k + 1]; i += 5) {
                b[i] ^= 0xFF;
                const robustness::Feed got = Damaged(b, strict, i);
                b[i] ^= 0xFF;
                ASSERT_FALSE(got.stalled) << f.name << " inverted " << i;
                const size_t head = (k - 1) * f.frameSamples;
                EXPECT_TRUE(got.pcm.size() >= head && Close(got.pcm.data(), f.peer.data(), head)) << f.name << " " << i;
                const int r = Recovery(got, f, k);
                EXPECT_GE(r, 0) << f.name << " inverted " << i;
                EXPECT_LE(r, AllowedRecovery(f.layer)) << f.name << " inverted " << i << (strict ? " strict" : "");
                worstFlip = std::max(worstFlip, r < 0 ? 1000 : r);
            }
            for (int bit = 0; bit < 32; ++bit) {
                uint8_t& byte = b[f.offsets[k] + bit / 8];
                byte ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                const robustness::Feed got = Damaged(b, strict, static_cast<size_t>(bit));
                byte ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                ASSERT_FALSE(got.stalled) << f.name << " header bit " << bit;
                const int r = Recovery(got, f, k);
                EXPECT_GE(r, 0) << f.name << " header bit " << bit;
                EXPECT_LE(r, AllowedRecovery(f.layer)) << f.name << " header bit " << bit << (strict ? " strict" : "");
                worstFlip = std::max(worstFlip, r < 0 ? 1000 : r);
            }
            std::printf("[ recovery ] %-30s %-8s start inside frame 0: %d frames, frame damaged: %d frames\n", f.name,
                        strict ? "strict" : "default", worstStart, worstFlip);
        }
    }
}

}  // namespace

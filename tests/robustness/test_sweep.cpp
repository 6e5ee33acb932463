// Damaged streams: every fixture cut at every byte of its first frames, started at every byte of
// its first frame, every byte of a frame inverted and every header bit flipped, frames spliced
// across versions and layers, garbage, zeros and false headers between frames, and a leading
// ID3v2 tag of every size up to 1100 bytes and sampled sizes up to the largest the header allows.
// Each decodes without a sanitizer report or a stall, the frames before the damage are mpg123's,
// and the frames after it are mpg123's again within AllowedRecovery frames, with StrictHeaderCheck
// (the strict runs take every fifth byte position) and without it (where a false header of the
// stream's own kind may cost a frame more, see ExpectRecovered).
// Each run prints the worst case it met ("[ recovery ]").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "robustness/feed.h"
#include "support/frames.h"
#include "support/mc_writer.h"

namespace {

using robustness::Decode;
using robustness::Feed;

#ifdef _WIN32
constexpr int kStride = 5;  // under Wine every fifth byte position
#else
constexpr int kStride = 1;
#endif

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> peer;    // mpg123's PCM of the whole stream
    std::vector<size_t> offsets;  // frame starts, then the end
    int layer = 0;
    size_t frameSamples = 0;  // per frame, all channels
    size_t Frames() const { return offsets.size() - 1; }
    // The stream's first n frames, with the peer's PCM of them (decoding is causal).
    Fixture Prefix(size_t n) const {
        Fixture p = *this;
        n = std::min(n, Frames());
        p.bytes.resize(offsets[n]);
        p.peer.resize(n * frameSamples);
        p.offsets.resize(n + 1);
        return p;
    }
    std::vector<uint8_t> Slice(size_t fromFrame, size_t toFrame) const {
        return {bytes.begin() + static_cast<long>(offsets[fromFrame]), bytes.begin() + static_cast<long>(offsets[toFrame])};
    }
};

const std::vector<Fixture>& Fixtures() {
    static const std::vector<Fixture> all = [] {
        static const char* kNames[] = {
            "l1_v1_44k_stereo_crc.mp1", "l1_v2_24k_mono.mp1",     "l1_v25_12k_joint.mp1",
            "l2_v1_48k_joint_crc.mp2",  "l2_v2_22k_mono.mp2",     "l2_v25_8k_stereo.mp2",
            "l3_v1_44k_joint.mp3",      "l3_v1_32k_mono_crc.mp3", "l3_v2_22k_stereo_crc.mp3",
            "l3_v25_8k_mono.mp3",       "l3_v25_11k_joint.mp3"};
        std::vector<Fixture> v;
        for (const char* n : kNames) {
            Fixture f;
            f.name = n;
            const std::string path = std::string(NAXO_SOURCE_DIR) + "/tests/robustness/fixtures/" + n;
            f.bytes = testsupport::ReadFile(path);
            const std::vector<uint8_t> pcm = testsupport::ReadFile(path + ".pcm");
            f.peer.resize(pcm.size() / 2);
            for (size_t i = 0; i < f.peer.size(); ++i)
                f.peer[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
            f.offsets = testsupport::FrameBoundaries(f.bytes, &f.layer);
            if (f.Frames() > 0)
                f.frameSamples = f.peer.size() / f.Frames();
            v.push_back(std::move(f));
        }
        // Layer II with the multichannel extension (3/2 and LFE), from the test-side writer. No
        // peer decodes the extension: the reference is this decoder's output of the undamaged
        // stream, whose values the multichannel tests check on their own.
        Fixture mc;
        mc.name = "l2_v1_48k_192k_mc_3_2_lfe";
        for (const std::vector<uint8_t>& b : testsupport::SweepMcFrames())
            mc.bytes.insert(mc.bytes.end(), b.begin(), b.end());
        mc.offsets = testsupport::FrameBoundaries(mc.bytes, &mc.layer);
        mc.peer = Decode(mc.bytes).pcm;
        if (mc.Frames() > 0)
            mc.frameSamples = mc.peer.size() / mc.Frames();
        v.push_back(std::move(mc));
        return v;
    }();
    return all;
}

// Frames of recovery the sweep allows after the damage: the synthesis filter's history spans a
// frame, and Layer III adds the overlap of the inverse MDCT and main data that reach back into
// earlier frames through the bit reservoir.
int AllowedRecovery(int layer) { return layer == 3 ? 3 : 2; }

bool Close(const int16_t* a, const int16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    return true;
}

// The output starts with the peer's first `frames` frames.
bool HeadMatches(const Feed& got, const Fixture& f, size_t frames) {
    const size_t n = frames * f.frameSamples;
    return got.pcm.size() >= n && Close(got.pcm.data(), f.peer.data(), n);
}

// Fewest frames r after frame `damaged` such that the output ends with the peer's frames
// damaged + 1 + r ... last; -1 when not even the last frame matches.
int Recovery(const Feed& got, const Fixture& f, size_t damaged) {
    for (size_t r = 0; damaged + 1 + r < f.Frames(); ++r) {
        const size_t n = (f.Frames() - damaged - 1 - r) * f.frameSamples;
        if (got.pcm.size() >= n && Close(got.pcm.data() + got.pcm.size() - n, f.peer.data() + f.peer.size() - n, n))
            return static_cast<int>(r);
    }
    return -1;
}

struct Worst {
    int frames = 0;
    std::string where;
    void Note(int r, const std::string& w) {
        if (r < 0 || r > frames) {
            frames = r < 0 ? 1000 : r;
            where = w;
        }
    }
};

// With StrictHeaderCheck every frame is confirmed by the next header. Without it a locked stream
// confirms only a header of another stream; one with the stream's own fixed fields is taken as it
// comes, so a false one of those inside inserted bytes is decoded as a frame: `sameStreamSlack`.
void ExpectRecovered(const Worst& w, int layer, bool strict, int sameStreamSlack = 0) {
    EXPECT_LE(w.frames, AllowedRecovery(layer) + (strict ? 0 : sameStreamSlack)) << w.where;
}

class Sweep : public ::testing::TestWithParam<std::tuple<size_t, bool>> {
protected:
    const Fixture& F() const { return Fixtures()[std::get<0>(GetParam())]; }
    bool Strict() const { return std::get<1>(GetParam()); }
    // Decoded to the end; `drain` for the damage tests, whose false headers may wait at the end
    // for input that never comes.
    Feed Run(const std::vector<uint8_t>& b, bool drain, const std::function<size_t(size_t)>& piece = {}) const {
        robustness::Options o;
        o.piece = piece;
        o.strict = Strict();
        o.drain = drain;
        return Decode(b, o);
    }
    void Report(const char* what, const Worst& w) const {
        std::printf("[ recovery ] %-26s %-8s %-22s %d frames%s%s\n", F().name.c_str(), Strict() ? "strict" : "default",
                    what, w.frames, w.frames ? " at " : "", w.frames ? w.where.c_str() : "");
    }
    void SetUp() override {
        const Fixture& f = F();
        ASSERT_GE(f.Frames(), 6u) << f.name;
        ASSERT_EQ(f.offsets.back(), f.bytes.size()) << f.name;
        ASSERT_EQ(f.peer.size(), f.Frames() * f.frameSamples) << f.name;
        const Feed whole = Run(f.bytes, false);
        ASSERT_EQ(whole.pcm.size(), f.peer.size()) << f.name;
        ASSERT_TRUE(Close(whole.pcm.data(), f.peer.data(), f.peer.size())) << f.name;
    }
    void Check(const Feed& got, const std::string& what) {
        ASSERT_FALSE(got.stalled) << what;
        ASSERT_FALSE(got.initFailed) << what;
    }
};

std::string At(const Fixture& f, const char* what, size_t i) { return f.name + ": " + what + " " + std::to_string(i); }

// Cut after every byte of the first two frames and the header after them: what is decoded is
// the peer's first frames, exactly those that are complete.
TEST_P(Sweep, CutAtEveryByteOfTheFirstFrames) {
    const Fixture f = F().Prefix(4);
    for (size_t c = 0; c <= f.offsets[2] + 4; c += kStride * (Strict() ? 5 : 1)) {
        const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + static_cast<long>(c));
        const Feed got = Run(cut, false);
        Check(got, At(f, "cut", c));
        size_t complete = 0;
        while (complete < f.Frames() && f.offsets[complete + 1] <= c)
            ++complete;
        const size_t frames = got.pcm.size() / f.frameSamples;
        EXPECT_EQ(got.pcm.size() % f.frameSamples, 0u) << At(f, "cut", c);
        // The three 0xFF bytes after the end complete a frame short of at most three bytes.
        const bool shortByThree = complete < f.Frames() && f.offsets[complete + 1] - c <= 3;
        // A first frame waits for the header after it; cut inside that header, it has none.
        const bool firstUnconfirmed = complete == 1 && c - f.offsets[1] < 4 && c > f.offsets[1];
        const bool strictUnconfirmed = Strict() && complete > 0 && c - f.offsets[complete] < 4 && c > f.offsets[complete];
        if (firstUnconfirmed || strictUnconfirmed)
            EXPECT_GE(frames + 1, complete) << At(f, "cut", c);
        else
            EXPECT_GE(frames, complete) << At(f, "cut", c);
        EXPECT_LE(frames, complete + (shortByThree ? 1 : 0)) << At(f, "cut", c);
        EXPECT_TRUE(HeadMatches(got, f, std::min(frames, complete))) << At(f, "cut", c);
    }
}

// The stream starts at every byte of its first frame: the decoder finds the next frames.
TEST_P(Sweep, StartAtEveryByteOfTheFirstFrame) {
    const Fixture f = F().Prefix(7);
    Worst worst;
    for (size_t c = 1; c < f.offsets[1]; c += kStride * (Strict() ? 5 : 1)) {
        const std::vector<uint8_t> tail(f.bytes.begin() + static_cast<long>(c), f.bytes.end());
        const Feed got = Run(tail, true);
        Check(got, At(f, "start", c));
        worst.Note(Recovery(got, f, 0), At(f, "start", c));
    }
    ExpectRecovered(worst, f.layer, Strict());
    Report("start inside frame 0", worst);
}

// Every byte of the third frame inverted, and each of its header's bits flipped alone.
TEST_P(Sweep, EveryByteOfAFrameFlipped) {
    const Fixture f = F().Prefix(11);
    const size_t k = 2;
    Worst worst;
    std::vector<uint8_t> b = f.bytes;
    int beyondEnd = 0;
    auto run = [&](const std::string& what) {
        const Feed got = Run(b, true);
        Check(got, what);
        // Strict, the frame before a damaged header has no header to confirm it.
        EXPECT_TRUE(HeadMatches(got, f, Strict() ? k - 1 : k)) << what;
        // A damaged header that still reads as one announces a frame of its own length, which
        // takes in the real frames that start inside it.
        size_t last = k;
        if (const size_t len = testsupport::AnnouncedFrameLength(&b[f.offsets[k]]))
            while (last + 1 < f.Frames() && f.offsets[last + 1] < f.offsets[k] + len)
                ++last;
        if (last + 1 + AllowedRecovery(f.layer) >= f.Frames())
            ++beyondEnd;  // the stream ends before the decoder could be back
        else
            worst.Note(Recovery(got, f, last), what);
    };
    for (size_t i = f.offsets[k]; i < f.offsets[k + 1]; i += kStride * (Strict() ? 5 : 1)) {
        b[i] ^= 0xFF;
        run(At(f, "byte inverted", i));
        b[i] ^= 0xFF;
    }
    for (int bit = 0; bit < 32; ++bit) {
        uint8_t& byte = b[f.offsets[k] + bit / 8];
        byte ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        run(At(f, "header bit flipped", bit));
        byte ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    ExpectRecovered(worst, f.layer, Strict());
    EXPECT_LT(beyondEnd, 8);
    Report("damaged frame", worst);
}

// Garbage, zeros, 0xFF runs and false headers between the third and the fourth frame.
TEST_P(Sweep, GarbageAndZerosBetweenFrames) {
    const Fixture& f = F();
    const size_t k = 2;
    Worst worst;
    std::mt19937 rng(static_cast<uint32_t>(std::get<0>(GetParam())) + 11);
    for (size_t len : {1, 2, 3, 4, 5, 17, 64, 418, 1441, 4099}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<uint8_t> junk(len);
            for (size_t i = 0; i < len; ++i) {
                switch (kind) {
                case 0: junk[i] = 0; break;
                case 1: junk[i] = static_cast<uint8_t>(rng()); break;
                case 2: junk[i] = 0xFF; break;
                default: junk[i] = f.bytes[f.offsets[1] + i % 4];  // the stream's own header, repeated
                }
            }
            std::vector<uint8_t> b = f.Slice(0, k + 1);
            b.insert(b.end(), junk.begin(), junk.end());
            const std::vector<uint8_t> rest = f.Slice(k + 1, f.Frames());
            b.insert(b.end(), rest.begin(), rest.end());
            const std::string what = f.name + ": " + std::to_string(len) + " bytes of kind " + std::to_string(kind);
            const Feed got = Run(b, true, [len](size_t i) { return (i * 7 + len) % 3000 + 1; });
            Check(got, what);
            EXPECT_TRUE(HeadMatches(got, f, Strict() ? k : k + 1)) << what;  // strict: unconfirmed
            // The frame after the junk counts as the damaged one.
            worst.Note(Recovery(got, f, k + 1) + 1, what);
        }
    }
    ExpectRecovered(worst, f.layer, Strict(), 1);  // kind 3 in default mode
    Report("junk between frames", worst);
}

// The first three frames of this fixture, then every other fixture from its third frame on.
TEST_P(Sweep, SplicedIntoEveryOtherStream) {
    const Fixture& a = F();
    Worst worst;
    for (const Fixture& b : Fixtures()) {
        if (&a == &b)
            continue;
        std::vector<uint8_t> s = a.Slice(0, 3);
        const std::vector<uint8_t> rest = b.Slice(2, b.Frames());
        s.insert(s.end(), rest.begin(), rest.end());
        const std::string what = a.name + " then " + b.name;
        const Feed got = Run(s, true);
        Check(got, what);
        EXPECT_TRUE(HeadMatches(got, a, 2)) << what;  // the third waits for a header of its stream
        worst.Note(Recovery(got, b, 1), what);
    }
    ExpectRecovered(worst, 3, Strict());
    Report("splice", worst);
}

// The ten bytes of a tag's header ("ID3") or footer ("3DI").
std::vector<uint8_t> Id3Block(const char* id, int version, bool footer, uint32_t size) {
    return {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
            static_cast<uint8_t>(version), 0, static_cast<uint8_t>(footer ? 0x10 : 0),
            static_cast<uint8_t>((size >> 21) & 0x7F), static_cast<uint8_t>((size >> 14) & 0x7F),
            static_cast<uint8_t>((size >> 7) & 0x7F), static_cast<uint8_t>(size & 0x7F)};
}

// A tag of `size` bytes of false frame headers (and a footer when asked) before the stream.
Feed DecodeWithTag(const Fixture& f, int version, bool footer, uint32_t size, size_t piece) {
    const std::vector<uint8_t> head = Id3Block("ID3", version, footer, size);
    const std::vector<uint8_t> foot = Id3Block("3DI", version, footer, size);
    const uint64_t body = head.size() + uint64_t(size);
    const uint64_t start = body + (footer ? foot.size() : 0);
    const uint8_t fill[4] = {f.bytes[0], f.bytes[1], f.bytes[2], f.bytes[3]};
    robustness::Source src = [&](uint64_t pos, uint8_t* dst, size_t n) -> size_t {
        size_t k = 0;
        for (; k < n; ++k, ++pos) {
            if (pos < head.size())
                dst[k] = head[pos];
            else if (pos < body)
                dst[k] = fill[(pos - head.size()) % 4];
            else if (pos < start)
                dst[k] = foot[pos - body];
            else if (pos - start < f.bytes.size())
                dst[k] = f.bytes[pos - start];
            else
                break;
        }
        return k;
    };
    robustness::Options o;
    o.piece = [piece](size_t) { return piece; };
    return Decode(src, o);
}

// Every tag size up to 1100 bytes, before a Layer II (even sizes) or Layer III stream (odd
// sizes), in pieces of 300 bytes.
TEST(Id3v2, EveryTagSizeUpTo1100Bytes) {
    const Fixture streams[2] = {Fixtures()[3].Prefix(3), Fixtures()[6].Prefix(3)};
    {
        for (uint32_t size = 0; size <= 1100; size += kStride) {
            const Fixture& f = streams[size % 2];
            const Feed got = DecodeWithTag(f, 3 + size % 2, false, size, 300);
            ASSERT_FALSE(got.stalled) << f.name << " tag " << size;
            ASSERT_EQ(got.pcm.size(), f.peer.size()) << f.name << " tag " << size;
            ASSERT_TRUE(Close(got.pcm.data(), f.peer.data(), f.peer.size())) << f.name << " tag " << size;
        }
    }
}

// Sizes about every power of two up to 2^24, then 2^26 + 1 and 2^28 - 1, the largest the
// header's four 7-bit bytes give; with and without a footer, over every fixture.
TEST(Id3v2, SampledLargeTagSizes) {
    std::vector<uint32_t> sizes;
#ifdef _WIN32
    const int top = 20;
#else
    const int top = 28;
#endif
    for (int e = 11; e <= std::min(top, 24); ++e)
        for (int64_t d : {-1, 0, 1})
            sizes.push_back(static_cast<uint32_t>((int64_t(1) << e) + d));
    if (top > 24)
        sizes.insert(sizes.end(), {(1u << 26) + 1, (1u << 28) - 1});
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Fixture& f = Fixtures()[i % Fixtures().size()];
        const bool footer = i % 2;
        const Feed got = DecodeWithTag(f, footer ? 4 : 2 + i % 3, footer, sizes[i], 65536);
        ASSERT_FALSE(got.stalled) << f.name << " tag " << sizes[i];
        ASSERT_EQ(got.pcm.size(), f.peer.size()) << f.name << " tag " << sizes[i];
        ASSERT_TRUE(Close(got.pcm.data(), f.peer.data(), f.peer.size())) << f.name << " tag " << sizes[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Sweep,
                         ::testing::Combine(::testing::Range<size_t>(0, Fixtures().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& p) {
                             std::string n = Fixtures()[std::get<0>(p.param)].name;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n + (std::get<1>(p.param) ? "_strict" : "");
                         });

}  // namespace

namespace {

TEST(Multichannel, FixtureDecodesToSixChannels) {
    const Fixture& mc = Fixtures().back();
    ASSERT_EQ(mc.Frames(), 10u);
    EXPECT_EQ(mc.frameSamples, 1152u * 6);
}

}  // namespace

// Speaker masks, the mixing tables (tested whole, by their properties), the kernels against a
// plain reference, and MixAudioData on decoded blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filter/mixer.h"
#include "umc/umc_defs.h"

namespace {

using NAXO::ChannelMixer;
using NAXO::MixMatrix;

// The layouts as the test sees them: the speaker bit of each channel in mask-bit order. A back
// left bit without a back right is a single surround (back centre); 17 is read as 6.1; 18 as 7.1
// with the front-of-centre pair (it shares its matrices with the side pair).
constexpr uint32_t kLfe = 0x8;
// Indexed by the layout number that GetMixMatrix takes. The channel count is the number of set
// bits, so entry 6 (0x37) has 5 channels and entry 16 (0x3F) has 6. The position of each speaker's
// bit fixes its row or column in the matrices, so a change to a mask here moves the coefficients
// that the tests expect.
const uint32_t kLayoutMasks[19] = {0x4,  0x3,  0x7,  0x13, 0x17, 0x33, 0x37, 0x5033, 0x5037, 0x5137,
                                   0xC,  0xB,  0xF,  0x1B, 0x1F, 0x3B, 0x3F, 0x13F,  0xFF};

// Lists the speaker of each channel from the lowest mask bit up, so position n in the result is
// row or column n of a matrix. The loop ends when the single bit is shifted out of 32 bits and b
// becomes 0. Example: 0x13 gives {0x1, 0x2, 0x100}, because 0x10 stands there without 0x20, while
// 0x33 gives {0x1, 0x2, 0x10, 0x20}.
std::vector<uint32_t> Speakers(int index) {
    const uint32_t mask = kLayoutMasks[index];
    std::vector<uint32_t> bits;
    for (uint32_t b = 1; b; b <<= 1)
        if (mask & b) bits.push_back((b == 0x10 && !(mask & 0x20)) ? 0x100 : b);
    return bits;
}

// Swaps a left speaker bit with its right partner. A bit in no pair, such as 0x4, 0x8 or the 0x100
// that Speakers puts in for a single surround, is its own mirror.
uint32_t MirrorBit(uint32_t b) {
    static const uint32_t pairs[][2] = {{0x1, 0x2}, {0x10, 0x20}, {0x40, 0x80}, {0x200, 0x400}, {0x1000, 0x4000}};
    for (const auto& p : pairs) {
        if (b == p[0]) return p[1];
        if (b == p[1]) return p[0];
    }
    return b;
}

// Turns a speaker bit into its channel number in a list made by Speakers, or -1 when the layout
// lacks that speaker. Callers must test for -1 before they use the result as a matrix index.
int Position(const std::vector<uint32_t>& speakers, uint32_t bit) {
    for (size_t i = 0; i < speakers.size(); ++i)
        if (speakers[i] == bit) return static_cast<int>(i);
    return -1;
}

// The pairs the filter can mix: every output but the four single-surround layouts, and no
// 7- or 8-channel input to a layout with LFE.
bool ExpectSupported(int i, int o) {
    if (o == 3 || o == 4 || o == 13 || o == 14) return false;
    return !((i == 17 || i == 18) && o >= 10);
}

TEST(SpeakerMasks, SharedFunctions) {
    // Normalising keeps the low 18 bits, so the top bit of 0x80000003 is dropped and the front
    // pair stays.
    EXPECT_EQ(NAXO::NormalizeChannelMask(0x80000003u), 0x3u);
    EXPECT_EQ(NAXO::NormalizeChannelMask(0xFFFFFFFFu), 0x3FFFFu);
    // Counting does not normalise first: all 32 bits are counted here, where a normalised mask
    // could give at most 18.
    EXPECT_EQ(NAXO::CountChannels(0xFFFFFFFFu), 32u);
    EXPECT_EQ(NAXO::CountChannels(0), 0u);
    EXPECT_EQ(NAXO::CountChannels(0x63F), 8u);
    // Indexed by channel count, 0 to 16. Counts 13 and 15 have no default and give 0, while 14 and
    // 16 give just the LFE bit, so a nonzero result does not prove that the mask has as many
    // speakers as were asked for.
    const uint32_t defaults[] = {0,     0x4,   0x3,    0x7,    0x107,   0x37,    0x3F,  0x637, 0x63F,
                                 0x5637, 0x563F, 0x2D637, 0x2D63F, 0, 0x8, 0, 0x8};
    for (int n = 0; n < 17; ++n) EXPECT_EQ(NAXO::DefaultChannelMask(n), defaults[n]) << n;
    EXPECT_EQ(NAXO::DefaultChannelMask(-2), 0u);
    EXPECT_EQ(NAXO::DefaultChannelMask(7), 0x637u);  // the input parser says 0xF7
}

TEST(SpeakerMasks, LayoutIndex) {
    for (int i = 0; i < 19; ++i) {
        // Layout 17 is left out because its mask 0x13F gives -1, as the list of refused masks
        // below expects. Its matrices can be reached by index but not by mask.
        if (i == 17) continue;
        EXPECT_EQ(NAXO::ChannelLayoutIndex(kLayoutMasks[i]), i);
    }
    // The second mask that leads to 18; the loop has already tried 0xFF, which uses 0x40 and 0x80
    // where this one has 0x200 and 0x400.
    EXPECT_EQ(NAXO::ChannelLayoutIndex(0x63F), 18);
    // The lookup wants an exact, already normalised mask: 0x80000003 is refused although its low
    // bits are plain stereo. 0x107 and 0x637 are the default masks for 4 and 7 channels, so a
    // default mask need not have a layout.
    for (uint32_t m : {0u, 0x107u, 0x13Fu, 0x637u, 0x80000003u, 0x1u, 0x8u})
        EXPECT_EQ(NAXO::ChannelLayoutIndex(m), -1) << std::hex << m;
}

TEST(MixTables, SupportAndChannelCounts) {
    for (int i = 0; i < 19; ++i) {
        for (int o = 0; o < 19; ++o) {
            SCOPED_TRACE(testing::Message() << i << " -> " << o);
            const bool supported = ExpectSupported(i, o);
            EXPECT_EQ(ChannelMixer::GetMixMatrix(i, o) != nullptr, supported);
            // Starting both counts at 99 shows that the call writes its outputs even when the
            // answer is zero.
            uint32_t in = 99, out = 99;
            ChannelMixer::GetMixChannelCounts(i, o, &in, &out);
            // Zero counts depend on the output layout alone. A 7- or 8-channel input to an LFE
            // layout has no matrix either, yet its real counts are still reported, so a nonzero
            // count must not be taken as a sign that the pair can be mixed.
            const bool zero = o == 3 || o == 4 || o == 13 || o == 14;
            EXPECT_EQ(in, zero ? 0u : Speakers(i).size());
            EXPECT_EQ(out, zero ? 0u : Speakers(o).size());
            // The calls below take masks, and no mask leads to layout 17, so its pairs are checked
            // by index only.
            if (i != 17 && o != 17) {
                EXPECT_EQ(ChannelMixer::IsMixSupported(kLayoutMasks[i], kLayoutMasks[o]), supported);
                EXPECT_EQ(ChannelMixer::MixOutputChannels(kLayoutMasks[i], kLayoutMasks[o]), out);
            }
        }
    }
    // The same rules by literal mask: 0x13 is a single-surround output, and 0x63F is an 8-channel
    // input that may go to 0x37 but not to 0x3F, which has LFE.
    EXPECT_FALSE(ChannelMixer::IsMixSupported(0x3F, 0x13));
    EXPECT_FALSE(ChannelMixer::IsMixSupported(0x63F, 0x3F));
    EXPECT_TRUE(ChannelMixer::IsMixSupported(0x63F, 0x37));
    EXPECT_TRUE(ChannelMixer::IsMixSupported(0x3F, 0x3));
    EXPECT_EQ(ChannelMixer::MixOutputChannels(0x3F, 0x3), 2u);
    // An input mask without a layout gives 0 output channels, even though the output mask is
    // valid.
    EXPECT_EQ(ChannelMixer::MixOutputChannels(0x107, 0x3), 0u);
    // Indexes just outside 0 to 18 must give null rather than read beyond the table.
    EXPECT_EQ(ChannelMixer::GetMixMatrix(-1, 0), nullptr);
    EXPECT_EQ(ChannelMixer::GetMixMatrix(0, 19), nullptr);
}

// Every supported matrix, by the properties a downmix or upmix must have.
TEST(MixTables, WholeTableProperties) {
    int checked = 0, identity_rows = 0;
    for (int i = 0; i < 19; ++i) {
        for (int o = 0; o < 19; ++o) {
            const MixMatrix* mp = ChannelMixer::GetMixMatrix(i, o);
            if (!mp) continue;
            ++checked;
            SCOPED_TRACE(testing::Message() << i << " -> " << o);
            // Rows are output channels and columns are input channels, both in the order Speakers
            // gives.
            const MixMatrix& m = *mp;
            const std::vector<uint32_t> in = Speakers(i), out = Speakers(o);
            const bool out_has_lfe = Position(out, kLfe) >= 0;

            // Shape: nothing outside the pair's channels; coefficients in the filter's range.
            for (size_t r = 0; r < 8; ++r)
                for (size_t c = 0; c < 8; ++c) {
                    // The matrix is 8 by 8 for each pair, so a stereo to mono mix uses one row and
                    // two columns and the other 62 entries have to be zero.
                    if (r >= out.size() || c >= in.size()) {
                        EXPECT_EQ(m[r][c], 0.0) << r << "," << c;
                    }
                    EXPECT_GE(m[r][c], -0.35) << r << "," << c;
                    EXPECT_LE(m[r][c], 1.2) << r << "," << c;
                }

            // No input channel is lost, except LFE, which a layout without LFE drops.
            for (size_t c = 0; c < in.size(); ++c) {
                bool used = false;
                // A column counts as used when a single output row has a nonzero coefficient for
                // it, whatever its sign.
                for (size_t r = 0; r < out.size(); ++r) used |= m[r][c] != 0.0;
                if (in[c] == kLfe && !out_has_lfe)
                    EXPECT_FALSE(used) << "LFE of input column " << c;
                else
                    EXPECT_TRUE(used) << "input column " << c;
            }

            // Left and right mirrored.
            for (size_t r = 0; r < out.size(); ++r)
                for (size_t c = 0; c < in.size(); ++c) {
                    const int mr = Position(out, MirrorBit(out[r])), mc = Position(in, MirrorBit(in[c]));
                    // Both positions must exist before they index the matrix. This holds because
                    // each layout has either both speakers of a pair or neither, once Speakers has
                    // turned a lone 0x10 into 0x100.
                    ASSERT_GE(mr, 0);
                    ASSERT_GE(mc, 0);
                    // Exact equality is intended: mirrored coefficients should be the same double.
                    // In 6 to 1, the 0.2 from back left to left is matched by the 0.2 from back
                    // right to right.
                    EXPECT_EQ(m[mr][mc], m[r][c]) << r << "," << c;
                }

            // A full-scale input cannot exceed full scale (2/1 to 2/2 is the filter's own
            // matrix, reaching 1.4: the kernels saturate, see SaturatesInsteadOfWrapping).
            for (size_t r = 0; r < out.size(); ++r) {
                double sum = 0;
                // The sum of absolute values is the worst case, reached when each input is at full
                // scale with the sign of its coefficient. For 6 to 1 it is 0.4 + 0.4 + 0.2 = 1.0;
                // the small tolerance allows for rounding in the sum.
                for (size_t c = 0; c < in.size(); ++c) sum += std::fabs(m[r][c]);
                if (i == 3 && o == 5)
                    EXPECT_LE(sum, 1.4 + 1e-12);
                else
                    EXPECT_LE(sum, 1.0 + 1e-12) << "row " << r;
            }

            // Identity where the layouts agree: when every input channel but LFE has its own
            // speaker in the output, those channels pass unchanged.
            bool nothing_folds = true;
            // LFE is exempt because it may be dropped without being folded into another speaker.
            // Stereo to 5.1 passes this test, as both fronts exist in the output; stereo to mono
            // does not, as neither does.
            for (uint32_t b : in) nothing_folds &= b == kLfe || Position(out, b) >= 0;
            if (i == o) {
                ASSERT_TRUE(nothing_folds);
            }
            if (!nothing_folds) continue;
            for (size_t r = 0; r < out.size(); ++r) {
                const int c_same = Position(in, out[r]);
                // A speaker that the input lacks has no channel to copy, so its row may hold any
                // mix, such as the 0.5 and 0.5 centre made from stereo.
                if (c_same < 0) continue;
                ++identity_rows;
                for (size_t c = 0; c < in.size(); ++c)
                    EXPECT_EQ(m[r][c], static_cast<int>(c) == c_same ? 1.0 : 0.0) << r << "," << c;
            }
            // With equal layouts the whole used block must be the identity, LFE included.
            if (i == o) {
                for (size_t r = 0; r < out.size(); ++r)
                    for (size_t c = 0; c < in.size(); ++c) EXPECT_EQ(m[r][c], r == c ? 1.0 : 0.0);
            }
        }
    }
    // The 15 mixable output layouts times 19 inputs make 285 pairs. Inputs 17 and 18 each lose the
    // 7 outputs 10, 11, 12, 15, 16, 17 and 18, which leaves 285 - 14 = 271. Update this number
    // when a pair is added or removed.
    EXPECT_EQ(checked, 271);
    EXPECT_GT(identity_rows, 0);
}

// The matrices whose values the filter has always had, entry by entry.
TEST(MixTables, FixedMatrices) {
    struct Case {
        int in, out;
        std::vector<std::vector<double>> rows;
    } cases[] = {
        {0, 1, {{1}, {1}}},
        {1, 0, {{0.5, 0.5}}},
        {1, 10, {{0.5, 0.5}, {0.35, 0.35}}},
        {1, 6, {{1, 0}, {0, 1}, {0.5, 0.5}, {1, 0}, {0, 1}}},
        {1, 16, {{1, 0}, {0, 1}, {0.5, 0.5}, {0.35, 0.35}, {0.35, -0.35}, {-0.35, 0.35}}},
        {3, 5, {{1.2, -0.2, 0}, {-0.2, 1.2, 0}, {0, 0, 1}, {0, 0, 1}}},
        {6, 0, {{0.2, 0.2, 0.3, 0.15, 0.15}}},
        {6, 1, {{0.4, 0, 0.4, 0.2, 0}, {0, 0.4, 0.4, 0, 0.2}}},
        {0, 12, {{1}, {1}, {1}, {0.6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        const MixMatrix* m = ChannelMixer::GetMixMatrix(c.in, c.out);
        ASSERT_NE(m, nullptr);
        // Just the listed entries are compared; WholeTableProperties checks that the rest of each
        // matrix is zero.
        for (size_t r = 0; r < c.rows.size(); ++r)
            for (size_t k = 0; k < c.rows[r].size(); ++k) EXPECT_DOUBLE_EQ((*m)[r][k], c.rows[r][k]) << r << "," << k;
    }
}

// ---- kernels ----

struct TypeInfo {
    int type;
    uint32_t width;
    double lo, hi;  // integer range; 0, 0 for float
};
const TypeInfo kTypes[] = {
    {NAXO::kMixSampleS8, 1, -128, 127},
    {NAXO::kMixSampleS16, 2, -32768, 32767},
    {NAXO::kMixSampleS24, 3, -8388608, 8388607},
    {NAXO::kMixSampleS32, 4, -2147483648.0, 2147483647.0},
    {NAXO::kMixSampleF32, 4, 0, 0},
};

// Decodes one sample to a double. Integers are put together low byte first, then shifted so that
// the sample's sign bit lands in bit 63 and shifted back to extend it. For 24 bits the shift is
// 40, and the bytes 00 00 F0 become -0x100000. Float goes through memcpy because p need not be
// aligned.
double ReadSample(const TypeInfo& t, const uint8_t* p) {
    if (t.type == NAXO::kMixSampleF32) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    int64_t v = 0;
    for (uint32_t b = 0; b < t.width; ++b) v |= static_cast<int64_t>(p[b]) << (8 * b);
    const int shift = 64 - 8 * static_cast<int>(t.width);
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift);
}

// Encodes one sample, the reverse of ReadSample. Integers are truncated toward zero and clamped
// while still a double, so the value is in range before the conversion: for 16 bits, 45874.0 is
// stored as 32767 and -100.5 as -100. Float is only rounded to 32 bits and not clamped.
void WriteSample(const TypeInfo& t, uint8_t* p, double v) {
    if (t.type == NAXO::kMixSampleF32) {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
        return;
    }
    const double clamped = std::trunc(v) < t.lo ? t.lo : std::trunc(v) > t.hi ? t.hi : std::trunc(v);
    const int64_t s = static_cast<int64_t>(clamped);
    for (uint32_t b = 0; b < t.width; ++b) p[b] = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b));
}

// Plain model of a mix: f64 sums in channel order, truncated and saturated, or rounded to f32.
std::vector<uint8_t> ReferenceMix(const TypeInfo& t, const MixMatrix& m, const std::vector<uint8_t>& src,
                                  uint32_t in, uint32_t out, uint32_t frames) {
    std::vector<uint8_t> dst(static_cast<size_t>(frames) * out * t.width);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t r = 0; r < out; ++r) {
            // The order of the additions matters, because the result is compared byte for byte and
            // another order can round differently. Starting at +0.0 also keeps a -0.0 product from
            // giving a -0.0 sum, which memcmp would tell apart in float output.
            double sum = 0.0;
            for (uint32_t c = 0; c < in; ++c) sum += ReadSample(t, &src[(f * in + c) * t.width]) * m[r][c];
            WriteSample(t, &dst[(f * out + r) * t.width], sum);
        }
    return dst;
}

// Every supported pair and sample type, on random samples and on every full-scale sign pattern.
TEST(MixKernels, EveryPairAndTypeAgainstAReference) {
    // The fixed seed makes a failure repeat. All pairs draw from this one generator, so skipping a
    // pair changes the random samples of those after it.
    std::mt19937 rng(5106);
    ChannelMixer mixer;
    for (int i = 0; i < 19; ++i) {
        if (i == 17) continue;  // no mask selects it
        for (int o = 0; o < 19; ++o) {
            if (o == 17) continue;
            const MixMatrix* m = ChannelMixer::GetMixMatrix(i, o);
            if (!m) continue;
            const uint32_t in = static_cast<uint32_t>(Speakers(i).size()), out = static_cast<uint32_t>(Speakers(o).size());
            for (const TypeInfo& t : kTypes) {
                SCOPED_TRACE(testing::Message() << i << " -> " << o << ", type " << t.type);
                // One frame for each combination of signs: in frame f, channel c is at the top
                // when bit c of f is set and at the bottom otherwise. Eight channels need 256 such
                // frames, which include the worst case of each matrix row; the 37 frames after
                // them are random.
                const uint32_t patterns = 1u << in;
                const uint32_t frames = patterns + 37;
                std::vector<uint8_t> src(static_cast<size_t>(frames) * in * t.width);
                for (uint32_t f = 0; f < frames; ++f)
                    for (uint32_t c = 0; c < in; ++c) {
                        uint8_t* p = &src[(f * in + c) * t.width];
                        if (t.type == NAXO::kMixSampleF32) {
                            const double v = f < patterns ? ((f >> c) & 1 ? 1.0 : -1.0)
                                                          : std::uniform_real_distribution<double>(-1.5, 1.5)(rng);
                            WriteSample(t, p, v);
                        } else if (f < patterns) {
                            WriteSample(t, p, (f >> c) & 1 ? t.hi : t.lo);
                        } else {
                            // Any bytes form a valid integer sample, so random ones cover the
                            // whole range of each width.
                            for (uint32_t b = 0; b < t.width; ++b) p[b] = static_cast<uint8_t>(rng());
                        }
                    }
                // Layout 18 goes in as 0x63F and comes out as 0xFF, so both masks are exercised
                // against the same matrices.
                ASSERT_TRUE(mixer.MixChannels(src.data(), kLayoutMasks[i] == 0xFF ? 0x63F : kLayoutMasks[i],
                                              kLayoutMasks[o], frames, t.type));
                ASSERT_EQ(mixer.GetDataSize(), frames * out * t.width);
                const std::vector<uint8_t> want = ReferenceMix(t, *m, src, in, out, frames);
                // Byte equality is required, not closeness: a kernel that rounds, truncates or
                // adds up differently fails here.
                ASSERT_EQ(std::memcmp(mixer.Data(), want.data(), want.size()), 0);
            }
        }
    }
}

TEST(MixKernels, SaturatesInsteadOfWrapping) {
    // 2/1 to 2/2 with L at the top and R at the bottom: 1.2 L - 0.2 R is 1.4 times full scale.
    ChannelMixer mixer;
    for (const TypeInfo& t : kTypes) {
        if (t.type == NAXO::kMixSampleF32) continue;
        SCOPED_TRACE(t.type);
        std::vector<uint8_t> src(3 * t.width);
        // For 16 bits the left output is 1.2 x 32767 + 0.2 x 32768 = 45874, which must become
        // 32767; its low 16 bits alone would read as -19662. The right output comes to -45875 and
        // must become -32768.
        WriteSample(t, &src[0], t.hi);
        WriteSample(t, &src[t.width], t.lo);
        WriteSample(t, &src[2 * t.width], t.lo);
        ASSERT_TRUE(mixer.MixChannels(src.data(), 0x13, 0x33, 1, t.type));
        ASSERT_EQ(mixer.GetDataSize(), 4 * t.width);
        EXPECT_EQ(ReadSample(t, mixer.Data()), t.hi);
        EXPECT_EQ(ReadSample(t, mixer.Data() + t.width), t.lo);
        // Both back outputs copy the single surround with coefficient 1, so its lowest value has
        // to pass unchanged.
        EXPECT_EQ(ReadSample(t, mixer.Data() + 2 * t.width), t.lo);
        EXPECT_EQ(ReadSample(t, mixer.Data() + 3 * t.width), t.lo);
    }
}

TEST(MixKernels, RefusalsAndTheWorkBuffer) {
    ChannelMixer mixer;
    EXPECT_EQ(mixer.BufferSize(), 8192u);
    EXPECT_EQ(mixer.GetDataSize(), 0u);
    int16_t frame[2] = {1, 2};
    // Three different refusals: an input mask without a layout, a single-surround output, and an
    // 8-channel input to a layout with LFE.
    EXPECT_FALSE(mixer.MixChannels(frame, 0x107, 0x3, 1, NAXO::kMixSampleS16));
    EXPECT_FALSE(mixer.MixChannels(frame, 0x3, 0x13, 1, NAXO::kMixSampleS16));
    EXPECT_FALSE(mixer.MixChannels(frame, 0x63F, 0x3F, 1, NAXO::kMixSampleS16));
    // Zero frames is a success with an empty result, and the null source is accepted because there
    // is nothing to read.
    EXPECT_TRUE(mixer.MixChannels(nullptr, 0x3, 0x3F, 0, NAXO::kMixSampleS16));
    EXPECT_EQ(mixer.GetDataSize(), 0u);
    // An unknown sample type is mixed as 16-bit.
    ASSERT_TRUE(mixer.MixChannels(frame, 0x3, 0x4, 1, 99));
    EXPECT_EQ(mixer.GetDataSize(), 2u);
    int16_t mono;
    mixer.CopyOut(&mono, 2);
    EXPECT_EQ(mono, 1);  // (1 + 2) / 2 toward zero
    // A mix larger than the buffer grows it; it never shrinks.
    std::vector<int16_t> big(2 * 4000, 100);
    ASSERT_TRUE(mixer.MixChannels(big.data(), 0x3, 0x3F, 4000, NAXO::kMixSampleS16));
    // 4000 frames of 6 channels at 2 bytes, well above the 8192 bytes the mixer starts with.
    EXPECT_EQ(mixer.GetDataSize(), 48000u);
    EXPECT_GE(mixer.BufferSize(), 48000u);
    ASSERT_TRUE(mixer.MixChannels(frame, 0x3, 0x4, 1, NAXO::kMixSampleS16));
    EXPECT_GE(mixer.BufferSize(), 48000u);
    // CopyOut never copies more than the last mix made.
    int16_t out[4] = {7, 7, 7, 7};
    // Eight bytes are asked for but the last mix made 2, so the remaining elements must keep their
    // 7s.
    mixer.CopyOut(out, sizeof out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 7);
    // Frames whose mix would not fit a 32-bit size are refused.
    EXPECT_FALSE(mixer.MixChannels(frame, 0x3, 0x63F, 0x20000000u, NAXO::kMixSampleS32));
}

// ---- MixAudioData ----

struct Block {
    UMC::AudioData data;
    // Builds a decoded block that owns a copy of the samples. With room left at 0 the buffer is
    // exactly as large as the data, so a mix that makes more bytes than it reads cannot fit in
    // place.
    Block(uint32_t channels, uint32_t bits, uint32_t mask, const void* samples, size_t bytes,
          uint32_t stream_type = UMC::PCM_AUDIO, size_t room = 0) {
        data.Alloc(room ? room : bytes);
        std::memcpy(data.GetDataPointer(), samples, bytes);
        data.SetDataSize(bytes);
        data.SetTime(1000, 2000);
        data.m_info.channels = channels;
        data.m_info.bitsPerSample = bits;
        data.m_info.channelMask = mask;
        data.m_info.sampleRate = 48000;
        data.m_info.streamType = stream_type;
    }
};

TEST(MixAudioData, StereoToFivePointOne) {
    std::vector<int16_t> pcm(2 * 1152);
    for (size_t f = 0; f < 1152; ++f) {
        // The slopes keep both channels inside 16 bits: left runs from -20000 to 22587 and right
        // from 9999 to -16474. Their sum changes sign on the way, so truncation is tested on both
        // sides of zero.
        pcm[2 * f] = static_cast<int16_t>(static_cast<int>(f * 37) - 20000);
        pcm[2 * f + 1] = static_cast<int16_t>(9999 - static_cast<int>(f * 23));
    }
    Block b(2, 16, 0x3, pcm.data(), pcm.size() * 2);
    ChannelMixer mixer;
    ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x3, 0x3F), S_OK);
    // 1152 frames of 6 channels at 2 bytes, three times the input size.
    ASSERT_EQ(b.data.GetDataSize(), 13824u);
    EXPECT_EQ(b.data.m_info.channels, 6u);
    EXPECT_EQ(b.data.m_info.channelMask, 0x3Fu);
    EXPECT_EQ(b.data.m_info.sampleRate, 48000u);
    EXPECT_EQ(b.data.m_info.bitsPerSample, 16u);
    EXPECT_EQ(b.data.GetStartTime(), 1000);
    const int16_t* out = reinterpret_cast<const int16_t*>(b.data.GetDataPointer());
    for (size_t f = 0; f < 1152; ++f) {
        const int l = pcm[2 * f], r = pcm[2 * f + 1];
        ASSERT_EQ(out[6 * f + 0], l) << f;
        ASSERT_EQ(out[6 * f + 1], r) << f;
        ASSERT_EQ(out[6 * f + 2], (l + r) / 2) << f;  // C++ division truncates toward zero
    }
}

TEST(MixAudioData, MonoToThreePointOneFront) {
    const int16_t s = 30000;
    Block b(1, 16, 0x4, &s, 2);
    ChannelMixer mixer;
    ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x4, 0xF), S_OK);
    ASSERT_EQ(b.data.GetDataSize(), 8u);
    const int16_t* out = reinterpret_cast<const int16_t*>(b.data.GetDataPointer());
    EXPECT_EQ(out[0], 30000);
    EXPECT_EQ(out[1], 30000);
    EXPECT_EQ(out[2], 30000);
    // 0.6 x 30000, the LFE row of the mono to 3.1 matrix. The product rounds to exactly 18000 in
    // double, so truncation does not take it down to 17999.
    EXPECT_EQ(out[3], 18000);
    EXPECT_TRUE(b.data.OwnsBuffer());
}

TEST(MixAudioData, DepthsAndFloat) {
    ChannelMixer mixer;
    {
        // Float LPCM is mixed as float whatever its depth field says.
        const float lr[2] = {0.25f, -0.75f};
        // The depth says 16 but each sample takes 4 bytes, so the stream type must be looked at
        // before the depth. The centre is 0.5 x 0.25 - 0.5 x 0.75 = -0.25, which float holds
        // exactly.
        Block b(2, 16, 0x3, lr, sizeof lr, UMC::LPCM_FLOAT_AUDIO);
        ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x3, 0x4), S_OK);
        ASSERT_EQ(b.data.GetDataSize(), 4u);
        float c;
        std::memcpy(&c, b.data.GetDataPointer(), 4);
        EXPECT_EQ(c, -0.25f);
    }
    {
        // 20-bit samples travel in 3 bytes.
        const uint8_t lr[6] = {0x00, 0x00, 0x10, 0x00, 0x00, 0xF0};  // 0x100000 and -0x100000
        Block b(2, 20, 0x3, lr, sizeof lr);
        ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x3, 0x3F), S_OK);
        ASSERT_EQ(b.data.GetDataSize(), 18u);
        const uint8_t* p = b.data.GetDataPointer();
        // Channel n starts at byte 3n, so the centre is at 6 and back left at 12. The two inputs
        // are opposite, so the centre cancels to 0.
        EXPECT_EQ(p[6] | (p[7] << 8) | (p[8] << 16), 0);  // centre
        // Back left: 0.35 L - 0.35 R = 0.7 x 0x100000 = 734003.2 -> 734003 = 0x0B3333.
        EXPECT_EQ(p[12] | (p[13] << 8) | (p[14] << 16), 0x0B3333);
    }
    {
        const int8_t lr[2] = {-100, -101};
        Block b(2, 8, 0x3, lr, 2);
        ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x3, 0x4), S_OK);
        EXPECT_EQ(static_cast<int8_t>(b.data.GetDataPointer()[0]), -100);  // -100.5 toward zero
    }
    {
        // The two samples add up to more than 32 bits can hold, and their mean is 2000000000.5.
        // Mixing in double keeps the half, which truncation then drops.
        const int32_t lr[2] = {2000000001, 2000000000};
        Block b(2, 32, 0x3, lr, 8);
        ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x3, 0x4), S_OK);
        int32_t c;
        std::memcpy(&c, b.data.GetDataPointer(), 4);
        EXPECT_EQ(c, 2000000000);
    }
}

TEST(MixAudioData, NothingToDoAndRefusals) {
    ChannelMixer mixer;
    const int16_t lr[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        uint32_t channels, bits, mask, target;
        HRESULT hr;
    } cases[] = {
        {"target 0", 2, 16, 0x3, 0, S_OK},
        {"target equal to the mask", 2, 16, 0x3, 0x3, S_OK},
        {"12-bit", 2, 12, 0x3, 0x4, E_FAIL},
        {"no channels", 0, 16, 0x3, 0x4, E_FAIL},
        {"mask without a layout", 2, 16, 0x107, 0x4, E_FAIL},
        {"target without a layout", 2, 16, 0x3, 0x107, E_FAIL},
        {"pair outside the table", 2, 16, 0x3, 0x13, E_FAIL},
        // Two channels counted, six read: the mix would run past the block.
        {"channel count not the mask's", 2, 16, 0x3F, 0x3, E_FAIL},
    };
    // The S_OK cases and the refusals share one rule: the block is left as it was, with the same
    // buffer address, size, samples, channel count and mask. A failed mix therefore must not
    // change any of them before it reports the error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b(c.channels, c.bits, c.mask, lr, sizeof lr);
        const uint8_t* before = b.data.GetDataPointer();
        EXPECT_EQ(NAXO::MixAudioData(mixer, b.data, c.mask, c.target), c.hr);
        EXPECT_EQ(b.data.GetDataPointer(), before);
        EXPECT_EQ(b.data.GetDataSize(), sizeof lr);
        EXPECT_EQ(std::memcmp(b.data.GetDataPointer(), lr, sizeof lr), 0);
        EXPECT_EQ(b.data.m_info.channels, c.channels);
        EXPECT_EQ(b.data.m_info.channelMask, c.mask);
    }
}

TEST(MixAudioData, MasksAreNormalisedAndRoomCountsFromTheData) {
    ChannelMixer mixer;
    // Bits above the 18 speakers are ignored on both masks.
    const int16_t lr[2] = {100, 300};
    Block b(2, 16, 0x3, lr, sizeof lr);
    // The target is normalised too, so the mask stored in the block is the plain 0x4.
    ASSERT_EQ(NAXO::MixAudioData(mixer, b.data, 0x80000003u, 0x40000004u), S_OK);
    EXPECT_EQ(b.data.m_info.channelMask, 0x4u);
    EXPECT_EQ(b.data.m_info.channels, 1u);
    EXPECT_EQ(*reinterpret_cast<const int16_t*>(b.data.GetDataPointer()), 200);

    // A view whose data starts inside a buffer: the room behind the data pointer counts, so a
    // mix that would run past the buffer's end takes a new buffer instead.
    std::vector<uint8_t> storage(16, 0);
    UMC::AudioData view;
    view.SetBufferPointer(storage.data(), storage.size());
    view.SetDataSize(12);
    // One stereo frame becomes 6 x 2 = 12 bytes. That is less than the 16 bytes of the whole
    // buffer but more than the 8 behind the data pointer, so measuring against the full buffer
    // size would write 4 bytes past its end.
    view.MoveDataPointer(8);  // 4 bytes of data, 8 bytes of room
    std::memcpy(view.GetDataPointer(), lr, 4);
    view.m_info.channels = 2;
    view.m_info.bitsPerSample = 16;
    ASSERT_EQ(NAXO::MixAudioData(mixer, view, 0x3, 0x3F), S_OK);
    // The view began on borrowed storage, so owning its buffer now shows that a new one was taken.
    EXPECT_TRUE(view.OwnsBuffer());
    ASSERT_EQ(view.GetDataSize(), 12u);
    const int16_t* out = reinterpret_cast<const int16_t*>(view.GetDataPointer());
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[2], 200);
}

}  // namespace

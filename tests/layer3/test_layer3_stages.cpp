// The Layer III stages after the Huffman decoding against references written out the plain way:
// the windowed inverse MDCT with overlap-add against one dsp_imdct call per subband and window
// (long, start, stop, short and mixed blocks, MPEG-1 and 8 kHz MPEG-2.5 in random sequences of
// granules), the requantisation against the table power times the band's gain, line by line,
// and the scale-factor readers against a bit-by-bit reading. All must agree bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/transform/tables.h"
#include "umc/mp3dec/layer3_internal.h"

namespace {

using mp3dec::FrameDecoderState;

// Gives a test a decoder state of its own, so that single stages can be called without any stream:
// the constructor fills in by hand the header fields that a parsed frame header would otherwise
// set.
class StageState {
public:
    StageState(int32_t id, int32_t mpeg25, int32_t samplingIndex) {
        uint32_t size = 0;
        // The first call, without a state, only yields the size; the block is then allocated and
        // the second call initialises the state inside it.
        mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
        // The 64 spare bytes leave room for rounding the start up to a multiple of 64, which skips
        // at most 63 bytes: a block starting 16 bytes past such a multiple has its state 48 bytes
        // further on.
        block_.assign(size + 64, 0);
        s_ = reinterpret_cast<FrameDecoderState*>((reinterpret_cast<uintptr_t>(block_.data()) + 63) & ~uintptr_t(63));
        EXPECT_EQ(mp3dec::DecoderStateInit(s_, 0, 0, &size), 0);
        s_->header.id = id;
        s_->mpeg25 = mpeg25;
        s_->header.samplingIndex = samplingIndex;
    }
    FrameDecoderState* operator->() { return s_; }
    FrameDecoderState* get() { return s_; }

private:
    // Owns the memory that s_ points into, so a copy of this object would still point into the
    // original's block; pass it by reference.
    std::vector<uint8_t> block_;
    FrameDecoderState* s_ = nullptr;
};

// The inverse MDCT stage one subband and one call at a time: overlap[b][i] as its own state.
struct ReferenceImdct {
    // Indexed by subband and then time, while the decoder keeps its overlap as 32 * time +
    // subband. From subband prev on it is all zero between calls.
    float overlap[32][18] = {};
    int32_t prev = 0;

    // Takes one granule of one channel; n is the count of lines from 0 up that may be nonzero.
    // Calls must follow the order of the granules, since each one adds the overlap left by the one
    // before. It returns void because ASSERT_EQ needs that, so the samples go out through sub.
    void Run(FrameDecoderState* s, int32_t i, const float* x, int32_t n, float* sub) {
        const mp3dec::Layer3SideInfo& si = s->l3.si;
        const bool isShort = mp3dec::Layer3IsShort(si, i);
        // Lines transformed with the 36-point transform: all 576 unless the block is short, only
        // the low part if it is mixed, none if it is purely short. At 8 kHz the mixed part is 72
        // lines, thus 72 / 18 = 4 subbands.
        const int32_t longLines =
            !isShort ? 576 : si.mixedBlock[i] ? mp3dec::Layer3MixedLongLines(mp3dec::Layer3BandRow(s)) : 0;
        const int32_t longSubbands = longLines / 18;
        // The long part of a mixed block takes the normal window, 0. Its own block type, 2, would
        // pick the row that holds the three short windows.
        const int32_t type = isShort ? 0 : si.blockType[i];
        // Rounds up to whole subbands: n = 19 gives 36 / 18 = 2, n = 0 gives none and n = 576
        // gives 32.
        int32_t active = (n + 17) / 18;
        if (active > 32) active = 32;
        // Subbands active in the previous granule still hold overlap that has to come out, even if
        // they are silent now. With prev = 10 and active = 4, subbands 4 to 9 are flushed.
        const int32_t count = active > prev ? active : prev;
        prev = active;
        float out[32][18] = {};
        for (int32_t b = 0; b < count; ++b) {
            float* o = overlap[b];
            if (b >= active) {
                // The flush copies instead of adding zeros, because adding +0 would turn a stored
                // -0 into +0 and the comparison is by bits.
                std::memcpy(out[b], o, sizeof out[b]);
                std::memset(o, 0, sizeof overlap[b]);
            } else if (b < longSubbands) {
                float y[36];
                // 18 lines become 36 samples: the first half is added to the stored overlap and
                // put out, the second half waits for the next granule.
                ASSERT_EQ(dsp_imdct(x + 18 * b, y, s->l3.imdct36, nullptr), dsp_ok);
                for (int32_t t = 0; t < 36; ++t) y[t] = y[t] * mp3dec::kLayer3Window[type][t];
                for (int32_t t = 0; t < 18; ++t) {
                    out[b][t] = o[t] + y[t];
                    o[t] = y[18 + t];
                }
            } else {
                float y[3][12];
                for (int32_t w = 0; w < 3; ++w) {
                    float in[6];
                    for (int32_t j = 0; j < 6; ++j) in[j] = x[18 * b + w + 3 * j];
                    ASSERT_EQ(dsp_imdct(in, y[w], s->l3.imdct12, nullptr), dsp_ok);
                    for (int32_t t = 0; t < 12; ++t) y[w][t] = y[w][t] * mp3dec::kLayer3Window[2][12 * w + t];
                }
                // The three 12-sample windows start at samples 6, 12 and 18 of the 36. Samples 0
                // to 5 are therefore overlap alone, and the last 6 of the saved half are zero.
                // Each part of o is read before it is overwritten, and the order of the additions
                // counts, since float sums rounded in another order could differ in the last bit.
                for (int32_t j = 0; j < 6; ++j) {
                    out[b][j] = o[j];
                    out[b][6 + j] = o[6 + j] + y[0][j];
                    out[b][12 + j] = o[12 + j] + y[0][6 + j] + y[1][j];
                    o[j] = y[1][6 + j] + y[2][j];
                    o[6 + j] = y[2][6 + j];
                    o[12 + j] = 0.0f;
                }
            }
            // Every second sample of the odd subbands changes sign, as the synthesis filterbank
            // expects. This touches only the output, flushed subbands included; the stored overlap
            // keeps its sign.
            if (b & 1)
                for (int32_t t = 1; t < 18; t += 2) out[b][t] = -out[b][t];
        }
        // Turns the result round to 18 time slots of 32 subbands each, the layout of the decoder's
        // subband plane.
        for (int32_t t = 0; t < 18; ++t)
            for (int32_t b = 0; b < 32; ++b) sub[32 * t + b] = out[b][t];
    }
};

// Both zeros get a tenth of the lines each, so that the handling of the sign of zero is covered by
// the bitwise comparison.
float RandomLine(std::mt19937& g) {
    const uint32_t r = g() % 10;
    if (r == 0) return 0.0f;
    if (r == 1) return -0.0f;
    return std::uniform_real_distribution<float>(-30000.0f, 30000.0f)(g);
}

struct Kind {
    int32_t windowSwitching, blockType, mixed;
};
// Long, start, short, mixed and stop blocks. The tests draw from them at random, so successions
// that an encoder would not choose, such as start followed by long, occur as well.
const Kind kKinds[] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 2, 1}, {1, 3, 0}};

// One state and one reference go through all 400 granules, so an error in the carried overlap or
// in the count of active subbands also shows in later granules.
void RunImdctSequence(int32_t id, int32_t mpeg25, int32_t samplingIndex, uint32_t seed) {
    StageState s(id, mpeg25, samplingIndex);
    ReferenceImdct ref;
    std::mt19937 g(seed);
    for (int32_t granule = 0; granule < 400; ++granule) {
        SCOPED_TRACE(granule);
        const Kind& k = kKinds[g() % 5];
        s->l3.si.windowSwitching[0] = k.windowSwitching;
        s->l3.si.blockType[0] = k.blockType;
        s->l3.si.mixedBlock[0] = k.mixed;
        // Silent granules, short ones, full ones and everything between.
        const uint32_t r = g() % 6;
        // A sixth of the granules are empty, a sixth have at most 39 lines (three subbands), a
        // sixth are full, and the rest have any length from 0 to 576. The jumps between them make
        // the flushing of subbands run often.
        const int32_t n = r == 0 ? 0 : r == 1 ? static_cast<int32_t>(g() % 40) : r == 2 ? 576
                                                                              : static_cast<int32_t>(g() % 577);
        float* x = mp3dec::Layer3Spectrum(s.get(), 0);
        for (int32_t i = 0; i < 576; ++i) x[i] = i < n ? RandomLine(g) : 0.0f;
        // Copied before the stage runs: the reference works from this copy, and afterwards it
        // shows whether the stage has changed its input.
        std::vector<float> spectrum(x, x + 576);
        s->l3.nonzero[0] = n;
        mp3dec::Layer3Imdct(s.get(), 0, 0);
        float want[576];
        ref.Run(s.get(), 0, spectrum.data(), n, want);
        // Compares bytes, not floats, because == would take +0 and -0 as equal.
        ASSERT_EQ(std::memcmp(s->subband[0], want, sizeof want), 0);
        ASSERT_EQ(std::memcmp(x, spectrum.data(), sizeof want), 0) << "the spectrum is only read";
        for (int32_t b = 0; b < 32; ++b)
            for (int32_t t = 0; t < 18; ++t)
                ASSERT_EQ(std::memcmp(&s->l3.overlap[0][32 * t + b], &ref.overlap[b][t], 4), 0) << b << " " << t;
        ASSERT_EQ(s->l3.prevSubbands[0], ref.prev);
    }
}

TEST(Layer3Stages, ImdctEqualsOneCallPerSubbandMpeg1) { RunImdctSequence(1, 0, 1, 11); }

// 8 kHz: the long part of a mixed block is four subbands.
TEST(Layer3Stages, ImdctEqualsOneCallPerSubbandMpeg25At8kHz) { RunImdctSequence(0, 2, 2, 12); }

// x[i] = table power of q[i] (with its sign) times 2^(e/4) from the exponent table, e the band's
// exponent with the global gain and the 2^15 of the PCM scale; +0 from n on.
void ReferenceRequant(FrameDecoderState* s, int32_t i, int32_t channel, int32_t n, float* out) {
    const mp3dec::Layer3SideInfo& si = s->l3.si;
    const mp3dec::Layer3State& l3 = s->l3;
    // Pre-emphasis, added to the scale factors of long blocks when preflag is set; short and mixed
    // blocks below do not use it.
    static const int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
    const int32_t row = mp3dec::Layer3BandRow(s);
    const int32_t* lb = mp3dec::kLayer3LongBounds[row];
    const int32_t* sb = mp3dec::kLayer3ShortBounds[row];
    // Exponents count in quarters of a power of two. One scale-factor step is therefore -2, a
    // factor of 2^(-1/2), or -4, a factor of 1/2, when scalefacScale is 1.
    const int32_t c = -2 * (1 + si.scalefacScale[i]);
    // The 60 quarter steps are the 2^15 of the PCM scale. With the 210 taken off at the table
    // lookup, a global gain of 210 and scale factors of 0 leave exactly 2^15.
    const int32_t base = si.globalGain[i] + 60;
    std::vector<int32_t> exponent(576, 0);
    if (!mp3dec::Layer3IsShort(si, i)) {
        for (int32_t b = 0; b < 22; ++b)
            for (int32_t k = lb[b]; k < lb[b + 1]; ++k)
                exponent[k] = base + c * (l3.sfLong[channel][b] + (si.preflag[i] ? kPretab[b] : 0));
    } else {
        // In short blocks line runs on through band, then window, then the lines of that window.
        // The spectrum still has this grouped order after requantisation, unlike the interleaved
        // order that the inverse MDCT reads.
        int32_t first = 0, line = 0;
        if (si.mixedBlock[i]) {
            // A mixed block has 8 long bands in MPEG-1 and 6 at the lower rates; after them the
            // short part starts at short band 3.
            const int32_t longBands = s->header.id ? 8 : 6;
            for (int32_t b = 0; b < longBands; ++b)
                for (int32_t k = lb[b]; k < lb[b + 1]; ++k) exponent[k] = base + c * l3.sfLong[channel][b];
            first = 3;
            line = lb[longBands];
        }
        for (int32_t band = first; band < 13; ++band)
            for (int32_t w = 0; w < 3; ++w)
                for (int32_t k = 0; k < sb[band + 1] - sb[band]; ++k, ++line)
                    exponent[line] = base + si.subblockGain[i][w] + c * l3.sfShort[channel][w][band];
    }
    for (int32_t k = 0; k < 576; ++k) {
        if (k >= n) {
            out[k] = 0.0f;
            continue;
        }
        const int16_t q = l3.quant[channel][k];
        // The table holds powers of magnitudes only, so the sign is put back afterwards: q = -8
        // gives -16.
        const float p = q < 0 ? -dsp_vA::dsp_pow43_table[-q] : dsp_vA::dsp_pow43_table[q];
        // Index 512 stands for an exponent of 0. With the gains that RunRequant draws, the index
        // stays between 346 and 617, so the mask changes nothing there.
        out[k] = p * dsp_vA::dsp_exp2_quarter_table[(exponent[k] - 210 + 512) & 1023];
    }
}

void RunRequant(int32_t id, int32_t mpeg25, int32_t samplingIndex, uint32_t seed) {
    StageState s(id, mpeg25, samplingIndex);
    std::mt19937 g(seed);
    std::geometric_distribution<int> mag(0.3);
    for (int32_t round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const Kind& k = kKinds[g() % 5];
        mp3dec::Layer3SideInfo& si = s->l3.si;
        si.windowSwitching[0] = k.windowSwitching;
        si.blockType[0] = k.blockType;
        si.mixedBlock[0] = k.mixed;
        si.globalGain[0] = static_cast<int16_t>(100 + g() % 156);
        si.scalefacScale[0] = static_cast<int32_t>(g() % 2);
        si.preflag[0] = static_cast<int32_t>(g() % 2);
        // Subblock gains are held as ready exponents, -8 for each unit of the syntax: a gain of 3
        // is -24, a factor of 2^-6.
        for (int32_t w = 0; w < 3; ++w) si.subblockGain[0][w] = static_cast<int16_t>(-8 * static_cast<int32_t>(g() % 8));
        // As the scale-factor readers leave them: the top bands 0.
        for (int32_t b = 0; b < 23; ++b) s->l3.sfLong[0][b] = static_cast<uint16_t>(b < 21 ? g() % 16 : 0);
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t b = 0; b < 13; ++b) s->l3.sfShort[0][w][b] = static_cast<uint16_t>(b < 12 ? g() % 16 : 0);
        const uint32_t r = g() % 5;
        const int32_t n = r == 0 ? 0 : r == 1 ? 576 : static_cast<int32_t>(g() % 577);
        for (int32_t i = 0; i < 576; ++i) {
            // Most magnitudes are small, zero coming up in about 30 percent of the lines; the cap
            // bounds the index into the power table.
            const int32_t m = i < n ? std::min(mag(g), 8206) : 0;
            s->l3.quant[0][i] = static_cast<int16_t>(g() & 1 ? -m : m);
        }
        float* x = mp3dec::Layer3Spectrum(s.get(), 0);
        // A stage that left the lines from n on unwritten would leave this value there and fail
        // against the reference's +0.
        for (int32_t i = 0; i < 576; ++i) x[i] = 1234.0f;  // what the plane held before
        s->l3.nonzero[0] = n;
        mp3dec::Layer3Requantize(s.get(), 0, 0);
        float want[576];
        ReferenceRequant(s.get(), 0, 0, n, want);
        for (int32_t i = 0; i < 576; ++i) ASSERT_EQ(std::memcmp(&x[i], &want[i], 4), 0) << "line " << i << " of " << n;
    }
}

TEST(Layer3Stages, RequantizeEqualsPowerTimesBandGainMpeg1) { RunRequant(1, 0, 1, 21); }
TEST(Layer3Stages, RequantizeEqualsPowerTimesBandGainMpeg2) { RunRequant(0, 0, 0, 22); }
TEST(Layer3Stages, RequantizeEqualsPowerTimesBandGainMpeg25At8kHz) { RunRequant(0, 2, 2, 23); }

// Scale factors: the readers take their values without per-read checks when the granule-channel's
// bits surely hold them, and the careful way otherwise (bits past the limit read as 0). Both ways
// against a bit-by-bit reading of the MPEG-1 syntax, with the limit far away, right behind the
// scale factors and cutting into them.
uint32_t RefBits(const uint8_t* data, int32_t* pos, int32_t limit, int32_t n) {
    uint32_t v = 0;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t bit = 0;
        // At the limit the position stops and zeros follow. Four bits read from position 8 with
        // the limit at 10, where both remaining bits are 1, give 1100 = 12 and end at 10.
        if (*pos < limit) {
            bit = (data[*pos >> 3] >> (7 - (*pos & 7))) & 1u;
            ++*pos;
        }
        v = (v << 1) | bit;
    }
    return v;
}

struct Scalefactors {
    uint16_t sl[23];
    uint16_t ss[3][13];
    // Where reading ended, in bits. It is part of the equality, so right values with a wrong
    // number of bits consumed still fail.
    int32_t pos;
    bool operator==(const Scalefactors& o) const {
        return std::memcmp(sl, o.sl, sizeof sl) == 0 && std::memcmp(ss, o.ss, sizeof ss) == 0 && pos == o.pos;
    }
};

Scalefactors RefMpeg1(const Scalefactors& before, const mp3dec::Layer3SideInfo& si, int32_t granule,
                      const uint8_t* data, int32_t pos, int32_t limit) {
    static const int32_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    static const int32_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
    // Starts from the earlier contents, because bands that are not read must keep them: a long
    // block leaves all short values alone, and a mixed one the long values from band 8 on.
    Scalefactors r = before;
    const int32_t i = 2 * granule;
    // A scalefacCompress of 11 gives 3 and 1 bits, so a long block without kept groups takes 11 *
    // 3 + 10 * 1 = 43 bits.
    const int32_t s1 = kSlen1[si.scalefacCompress[i]], s2 = kSlen2[si.scalefacCompress[i]];
    auto get = [&](int32_t n) { return static_cast<uint16_t>(RefBits(data, &pos, limit, n)); };
    if (si.windowSwitching[i] && si.blockType[i] == 2) {
        if (si.mixedBlock[i])
            for (int32_t b = 0; b < 8; ++b) r.sl[b] = get(s1);
        // The three windows of a band follow each other in the stream before the next band starts.
        for (int32_t b = si.mixedBlock[i] ? 3 : 0; b < 12; ++b)
            for (int32_t w = 0; w < 3; ++w) r.ss[w][b] = get(b < 6 ? s1 : s2);
        for (int32_t w = 0; w < 3; ++w) r.ss[w][12] = 0;
    } else {
        const int32_t groups[5] = {0, 6, 11, 16, 21};
        for (int32_t g = 0; g < 4; ++g) {
            // The top one of the four scfsi bits belongs to the first group. In granule 1 a set
            // bit keeps the group's values and takes no bits from the stream: 8 keeps bands 0 to
            // 5.
            if (granule == 1 && ((si.scfsi[0] >> (3 - g)) & 1)) continue;
            for (int32_t b = groups[g]; b < groups[g + 1]; ++b) r.sl[b] = get(g < 2 ? s1 : s2);
        }
        r.sl[21] = r.sl[22] = 0;
    }
    r.pos = pos;
    return r;
}

Scalefactors ReadWith(StageState& s, bool mpeg1, int32_t granule, const std::vector<uint8_t>& data,
                      int32_t pos, int32_t limit, const Scalefactors& before) {
    // Both tables are loaded first, so that values a reader fails to write, or writes without
    // need, show up in the result.
    std::memcpy(s->l3.sfLong[0], before.sl, sizeof before.sl);
    std::memcpy(s->l3.sfShort[0], before.ss, sizeof before.ss);
    mp3dec::Layer3Bits bits = {data.data(), pos, limit};
    if (mpeg1)
        mp3dec::Layer3ScalefactorsMpeg1(s.get(), &bits, granule, 0);
    else
        mp3dec::Layer3ScalefactorsLsf(s.get(), &bits, 0);
    Scalefactors r;
    std::memcpy(r.sl, s->l3.sfLong[0], sizeof r.sl);
    std::memcpy(r.ss, s->l3.sfShort[0], sizeof r.ss);
    r.pos = bits.pos;
    return r;
}

void RunScalefactors(bool mpeg1, uint32_t seed) {
    StageState s(mpeg1 ? 1 : 0, 0, 1);
    // Mode 1 is joint stereo, the mode in which the random modeExtension set below has a meaning.
    s->header.mode = 1;
    std::mt19937 g(seed);
    for (int32_t round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const Kind& k = kKinds[g() % 5];
        const int32_t granule = mpeg1 ? static_cast<int32_t>(g() % 2) : 0;
        mp3dec::Layer3SideInfo& si = s->l3.si;
        const int32_t i = 2 * granule;
        si.windowSwitching[i] = k.windowSwitching;
        si.blockType[i] = k.blockType;
        si.mixedBlock[i] = k.mixed;
        // The field has 4 bits in MPEG-1 and 9 bits at the lower rates.
        si.scalefacCompress[i] = static_cast<int32_t>(g() % (mpeg1 ? 16 : 512));
        si.scfsi[0] = static_cast<int32_t>(g() % 16);
        s->header.modeExtension = static_cast<int32_t>(g() % 4);
        // The data end a few bytes past the limit, or right at it.
        std::vector<uint8_t> data(2 + g() % 40);
        for (uint8_t& b : data) b = static_cast<uint8_t>(g());
        const int32_t pos = static_cast<int32_t>(g() % 24);
        Scalefactors before;
        for (uint16_t& v : before.sl) v = static_cast<uint16_t>(g() % 16);
        for (auto& w : before.ss)
            for (uint16_t& v : w) v = static_cast<uint16_t>(g() % 16);
        before.pos = 0;
        const int32_t bytesBits = 8 * static_cast<int32_t>(data.size());
        // All the data, a random distance of up to 199 bits, and no bits at all, where every scale
        // factor read must be 0. The first two can also lie before pos, as pos goes up to 23 and
        // the data may have only 16 bits.
        const int32_t limits[3] = {bytesBits, pos + static_cast<int32_t>(g() % 200), pos};
        for (int32_t limit : limits) {
            if (limit > bytesBits) limit = bytesBits;
            SCOPED_TRACE(limit);
            const Scalefactors got = ReadWith(s, mpeg1, granule, data, pos, limit, before);
            if (mpeg1) {
                ASSERT_TRUE(got == RefMpeg1(before, si, granule, data.data(), pos, limit));
            } else {
                // The same values and end with the limit right behind the last scale factor,
                // where the careful reading runs.
                // (A start past the limit stays where it is.)
                const Scalefactors tight = ReadWith(s, mpeg1, granule, data, pos, std::min(got.pos, limit), before);
                // This holds the two ways of reading against each other, not against a written-out
                // syntax as for MPEG-1. If the bits ran out in the first run, got.pos is already
                // the limit and both runs are the same.
                ASSERT_TRUE(got == tight);
            }
        }
    }
}

TEST(Layer3Stages, ScalefactorsMpeg1AgainstBitByBitReading) { RunScalefactors(true, 31); }
TEST(Layer3Stages, ScalefactorsLsfTheSameWithTheLimitRightBehind) { RunScalefactors(false, 32); }

}  // namespace

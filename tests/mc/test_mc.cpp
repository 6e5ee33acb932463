// The Layer II multichannel extension from first principles: frames from the test-side writer,
// the dematrix equations in closed form, the LFE kernel's design figures.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mc/mc_test_helpers.h"
#include "support/bit_writer.h"
#include "support/layer1_writer.h"
#include "tools/decode_stream.h"

using namespace testsupport;

namespace {

// Loaded on first use and kept until the program ends, so callers may hold on to the reference, as
// the LFE test's case table does.
const L2AllocTable& TableA() {
    static const L2AllocTable t = LoadLayer2AllocTable("A");
    return t;
}
const L2AllocTable& TableLsf() {
    static const L2AllocTable t = LoadLayer2AllocTable("LSF");
    return t;
}

// The centre and surround codes as they go into the frame. Surround 3 stands for the "+2" layouts,
// a second pair of channels in place of surrounds, and centre 3 for the phantom centre.
struct Config {
    const char* name;
    int centre, surround;
};
const Config kConfigs[] = {{"3/2", 1, 2}, {"3/1", 1, 1}, {"3/0+2", 1, 3}, {"2/2", 0, 2}, {"2/1", 0, 1},
                           {"2/0+2", 0, 3}, {"3/0", 1, 0}, {"2/0", 0, 0}, {"3/2 phantom", 3, 2}};

// ---- Reading: the reader's position after each stage equals the writer's, and the fields match.

void CheckReading(const McRandom& p, const L2AllocTable& table, int samplingIndex, int bitrateIndex, uint32_t seed,
                  const std::string& what) {
    // Runs the decoder's stages one by one on a random frame. After each one the bit position must
    // equal the one the writer noted, so a field read with the wrong width shows up at its own
    // stage and not as garbage further on.
    SCOPED_TRACE(what + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    McFrame f = RandomMcFrame(p, table, samplingIndex, bitrateIndex, rng);
    // Odd seeds set the flag and even ones clear it, so both forms of the base frame are read.
    f.crc = seed & 1;
    const McWritten w = WriteMcFrame(f, table);
    const std::vector<uint8_t> bytes = Terminated(w.bytes);
    StateBlock b;
    mp3dec::FrameDecoderState* s = b.s;
    mp3dec::BitReaderInit(&s->main, bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(mp3dec::FindFrameHeader(s), 0);
    // The header must have led the decoder to a table with the writer's subband limit; otherwise
    // every later comparison would be meaningless.
    ASSERT_EQ(s->sblimit, table.sblimit);
    ASSERT_EQ(mp3dec::Layer2DecodeAudioData(s), 0);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterBase));
    mp3dec::Layer2Dequantize(s);

    // The extension has its own CRC, so the sum starts afresh here and the mark records where the
    // extension begins.
    mp3dec::Crc16Init(&s->crc);
    mp3dec::CrcMark(s);
    mp3dec::McReadHeader(s);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterHeader));
    // The header bits are summed through a copy of the reader set back to the mark, so that the
    // real reader stays where McReadHeader left it.
    mp3dec::BitReader r = s->main;
    r.pos = s->crcMark;
    mp3dec::Crc16UpdateFromReader(&r, s->mc.headerBits, &s->crc);
    // The mark moves past the header, which leaves the stored CRC word out of the sum. The second
    // update below then covers composite status and allocation, from here up to the reader's
    // position after McDecodeAllocation.
    mp3dec::CrcMark(s);
    mp3dec::McChannelSetup(s);
    const McConfig cfg = McConfigOf(f.centre, f.surround);
    EXPECT_EQ(s->extChannelCount, cfg.channels);
    EXPECT_EQ(s->mc.config, cfg.config);
    mp3dec::McCompositeStatus(s);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterComposite));
    mp3dec::McDecodeAllocation(s);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterAllocation));
    mp3dec::CrcUpdateFromMark(s, &s->crc);
    // Has to be compared at this point: the scale factors and samples that follow are not part of
    // the sum.
    EXPECT_EQ(s->crc, s->crcWord);
    mp3dec::McDecodeScalefactors(s);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterScalefactors));
    mp3dec::McDecodeSamples(s);
    EXPECT_EQ(s->main.pos, static_cast<int32_t>(w.afterSamples));
    ASSERT_LE(w.afterSamples, 8 * w.bytes.size());

    EXPECT_EQ(s->mc.lfeAllocation, f.lfe ? f.lfeAlloc : 0);
    // With allocation 0 there is no scale factor or code to compare.
    if (f.lfe && f.lfeAlloc) {
        EXPECT_EQ(s->mc.lfeScalefactor, f.lfeSf);
        for (int g = 0; g < 12; ++g)
            EXPECT_EQ(s->mc.lfeCodes[g], f.lfeCodes[g]);
    }
    // Slots 0 and 1 of the decoder's arrays belong to the base channels, so extension channel i is
    // found at 2 + i. All 32 subbands are compared, so those above the table's limit have to match
    // the writer's frame as well.
    for (int i = 0; i < cfg.channels; ++i)
        for (int sb = 0; sb < 32; ++sb) {
            const L2Channel& c = f.ext[i];
            ASSERT_EQ(s->allocation[2 + i][sb], c.alloc[sb]) << "T" << 2 + i << " sb " << sb;
            for (int part = 0; part < 3; ++part)
                ASSERT_EQ(s->scalefactors[2 + i][part][sb], c.sf[part][sb]) << "T" << 2 + i << " sb " << sb;
            for (int k = 0; k < 36; ++k)
                ASSERT_EQ(s->sampleCodes[2 + i][sb][k], c.codes[sb][k]) << "T" << 2 + i << " sb " << sb;
        }
    if (f.predictionOn)
        for (int g = 0; g < 8; ++g) {
            if (!f.prediction[g])
                continue;
            // The number of predictors depends on the configuration and on the group's crosstalk
            // mode, which counts as 0 when crosstalk is off.
            for (int px = 0; px < McPredictors(cfg.config, f.dynCrossOn ? f.dynCrossMode[g] : 0); ++px) {
                // The number of coefficients sent. With 0 the delay is not sent and must read as
                // 0; coefficients beyond n must read as 127, the code for a factor of zero.
                const int n = f.predsi[g][px];
                EXPECT_EQ(s->mc.predDelay[g][px], n ? static_cast<uint32_t>(f.delay[g][px]) : 0u);
                for (int j = 0; j < 3; ++j)
                    EXPECT_EQ(s->mc.predCoef[g][px][j], j < n ? static_cast<uint32_t>(f.coef[g][px][j]) : 127u);
            }
        }
    // Dequantised, scaled and crosstalk-filled samples against the quantiser's closed form.
    mp3dec::McDequantizeSamples(s);
    mp3dec::McScaleSubbands(s);
    // Maps a code to its sample value before scaling. For 3 levels nb is 2 and d is 0.5, so codes
    // 0, 1 and 2 give 32768 * 4/3 times -0.5, 0 and 0.5, or about -21845, 0 and 21845. For 7
    // levels nb is 3 and d is 0.25, and the middle code 3 gives 3/4 - 1 + 0.25 = 0.
    auto unscaled = [&](const L2Channel& c, int sb, int n) {
        if (!c.alloc[sb])
            return 0.0;
        const int levels = table.steps[sb][c.alloc[sb]];
        const L2Quant q = QuantOf(levels);
        const int nb = q.grouped ? (levels == 3 ? 2 : levels == 5 ? 3 : 4) : q.bits;
        const double d = q.grouped ? 0.5 : std::ldexp(1.0, 1 - nb);
        return 32768.0 * std::ldexp(1.0, nb) / levels * (c.codes[sb][n] / std::ldexp(1.0, nb - 1) - 1.0 + d);
    };
    // Index 3 is a factor of 1, index 0 a factor of 2, and three steps up halve the value.
    auto sf = [](int index) { return std::exp2(1.0 - index / 3.0); };
    for (int i = 0; i < cfg.channels; ++i)
        for (int sb = 0; sb < table.sblimit; ++sb)
            for (int n = 0; n < 36; ++n) {
                const L2Channel& c = f.ext[i];
                // The 36 samples of a subband fall into three parts of 12, each with its own scale
                // factor: sample 25 takes part 2.
                const double own = sf(c.sf[n / 12][sb]);
                double want = 0;
                // The source tells whose samples the channel uses: 'o' its own, '0' and '1' a base
                // channel's, '2' and '3' another extension channel's. Even with borrowed samples
                // the channel applies its own scale factors. A channel that borrows from T2 is
                // silent where T2's own source is 'z'.
                switch (McSourceOf(f, i, sb)) {
                case 'o': want = unscaled(c, sb, n) * own; break;
                case '0': want = unscaled(f.base[0], sb, n) * own; break;
                case '1': want = unscaled(f.base[1], sb, n) * own; break;
                case '2': want = McSourceOf(f, 0, sb) == 'z' ? 0.0 : unscaled(f.ext[0], sb, n) * own; break;
                case '3': want = unscaled(f.ext[1], sb, n) * own; break;
                default: break;
                }
                // An allocation of 0 silences the subband whatever its source.
                if (!c.alloc[sb])
                    want = 0;
                // The decoder works in float, so the tolerance grows with the value; the fixed
                // part covers expected values at or near zero.
                ASSERT_NEAR(s->subband[2 + i][32 * n + sb], want, 1e-4 * std::fabs(want) + 1e-3)
                    << "T" << 2 + i << " sb " << sb << " slot " << n << " source " << McSourceOf(f, i, sb);
            }
}

TEST(McReading, ReaderFollowsTheWriterInEveryConfiguration) {
    uint32_t seed = 1;
    for (const Config& c : kConfigs)
        for (int lfe = 0; lfe < 2; ++lfe)
            for (int prediction = 0; prediction < 2; ++prediction)
                for (int dynCross = 0; dynCross < 2; ++dynCross) {
                    // Made anew in each round, so the change to version 2 below does not carry
                    // over to the next table A frame.
                    McRandom p;
                    p.centre = c.centre;
                    p.surround = c.surround;
                    p.lfe = lfe;
                    p.prediction = prediction;
                    p.dynCross = dynCross;
                    const std::string what = std::string(c.name) + (lfe ? " LFE" : "") +
                                             (prediction ? " prediction" : "") + (dynCross ? " crosstalk" : "");
                    // MPEG-1 at 48 kHz, 384 kbit/s (table A) and MPEG-2 at 24 kHz, 160 kbit/s (LSF table).
                    CheckReading(p, TableA(), 1, 14, seed++, what + " table A");
                    p.version = 2;
                    CheckReading(p, TableLsf(), 1, 14, seed++, what + " LSF");
                }
}

TEST(McReading, ExtendedHeaderIsCoveredByTheCrc) {
    std::mt19937 rng(5);
    McRandom p;
    McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
    f.extStreamFlag = 1;
    f.ancillaryBytes = 0xA5;
    const McWritten w = WriteMcFrame(f, TableA());
    // The header is 16 bits plus the 8 bits of the ancillary byte count that the flag adds, and
    // the 16-bit CRC word follows within the same stage.
    EXPECT_EQ(w.afterHeader - w.afterBase, 24u + 16u);
    StateBlock b;
    const FrameOut o = DecodeOne(b.s, Terminated(w.bytes));
    EXPECT_EQ(o.status, 0);
    // Six channels mean that the CRC matched with the extra field included; with a mismatch the
    // frame would come out as its two base channels.
    EXPECT_EQ(o.channels, 6);
    EXPECT_EQ(b.s->mc.ancillaryBytes, 0xA5);
}

// ---- Dematrixing against the equations that made the downmix.

struct Weights {
    double base, centre, surround;
};
Weights WeightsOf(int procedure) {
    const double r2 = std::sqrt(2.0);
    if (procedure == 1) {
        const double b = 1 + 1 / r2 + 0.5;
        return {b, r2 * b, 2 * b};
    }
    return {1 + r2, 2 + r2, 2 + r2};
}

struct Speakers {
    double L, R, C, Ls, Rs;  // C doubles as the mono surround S or the X of 3/0 and 2/1
};

// Loads T0..T4 of one sample from weighted loudspeaker signals as an encoder would transmit them.
void Transmit(int config, int tc, int procedure, const Speakers& w, double* t) {
    // Procedure 2 has a matrix of its own only where there are both a centre and a surround,
    // configurations 0 and 1: the surround enters T0 with a minus sign and T1 with a plus sign. In
    // the others it builds the same sums as procedures 0 and 1.
    const bool p2 = procedure == 2 && (config == 0 || config == 1);
    switch (config) {
    case 0: {
        const double sm = (w.Ls + w.Rs) / 2;
        t[0] = p2 ? w.L + w.C - sm : w.L + w.C + w.Ls;
        t[1] = p2 ? w.R + w.C + sm : w.R + w.C + w.Rs;
        // Row tc lists what T2, T3 and T4 carry; the two signals left out must be recovered from
        // T0 and T1. With tc 1 outside procedure 2 they carry L, Ls and Rs, so C = T0 - L - Ls and
        // then R = T1 - C - Rs.
        const double carried[8][3] = {{w.C, w.Ls, w.Rs}, {w.L, w.Ls, w.Rs}, {w.R, w.Ls, w.Rs}, {w.C, w.L, w.Rs},
                                      {w.C, w.Ls, w.R},  {w.C, w.L, w.R},   {w.R, w.L, w.Rs},  {w.L, w.Ls, w.R}};
        for (int i = 0; i < 3; ++i)
            t[2 + i] = carried[tc][i];
        break;
    }
    case 1: {  // C, S in Ls
        // Only T0 differs between the procedures here; T1 adds the surround in both cases.
        t[0] = p2 ? w.L + w.C - w.Ls : w.L + w.C + w.Ls;
        t[1] = w.R + w.C + w.Ls;
        const double carried[6][2] = {{w.C, w.Ls}, {w.L, w.Ls}, {w.R, w.Ls}, {w.C, w.L}, {w.C, w.R}, {w.L, w.R}};
        t[2] = carried[tc][0], t[3] = carried[tc][1];
        break;
    }
    case 3: {
        t[0] = w.L + w.Ls, t[1] = w.R + w.Rs;
        // The two bits of tc work independently: bit 0 sends L instead of Ls in T2, bit 1 sends R
        // instead of Rs in T3. With tc 3 both surrounds come back as T0 - L and T1 - R.
        t[2] = (tc & 1) ? w.L : w.Ls;
        t[3] = (tc & 2) ? w.R : w.Rs;
        break;
    }
    default: {  // 3/0 or 2/1: X in C
        t[0] = w.L + w.C, t[1] = w.R + w.C;
        const double carried[3] = {w.C, w.L, w.R};
        t[2] = carried[tc];
        break;
    }
    }
}

// Builds the transmitted channels from random loudspeaker signals, lets the decoder undo the
// matrix and expects the signals back, for each configuration with every mode tc from 0 to its
// tcMax and with all four procedures.
TEST(McDematrix, EveryModeRecoversTheLoudspeakerChannels) {
    struct Layout {
        int centre, surround, config, ext, tcMax;
    };
    const Layout layouts[] = {{1, 2, 0, 3, 7}, {1, 1, 1, 2, 5}, {0, 2, 3, 2, 3}, {1, 0, 2, 1, 2}, {0, 1, 4, 1, 2}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-3000, 3000);
    for (const Layout& lay : layouts)
        for (int procedure = 0; procedure < 4; ++procedure)
            for (int tc = 0; tc <= lay.tcMax; ++tc) {
                // 3/1 with tc 5 under procedures 0 and 1 carries L and R and leaves only C + S.
                const bool degenerate = lay.config == 1 && tc == 5 && procedure < 2;
                SCOPED_TRACE("config " + std::to_string(lay.config) + " tc " + std::to_string(tc) + " procedure " +
                             std::to_string(procedure));
                StateBlock b;
                mp3dec::FrameDecoderState* s = b.s;
                s->channelCount = 2;
                s->mcCentre = lay.centre;
                s->mcSurround = lay.surround;
                s->extChannelCount = lay.ext;
                s->mc.config = lay.config;
                // The common value and the per-group values are set alike, so the mode is the same
                // whichever of them the decoder looks at.
                s->mc.tcSbgrSelect = 1;
                s->mc.tcCommon = tc;
                for (int& v : s->mc.tcAllocation)
                    v = tc;
                s->mc.dematrixProcedure = procedure;
                const Weights wt = WeightsOf(procedure);
                std::vector<Speakers> spk(1152);
                for (int i = 0; i < 1152; ++i) {
                    Speakers& x = spk[i];
                    x = {u(rng), u(rng), u(rng), u(rng), u(rng)};
                    // With tc 5 the channels carry C, L and R. Under procedure 2 T0 and T1 then
                    // contain just the mean of the surrounds, so a differing pair could not be
                    // told apart.
                    if (procedure == 2 && lay.config == 0 && tc == 5)
                        x.Rs = x.Ls;  // only their mean is carried
                    double t[5] = {};
                    if (procedure == 3) {
                        const double raw[5] = {x.L, x.R, x.C, x.Ls, x.Rs};
                        std::copy(raw, raw + 5, t);
                    } else {
                        // The C field holds the centre, or the mono surround of 2/1.
                        const double cw = lay.config == 4 ? wt.surround : wt.centre;
                        // The encoder's side divides by the weights that the decoder multiplies
                        // with, so the signals must come back at their first level.
                        const Speakers w = {x.L / wt.base, x.R / wt.base, x.C / cw, x.Ls / wt.surround,
                                            x.Rs / wt.surround};
                        Transmit(lay.config, tc, procedure, w, t);
                    }
                    for (int ch = 0; ch < 5; ++ch)
                        s->subband[ch][i] = static_cast<float>(t[ch]);
                }
                // Prediction comes before the matrix, as in the whole chain, because it completes
                // the transmitted channels from which the matrix is undone.
                mp3dec::McPredict(s);
                mp3dec::McDematrix(s);
                for (int i = 0; i < 1152; ++i) {
                    const Speakers& x = spk[i];
                    // Slots afterwards: L, R, then C, Ls, Rs / C, S / Ls, Rs / X; unchanged under procedure 3.
                    double want[5] = {x.L, x.R, x.C, x.Ls, x.Rs};
                    // There is no centre in 2/2, so slots 2 and 3 hold the two surrounds.
                    // Procedure 3 is left out because there the raw values were loaded as they
                    // stand and must stay in place.
                    if (lay.config == 3 && procedure != 3)
                        want[2] = x.Ls, want[3] = x.Rs;
                    // Here T0 - L and T1 - R both equal C + S, so the two cannot be separated. The
                    // sum is expected in the centre slot at the centre's weight, and silence in
                    // the surround slot.
                    if (degenerate) {
                        want[2] = (x.C / wt.centre + x.Ls / wt.surround) * wt.centre;
                        want[3] = 0;
                    }
                    // Only the slots in use are compared: two base channels and the
                    // configuration's extension channels.
                    for (int ch = 0; ch < 2 + lay.ext; ++ch)
                        ASSERT_NEAR(s->subband[ch][i], want[ch], 0.05) << "slot " << ch << " sample " << i;
                }
            }
}

// ---- Prediction: the predicted channel gains weighted, delayed copies of T0 and T1, continuing
// across frames (the history follows every frame with an extension, predicted or not).

TEST(McPrediction, AddsDelayedBaseSignalsAcrossFrames) {
    // Feeds two frames straight into McPredict, so the result depends on the prediction alone, and
    // compares the second frame with the sum worked out from the source signals.
    StateBlock b;
    mp3dec::FrameDecoderState* s = b.s;
    s->channelCount = 2;
    s->mcCentre = 0;
    s->mcSurround = 1;  // 2/1: T2 is predicted in mode 0
    s->extChannelCount = 1;
    s->mc.config = 4;
    s->mc.dematrixProcedure = 3;
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-100, 100);
    // Two frames of a continuous signal per channel and subband.
    std::vector<float> sig[3];
    for (auto& v : sig) {
        // Both frames lie in one array, so that a delayed sample can be looked up across the frame
        // border by a plain index.
        v.resize(2 * 1152);
        for (float& x : v)
            x = u(rng);
    }
    // One delay per group. The zeros and the 7 matter most: 0 uses the current slot, 7 reaches
    // furthest back into the first frame.
    const int delay[8] = {0, 1, 3, 7, 2, 5, 0, 4};
    auto load = [&](int frame) {
        for (int ch = 0; ch < 3; ++ch)
            std::copy(sig[ch].begin() + 1152 * frame, sig[ch].begin() + 1152 * (frame + 1), s->subband[ch]);
    };
    load(0);
    s->mc.predictionOn = 0;  // the first frame only feeds the history
    mp3dec::McPredict(s);
    load(1);
    s->mc.predictionOn = 1;
    for (int sb = 0; sb < 8; ++sb) {
        // Group 6 is switched off although its coefficients are filled in below, so it must pass
        // through unchanged.
        s->mc.prediction[sb] = sb != 6;
        s->mc.dynCrossMode[sb] = 0;
        s->mc.predsi[sb][0] = 2;  // 1.0 x T0[n - d] + 0.5 x T0[n - d - 1]
        // A coefficient code c stands for (c - 127) / 32: 159 is 1.0, 143 is 0.5 and 95 is -1.0.
        s->mc.predCoef[sb][0][0] = 127 + 32;
        s->mc.predCoef[sb][0][1] = 127 + 16;
        s->mc.predDelay[sb][0] = static_cast<uint32_t>(delay[sb]);
        s->mc.predsi[sb][1] = 1;  // -1.0 x T1[n]
        s->mc.predCoef[sb][1][0] = 127 - 32;
        s->mc.predDelay[sb][1] = 0;
    }
    mp3dec::McPredict(s);
    // Sample (slot, sb) of frame f is index 1152 f + 32 slot + sb of the signals.
    auto at = [&](int ch, int n, int sb) { return sig[ch][static_cast<size_t>(32 * n + sb)]; };
    for (int sb = 0; sb < 32; ++sb)
        for (int slot = 0; slot < 36; ++slot) {
            // In subband 3 the delay is 7, so slot 0 is n = 36 and needs T0 at slots 29 and 28,
            // both in the first frame. Without the history those terms would be missing.
            const int n = 36 + slot;  // slot index over both frames
            float want = at(2, n, sb);
            // Subbands from 8 up have no prediction and must equal the loaded signal, like the
            // group that is off.
            if (sb < 8 && sb != 6)
                want = want + (at(0, n - delay[sb], sb) + 0.5f * at(0, n - delay[sb] - 1, sb)) - at(1, n, sb);
            ASSERT_NEAR(s->subband[2][32 * slot + sb], want, 1e-3) << "sb " << sb << " slot " << slot;
        }
}

// ---- Channel order, layout flags and speaker mask, from one active channel at a time.

struct OrderCase {
    // The expected output of one layout. The set bits of the mask are as many as the channels, and
    // the LFE comes after L, R and a centre if there is one, but before the surrounds.
    const char* name;
    int centre, surround, lfe;
    int channels, flags;
    uint32_t mask;
    // Output position of T0, T1, T2, T3, T4 and the LFE (-1: absent).
    int position[6];
};
const OrderCase kOrder[] = {
    {"3/2+LFE", 1, 2, 1, 6, 86, 0x3F, {0, 1, 2, 4, 5, 3}},
    {"3/2", 1, 2, 0, 5, 22, 0x37, {0, 1, 2, 3, 4, -1}},
    {"3/1+LFE", 1, 1, 1, 5, 78, 0x10F, {0, 1, 2, 4, -1, 3}},
    {"3/0+2", 1, 3, 0, 5, 38, 0x37, {0, 1, 2, 3, 4, -1}},
    {"3/0+LFE", 1, 0, 1, 4, 70, 0x0F, {0, 1, 2, -1, -1, 3}},
    {"2/2", 0, 2, 0, 4, 18, 0x33, {0, 1, 2, 3, -1, -1}},
    {"2/1+LFE", 0, 1, 1, 4, 74, 0x10B, {0, 1, 3, -1, -1, 2}},
    {"2/0+2+LFE", 0, 3, 1, 5, 98, 0x3B, {0, 1, 3, 4, -1, 2}},
    {"2/0+LFE", 0, 0, 1, 3, 66, 0x0B, {0, 1, -1, -1, -1, 2}},
};

// A frame in which only source `active` (0..4 a T channel, 5 the LFE) carries a signal.
McFrame OneChannelFrame(const OrderCase& c, int active, uint32_t seed, const L2AllocTable& table = TableA(),
                        int version = 1) {
    std::mt19937 rng(seed);
    McRandom p;
    p.version = version;
    p.centre = c.centre;
    p.surround = c.surround;
    p.lfe = c.lfe;
    p.dematrix = 3;  // the T channels are the loudspeaker channels
    McFrame f = RandomMcFrame(p, table, 1, 14, rng);
    // The other T channels lose their whole allocation and are silent. The active one gets a
    // non-zero allocation in subband 1 if the random frame left it empty there, so that it is sure
    // to carry codes.
    for (int t = 0; t < 5; ++t) {
        L2Channel& ch = t < 2 ? f.base[t] : f.ext[t - 2];
        if (t != active)
            std::memset(ch.alloc, 0, sizeof ch.alloc);
        else
            ch.alloc[1] = ch.alloc[1] ? ch.alloc[1] : 3;
    }
    // The LFE is handled in the same way: silent unless it is the active source, and then with an
    // allocation that is not 0.
    if (active != 5)
        f.lfeAlloc = 0;
    else if (!f.lfeAlloc)
        f.lfeAlloc = 7;
    return f;
}

TEST(McOutput, ChannelsComeOutInLayoutOrder) {
    for (const OrderCase& c : kOrder) {
        SCOPED_TRACE(c.name);
        for (int active = 0; active < 6; ++active) {
            // A source that this layout does not have cannot be made active.
            if (c.position[active] < 0)
                continue;
            McFrame f = OneChannelFrame(c, active, 100 + active);
            const McWritten w = WriteMcFrame(f, TableA());
            // Mode 1 puts out the LFE samples with zeros between them and no interpolation filter.
            StateBlock b(1);
            const FrameOut o = DecodeOne(b.s, Terminated(w.bytes));
            ASSERT_EQ(o.status, 0);
            ASSERT_EQ(o.channels, c.channels);
            EXPECT_EQ(o.layout, c.flags);
            EXPECT_EQ(mp3dec::LayoutSpeakerMask(o.layout), c.mask);
            for (int ch = 0; ch < o.channels; ++ch) {
                // With a single source at work, the whole energy must be in its expected output
                // channel and exactly 0 in the others, so both a swap and a leak are caught.
                double energy = 0;
                for (int i = 0; i < 1152; ++i)
                    energy += double(o.At(i, ch)) * o.At(i, ch);
                if (ch == c.position[active])
                    EXPECT_GT(energy, 0) << "source " << active << " silent at " << ch;
                else
                    EXPECT_EQ(energy, 0) << "source " << active << " leaks into " << ch;
            }
        }
    }
}

// Sends eight frames through the stream reader and checks the format that each block reports, not
// the samples.
TEST(McOutput, CodecReportsSixChannelsAndTheirMask) {
    std::vector<uint8_t> stream;
    std::mt19937 rng(3);
    McRandom p;  // 3/2 + LFE
    for (int i = 0; i < 8; ++i) {
        McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
        const McWritten w = WriteMcFrame(f, TableA());
        stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
    }
    size_t pos = 0, blocks = 0;
    // Hands out at most n bytes and returns 0 once the stream is used up, which ends the decoding.
    auto read = [&](uint8_t* dst, size_t n) {
        const size_t k = std::min(n, stream.size() - pos);
        std::memcpy(dst, stream.data() + pos, k);
        pos += k;
        return k;
    };
    auto sink = [&](const UMC::AudioData& a) {
        ++blocks;
        EXPECT_EQ(a.m_info.channels, 6u);
        EXPECT_EQ(a.m_info.channelMask, 0x3Fu);
        EXPECT_EQ(a.m_info.sampleRate, 48000u);
        // Six channels of 1152 samples at 2 bytes each, 13824 bytes.
        EXPECT_EQ(a.GetDataSize(), 6u * 1152 * 2);
        return true;
    };
    naxo_tools::DecodeStats stats;
    naxo_tools::DecodeStream(read, sink, &stats);
    // Nothing follows the last frame here, no terminating bytes as in the single-frame tests, and
    // it must still come out.
    EXPECT_EQ(blocks, 8u);
}

// ---- Extensions that must not be decoded: the frame comes out as its base channels.

TEST(McDropped, DamagedOrReservedExtensionsGiveTheBaseChannels) {
    // A case either changes fields before the frame is written, so the frame has a matching CRC
    // and an unusable value, or flips a bit after writing, so the CRC no longer fits.
    struct Case {
        const char* name;
        std::function<void(McFrame&)> fields;
        std::function<void(std::vector<uint8_t>&, const McWritten&)> damage;
        int channels;
    };
    // Bits count from the top of each byte, as in the stream: bit 0 is 0x80 of the first byte, bit
    // 9 is 0x40 of the second.
    auto flip = [](std::vector<uint8_t>& b, uint64_t bit) { b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8)); };
    const Case cases[] = {
        {"extension CRC bit", nullptr, [&](auto& b, const McWritten& w) { flip(b, w.extCrcAt + 9); }, 2},
        {"extension allocation bit", nullptr, [&](auto& b, const McWritten& w) { flip(b, w.extAllocAt + 6); }, 2},
        {"single-channel base", [](McFrame& f) { f.mode = 3; }, nullptr, 1},
        {"3/2 crosstalk mode 15", [](McFrame& f) { f.dynCrossOn = 1, f.dynCrossMode[4] = 15; }, nullptr, 2},
        {"3/1 tc 6", [](McFrame& f) { f.surround = 1, f.tcSbgrSelect = 1, f.tc[0] = 6; }, nullptr, 2},
        {"2/1 tc 3", [](McFrame& f) { f.centre = 0, f.surround = 1, f.tcSbgrSelect = 1, f.tc[0] = 3; }, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(21);
        McRandom p;
        McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
        if (c.fields)
            c.fields(f);
        // The same base channels with no extension at all, the expected result for the damaged
        // frame.
        McFrame plain = f;
        plain.extension = false;
        const McWritten w = WriteMcFrame(f, TableA());
        std::vector<uint8_t> bytes = w.bytes;
        if (c.damage)
            c.damage(bytes, w);
        StateBlock b;
        // A good multichannel frame first, so that nothing can come from stale state.
        McFrame good = f;
        // Puts valid values back over whatever the case has changed, so this frame decodes to six
        // channels in every case.
        good.mode = 0, good.centre = 1, good.surround = 2, good.dynCrossOn = 0, good.tc[0] = 0;
        const McWritten gw = WriteMcFrame(good, TableA());
        ASSERT_EQ(DecodeOne(b.s, Terminated(gw.bytes)).channels, 6);
        const FrameOut o = DecodeOne(b.s, Terminated(bytes));
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.channels, c.channels);
        // 4 is the layout value for one channel, 2 for two.
        EXPECT_EQ(o.layout, c.channels == 1 ? 4 : 2);
        // The same base frame without any extension, after the same first frame.
        StateBlock ref;
        // The synthesis filter carries history from frame to frame, so the reference must have
        // decoded the same first frame before the samples can be equal.
        DecodeOne(ref.s, Terminated(gw.bytes));
        const FrameOut want = DecodeOne(ref.s, Terminated(WriteMcFrame(plain, TableA()).bytes));
        EXPECT_EQ(o.pcm, want.pcm);
        // The next good frame is multichannel again.
        EXPECT_EQ(DecodeOne(b.s, Terminated(gw.bytes)).channels, 6);
    }
}

// ---- Reserved values that decode: centre 2 is no centre; in 3/1 and 2/2 the crosstalk modes 5 to 7
// act as mode 3. The oracle is the same frame written with the value they stand for.

FrameOut DecodeFresh(const std::vector<uint8_t>& bytes) {
    // A new state for each frame, so two results can be compared without any history in them.
    StateBlock b;
    return DecodeOne(b.s, Terminated(bytes));
}

TEST(McReserved, CentreTwoCountsAsNoCentre) {
    for (int surround = 0; surround < 4; ++surround)
        for (int dematrix : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "surround " << surround << " dematrix " << dematrix);
            std::mt19937 rng(static_cast<uint32_t>(40 + surround));
            McRandom p;
            p.centre = 0;
            p.surround = surround;
            p.dynCross = true;
            p.dematrix = dematrix;
            McFrame none = RandomMcFrame(p, TableA(), 1, 14, rng);
            McFrame reserved = none;
            // One random frame written twice with only the centre code changed, so a difference in
            // the output can come from nothing else.
            reserved.centre = 2;
            const FrameOut want = DecodeFresh(WriteMcFrame(none, TableA()).bytes);
            const FrameOut got = DecodeFresh(WriteMcFrame(reserved, TableA()).bytes);
            ASSERT_EQ(want.status, 0);
            ASSERT_EQ(got.status, 0);
            // Two base channels, the extension channels of the layout without a centre, and the
            // LFE.
            EXPECT_EQ(want.channels, 2 + McConfigOf(0, surround).channels + 1);
            EXPECT_EQ(got.channels, want.channels);
            EXPECT_EQ(got.layout, want.layout);
            EXPECT_EQ(got.pcm, want.pcm);
        }
}

// Patches the mode fields in finished frames instead of setting them before writing, so the
// samples stay laid out as for mode 3 and the reader must treat modes 5 to 7 alike to stay in
// step.
TEST(McReserved, ThreeBitCrosstalkModesFiveToSevenActAsModeThree) {
    const struct {
        const char* name;
        int centre, surround;
    } configs[] = {{"3/1", 1, 1}, {"2/2", 0, 2}};
    for (const auto& c : configs)
        for (int mode = 5; mode <= 7; ++mode) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            std::mt19937 rng(static_cast<uint32_t>(mode));
            McRandom p;
            p.centre = c.centre;
            p.surround = c.surround;
            p.dynCross = true;
            McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
            // The offset of the mode fields worked out below counts the tc field at its full
            // width, so the frame must be written with this flag set.
            f.tcSbgrSelect = 1;
            const int groups[] = {1, 8, 11};
            for (int g : groups)
                f.dynCrossMode[g] = 3;
            const McWritten w = WriteMcFrame(f, TableA());
            // The same bits with the groups' mode fields rewritten and the extension CRC made anew.
            const McConfig cfg = McConfigOf(c.centre, c.surround);
            ASSERT_EQ(cfg.dynCrossBits, 3);
            // The sum covers the 16 header bits, skips the CRC word and goes on to the end of the
            // allocation. Because the word itself is not covered, it can be replaced after the sum
            // is taken.
            auto crcOf = [&](const std::vector<uint8_t>& b) {
                const uint32_t head = Crc16Bits(b, w.afterBase, 16);
                return Crc16Bits(b, w.afterHeader, w.afterAllocation - w.afterHeader, head);
            };
            // Reads 16 bits, first bit highest, from a position that need not fall on a byte
            // border.
            auto wordAt = [](const std::vector<uint8_t>& b, uint64_t bit) {
                uint32_t v = 0;
                for (uint64_t i = bit; i < bit + 16; ++i)
                    v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1);
                return v;
            };
            // Writes the low n bits of v, highest first, and leaves the neighbouring bits alone: 5
            // in 3 bits sets, clears and sets.
            auto putBits = [](std::vector<uint8_t>& b, uint64_t bit, uint32_t v, int n) {
                for (int i = 0; i < n; ++i, ++bit) {
                    const uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
                    b[bit / 8] = static_cast<uint8_t>(((v >> (n - 1 - i)) & 1) ? (b[bit / 8] | m) : (b[bit / 8] & ~m));
                }
            };
            ASSERT_EQ(crcOf(w.bytes), wordAt(w.bytes, w.extCrcAt)) << "the test's own CRC range";
            std::vector<uint8_t> patched = w.bytes;
            // The first mode field comes after 3 bits, the tc field and 1 more bit. Each field is
            // 3 bits wide, as asserted above, so group g lies 3 * g bits on.
            const uint64_t modesAt = w.afterHeader + 3 + static_cast<uint64_t>(cfg.tcBits) + 1;
            for (int g : groups) {
                // Confirms the offset before anything is patched: the top 3 of the 16 bits read
                // must be the mode 3 that was written.
                ASSERT_EQ(wordAt(w.bytes, modesAt + 3 * g) >> 13, 3u);
                putBits(patched, modesAt + 3 * static_cast<uint64_t>(g), static_cast<uint32_t>(mode), 3);
            }
            // Must come after all the groups are patched, or the stored sum would not match and
            // the extension would be dropped.
            putBits(patched, w.extCrcAt, crcOf(patched), 16);
            const FrameOut want = DecodeFresh(w.bytes);
            const FrameOut got = DecodeFresh(patched);
            ASSERT_EQ(want.status, 0);
            ASSERT_EQ(want.channels, 2 + cfg.channels + 1);
            ASSERT_EQ(got.channels, want.channels) << "the extension was dropped";
            EXPECT_EQ(got.pcm, want.pcm);
        }
}

TEST(McDropped, OtherLayersNeverInheritExtensionChannels) {
    std::mt19937 rng(12);
    McRandom p;
    McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
    StateBlock b;
    ASSERT_EQ(DecodeOne(b.s, Terminated(WriteMcFrame(f, TableA()).bytes)).channels, 6);
    Layer1StreamParams l1;
    l1.samplingIndex = 1;
    l1.frames = 1;
    const FrameOut o = DecodeOne(b.s, Terminated(MakeLayer1Stream(l1)));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.channels, 2);
}

// The buffer is one sample short of six channels. The decoder must refuse with status 7 before it
// changes anything: no bytes consumed and no frame counted, so the same bytes decode normally once
// there is room.
TEST(McDropped, TooSmallOutputLeavesTheFrameForLater) {
    std::mt19937 rng(8);
    McRandom p;
    McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
    const std::vector<uint8_t> bytes = Terminated(WriteMcFrame(f, TableA()).bytes);
    StateBlock b;
    std::vector<int16_t> out(6 * 1152);
    int32_t consumed = 0;
    EXPECT_EQ(mp3dec::DecodeFrame(bytes.data(), static_cast<int32_t>(bytes.size()), &consumed, out.data(),
                                  6 * 1152 - 1, b.s),
              7);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(b.s->frameCount, 0);
    const FrameOut o = DecodeOne(b.s, bytes);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.channels, 6);
    EXPECT_EQ(b.s->frameCount, 1);
}

// ---- The LFE channel.

double Lfe(int alloc, int sf, uint32_t code) {
    const int nb = alloc + 1;
    const double frac = (double(code) - std::ldexp(1.0, nb - 1)) / std::ldexp(1.0, nb - 1) + std::ldexp(1.0, 1 - nb);
    return 32768.0 * std::exp2(1.0 - sf / 3.0) * std::ldexp(1.0, nb) / (std::ldexp(1.0, nb) - 1) * frac;
}

// The codes are dequantised with the width they were read with, a + 1 bits, also where subband 0's
// class for allocation a has another width or level count (the LSF table: 5 levels for a = 2).
TEST(McLfe, ZeroStuffedSamplesAreTheDequantisedCodes) {
    struct Case {
        const char* name;
        const L2AllocTable& table;
        int version;
    };
    const Case tables[] = {{"table A", TableA(), 1}, {"LSF table", TableLsf(), 2}};
    for (const Case& t : tables) {
        for (int alloc : {1, 2, 3, 5, 9, 15}) {
            SCOPED_TRACE(std::string(t.name) + " allocation " + std::to_string(alloc));
            const OrderCase& c = kOrder[0];
            McFrame f = OneChannelFrame(c, 5, 40 + alloc, t.table, t.version);
            f.lfeAlloc = alloc;
            f.lfeSf = 4;
            std::mt19937 rng(alloc);
            // The range stops one short of the all-ones code, so allocation 1 with its 2 bits
            // draws from 0 to 2.
            for (uint32_t& v : f.lfeCodes)
                v = std::uniform_int_distribution<uint32_t>(0, (1u << (alloc + 1)) - 2)(rng);
            StateBlock b(1);
            const FrameOut o = DecodeOne(b.s, Terminated(WriteMcFrame(f, t.table).bytes));
            ASSERT_EQ(o.channels, 6);
            for (int i = 0; i < 1152; ++i) {
                // A frame has 12 LFE codes for 1152 output samples, so one lands on each 96th
                // position and the rest must be zero.
                const double want = i % 96 == 0 ? Lfe(alloc, f.lfeSf, f.lfeCodes[i / 96]) : 0.0;
                // The output is 16-bit, so the expected value is rounded and limited in the same
                // way; scale factor 4 with a code near the end of the range stays below the limit,
                // but the comparison does not depend on that.
                const double clamped = std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(want)));
                ASSERT_NEAR(o.At(i, 3), clamped, 1.0) << "sample " << i;
            }
        }
    }
}

TEST(McLfe, InterpolatedConstantSettlesAtThePhaseGain) {
    const OrderCase& c = kOrder[0];
    StateBlock b(0);
    McFrame f = OneChannelFrame(c, 5, 77);
    f.lfeAlloc = 7;  // 8-bit codes
    f.lfeSf = 3;
    for (uint32_t& v : f.lfeCodes)
        v = 200;
    const std::vector<uint8_t> bytes = Terminated(WriteMcFrame(f, TableA()).bytes);
    DecodeOne(b.s, bytes);
    // The filter also reaches back to 5 samples of the frame before, so the first decode still
    // contains silence and is not checked.
    const FrameOut o = DecodeOne(b.s, bytes);  // the window now holds only this constant
    const double v = Lfe(7, 3, 200);
    for (int i = 0; i < 1152; ++i) {
        // The gain for a constant differs slightly with the position between two LFE samples,
        // hence a range. The value is about 18761, so the output must lie between 1895 and 1926,
        // with one unit allowed for rounding at each end.
        ASSERT_GE(o.At(i, 3), std::floor(0.1011 * v) - 1) << i;
        ASSERT_LE(o.At(i, 3), std::ceil(0.1026 * v) + 1) << i;
    }
}

// Two frames of a varying LFE signal against the interpolation as a double-precision convolution of
// the zero-stuffed window (5 earlier samples, then the frame's 12, one per 96 outputs) with the kernel:
// out[i] = sum over k of b[k] T[96k - i] where 0 <= 96k - i < 480. The first frame's earlier samples
// are zero.
TEST(McLfe, InterpolatedSignalIsTheKernelSum) {
    const float* T = mp3dec::LfeInterpolationFilter();
    const OrderCase& c = kOrder[0];
    StateBlock b(0);
    std::mt19937 rng(5);
    double window[17] = {};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        McFrame f = OneChannelFrame(c, 5, 60 + frame);
        f.lfeAlloc = 7;  // 8-bit codes
        f.lfeSf = 3;
        for (uint32_t& v : f.lfeCodes)
            v = std::uniform_int_distribution<uint32_t>(0, 254)(rng);
        // The last 5 of the 17 samples become the history for this frame; for the first frame they
        // are zero.
        std::memmove(window, window + 12, 5 * sizeof(double));
        for (int g = 0; g < 12; ++g)
            window[5 + g] = Lfe(f.lfeAlloc, f.lfeSf, f.lfeCodes[g]);
        const FrameOut o = DecodeOne(b.s, Terminated(WriteMcFrame(f, TableA()).bytes));
        ASSERT_EQ(o.channels, 6);
        for (int i = 0; i < 1152; ++i) {
            double want = 0;
            // The kernel has 480 taps at a spacing of 96, so 5 samples add to each output. For i =
            // 0 they are k = 0 to 4; for i = 1151 they are k = 12 to 16 with taps 1 to 385, so the
            // window of 17 is just long enough.
            for (int k = 0; k < 17; ++k)
                if (96 * k - i >= 0 && 96 * k - i < 480)
                    want += window[k] * double(T[96 * k - i]);
            ASSERT_NEAR(o.At(i, 3), std::nearbyint(want), 1.0) << "sample " << i;
        }
    }
}

// The design figures of the interpolation kernel (a Kaiser-windowed sinc, see the decoder).
TEST(McLfe, InterpolationKernelMeetsItsDesign) {
    const float* T = mp3dec::LfeInterpolationFilter();
    int maxAt = 0, minAt = 0;
    for (int n = 0; n < 480; ++n) {
        ASSERT_EQ(T[n], T[479 - n]) << n;
        if (T[n] > T[maxAt])
            maxAt = n;
        // The strict comparison keeps the first of two equal taps, so the minimum is found at 122
        // and not at its mirror image 357.
        if (T[n] < T[minAt])
            minAt = n;
    }
    // The two middle taps mirror each other and are equal, so either place counts as the maximum.
    EXPECT_TRUE(maxAt == 239 || maxAt == 240);
    EXPECT_EQ(minAt, 122);
    // The fixed taps, to the float nearest the given value, and their mirror images.
    const std::pair<int, double> telling[] = {{0, 0.000750919688}, {48, 0.0031655028},  {96, -0.0096327979},
                                              {122, -0.0159002468}, {192, 0.0605392046}, {239, 0.1141468063}};
    for (const auto& [n, v] : telling) {
        EXPECT_EQ(T[n], static_cast<float>(v)) << "T[" << n << "]";
        EXPECT_EQ(T[479 - n], static_cast<float>(v)) << "T[" << 479 - n << "]";
    }
    // Notes n where the sign differs between taps n and n + 1. The symmetry shows in the result:
    // 68 pairs with 410 and 153 with 325, each pair adding up to 478.
    std::vector<int> changes;
    for (int n = 0; n + 1 < 480; ++n)
        if ((T[n] > 0) != (T[n + 1] > 0))
            changes.push_back(n);
    EXPECT_EQ(changes, (std::vector<int>{68, 153, 325, 410}));
    // For a constant input, an output at phase p is the input times the sum of the 5 taps spaced
    // 96 apart from p. This is the gain range used by the constant-signal test above.
    for (int p = 0; p < 96; ++p) {
        double sum = 0;
        for (int j = 0; j < 5; ++j)
            sum += T[p + 96 * j];
        EXPECT_GE(sum, 0.1011) << "phase " << p;
        EXPECT_LE(sum, 0.1026) << "phase " << p;
    }
    // Response in double: passes the LFE band, stops from the LFE rate (1/96 of the output rate) up.
    auto response = [&](double f) {
        std::complex<double> h = 0;
        for (int n = 0; n < 480; ++n)
            h += double(T[n]) * std::polar(1.0, -2 * 3.14159265358979323846 * f * n);
        return std::abs(h);
    };
    const double dc = response(0);
    EXPECT_GT(response(1.0 / 384) / dc, 0.9);
    // 1/192 is half the LFE rate, the highest frequency the LFE samples can hold; 1/384 is the
    // middle of that band.
    EXPECT_GT(response(1.0 / 192) / dc, 0.6);
    // From 1/96 up lie the copies of the signal that the inserted zeros create, which the filter
    // has to hold down as far as half the output rate.
    for (double f = 1.0 / 96; f <= 0.5; f += 0.0007)
        ASSERT_LT(response(f) / dc, 0.004) << "at " << f;
}

}  // namespace

// ---- Hostile input: every stage stays inside its arrays whatever the fields say, and damaged
// streams decode frame by frame without writing past the frame.

namespace {

TEST(McHostile, StagesOnRandomBitsStayInBounds) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        std::mt19937 frameRng(static_cast<uint32_t>(round));
        McRandom p;
        McFrame f = RandomMcFrame(p, TableA(), 1, 14, frameRng);
        McWritten w = WriteMcFrame(f, TableA());
        // Random bytes start after the byte in which the base part ends, so the header and base
        // channels still decode and the noise reaches the extension stages alone.
        for (size_t i = w.afterBase / 8 + 1; i < w.bytes.size(); ++i)
            w.bytes[i] = static_cast<uint8_t>(byte(rng));
        const std::vector<uint8_t> bytes = Terminated(w.bytes);
        // Alternates between the two LFE output modes, so both paths of the synthesis are run.
        StateBlock b(round & 1);
        mp3dec::FrameDecoderState* s = b.s;
        std::vector<int16_t> out(6 * 1152);
        // The stages are called directly and not through DecodeFrame, so the test has to supply
        // the output buffer, sized for six channels.
        s->output = out.data();
        mp3dec::BitReaderInit(&s->main, bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(mp3dec::FindFrameHeader(s), 0);
        ASSERT_EQ(mp3dec::Layer2DecodeAudioData(s), 0);
        mp3dec::Layer2Dequantize(s);
        // The whole chain, without the CRC and consistency guards the driver applies.
        mp3dec::McReadHeader(s);
        mp3dec::McChannelSetup(s);
        mp3dec::McCompositeStatus(s);
        mp3dec::McDecodeAllocation(s);
        mp3dec::McDecodeScalefactors(s);
        mp3dec::McDecodeSamples(s);
        mp3dec::McDequantizeSamples(s);
        mp3dec::McScaleSubbands(s);
        mp3dec::McPredict(s);
        mp3dec::McDematrix(s);
        // Checked before the synthesis, whose output buffer has room for exactly six channels.
        ASSERT_LE(2 + s->extChannelCount + s->lfePresent, 6);
        mp3dec::McSynthesize(s);
    }
}

TEST(McHostile, DamagedStreamsDecodeFrameByFrame) {
    std::mt19937 rng(7);
    std::vector<uint8_t> clean;
    for (int i = 0; i < 12; ++i) {
        McRandom p;
        // The layouts, the LFE, prediction and crosstalk change from frame to frame, so damage
        // also meets a state left by a frame of another shape.
        p.centre = i % 2 ? 1 : 0;
        p.surround = i % 4;
        p.lfe = i % 3 != 0;
        p.prediction = i % 2;
        p.dynCross = i % 3 == 1;
        McFrame f = RandomMcFrame(p, TableA(), 1, 14, rng);
        const McWritten w = WriteMcFrame(f, TableA());
        clean.insert(clean.end(), w.bytes.begin(), w.bytes.end());
    }
    for (int round = 0; round < 40; ++round) {
        // Each round starts again from the undamaged stream, flips 20 random bits and cuts the end
        // off at a random place, keeping at least half.
        std::vector<uint8_t> bytes = clean;
        for (int k = 0; k < 20; ++k)
            bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng)] ^=
                static_cast<uint8_t>(1 << std::uniform_int_distribution<int>(0, 7)(rng));
        bytes.resize(std::uniform_int_distribution<size_t>(bytes.size() / 2, bytes.size())(rng));
        StateBlock b;
        size_t pos = 0;
        // The limit on calls ends the round even if the decoder should advance only a few bytes at
        // a time.
        for (int calls = 0; calls < 100 && pos < bytes.size(); ++calls) {
            // The remaining bytes are copied to a vector of exactly that size, so each call sees
            // the stream's true end and starts at the first unread byte.
            const std::vector<uint8_t> rest(bytes.begin() + static_cast<long>(pos), bytes.end());
            std::vector<int16_t> out(6 * 1152 + 64, 0x5A5A);
            int32_t consumed = 0;
            const int32_t st = mp3dec::DecodeFrame(rest.data(), static_cast<int32_t>(rest.size()), &consumed,
                                                   out.data(), 6 * 1152, b.s);
            // The 64 values after the stated capacity must keep their filling; a change there
            // means that the decoder wrote past the frame.
            for (size_t i = 6 * 1152; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5A5A);
            // Damaged input may be reported with one of these codes. 7, the code for a buffer that
            // is too small, is not among them, as there is room for six channels.
            ASSERT_TRUE(st == 0 || st == 1 || st == 4 || st == 6 || st == 10) << st;
            // With nothing consumed the next call would see the same bytes again, so the round
            // ends here.
            if (consumed == 0)
                break;
            pos += static_cast<size_t>(consumed);
        }
    }
}

}  // namespace

/*
 * Codes MPEG Layer II frames bit by bit, with an optional multichannel extension behind the base
 * samples, and parses two-channel frames back. Bit allocation tables and bitrates come from CSV
 * files in the source tree. WriteMcFrame first normalises the caller's McFrame in place, so
 * afterwards the struct holds what the bits express, and then writes fields, samples, padding and
 * check words. McSourceOf is consulted in both steps, so a subband's copied allocation and its
 * absent samples agree. RandomMcFrame calls WriteMcFrame repeatedly to find allocations that fit
 * the frame, and draws the sample codes last.
 */
#include "support/mc_writer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/bit_writer.h"

namespace testsupport {

namespace {

// Splits on bare commas with no quoting. An empty cell in the middle of a row is kept, but one
// after a trailing comma is dropped, which matters to callers that test the row's size.
std::vector<std::vector<std::string>> ReadCsv(const std::string& name) {
    std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tables/" + name);
    if (!f)
        throw std::runtime_error("tables/" + name + " not readable");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// samplingIndex must be 0 to 2. Any version other than 1 takes the lower rates.
int SampleRate(int version, int samplingIndex) {
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    return kRates[version == 1 ? 0 : 1][samplingIndex];
}

// Maps a subband to one of the 12 groups that index tc, dynCrossMode and dynSecondStereo. Subbands
// 0 to 7 are groups of their own, then groups widen: 8-9, 10-11, 12-15 and 16 upwards. Subband 13,
// for example, is in group 10.
int GroupOf(int sb) { return sb < 8 ? sb : sb < 10 ? 8 : sb < 12 ? 9 : sb < 16 ? 10 : 11; }

bool CentreOn(const McFrame& f) { return f.centre == 1 || f.centre == 3; }

// Grouped codes are packed as digits in base levels, the first code least significant: with 3
// levels, codes 2, 1, 0 give 2 + 3 x 1 + 9 x 0 = 5. Each code must be below levels, or it would
// spill into the next digit. ReadLayer2Frame undoes this packing.
void PutTriple(BitWriter& w, int levels, const uint32_t* c) {
    const L2Quant q = QuantOf(levels);
    if (q.grouped)
        w.Put(c[0] + levels * c[1] + levels * levels * c[2], q.bits);
    else
        for (int i = 0; i < 3; ++i)
            w.Put(c[i], q.bits);
}

// Sends each shared scale factor once, from the part that starts its run: scfsi 1 shares parts 0
// and 1, 2 shares all three, 3 shares parts 1 and 2. NormaliseScalefactors must use the same runs.
void PutScalefactors(BitWriter& w, const L2Channel& c, int sb) {
    if (!c.alloc[sb])
        return;
    switch (c.scfsi[sb]) {
    case 0: w.Put(c.sf[0][sb], 6), w.Put(c.sf[1][sb], 6), w.Put(c.sf[2][sb], 6); break;
    case 1: w.Put(c.sf[0][sb], 6), w.Put(c.sf[2][sb], 6); break;
    case 2: w.Put(c.sf[0][sb], 6); break;
    case 3: w.Put(c.sf[0][sb], 6), w.Put(c.sf[1][sb], 6); break;
    default: break;
    }
}

// Shared scale factors take the first value of their run; unallocated subbands hold 63.
void NormaliseScalefactors(L2Channel& c, int sb) {
    if (!c.alloc[sb]) {
        c.sf[0][sb] = c.sf[1][sb] = c.sf[2][sb] = 63;
        return;
    }
    switch (c.scfsi[sb]) {
    case 1: c.sf[1][sb] = c.sf[0][sb]; break;
    case 2: c.sf[1][sb] = c.sf[2][sb] = c.sf[0][sb]; break;
    case 3: c.sf[2][sb] = c.sf[1][sb]; break;
    default: break;
    }
}

// Forces the frame into a state the bitstream can carry. Running it again on its own result
// changes nothing, so a frame may be written more than once.
void Normalise(McFrame& f, const L2AllocTable& t) {
    const int nch = f.mode == 3 ? 1 : 2;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            L2Channel& c = f.base[ch];
            if (sb >= t.sblimit || ch >= nch)
                c.alloc[sb] = 0;
            if (!c.alloc[sb])
                std::fill(c.codes[sb], c.codes[sb] + 36, 0u);
            NormaliseScalefactors(c, sb);
        }
    const McConfig cfg = McConfigOf(f.centre, f.surround);
    const int e = f.extension ? cfg.channels : 0;
    // One transmission-channel allocation for all groups, or none at all.
    if (cfg.tcBits == 0 || f.tcSbgrSelect)
        std::fill(f.tc, f.tc + 12, cfg.tcBits == 0 ? 0 : f.tc[0]);
    // Needs the base allocations and tc to be settled already, as McSourceOf reads tc and copies
    // read the base. Ascending i matters too: sources '2' and '3' name ext[0] and ext[1], which
    // are always earlier channels than the one copying.
    for (int i = 0; i < 3; ++i)
        for (int sb = 0; sb < 32; ++sb) {
            L2Channel& c = f.ext[i];
            const char src = (i < e && sb < t.sblimit) ? McSourceOf(f, i, sb) : 'z';
            switch (src) {
            case '0': c.alloc[sb] = f.base[0].alloc[sb]; break;
            case '1': c.alloc[sb] = f.base[1].alloc[sb]; break;
            case '2': c.alloc[sb] = f.ext[0].alloc[sb]; break;
            case '3': c.alloc[sb] = f.ext[1].alloc[sb]; break;
            case 'z': c.alloc[sb] = 0; break;
            default: break;
            }
            // A copying subband keeps its allocation, because its own scale factors are still
            // sent, but its codes are cleared since no samples are.
            if (src != 'o' || !c.alloc[sb])
                std::fill(c.codes[sb], c.codes[sb] + 36, 0u);
            // 4 lies outside the transmitted 2-bit range and marks a subband that sends no scfsi.
            if (!c.alloc[sb])
                c.scfsi[sb] = 4;
            NormaliseScalefactors(c, sb);
        }
    if (!f.lfe)
        f.lfeAlloc = 0;
}

}  // namespace

// Each row describes one subband: column 0 is the table name, 2 the subband limit, 3 the subband,
// 4 the width of the allocation field, and column 4 + c the level count for allocation c. A limit
// still at zero after the loop means that no row matched.
L2AllocTable LoadLayer2AllocTable(const std::string& name) {
    L2AllocTable t;
    for (const auto& r : ReadCsv("layer2_alloc.csv")) {
        if (r.size() < 5 || r[0] != name)
            continue;
        t.sblimit = std::atoi(r[2].c_str());
        const int sb = std::atoi(r[3].c_str());
        t.nbal[sb] = std::atoi(r[4].c_str());
        for (int c = 1; c < 16 && 4 + c < static_cast<int>(r.size()); ++c)
            t.steps[sb][c] = std::atoi(r[4 + c].c_str());
    }
    if (!t.sblimit)
        throw std::runtime_error("no table " + name + " in tables/layer2_alloc.csv");
    return t;
}

// The 17 cells are two keys and 15 rates, so bitrateIndex runs from 0 to 14. The CSV is read again
// on each call, and so on each FrameBytes call.
int Layer2BitrateKbps(int version, int bitrateIndex) {
    for (const auto& r : ReadCsv("bitrates.csv"))
        if (r.size() == 17 && std::atoi(r[0].c_str()) == (version == 1 ? 1 : 2) && r[1] == "2")
            return std::atoi(r[2 + bitrateIndex].c_str());
    throw std::runtime_error("no Layer II row in tables/bitrates.csv");
}

// Grouped sizes hold a whole triple: 27 combinations fit 5 bits, 125 fit 7 and 729 fit 10.
// Otherwise bits is per sample, the smallest width with 2^bits - 1 >= levels: 7 levels give 3
// bits, leaving the all-ones code unused.
L2Quant QuantOf(int levels) {
    if (levels == 3)
        return {3, 5, true};
    if (levels == 5)
        return {5, 7, true};
    if (levels == 9)
        return {9, 10, true};
    int bits = 0;
    while ((1 << bits) - 1 < levels)
        ++bits;
    return {levels, bits, false};
}

// The values are channels, tcBits, dynCrossBits and config. Surround 3 adds two channels to the
// default case but keeps its field widths and config, as the second stereo pair takes no part in
// tc or the cross modes.
McConfig McConfigOf(int centre, int surround) {
    const bool c = centre == 1 || centre == 3;
    switch (surround) {
    case 2: return c ? McConfig{3, 3, 4, 0} : McConfig{2, 2, 3, 3};
    case 1: return c ? McConfig{2, 3, 3, 1} : McConfig{1, 2, 1, 4};
    case 3: return c ? McConfig{3, 2, 1, 2} : McConfig{2, 0, 0, 5};
    default: return c ? McConfig{1, 2, 1, 2} : McConfig{0, 0, 0, 5};
    }
}

// Number of predictors a group transmits. The writer asks twice, for the predsi fields and later
// for the coefficients, and both must get the same count. Callers pass mode 0 when dynamic
// crosstalk is off, which gives the largest count of the configuration.
int McPredictors(int config, int mode) {
    static const int k32[16] = {6, 4, 4, 4, 2, 2, 2, 0, 2, 2, 2, 0, 0, 0, 0, 0};
    switch (config) {
    case 0: return k32[mode & 15];
    case 1: case 3: return mode == 0 ? 4 : (mode <= 2 ? 2 : 0);
    case 2: case 4: return mode == 0 ? 2 : 0;
    default: return 0;
    }
}

// Tells where extension channel i gets its samples in subband sb: 'o' its own, 'z' none, '0' or
// '1' a base channel, '2' or '3' ext[0] or ext[1].
char McSourceOf(const McFrame& f, int i, int sb) {
    const int g = GroupOf(sb);
    // Tested before dynCrossOn, so this centre has no upper subbands whatever the crosstalk
    // settings are.
    if (i == 0 && f.centre == 3 && sb >= 12)
        return 'z';
    if (!f.dynCrossOn)
        return 'o';
    const bool centre = CentreOn(f);
    // The second channel of the second stereo pair copies the first, whose index depends on
    // whether a centre comes before the pair.
    if (f.surround == 3 && f.dynSecondStereo[g] && i == (centre ? 2 : 1))
        return centre ? '3' : '2';
    const McConfig cfg = McConfigOf(f.centre, f.surround);
    const int mode = f.dynCrossMode[g], tc = f.tc[g], lr = f.dynCrossLR;
    if (cfg.config == 0) {
        // One character per extension channel. 'A' is settled below from tc and dynCrossLR: mode
        // 7, "A01", with tc 2 yields '1', '0', '1'.
        static const char* kModes[15] = {"ooo", "oo1", "o0o", "Aoo", "o01", "Ao1", "A0o", "A01",
                                         "oo3", "o2o", "oo2", "o21", "o02", "Ao3", "o22"};
        const char c = mode < 15 ? kModes[mode][i] : 'o';
        if (c != 'A')
            return c;
        if (tc == 1 || tc == 7)
            return '0';
        if (tc == 2 || tc == 6)
            return '1';
        return lr ? '1' : '0';
    }
    if (cfg.config == 1 || cfg.config == 3) {
        const bool is22 = cfg.config == 3;
        // Config 3 has fixed sources, base 0 for channel 0 and base 1 for channel 1. In config 1,
        // tc decides where it can and dynCrossLR otherwise: for channel 0, tc 1 or 5 gives '0', tc
        // 2 gives '1', and tc 3 with dynCrossLR 1 gives '1'.
        if (i == 0 && (mode == 2 || mode == 3))  // rule C
            return is22 ? '0' : ((tc == 1 || tc == 5 || (tc != 2 && lr == 0)) ? '0' : '1');
        if (i == 1 && (mode == 1 || mode == 3))  // rule S
            return is22 ? '1' : ((tc == 4 || tc == 5 || (tc < 3 && lr == 1)) ? '1' : '0');
        if (i == 1 && mode == 4)
            return '2';
        return 'o';
    }
    if ((cfg.config == 2 || cfg.config == 4) && i == 0 && mode == 1)  // rule B
        return tc == 1 ? '0' : tc == 2 ? '1' : (lr ? '1' : '0');
    return 'o';
}

// A frame is 1152 samples, hence 144 x bitrate / rate: 192 kbps at 48000 Hz gives 576 bytes. The
// division truncates, and a padding slot is not included.
int FrameBytes(const McFrame& f) {
    return 144000 * Layer2BitrateKbps(f.version, f.bitrateIndex) / SampleRate(f.version, f.samplingIndex);
}

// Changes f through Normalise. The offsets in the result are bit positions. An overfull frame is
// not reported here: a caller has to compare afterBase or afterSamples with 8 x FrameBytes, as
// RandomMcFrame does.
McWritten WriteMcFrame(McFrame& f, const L2AllocTable& t) {
    Normalise(f, t);
    McWritten out;
    BitWriter w;
    const int nch = f.mode == 3 ? 1 : 2;
    w.Put(0xFFF, 12);
    w.Put(f.version == 1 ? 1 : 0, 1);
    w.Put(2, 2);  // Layer II
    w.Put(f.crc ? 0 : 1, 1);
    w.Put(static_cast<uint32_t>(f.bitrateIndex), 4);
    w.Put(static_cast<uint32_t>(f.samplingIndex), 2);
    w.Put(0, 2);  // padding, private
    w.Put(static_cast<uint32_t>(f.mode), 2);
    w.Put(0, 2);
    w.Put(0b0100, 4);  // copyright, original, emphasis
    if (f.crc)
        w.Put(0, 16);
    const uint64_t baseAlloc = w.Bits();
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            w.Put(static_cast<uint32_t>(f.base[ch].alloc[sb]), t.nbal[sb]);
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (f.base[ch].alloc[sb])
                w.Put(static_cast<uint32_t>(f.base[ch].scfsi[sb] & 3), 2);
    // The base check word covers the allocations and scfsi just written, but not the scale factors
    // that follow.
    const uint64_t baseProtected = w.Bits() - baseAlloc;
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            PutScalefactors(w, f.base[ch], sb);
    for (int gr = 0; gr < 12; ++gr)
        for (int sb = 0; sb < t.sblimit; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (const int a = f.base[ch].alloc[sb])
                    PutTriple(w, t.steps[sb][a], &f.base[ch].codes[sb][3 * gr]);
    out.afterBase = w.Bits();

    if (f.extension) {
        const McConfig cfg = McConfigOf(f.centre, f.surround);
        const int e = cfg.channels;
        const uint64_t headerAt = w.Bits();
        // The header takes 16 bits, or 24 when extStreamFlag adds the ancillary byte count.
        w.Put(static_cast<uint32_t>(f.extStreamFlag), 1);
        if (f.extStreamFlag)
            w.Put(static_cast<uint32_t>(f.ancillaryBytes), 8);
        w.Put(static_cast<uint32_t>(f.centre), 2);
        w.Put(static_cast<uint32_t>(f.surround), 2);
        w.Put(static_cast<uint32_t>(f.lfe), 1);
        w.Put(static_cast<uint32_t>(f.audioMix), 1);
        w.Put(static_cast<uint32_t>(f.dematrix), 2);
        w.Put(static_cast<uint32_t>(f.mlCount), 3);
        w.Put(static_cast<uint32_t>(f.mlFs), 1);
        w.Put(static_cast<uint32_t>(f.mlLayer), 1);
        w.Put(static_cast<uint32_t>(f.idBit), 1);
        w.Put(static_cast<uint32_t>(f.idStart), 1);
        const uint64_t headerBits = w.Bits() - headerAt;
        // The check word sits between the two ranges it covers, so it goes in as zero and is
        // filled once the status fields are written.
        out.extCrcAt = w.Bits();
        w.Put(0, 16);
        out.afterHeader = w.Bits();

        const uint64_t statusAt = w.Bits();
        w.Put(static_cast<uint32_t>(f.tcSbgrSelect), 1);
        w.Put(static_cast<uint32_t>(f.dynCrossOn), 1);
        w.Put(static_cast<uint32_t>(f.predictionOn), 1);
        if (cfg.tcBits) {
            if (f.tcSbgrSelect)
                w.Put(static_cast<uint32_t>(f.tc[0]), cfg.tcBits);
            else
                for (int g = 0; g < 12; ++g)
                    w.Put(static_cast<uint32_t>(f.tc[g]), cfg.tcBits);
        }
        if (f.dynCrossOn) {
            w.Put(static_cast<uint32_t>(f.dynCrossLR), 1);
            for (int g = 0; g < 12; ++g) {
                if (cfg.dynCrossBits)
                    w.Put(static_cast<uint32_t>(f.dynCrossMode[g]), cfg.dynCrossBits);
                if (f.surround == 3)
                    w.Put(static_cast<uint32_t>(f.dynSecondStereo[g]), 1);
            }
        }
        if (f.predictionOn)
            for (int g = 0; g < 8; ++g) {
                w.Put(static_cast<uint32_t>(f.prediction[g]), 1);
                if (f.prediction[g])
                    for (int px = 0; px < McPredictors(cfg.config, f.dynCrossOn ? f.dynCrossMode[g] : 0); ++px)
                        w.Put(static_cast<uint32_t>(f.predsi[g][px]), 2);
            }
        out.afterComposite = w.Bits();

        out.extAllocAt = w.Bits();
        if (f.lfe)
            w.Put(static_cast<uint32_t>(f.lfeAlloc), t.nbal[0]);
        // Allocations are sent for 'o' subbands alone, since a copying one takes its source's. The
        // scfsi loop below also includes the copying subbands, because they have scale factors of
        // their own.
        for (int sb = 0; sb < t.sblimit; ++sb)
            for (int i = 0; i < e; ++i)
                if (McSourceOf(f, i, sb) == 'o')
                    w.Put(static_cast<uint32_t>(f.ext[i].alloc[sb]), t.nbal[sb]);
        for (int sb = 0; sb < t.sblimit; ++sb)
            for (int i = 0; i < e; ++i)
                if (f.ext[i].alloc[sb])
                    w.Put(static_cast<uint32_t>(f.ext[i].scfsi[sb]), 2);
        out.afterAllocation = w.Bits();
        // The second protected range ends here, after scfsi. Prediction data, scale factors and
        // samples are outside it.
        const uint64_t statusBits = w.Bits() - statusAt;

        if (e > 0 && f.predictionOn)
            for (int g = 0; g < 8; ++g) {
                if (!f.prediction[g])
                    continue;
                // predsi is both a presence flag and a coefficient count: 0 sends nothing, 2 sends
                // a 3-bit delay and two 8-bit coefficients, 19 bits in all.
                for (int px = 0; px < McPredictors(cfg.config, f.dynCrossOn ? f.dynCrossMode[g] : 0); ++px) {
                    if (!f.predsi[g][px])
                        continue;
                    w.Put(static_cast<uint32_t>(f.delay[g][px]), 3);
                    for (int j = 0; j < f.predsi[g][px]; ++j)
                        w.Put(static_cast<uint32_t>(f.coef[g][px][j]), 8);
                }
            }
        if (f.lfe && f.lfeAlloc)
            w.Put(static_cast<uint32_t>(f.lfeSf), 6);
        for (int sb = 0; sb < t.sblimit; ++sb)
            for (int i = 0; i < e; ++i)
                PutScalefactors(w, f.ext[i], sb);
        out.afterScalefactors = w.Bits();
        for (int gr = 0; gr < 12; ++gr) {
            if (f.lfe && f.lfeAlloc)
                w.Put(f.lfeCodes[gr], f.lfeAlloc + 1);
            for (int sb = 0; sb < t.sblimit; ++sb)
                for (int i = 0; i < e; ++i)
                    if (f.ext[i].alloc[sb] && McSourceOf(f, i, sb) == 'o')
                        PutTriple(w, t.steps[sb][f.ext[i].alloc[sb]], &f.ext[i].codes[sb][3 * gr]);
        }
        out.afterSamples = w.Bits();

        w.PadTo(8ull * FrameBytes(f));
        uint32_t crc = Crc16Bits(w.Bytes(), headerAt, headerBits);
        // The first result is passed in as the start value, so header and status fields are
        // checked as one run that leaves out the check word itself.
        crc = Crc16Bits(w.Bytes(), statusAt, statusBits, crc);
        // The word need not be byte-aligned: set it bit by bit.
        for (int i = 0; i < 16; ++i) {
            // Most significant bit first: position 1003 is byte 125, mask 0x10. Clearing as well
            // as setting keeps neighbouring fields in the byte intact.
            const uint64_t at = out.extCrcAt + i;
            uint8_t& byte = w.Bytes()[at / 8];
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (at % 8));
            byte = static_cast<uint8_t>(((crc >> (15 - i)) & 1) ? (byte | mask) : (byte & ~mask));
        }
    }
    w.PadTo(8ull * FrameBytes(f));
    // Covers the second half of the 32-bit header, then the allocation and scfsi bits. The word
    // itself is bytes 4 and 5, directly after the header.
    if (f.crc) {
        uint32_t crc = Crc16Bits(w.Bytes(), 16, 16);
        crc = Crc16Bits(w.Bytes(), baseAlloc, baseProtected, crc);
        w.Bytes()[4] = static_cast<uint8_t>(crc >> 8);
        w.Bytes()[5] = static_cast<uint8_t>(crc);
    }
    out.bytes = w.Bytes();
    return out;
}

McFrame RandomMcFrame(const McRandom& p, const L2AllocTable& t, int samplingIndex, int bitrateIndex,
                          std::mt19937& rng) {
    // The order of draws fixes the frame for a given seed, so adding or moving a call changes all
    // later values. The standard leaves the distribution's algorithm to the library, so frames can
    // differ between platforms.
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    McFrame f;
    f.version = p.version;
    f.samplingIndex = samplingIndex;
    f.bitrateIndex = bitrateIndex;
    f.centre = p.centre;
    f.surround = p.surround;
    f.lfe = p.lfe;
    f.dematrix = p.dematrix;
    const McConfig cfg = McConfigOf(p.centre, p.surround);
    auto channel = [&](L2Channel& c) {
        for (int sb = 0; sb < t.sblimit; ++sb) {
            // About one subband in four stays unallocated, the rest take any nonzero value of the
            // field.
            c.alloc[sb] = rnd(0, 3) == 0 ? 0 : rnd(1, (1 << t.nbal[sb]) - 1);
            c.scfsi[sb] = rnd(0, 3);
            // Stops at 62 because 63 is what Normalise stores for unallocated subbands.
            for (int part = 0; part < 3; ++part)
                c.sf[part][sb] = rnd(p.minScalefactor, 62);
        }
    };
    channel(f.base[0]);
    channel(f.base[1]);
    for (auto& c : f.ext)
        channel(c);
    // Largest tc drawn for each config. It can be less than the field could hold: config 1 has 3
    // bits but stops at 5, configs 2 and 4 have 2 bits but stop at 2.
    static const int kTcMax[6] = {7, 5, 2, 3, 2, 0};
    f.tcSbgrSelect = rnd(0, 1);
    for (int& v : f.tc)
        v = rnd(0, kTcMax[cfg.config]);
    if (p.dynCross) {
        f.dynCrossOn = 1;
        f.dynCrossLR = rnd(0, 1);
        // Four bits select among the 15 modes of McSourceOf, 0 to 14, and three bits among modes 0
        // to 4. Widths 1 and 0 are their own maximum.
        const int modeMax = cfg.dynCrossBits == 4 ? 14 : cfg.dynCrossBits == 3 ? 4 : cfg.dynCrossBits;
        for (int g = 0; g < 12; ++g) {
            f.dynCrossMode[g] = rnd(0, modeMax);
            f.dynSecondStereo[g] = rnd(0, 1);
        }
    }
    if (p.prediction) {
        f.predictionOn = 1;
        for (int g = 0; g < 8; ++g) {
            f.prediction[g] = rnd(0, 3) != 0;
            for (int px = 0; px < 6; ++px) {
                f.predsi[g][px] = rnd(0, 3);
                f.delay[g][px] = rnd(0, 7);
                for (int j = 0; j < 3; ++j)
                    f.coef[g][px][j] = rnd(0, 255);
            }
        }
    }
    f.lfeAlloc = p.lfe ? rnd(1, 15) : 0;
    f.lfeSf = rnd(p.minScalefactor, 62);

    // Shrink the allocations until the frame holds everything.
    const uint64_t frameBits = 8ull * FrameBytes(f);
    // Each try writes a copy, so f keeps its own drawn allocations. The length depends on
    // allocations and not on code values, so codes can wait. Scaling by 3/4 rounds down and
    // reaches zero: 15, 11, 8, 6, 4, 3, 2, 1, 0. Prediction and LFE fields are not reduced, so the
    // bitrate must leave room for them.
    for (;;) {
        McFrame probe = f;
        const McWritten w = WriteMcFrame(probe, t);
        if ((f.extension ? w.afterSamples : w.afterBase) <= frameBits)
            break;
        for (L2Channel* c : {&f.base[0], &f.base[1], &f.ext[0], &f.ext[1], &f.ext[2]})
            for (int sb = 0; sb < 32; ++sb)
                c->alloc[sb] = c->alloc[sb] * 3 / 4;
    }
    WriteMcFrame(f, t);  // settles the copied allocations
    // Must follow the final allocations, which set the range of each code. Copying subbands get
    // codes too, and the next WriteMcFrame clears those again.
    auto codes = [&](L2Channel& c) {
        for (int sb = 0; sb < t.sblimit; ++sb)
            if (c.alloc[sb])
                for (uint32_t& v : c.codes[sb])
                    v = static_cast<uint32_t>(rnd(0, t.steps[sb][c.alloc[sb]] - 1));
    };
    codes(f.base[0]);
    codes(f.base[1]);
    for (auto& c : f.ext)
        codes(c);
    // Codes have lfeAlloc + 1 bits and avoid all ones: lfeAlloc 3 gives 0 to 14. Without LFE the
    // range is just 0.
    for (uint32_t& v : f.lfeCodes)
        v = static_cast<uint32_t>(rnd(0, (1 << (f.lfeAlloc + 1)) - 2));
    return f;
}

// Accepts modes 0 and 2 with a fixed bitrate. The caller must pass the allocation table that suits
// the frame, as none is chosen here. On failure out is untouched, though length may already be
// set.
bool ReadLayer2Frame(const uint8_t* b, size_t size, const L2AllocTable& t, McFrame* out, size_t* length) {
    // The mask leaves out the version and protection bits, so both versions pass, with or without
    // a check word, while sync and Layer II are required.
    if (size < 4 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF4)
        return false;
    McFrame f;
    f.extension = false;
    f.version = (b[1] & 0x08) ? 1 : 2;
    f.crc = !(b[1] & 1);
    f.bitrateIndex = b[2] >> 4;
    f.samplingIndex = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;
    f.mode = b[3] >> 6;
    if (f.mode == 1 || f.mode == 3 || f.bitrateIndex == 0 || f.samplingIndex == 3)
        return false;
    *length = static_cast<size_t>(FrameBytes(f) + padding);
    if (*length > size)
        return false;
    // The check word is skipped, not verified.
    uint64_t pos = 32 + (f.crc ? 16 : 0);
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos)
            v = (v << 1) | ((b[pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    };
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (auto& c : f.base)
            c.alloc[sb] = static_cast<int>(get(t.nbal[sb]));
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (auto& c : f.base)
            if (c.alloc[sb])
                c.scfsi[sb] = static_cast<int>(get(2));
    for (int sb = 0; sb < t.sblimit; ++sb)
        for (auto& c : f.base) {
            if (!c.alloc[sb])
                continue;
            // Spreads each shared value over its run, so allocated subbands match what
            // NormaliseScalefactors produces.
            switch (c.scfsi[sb]) {
            case 0: for (int part = 0; part < 3; ++part) c.sf[part][sb] = static_cast<int>(get(6)); break;
            case 1: c.sf[0][sb] = c.sf[1][sb] = static_cast<int>(get(6)); c.sf[2][sb] = static_cast<int>(get(6)); break;
            case 2: c.sf[0][sb] = c.sf[1][sb] = c.sf[2][sb] = static_cast<int>(get(6)); break;
            default: c.sf[0][sb] = static_cast<int>(get(6)); c.sf[1][sb] = c.sf[2][sb] = static_cast<int>(get(6)); break;
            }
        }
    for (int gr = 0; gr < 12; ++gr)
        for (int sb = 0; sb < t.sblimit; ++sb)
            for (auto& c : f.base) {
                if (!c.alloc[sb])
                    continue;
                const L2Quant q = QuantOf(t.steps[sb][c.alloc[sb]]);
                uint32_t* v = &c.codes[sb][3 * gr];
                if (q.grouped) {
                    const uint32_t w = get(q.bits), l = static_cast<uint32_t>(q.levels);
                    // Takes the base-l digits apart, lowest first: 5 with 3 levels gives back 2,
                    // 1, 0.
                    v[0] = w % l, v[1] = (w / l) % l, v[2] = w / (l * l);
                } else {
                    for (int i = 0; i < 3; ++i)
                        v[i] = get(q.bits);
                }
            }
    if (pos > 8 * *length)
        return false;
    *out = f;
    return true;
}

// The fixed seed makes the ten frames repeatable within one standard library. One generator runs
// through the loop, so each frame depends on those before it.
std::vector<std::vector<uint8_t>> SweepMcFrames() {
    const L2AllocTable table = LoadLayer2AllocTable("A");
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 10; ++i) {
        McFrame fr = RandomMcFrame(McRandom{}, table, 1, 10, rng);
        frames.push_back(WriteMcFrame(fr, table).bytes);
    }
    return frames;
}

}  // namespace testsupport

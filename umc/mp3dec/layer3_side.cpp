// Layer III side information (read from the frame) and scale factors (read from the reservoir).
#include "umc/mp3dec/layer3_internal.h"

namespace mp3dec {

namespace {

// Reads the Layer III side information from the frame, then unpacks each granule-channel's scale
// factors from the reservoir. The side-info readers must run first, because scalefacCompress,
// block type and scfsi decide how many scale factors follow and how wide they are. The MPEG-1 path
// uses two widths and may reuse values from granule 0; the MPEG-2/2.5 path splits a flat list into
// four partitions and records their layout for the stereo stage. Each path picks a fast or a
// limit-checked bit reader, and both readers give the same values when the bits fit.
const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
// Both tables are indexed by scalefacCompress: 9 gives widths 2 and 2, so a long block without
// reuse takes 11 x 2 + 10 x 2 = 42 bits.
const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
// Edges of the four long-band groups that one scfsi bit each can carry over: 0-5, 6-10, 11-15 and
// 16-20.
const uint8_t kScfsiGroups[5] = {0, 6, 11, 16, 21};

// nr_of_sfb of MPEG-2/2.5 [row][long, short, mixed][partition].
const uint8_t kNrOfSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// One granule-channel's fields; returns false for window switching with block_type 0.
bool ReadGranuleChannel(BitReader* r, Layer3SideInfo* si, int32_t i, bool mpeg1) {
    // The reads follow the bitstream order, so none may be moved, skipped or made conditional
    // without shifting every later field.
    si->part23Length[i] = static_cast<int32_t>(BitReaderGetBits(r, 12));
    si->bigValues[i] = static_cast<int32_t>(BitReaderGetBits(r, 9));
    si->globalGain[i] = static_cast<int16_t>(BitReaderGetBits(r, 8));
    si->scalefacCompress[i] = static_cast<int32_t>(BitReaderGetBits(r, mpeg1 ? 4 : 9));
    si->windowSwitching[i] = static_cast<int32_t>(BitReaderGetBits(r, 1));
    if (si->windowSwitching[i]) {
        si->blockType[i] = static_cast<int32_t>(BitReaderGetBits(r, 2));
        si->mixedBlock[i] = static_cast<int32_t>(BitReaderGetBits(r, 1));
        si->tableSelect[i][0] = static_cast<int32_t>(BitReaderGetBits(r, 5));
        si->tableSelect[i][1] = static_cast<int32_t>(BitReaderGetBits(r, 5));
        si->tableSelect[i][2] = 0;
        // Stored in quarter powers of two, ready to be added to the exponent: a coded 1 becomes
        // -8, a factor 2^-2.
        for (int w = 0; w < 3; ++w)
            si->subblockGain[i][w] = static_cast<int16_t>(-8 * static_cast<int32_t>(BitReaderGetBits(r, 3)));
        // Returning here leaves the remaining fields with their earlier values, so the side
        // information must not be used after a failure.
        if (si->blockType[i] == 0)
            return false;
        // Region counts are one less than the bands they cover: 7 and 13 stand for 8 + 14 = 22
        // bands. The two regions thus take the whole range and the third, which has no table of
        // its own here, stays empty.
        si->region0Count[i] = (si->blockType[i] == 2 && !si->mixedBlock[i]) ? 8 : 7;
        si->region1Count[i] = 20 - si->region0Count[i];
    } else {
        for (int k = 0; k < 3; ++k)
            si->tableSelect[i][k] = static_cast<int32_t>(BitReaderGetBits(r, 5));
        si->region0Count[i] = static_cast<int32_t>(BitReaderGetBits(r, 4));
        si->region1Count[i] = static_cast<int32_t>(BitReaderGetBits(r, 3));
        si->blockType[i] = 0;
        si->mixedBlock[i] = 0;
        si->subblockGain[i][0] = si->subblockGain[i][1] = si->subblockGain[i][2] = 0;
    }
    // MPEG-2 does not transmit preflag; Layer3ScalefactorsLsf sets it later from scalefacCompress.
    si->preflag[i] = mpeg1 ? static_cast<int32_t>(BitReaderGetBits(r, 1)) : 0;
    si->scalefacScale[i] = static_cast<int32_t>(BitReaderGetBits(r, 1));
    si->count1TableSelect[i] = static_cast<int32_t>(BitReaderGetBits(r, 1));
    return true;
}

// The careful reader: bits past the granule-channel's read as 0.
struct CheckedBits {
    Layer3Bits* b;
    // Width 0 is legal and means the value 0 with nothing consumed; Layer3GetBits itself needs at
    // least 1 bit.
    uint16_t Get(int32_t bits) { return bits ? static_cast<uint16_t>(Layer3GetBits(b, bits)) : 0; }
    void Finish() {}
};

// For scale factors that surely end inside the granule-channel's bits, with whole bytes to read
// behind them: the same values without the per-read limit checks.
struct UncheckedBits {
    Layer3Bits* b;
    // A private copy of the position; b->pos stays behind until Finish, which must therefore be
    // called after the last Get.
    int32_t pos;
    uint16_t Get(int32_t bits) {
        if (!bits)
            return 0;
        const uint8_t* p = b->data + (pos >> 3);
        // Three bytes are enough: at most 7 bits of offset plus 16 bits of value make 23.
        const uint32_t w = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        const uint32_t v = (w >> (24 - (pos & 7) - bits)) & ((1u << bits) - 1);
        pos += bits;
        return static_cast<uint16_t>(v);
    }
    void Finish() { b->pos = pos; }
};

// Whether `bits` more bits (each read at most 16, peeking three bytes) stay inside the limit.
inline bool FitsUnchecked(const Layer3Bits* b, int32_t bits) {
    // The last test keeps the three-byte peek inside the data. With limit 1000 (125 bytes) and 126
    // bits, pos 850 passes since 122 + 3 = 125, but pos 858 fails since 123 + 3 = 126, although
    // its bits would fit.
    return b->pos >= 0 && b->pos + bits <= b->limit && ((b->pos + bits) >> 3) + 3 <= ((b->limit + 7) >> 3);
}

}  // namespace

// Fills entries 2 * granule + channel for both granules. Returns 1, or -2 as soon as one
// granule-channel is rejected.
int32_t Layer3SideInfoMpeg1(FrameDecoderState* s) {
    Layer3SideInfo* si = &s->l3.si;
    BitReader* r = &s->main;
    const int32_t channels = s->channelCount;
    si->mainDataBegin = static_cast<int32_t>(BitReaderGetBits(r, 9));
    si->privateBits = static_cast<int32_t>(BitReaderGetBits(r, channels == 1 ? 5 : 3));
    for (int32_t c = 0; c < channels; ++c)
        si->scfsi[c] = static_cast<int32_t>(BitReaderGetBits(r, 4));
    for (int32_t g = 0; g < 2; ++g)
        for (int32_t c = 0; c < channels; ++c)
            if (!ReadGranuleChannel(r, si, 2 * g + c, true))
                return -2;
    return 1;
}

// These frames have one granule, so the entry index is the channel alone. scfsi is cleared because
// there is no earlier granule to reuse.
int32_t Layer3SideInfoLsf(FrameDecoderState* s) {
    Layer3SideInfo* si = &s->l3.si;
    BitReader* r = &s->main;
    const int32_t channels = s->channelCount;
    si->mainDataBegin = static_cast<int32_t>(BitReaderGetBits(r, 8));
    si->privateBits = static_cast<int32_t>(BitReaderGetBits(r, channels == 1 ? 1 : 2));
    si->scfsi[0] = si->scfsi[1] = 0;
    for (int32_t c = 0; c < channels; ++c)
        if (!ReadGranuleChannel(r, si, c, false))
            return -2;
    return 1;
}

namespace {

// The reader is passed by value, so each exit path has to call Finish to hand the position back to
// the caller's Layer3Bits.
template <typename Reader>
void ReadScalefactorsMpeg1(Layer3State& l3, Reader r, int32_t granule, int32_t channel) {
    const int32_t i = 2 * granule + channel;
    const int32_t comp = l3.si.scalefacCompress[i] & 15;
    const int32_t slen1 = kSlen1[comp], slen2 = kSlen2[comp];
    uint16_t* sl = l3.sfLong[channel];
    uint16_t(*ss)[13] = l3.sfShort[channel];
    if (Layer3IsShort(l3.si, i)) {
        int32_t first = 0;
        if (l3.si.mixedBlock[i]) {
            for (int32_t band = 0; band < 8; ++band)
                sl[band] = r.Get(slen1);
            first = 3;
        }
        // All three windows of a band are read before the next band; the width changes from slen1
        // to slen2 at band 6.
        for (int32_t band = first; band < 12; ++band)
            for (int32_t w = 0; w < 3; ++w)
                ss[w][band] = r.Get(band < 6 ? slen1 : slen2);
        // The top band has no transmitted scale factor, yet requantisation reads its entry, so it
        // must not keep an old value.
        for (int32_t w = 0; w < 3; ++w)
            ss[w][12] = 0;
        r.Finish();
        return;
    }
    const int32_t scfsi = l3.si.scfsi[channel];
    for (int32_t g = 0; g < 4; ++g) {
        // Skipping leaves the values of granule 0 in sfLong, so nothing may overwrite them between
        // the granules. The first group is the highest bit: scfsi 8 keeps bands 0-5 and reads the
        // rest.
        if (granule == 1 && ((scfsi >> (3 - g)) & 1))
            continue;
        for (int32_t band = kScfsiGroups[g]; band < kScfsiGroups[g + 1]; ++band)
            sl[band] = r.Get(g < 2 ? slen1 : slen2);
    }
    sl[21] = sl[22] = 0;
    r.Finish();
}

}  // namespace

// Tests against the worst case rather than the actual size, so a granule-channel near the end of
// its bits may take the checked reader even though it would fit.
int32_t Layer3ScalefactorsMpeg1(FrameDecoderState* s, Layer3Bits* b, int32_t granule, int32_t channel) {
    // At most 8 x 4 + 9 x 4 + 18 x 3 or 18 x 4 + 18 x 3 = 126 bits.
    if (FitsUnchecked(b, 126))
        ReadScalefactorsMpeg1(s->l3, UncheckedBits{b, b->pos}, granule, channel);
    else
        ReadScalefactorsMpeg1(s->l3, CheckedBits{b}, granule, channel);
    return 1;
}

int32_t Layer3ScalefactorsLsf(FrameDecoderState* s, Layer3Bits* b, int32_t channel) {
    Layer3State& l3 = s->l3;
    Layer3SideInfo& si = l3.si;
    const int32_t c = si.scalefacCompress[channel];
    const int32_t blockNumber = Layer3IsShort(si, channel) ? (si.mixedBlock[channel] ? 2 : 1) : 0;
    int32_t* slen = l3.slen[channel];
    int32_t row = 0;
    const bool intensityRight = channel == 1 && s->header.mode == 1 && (s->header.modeExtension & 1);
    if (intensityRight) {
        // The low bit is left out because Layer3JointStereo takes it as the intensity scale.
        const int32_t i = c >> 1;
        if (i < 180) {
            // Mixed-radix digits: c = 200 gives i = 100 and widths 2, 4, 4, 0.
            slen[0] = i / 36, slen[1] = (i % 36) / 6, slen[2] = i % 6, slen[3] = 0, row = 3;
        } else if (i < 244) {
            const int32_t j = i - 180;
            slen[0] = j / 16, slen[1] = (j % 16) / 4, slen[2] = j % 4, slen[3] = 0, row = 4;
        } else {
            // 244..255; 255 cannot be coded by an encoder and reads like 254.
            const int32_t j = (i < 255 ? i : 254) - 244;
            slen[0] = j / 3, slen[1] = j % 3, slen[2] = 0, slen[3] = 0, row = 5;
        }
        si.preflag[channel] = 0;
    } else if (c < 400) {
        // c = 300 gives 18 from the upper bits, hence widths 3 and 3, then 3 and 0 from the two
        // low pairs; a long block then takes 16 x 3 = 48 bits.
        slen[0] = (c >> 4) / 5, slen[1] = (c >> 4) % 5, slen[2] = (c >> 2) & 3, slen[3] = c & 3, row = 0;
        si.preflag[channel] = 0;
    } else if (c < 500) {
        const int32_t j = c - 400;
        slen[0] = (j >> 2) / 5, slen[1] = (j >> 2) % 5, slen[2] = j & 3, slen[3] = 0, row = 1;
        si.preflag[channel] = 0;
    } else {
        const int32_t j = c - 500;
        slen[0] = j / 3, slen[1] = j % 3, slen[2] = 0, slen[3] = 0, row = 2;
        // Only this range turns on the pretab offsets, which Layer3Requantize adds in long blocks.
        si.preflag[channel] = 1;
    }
    // Every row of kNrOfSfb adds up to 21 values for long, 36 for short and 33 for mixed blocks,
    // just what the copy loops below take out.
    uint16_t list[45];
    int32_t n = 0;
    auto readList = [&](auto r) {
        for (int32_t p = 0; p < 4; ++p)
            for (int32_t k = 0; k < kNrOfSfb[row][blockNumber][p]; ++k)
                list[n++] = r.Get(slen[p]);
        r.Finish();
    };
    // Unlike the MPEG-1 path this is the exact size, since the partitions and their widths are
    // already known.
    int32_t bits = 0;
    for (int32_t p = 0; p < 4; ++p)
        bits += kNrOfSfb[row][blockNumber][p] * slen[p];
    if (FitsUnchecked(b, bits))
        readList(UncheckedBits{b, b->pos});
    else
        readList(CheckedBits{b});
    for (int32_t k = n; k < 45; ++k)
        list[k] = 0;

    uint16_t* sl = l3.sfLong[channel];
    uint16_t(*ss)[13] = l3.sfShort[channel];
    int32_t k = 0;
    if (blockNumber == 0) {
        for (int32_t band = 0; band < 21; ++band)
            sl[band] = list[k++];
        sl[21] = sl[22] = 0;
    } else {
        int32_t first = 0;
        if (blockNumber == 2) {
            for (int32_t band = 0; band < 6; ++band)
                sl[band] = list[k++];
            first = 3;
        }
        for (int32_t band = first; band < 12; ++band)
            for (int32_t w = 0; w < 3; ++w)
                ss[w][band] = list[k++];
        for (int32_t w = 0; w < 3; ++w)
            ss[w][12] = 0;
    }
    // Kept with slen so that the stereo stage can find the width, and so the marker value, of each
    // right-channel position.
    l3.partitionRow[channel] = row;
    l3.blockNumber[channel] = blockNumber;
    return 1;
}

// The MPEG-2 partition of the index-th scale factor in reading order, for the stereo stage.
int32_t Layer3PartitionOf(int32_t row, int32_t blockNumber, int32_t index, int32_t* slenIndex) {
    // Subtracts partition sizes until the index falls inside one: row 0, long, index 13 goes to 7,
    // then 2, which is below 5, so partition 2. Empty partitions are passed over.
    int32_t k = index;
    for (int32_t p = 0; p < 4; ++p) {
        if (k < kNrOfSfb[row][blockNumber][p]) {
            *slenIndex = p;
            return 1;
        }
        k -= kNrOfSfb[row][blockNumber][p];
    }
    // *slenIndex is left untouched here, so callers have to test the result before using it.
    return 0;
}

}  // namespace mp3dec

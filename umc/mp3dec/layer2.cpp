// Layer II: allocation table choice, bit allocation, scale factors, samples, dequantisation, synthesis.
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

namespace {

// Degrouping of the 3-, 5- and 9-level classes: the three samples of a codeword, first in bits 8..11.
template <int Levels, int Bits>
struct Degroup {
    uint16_t v[1 << Bits];
    constexpr Degroup() : v() {
        constexpr int cube = Levels * Levels * Levels;
        for (int c = 0; c < (1 << Bits); ++c) {
            const int d = c < cube ? c : c - cube;
            v[c] = static_cast<uint16_t>(((d % Levels) << 8) | (((d / Levels) % Levels) << 4) | (d / (Levels * Levels)));
        }
    }
};
constexpr Degroup<3, 5> kDegroup3;
constexpr Degroup<5, 7> kDegroup5;
constexpr Degroup<9, 10> kDegroup9;

const uint16_t* DegroupTable(int32_t width) {
    switch (width) {
    case -5: return kDegroup3.v;
    case -7: return kDegroup5.v;
    default: return kDegroup9.v;
    }
}

// The 64 bits at the reader's position, first bit on top, bytes past the input read as 0 (as
// BitReaderGetBits reads them); at least 57 of them are valid.
inline uint64_t BitWindow(const uint8_t* start, uint32_t len, int32_t pos) {
    const uint32_t byte = static_cast<uint32_t>(pos) >> 3;
    uint64_t w = 0;
    if (byte + 8 <= len) {
        std::memcpy(&w, start + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        for (uint32_t i = 0; i < 8 && byte + i < len; ++i)
            w |= static_cast<uint64_t>(start[byte + i]) << (56 - 8 * i);
    }
    return w << (pos & 7);
}

}  // namespace

int32_t Layer2SelectAllocTableForRate(int32_t id, int32_t mpeg25, int32_t rateKbps, int32_t samplingIndex,
                                      uint32_t channels, const uint32_t** widths, const uint8_t** classes,
                                      uint32_t* sblimit) {
    int32_t table;
    if (id == 0) {
        table = kAllocTableLsf;
    } else {
        const int32_t rate = rateKbps >> (channels > 1 ? 1 : 0);
        FrameHeader f{};
        f.id = id;
        f.samplingIndex = samplingIndex;
        const int32_t fs = HeaderSampleRate(&f, mpeg25);
        if (rate <= 48)
            table = fs == 32000 ? kAllocTableD : kAllocTableC;
        else if (rate <= 80)
            table = kAllocTableA;
        else
            table = fs == 48000 ? kAllocTableA : kAllocTableB;
    }
    *widths = kLayer2AllocTables[table].widths;
    *classes = kLayer2AllocTables[table].classes;
    *sblimit = kLayer2AllocTables[table].sblimit;
    return 1;
}

int32_t Layer2SelectAllocTable(int32_t id, int32_t mpeg25, int32_t layer, int32_t bitrateIndex,
                               int32_t samplingIndex, uint32_t channels, const uint32_t** widths,
                               const uint8_t** classes, uint32_t* sblimit) {
    const int32_t index = bitrateIndex >= 0 && bitrateIndex < 16 ? bitrateIndex : 0;
    return Layer2SelectAllocTableForRate(id, mpeg25, kBitrateKbps[id == 1 ? 1 : 0][1][index], samplingIndex,
                                         channels, widths, classes, sblimit);
}

// The three scale factors of one subband as its scfsi shares them; an unallocated subband (or a
// share code outside 0..3, which the multichannel extension uses for "none") gets the silent 63.
void Layer2ReadScalefactors(FrameDecoderState* s, int32_t ch, int32_t sb) {
    BitReader* r = &s->main;
    uint16_t* sf0 = &s->scalefactors[ch][0][sb];
    uint16_t* sf1 = &s->scalefactors[ch][1][sb];
    uint16_t* sf2 = &s->scalefactors[ch][2][sb];
    if (!s->allocation[ch][sb]) {
        *sf0 = *sf1 = *sf2 = 63;
        return;
    }
    switch (s->scfsi[ch][sb]) {
    case 0:
        *sf0 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        *sf1 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        *sf2 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        break;
    case 1:
        *sf0 = *sf1 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        *sf2 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        break;
    case 2:
        *sf0 = *sf1 = *sf2 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        break;
    case 3:
        *sf0 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        *sf1 = *sf2 = static_cast<uint16_t>(BitReaderGetBits(r, 6));
        break;
    default:
        *sf0 = *sf1 = *sf2 = 63;
        break;
    }
}

int32_t Layer2DecodeAudioData(FrameDecoderState* s) {
    BitReader* r = &s->main;
    const int32_t nch = s->channelCount;
    const int32_t sblimit = s->sblimit;
    const int32_t bound = nch == 1 ? sblimit : s->intensityBound;
    const uint32_t* widths = s->allocWidths;
    const uint8_t* classes = s->allocClasses;
    if (!widths || !classes || sblimit < 1 || sblimit > 32)
        return 1;

    if (s->header.crcPresent)
        CrcMark(s);
    for (int32_t sb = 0; sb < bound; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            s->allocation[ch][sb] = static_cast<uint16_t>(BitReaderGetBits(r, widths[sb]));
    for (int32_t sb = bound; sb < sblimit; ++sb) {
        const uint16_t a = static_cast<uint16_t>(BitReaderGetBits(r, widths[sb]));
        s->allocation[0][sb] = a;
        s->allocation[1][sb] = a;
    }
    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            if (s->allocation[ch][sb])
                s->scfsi[ch][sb] = static_cast<uint16_t>(BitReaderGetBits(r, 2));
    if (s->header.crcPresent) {
        uint32_t crc = s->crc;
        CrcUpdateFromMark(s, &crc);
        s->crc = crc;
        if (crc != s->crcWord)
            return 1;
    }

    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            Layer2ReadScalefactors(s, ch, sb);

    // The reads of one granule, in stream order, worked out once per frame. The samples must lie
    // inside the frame; a frame that claims more is damaged.
    struct SampleRead {
        uint32_t* codes;
        uint32_t* copy;           // channel 1's codes of a jointly coded subband, else null
        const uint16_t* degroup;  // grouped classes
        int32_t width;            // codeword or code width; 0 for no allocation
    };
    SampleRead reads[2 * 32];
    int32_t nreads = 0;
    int32_t granuleBits = 0;
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const int32_t coded = sb < bound ? nch : 1;
        for (int32_t ch = 0; ch < coded; ++ch) {
            SampleRead& e = reads[nreads++];
            e.codes = s->sampleCodes[ch][sb];
            e.copy = nullptr;
            e.degroup = nullptr;
            e.width = 0;
            const int32_t a = s->allocation[ch][sb];
            if (a) {
                const int32_t w = kLayer2Classes[classes[16 * sb + a]].width;
                e.width = w < 0 ? -w : w;
                e.degroup = w < 0 ? DegroupTable(w) : nullptr;
                e.copy = sb >= bound && nch == 2 ? s->sampleCodes[1][sb] : nullptr;
                granuleBits += w < 0 ? -w : 3 * w;
            }
        }
    }
    if (12 * granuleBits > BitReaderBitsLeft(r))
        return 1;

    // The position in a register: the code stores could otherwise alias it.
    const uint8_t* const start = r->start;
    const uint32_t len = static_cast<uint32_t>(r->length);
    int32_t pos = r->pos;
    for (int32_t g = 0; g < 12; ++g) {
        const int32_t slot = 3 * g;
        for (int32_t i = 0; i < nreads; ++i) {
            const SampleRead& e = reads[i];
            uint32_t* codes = e.codes + slot;
            if (!e.width) {
                codes[0] = codes[1] = codes[2] = 0;
                continue;
            }
            // Widths are 3..16, so the three codes of an ungrouped class come from one window.
            const uint64_t win = BitWindow(start, len, pos);
            const int32_t w = e.width;
            if (e.degroup) {
                const uint32_t t = e.degroup[win >> (64 - w)];
                codes[0] = t >> 8;
                codes[1] = (t >> 4) & 15;
                codes[2] = t & 15;
                pos += w;
            } else {
                codes[0] = static_cast<uint32_t>(win >> (64 - w));
                codes[1] = static_cast<uint32_t>((win << w) >> (64 - w));
                codes[2] = static_cast<uint32_t>((win << (2 * w)) >> (64 - w));
                pos += 3 * w;
            }
            if (e.copy) {
                uint32_t* other = e.copy + slot;
                other[0] = codes[0];
                other[1] = codes[1];
                other[2] = codes[2];
            }
        }
    }
    r->pos = pos;
    return 0;
}

int32_t Layer2Dequantize(FrameDecoderState* s) {
    const int32_t sblimit = s->sblimit;
    const uint8_t* classes = s->allocClasses;
    for (int32_t ch = 0; ch < s->channelCount; ++ch) {
        float* out = s->subband[ch];
        for (int32_t sb = 0; sb < 32; ++sb) {
            const int32_t a = sb < sblimit ? s->allocation[ch][sb] : 0;
            if (!a) {
                for (int32_t slot = 0; slot < 36; ++slot)
                    out[32 * slot + sb] = 0.0f;
                continue;
            }
            const Layer2Class& k = kLayer2Classes[classes[16 * sb + a]];
            const uint32_t msb = 1u << (k.nb - 1);
            const int32_t shift = 32 - k.nb;
            const uint32_t* codes = s->sampleCodes[ch][sb];
            for (int32_t p = 0; p < 3; ++p) {
                const float factor = Layer12ScaleFactors[s->scalefactors[ch][p][sb] & 63] * k.c;
                for (int32_t slot = 12 * p; slot < 12 * p + 12; ++slot) {
                    const uint32_t v = (codes[slot] ^ msb) << shift;
                    out[32 * slot + sb] = (static_cast<float>(static_cast<int32_t>(v)) + k.d) * factor;
                }
            }
        }
    }
    return 1;
}

}  // namespace mp3dec

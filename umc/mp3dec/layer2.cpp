// Layer II: allocation table choice, bit allocation, scale factors, samples, dequantisation, synthesis.
#include <emmintrin.h>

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

// The 3- and 5-level tables again with the three samples as 32-bit codes, a fourth of 0 behind
// them, so that one 16-byte move stores a granule's codes.
template <int Bits>
struct DegroupWide {
    alignas(16) uint32_t v[1 << Bits][4];
    constexpr DegroupWide(const uint16_t* packed) : v() {
        for (int c = 0; c < (1 << Bits); ++c) {
            v[c][0] = packed[c] >> 8;
            v[c][1] = (packed[c] >> 4) & 15;
            v[c][2] = packed[c] & 15;
        }
    }
};
constexpr DegroupWide<5> kDegroup3Wide(kDegroup3.v);
constexpr DegroupWide<7> kDegroup5Wide(kDegroup5.v);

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

// The same where the caller has made sure that the 8 bytes from pos / 8 are in the input.
inline uint64_t BitWindowInside(const uint8_t* start, int32_t pos) {
    uint64_t w;
    std::memcpy(&w, start + (static_cast<uint32_t>(pos) >> 3), 8);
    return __builtin_bswap64(w) << (pos & 7);
}

// The top n (0..63) bits of a window.
inline uint32_t Top(uint64_t win, int32_t n) { return static_cast<uint32_t>((win >> 1) >> (63 - n)); }

// How a scale-factor selection shares the indices of one subband among its three parts, so that
// they are taken without a branch: where each part's index sits in the top 18 bits of the window,
// how many bits the subband uses, and 63 (silent) for a subband without any.
struct ScalefactorShare {
    uint8_t shift[3];
    uint8_t bits;
    uint8_t none;
};
constexpr ScalefactorShare kShares[5] = {
    {{12, 6, 0}, 18, 0},   // 0: three indices
    {{12, 12, 6}, 12, 0},  // 1: parts 0 and 1 share the first
    {{12, 12, 12}, 6, 0},  // 2: one for all
    {{12, 6, 6}, 12, 0},   // 3: parts 1 and 2 share the second
    {{0, 0, 0}, 0, 63},    // no allocation, or the extension's "none" (any value above 3)
};

inline uint32_t ShareRow(const FrameDecoderState* s, int32_t ch, int32_t sb) {
    const uint32_t scfsi = s->scfsi[ch][sb];
    return s->allocation[ch][sb] && scfsi < 4 ? scfsi : 4;
}

// One subband's three scale factors from the top of `win`; returns the bits they took.
inline int32_t TakeScalefactors(FrameDecoderState* s, int32_t ch, int32_t sb, uint64_t win) {
    const ScalefactorShare& k = kShares[ShareRow(s, ch, sb)];
    const uint32_t top = static_cast<uint32_t>(win >> 46);
    s->scalefactors[ch][0][sb] = static_cast<uint16_t>(((top >> k.shift[0]) & 63) | k.none);
    s->scalefactors[ch][1][sb] = static_cast<uint16_t>(((top >> k.shift[1]) & 63) | k.none);
    s->scalefactors[ch][2][sb] = static_cast<uint16_t>(((top >> k.shift[2]) & 63) | k.none);
    return k.bits;
}

// One subband's 36 codes (144 bytes), with 16-byte moves: short fixed copies that a string
// instruction would start slowly.
inline void ZeroCodes(uint32_t* codes) {
    for (int32_t i = 0; i < 36; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm_setzero_si128());
}
inline void CopyCodes(uint32_t* dst, const uint32_t* src) {
    for (int32_t i = 0; i < 36; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
}

// The twelve granules' codes of one subband, for a class of Width bits per code (negative: a
// grouped codeword of -Width bits), with constant shifts. Granule g starts at pos + g x the
// granule's bits; the first `inside` granules may load their window unchecked.
template <int32_t Width>
void ReadSubband(uint32_t* codes, const uint8_t* start, uint32_t len, int32_t pos, int32_t granuleBits,
                 int32_t inside) {
    constexpr int32_t w = Width < 0 ? -Width : Width;
    static_assert(w >= 1 && w <= 16);
    auto take = [&](uint64_t win, uint32_t* c) {
        if constexpr (Width == -5 || Width == -7) {
            const uint32_t(*table)[4] = Width == -5 ? kDegroup3Wide.v : kDegroup5Wide.v;
            const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(table[win >> (64 - w)]));
            if (c + 3 < codes + 36) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c), t);  // the 0 lands on the next granule's first code
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(c), t);
                c[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
            }
        } else if constexpr (Width < 0) {
            const uint32_t t = kDegroup9.v[win >> (64 - w)];
            c[0] = t >> 8;
            c[1] = (t >> 4) & 15;
            c[2] = t & 15;
        } else {
            // At most 48 bits: the three codes come from one window.
            constexpr uint32_t mask = (1u << w) - 1;
            c[0] = static_cast<uint32_t>(win >> (64 - w));
            c[1] = static_cast<uint32_t>(win >> (64 - 2 * w)) & mask;
            c[2] = static_cast<uint32_t>(win >> (64 - 3 * w)) & mask;
        }
    };
    int32_t g = 0;
    for (; g < inside; ++g, pos += granuleBits)
        take(BitWindowInside(start, pos), codes + 3 * g);
    for (; g < 12; ++g, pos += granuleBits)
        take(BitWindow(start, len, pos), codes + 3 * g);
}

using SubbandReader = void (*)(uint32_t*, const uint8_t*, uint32_t, int32_t, int32_t, int32_t);

// By class width + 10: the grouped widths -10, -7 and -5 and the plain ones 1..16.
constexpr SubbandReader kReaders[27] = {
    ReadSubband<-10>, nullptr, nullptr, ReadSubband<-7>, nullptr, ReadSubband<-5>, nullptr, nullptr, nullptr,
    nullptr, nullptr, ReadSubband<1>, ReadSubband<2>, ReadSubband<3>, ReadSubband<4>, ReadSubband<5>,
    ReadSubband<6>, ReadSubband<7>, ReadSubband<8>, ReadSubband<9>, ReadSubband<10>, ReadSubband<11>,
    ReadSubband<12>, ReadSubband<13>, ReadSubband<14>, ReadSubband<15>, ReadSubband<16>,
};

inline SubbandReader ReaderFor(int32_t width) {
    return width >= -10 && width <= 16 ? kReaders[width + 10] : nullptr;
}

// One subband's reads: where its codes go and where they start in each granule.
struct SampleRead {
    uint32_t* codes;
    uint32_t* copy;  // channel 1's codes of a jointly coded subband, else null
    SubbandReader read;
    int32_t offset;  // bits from the granule's start
};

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
    r->pos += TakeScalefactors(s, ch, sb, BitWindow(r->start, static_cast<uint32_t>(r->length), r->pos));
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
    const uint8_t* const start = r->start;
    const uint32_t len = static_cast<uint32_t>(r->length);

    // One window per subband: its allocation fields and selections take at most 8 and 4 bits.
    if (s->header.crcPresent)
        CrcMark(s);
    int32_t pos = r->pos;
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const uint64_t win = BitWindow(start, len, pos);
        const int32_t w = static_cast<int32_t>(widths[sb]);
        const uint16_t a0 = static_cast<uint16_t>(Top(win, w));
        s->allocation[0][sb] = a0;
        if (sb >= bound)
            s->allocation[1][sb] = a0;
        else if (nch == 2)
            s->allocation[1][sb] = static_cast<uint16_t>(Top(win << w, w));
        pos += sb < bound ? nch * w : w;
    }
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        uint64_t win = BitWindow(start, len, pos);
        for (int32_t ch = 0; ch < nch; ++ch)
            if (s->allocation[ch][sb]) {
                s->scfsi[ch][sb] = static_cast<uint16_t>(win >> 62);
                win <<= 2;
                pos += 2;
            }
    }
    r->pos = pos;
    if (s->header.crcPresent) {
        uint32_t crc = s->crc;
        CrcUpdateFromMark(s, &crc);
        s->crc = crc;
        if (crc != s->crcWord)
            return 1;
    }

    // Both channels' scale factors of a subband (36 bits at most) from one window.
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const uint64_t win = BitWindow(start, len, pos);
        const int32_t used = TakeScalefactors(s, 0, sb, win);
        pos += used;
        if (nch == 2)
            pos += TakeScalefactors(s, 1, sb, win << used);
    }
    r->pos = pos;

    // The reads of one granule, in stream order, worked out once per frame. The samples must lie
    // inside the frame; a frame that claims more is damaged.
    SampleRead reads[2 * 32];
    int32_t nreads = 0;
    int32_t granuleBits = 0;
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const int32_t coded = sb < bound ? nch : 1;
        for (int32_t ch = 0; ch < coded; ++ch) {
            const int32_t a = s->allocation[ch][sb];
            if (!a)
                continue;
            const int32_t w = kLayer2Classes[classes[16 * sb + a]].width;
            SampleRead& e = reads[nreads++];
            e.codes = s->sampleCodes[ch][sb];
            e.copy = sb >= bound && nch == 2 ? s->sampleCodes[1][sb] : nullptr;
            e.read = ReaderFor(w);
            if (!e.read)
                return 1;  // no class of the tables has such a width
            e.offset = granuleBits;
            granuleBits += w < 0 ? -w : 3 * w;
        }
    }
    if (12 * granuleBits > BitReaderBitsLeft(r))
        return 1;

    // Unallocated subbands read nothing; channel 1 of a jointly coded one stays as it is.
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        const int32_t coded = sb < bound ? nch : 1;
        for (int32_t ch = 0; ch < coded; ++ch)
            if (!s->allocation[ch][sb])
                ZeroCodes(s->sampleCodes[ch][sb]);
    }
    // Windows that start below `end` lie wholly in the input and are loaded unchecked: the
    // granules below `whole` for every read (the last read of the frame has the largest offset),
    // and for each read perhaps one more.
    const int64_t end = 8 * (static_cast<int64_t>(len) - 7);
    int32_t whole = 0;
    if (nreads > 0) {
        const int64_t room = end - pos - reads[nreads - 1].offset;
        if (room > 0) {
            const int64_t n = (room - 1) / granuleBits + 1;
            whole = n < 12 ? static_cast<int32_t>(n) : 12;
        }
    }
    const int64_t next = static_cast<int64_t>(pos) + static_cast<int64_t>(whole) * granuleBits;
    for (int32_t i = 0; i < nreads; ++i) {
        const SampleRead& e = reads[i];
        const int32_t at = pos + e.offset;
        const int32_t inside = whole + (whole < 12 && next + e.offset < end ? 1 : 0);
        e.read(e.codes, start, len, at, granuleBits, inside);
        if (e.copy)
            CopyCodes(e.copy, e.codes);
    }
    r->pos = pos + 12 * granuleBits;
    return 0;
}

int32_t Layer2Dequantize(FrameDecoderState* s) {
    const int32_t sblimit = s->sblimit;
    const uint8_t* classes = s->allocClasses;
    for (int32_t ch = 0; ch < s->channelCount; ++ch) {
        // Per subband, as vectors: the class's sign bit, shift and D', and each part's factor. A
        // subband without allocation gets a shift of 32 (its codes vanish), D' 0 and factor 0: +0.
        __m128i msb[32], shift[32];
        __m128 d[32], factor[3][32];
        uint32_t live = 0;  // bit q: subbands 4q..4q+3 have an allocation
        for (int32_t sb = 0; sb < 32; ++sb) {
            const int32_t a = sb < sblimit ? s->allocation[ch][sb] : 0;
            if (!a) {
                msb[sb] = _mm_setzero_si128();
                shift[sb] = _mm_cvtsi32_si128(32);
                d[sb] = factor[0][sb] = factor[1][sb] = factor[2][sb] = _mm_setzero_ps();
                continue;
            }
            const Layer2Class& k = kLayer2Classes[classes[16 * sb + a]];
            msb[sb] = _mm_set1_epi32(static_cast<int32_t>(1u << (k.nb - 1)));
            shift[sb] = _mm_cvtsi32_si128(32 - k.nb);
            d[sb] = _mm_set1_ps(k.d);
            for (int32_t p = 0; p < 3; ++p)
                factor[p][sb] = _mm_set1_ps(Layer12ScaleFactors[s->scalefactors[ch][p][sb] & 63] * k.c);
            live |= 1u << (sb >> 2);
        }
        // Four subbands by four slots at a time: each subband's codes as one vector, the same
        // operations as one code at a time, then turned into rows of the slot-major output.
        float* out = s->subband[ch];
        for (int32_t q = 0; q < 8; ++q) {
            float* o = out + 4 * q;
            if (!(live >> q & 1)) {
                for (int32_t slot = 0; slot < 36; ++slot)
                    _mm_storeu_ps(o + 32 * slot, _mm_setzero_ps());
                continue;
            }
            for (int32_t p = 0; p < 3; ++p)
                for (int32_t slot = 12 * p; slot < 12 * p + 12; slot += 4) {
                    __m128 v[4];
                    for (int32_t j = 0; j < 4; ++j) {
                        const int32_t sb = 4 * q + j;
                        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s->sampleCodes[ch][sb] + slot));
                        c = _mm_sll_epi32(_mm_xor_si128(c, msb[sb]), shift[sb]);
                        v[j] = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(c), d[sb]), factor[p][sb]);
                    }
                    _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
                    for (int32_t t = 0; t < 4; ++t)
                        _mm_storeu_ps(o + 32 * (slot + t), v[t]);
                }
        }
    }
    return 1;
}

}  // namespace mp3dec

// Layer II audio data against a plain decoder written here field by field from the layer's rules
// (one bounded read per field, degrouping by division, one sample at a time): random, damaged and
// cut frames of every allocation table must give the same return value, reader position, CRC
// register and every array the decoder writes, and bit for bit the same subband samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/bit_writer.h"
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace {

using mp3dec::FrameDecoderState;
using testsupport::BitWriter;

uint32_t Read(FrameDecoderState* s, int32_t n) { return mp3dec::BitReaderGetBits(&s->main, n); }

void RefScalefactors(FrameDecoderState* s, int32_t ch, int32_t sb) {
    uint16_t* sf[3] = {&s->scalefactors[ch][0][sb], &s->scalefactors[ch][1][sb], &s->scalefactors[ch][2][sb]};
    uint16_t v[3] = {63, 63, 63};
    if (s->allocation[ch][sb]) {
        switch (s->scfsi[ch][sb]) {
        case 0: v[0] = Read(s, 6); v[1] = Read(s, 6); v[2] = Read(s, 6); break;
        case 1: v[0] = v[1] = Read(s, 6); v[2] = Read(s, 6); break;
        case 2: v[0] = v[1] = v[2] = Read(s, 6); break;
        case 3: v[0] = Read(s, 6); v[1] = v[2] = Read(s, 6); break;
        default: break;  // the extension's "no selection"
        }
    }
    for (int p = 0; p < 3; ++p)
        *sf[p] = v[p];
}

int32_t RefDecodeAudioData(FrameDecoderState* s) {
    const int32_t nch = s->channelCount, sblimit = s->sblimit;
    const int32_t bound = nch == 1 ? sblimit : s->intensityBound;
    const uint32_t* widths = s->allocWidths;
    const uint8_t* classes = s->allocClasses;
    if (s->header.crcPresent)
        mp3dec::CrcMark(s);
    for (int32_t sb = 0; sb < sblimit; ++sb) {
        if (sb < bound) {
            for (int32_t ch = 0; ch < nch; ++ch)
                s->allocation[ch][sb] = static_cast<uint16_t>(Read(s, widths[sb]));
        } else {
            s->allocation[0][sb] = s->allocation[1][sb] = static_cast<uint16_t>(Read(s, widths[sb]));
        }
    }
    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            if (s->allocation[ch][sb])
                s->scfsi[ch][sb] = static_cast<uint16_t>(Read(s, 2));
    if (s->header.crcPresent) {
        uint32_t crc = s->crc;
        mp3dec::CrcUpdateFromMark(s, &crc);
        s->crc = crc;
        if (crc != s->crcWord)
            return 1;
    }
    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            RefScalefactors(s, ch, sb);

    // The whole of the samples must lie in the frame.
    int32_t granuleBits = 0;
    for (int32_t sb = 0; sb < sblimit; ++sb)
        for (int32_t ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            if (const int32_t a = s->allocation[ch][sb]) {
                const int32_t w = mp3dec::kLayer2Classes[classes[16 * sb + a]].width;
                granuleBits += w < 0 ? -w : 3 * w;
            }
    if (12 * granuleBits > mp3dec::BitReaderBitsLeft(&s->main))
        return 1;

    for (int32_t g = 0; g < 12; ++g)
        for (int32_t sb = 0; sb < sblimit; ++sb)
            for (int32_t ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                uint32_t* codes = &s->sampleCodes[ch][sb][3 * g];
                const int32_t a = s->allocation[ch][sb];
                if (!a) {
                    codes[0] = codes[1] = codes[2] = 0;
                    continue;
                }
                const int32_t w = mp3dec::kLayer2Classes[classes[16 * sb + a]].width;
                if (w < 0) {
                    const uint32_t levels = w == -5 ? 3 : w == -7 ? 5 : 9;
                    uint32_t c = Read(s, -w);
                    if (c >= levels * levels * levels)
                        c -= levels * levels * levels;
                    codes[0] = c % levels;
                    codes[1] = c / levels % levels;
                    codes[2] = c / (levels * levels);
                } else {
                    for (int i = 0; i < 3; ++i)
                        codes[i] = Read(s, w);
                }
                if (sb >= bound && nch == 2)
                    std::memcpy(&s->sampleCodes[1][sb][3 * g], codes, 3 * sizeof(uint32_t));
            }
    return 0;
}

void RefDequantize(FrameDecoderState* s) {
    for (int32_t ch = 0; ch < s->channelCount; ++ch)
        for (int32_t sb = 0; sb < 32; ++sb)
            for (int32_t slot = 0; slot < 36; ++slot) {
                const int32_t a = sb < s->sblimit ? s->allocation[ch][sb] : 0;
                float v = 0.0f;
                if (a) {
                    const mp3dec::Layer2Class& k = mp3dec::kLayer2Classes[s->allocClasses[16 * sb + a]];
                    const float factor = mp3dec::Layer12ScaleFactors[s->scalefactors[ch][slot / 12][sb] & 63] * k.c;
                    const uint32_t x = (s->sampleCodes[ch][sb][slot] ^ (1u << (k.nb - 1))) << (32 - k.nb);
                    v = (static_cast<float>(static_cast<int32_t>(x)) + k.d) * factor;
                }
                s->subband[ch][32 * slot + sb] = v;
            }
}

struct Block {
    std::unique_ptr<uint8_t[]> mem;
    FrameDecoderState* s = nullptr;
    Block() {
        uint32_t size = 0;
        mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
        mem.reset(new uint8_t[size + 16]);
        uint8_t* base = mem.get() + (16 - reinterpret_cast<uintptr_t>(mem.get()) % 16) % 16;
        s = reinterpret_cast<FrameDecoderState*>(base);
        mp3dec::DecoderStateInit(s, 0, 0, &size);
    }
};

// The arrays the layer writes, filled with the same noise in both states so that what is left
// unwritten compares too.
void FillNoise(FrameDecoderState* s, uint32_t seed) {
    static const std::vector<uint8_t> noise = [] {
        std::mt19937 rng(1);
        std::vector<uint8_t> v(1 << 17);
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    size_t at = seed % 4096;
    auto fill = [&](void* p, size_t n) {
        std::memcpy(p, noise.data() + at, n);
        at += n;
    };
    fill(s->allocation, sizeof s->allocation);
    fill(s->scfsi, sizeof s->scfsi);
    fill(s->scalefactors, sizeof s->scalefactors);
    fill(s->sampleCodes, sizeof s->sampleCodes);
    fill(s->subband, sizeof s->subband);
}

struct Frame {
    int32_t id, samplingIndex, bitrateIndex, channels, bound, crcPresent;
    int32_t lead;  // bits before the allocation (header, CRC word)
    std::vector<uint8_t> bytes;
};

void SetUpState(FrameDecoderState* s, const Frame& f, const std::vector<uint8_t>& data, uint32_t crcWord) {
    const uint32_t* widths;
    const uint8_t* classes;
    uint32_t sblimit;
    mp3dec::Layer2SelectAllocTable(f.id, 0, 2, f.bitrateIndex, f.samplingIndex, static_cast<uint32_t>(f.channels),
                                   &widths, &classes, &sblimit);
    s->header.id = f.id;
    s->header.layer = 2;
    s->header.crcPresent = f.crcPresent;
    s->channelCount = f.channels;
    s->allocWidths = widths;
    s->allocClasses = classes;
    s->sblimit = static_cast<int32_t>(sblimit);
    s->intensityBound = f.bound < static_cast<int32_t>(sblimit) ? f.bound : static_cast<int32_t>(sblimit);
    s->crc = 0x1D0F;
    s->crcWord = crcWord;
    mp3dec::BitReaderInit(&s->main, data.data(), static_cast<int32_t>(data.size()));
    mp3dec::BitReaderSkip(&s->main, f.lead);
}

// A frame whose allocation codes are zero with probability `silent` and otherwise uniform over the
// field, with random selections, scale factors and sample bits behind them.
Frame RandomFrame(std::mt19937& rng, double silent) {
    Frame f;
    const int32_t rates[] = {1, 2, 3, 4, 6, 8, 10, 12, 14};
    f.id = rng() % 4 == 0 ? 0 : 1;
    f.samplingIndex = static_cast<int32_t>(rng() % 3);
    f.bitrateIndex = rates[rng() % 9];
    f.channels = rng() % 3 == 0 ? 1 : 2;
    const int32_t bounds[] = {4, 8, 12, 16, 32};
    f.bound = bounds[rng() % 5];
    f.crcPresent = rng() % 3 == 0;
    f.lead = static_cast<int32_t>(rng() % 49);
    const uint32_t* widths;
    const uint8_t* classes;
    uint32_t sblimit;
    mp3dec::Layer2SelectAllocTable(f.id, 0, 2, f.bitrateIndex, f.samplingIndex, static_cast<uint32_t>(f.channels),
                                   &widths, &classes, &sblimit);
    const int32_t bound = f.channels == 1 ? static_cast<int32_t>(sblimit)
                                          : std::min(f.bound, static_cast<int32_t>(sblimit));
    BitWriter w;
    w.Put(static_cast<uint32_t>(rng()), f.lead % 32);
    w.Put(static_cast<uint32_t>(rng()), f.lead - f.lead % 32);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<int> coded;
    for (int32_t sb = 0; sb < static_cast<int32_t>(sblimit); ++sb)
        for (int32_t ch = 0; ch < (sb < bound ? f.channels : 1); ++ch) {
            const uint32_t top = (1u << widths[sb]) - 1;
            const uint32_t a = u(rng) < silent ? 0 : 1 + static_cast<uint32_t>(rng() % top);
            w.Put(a, static_cast<int>(widths[sb]));
            coded.push_back(a != 0);
        }
    for (size_t i = 0; i < coded.size() * 3; ++i)  // selections and scale factors: as the bits fall
        w.Put(static_cast<uint32_t>(rng()), 32);
    f.bytes = w.Bytes();
    f.bytes.resize(f.bytes.size() + 64 * 36 * 2);
    for (size_t i = w.Bytes().size(); i < f.bytes.size(); ++i)
        f.bytes[i] = static_cast<uint8_t>(rng());
    return f;
}

struct Outcome {
    int32_t status;
    int32_t endBits;
};

// Decodes `data` with both decoders from the same noise; every difference fails.
Outcome Compare(const Frame& f, const std::vector<uint8_t>& data, uint32_t crcWord, uint32_t seed) {
    static Block fast, ref;
    FillNoise(fast.s, seed);
    FillNoise(ref.s, seed);
    SetUpState(fast.s, f, data, crcWord);
    SetUpState(ref.s, f, data, crcWord);
    const int32_t got = mp3dec::Layer2DecodeAudioData(fast.s);
    const int32_t want = RefDecodeAudioData(ref.s);
    EXPECT_EQ(got, want);
    EXPECT_EQ(fast.s->main.pos, ref.s->main.pos);
    EXPECT_EQ(fast.s->crc, ref.s->crc);
    EXPECT_EQ(std::memcmp(fast.s->allocation, ref.s->allocation, sizeof ref.s->allocation), 0);
    EXPECT_EQ(std::memcmp(fast.s->scfsi, ref.s->scfsi, sizeof ref.s->scfsi), 0);
    EXPECT_EQ(std::memcmp(fast.s->scalefactors, ref.s->scalefactors, sizeof ref.s->scalefactors), 0);
    EXPECT_EQ(std::memcmp(fast.s->sampleCodes, ref.s->sampleCodes, sizeof ref.s->sampleCodes), 0);
    if (got == 0 && want == 0) {
        mp3dec::Layer2Dequantize(fast.s);
        RefDequantize(ref.s);
        EXPECT_EQ(std::memcmp(fast.s->subband, ref.s->subband, sizeof ref.s->subband), 0);
    }
    return {want, ref.s->main.pos};
}

// The bytes of `f` cut to n (an exact allocation, so that a read past the end is one past the heap block).
std::vector<uint8_t> Cut(const Frame& f, size_t n) {
    return std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + static_cast<long>(std::min(n, f.bytes.size())));
}

TEST(Layer2, RandomFramesDecodeAsThePlainDecoder) {
    std::mt19937 rng(27);
    int decoded = 0, damaged = 0, crcChecked = 0;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        const double silent = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const Frame f = RandomFrame(rng, silent);
        // The register the allocation and selections give: a matching CRC word lets the frame on.
        uint32_t crcWord = 0;
        if (f.crcPresent) {
            static Block b;
            SetUpState(b.s, f, f.bytes, 0x10000);
            RefDecodeAudioData(b.s);
            crcWord = rng() % 4 == 0 ? b.s->crc ^ (1u << (rng() % 16)) : b.s->crc;
        }
        const Outcome whole = Compare(f, f.bytes, crcWord, static_cast<uint32_t>(i));
        if (f.crcPresent && whole.status == 0)
            ++crcChecked;
        // The frame's end where its samples end, and around it: every cut that still holds them
        // decodes, one byte less is damaged, and the last reads come from the last bytes.
        const size_t end = whole.status == 0 ? static_cast<size_t>(whole.endBits + 7) / 8
                                             : 1 + static_cast<size_t>(rng() % f.bytes.size());
        for (int d : {-9, -1, 0, 1, 3, 7, 8, 9}) {
            const long n = static_cast<long>(end) + d;
            if (n < 0)
                continue;
            const Outcome o = Compare(f, Cut(f, static_cast<size_t>(n)), crcWord, static_cast<uint32_t>(i));
            (o.status == 0 ? decoded : damaged) += 1;
        }
    }
    // Both kinds of outcome are reached often enough to mean something.
    EXPECT_GT(decoded, 4000);
    EXPECT_GT(damaged, 2000);
    EXPECT_GT(crcChecked, 100);
}

TEST(Layer2, ScalefactorSharesAndTheExtensionsNoneCode) {
    // Every selection value 0..7 (4 and above: the multichannel extension's "none"), allocated or
    // not, at every bit offset near the end of a short input.
    std::mt19937 rng(3);
    std::vector<uint8_t> data(5);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (int scfsi = 0; scfsi < 8; ++scfsi)
        for (int alloc = 0; alloc < 2; ++alloc)
            for (int32_t at = 0; at <= 8 * 5 + 2; ++at) {
                static Block fast, ref;
                for (FrameDecoderState* s : {fast.s, ref.s}) {
                    FillNoise(s, 5);
                    mp3dec::BitReaderInit(&s->main, data.data(), static_cast<int32_t>(data.size()));
                    mp3dec::BitReaderSkip(&s->main, at);
                    s->allocation[3][17] = static_cast<uint16_t>(alloc * 5);
                    s->scfsi[3][17] = static_cast<uint16_t>(scfsi);
                }
                mp3dec::Layer2ReadScalefactors(fast.s, 3, 17);
                RefScalefactors(ref.s, 3, 17);
                ASSERT_EQ(fast.s->main.pos, ref.s->main.pos) << scfsi << " " << alloc << " " << at;
                ASSERT_EQ(std::memcmp(fast.s->scalefactors, ref.s->scalefactors, sizeof ref.s->scalefactors), 0)
                    << scfsi << " " << alloc << " " << at;
            }
}

// Subband samples past sblimit, and of subbands without allocation, are +0 whatever codes the
// arrays still hold from earlier frames.
TEST(Layer2, UnallocatedSubbandsArePositiveZero) {
    Block b;
    FrameDecoderState* s = b.s;
    FillNoise(s, 9);
    const uint32_t* widths;
    const uint8_t* classes;
    uint32_t sblimit;
    mp3dec::Layer2SelectAllocTable(1, 0, 2, 10, 1, 2, &widths, &classes, &sblimit);  // table A, 27 subbands
    s->allocWidths = widths;
    s->allocClasses = classes;
    s->sblimit = static_cast<int32_t>(sblimit);
    s->channelCount = 2;
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) {
            s->allocation[ch][sb] = static_cast<uint16_t>(sb % 3 == 0 ? 0 : 1);
            for (int p = 0; p < 3; ++p)
                s->scalefactors[ch][p][sb] = static_cast<uint16_t>(sb);
            for (int slot = 0; slot < 36; ++slot)
                s->sampleCodes[ch][sb][slot] = sb % 3 == 0 || sb >= 27 ? 0x80000000u + slot : 0;
        }
    mp3dec::Layer2Dequantize(s);
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb)
            for (int slot = 0; slot < 36; ++slot) {
                const float v = s->subband[ch][32 * slot + sb];
                if (sb % 3 == 0 || sb >= 27) {
                    uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    ASSERT_EQ(bits, 0u) << ch << " " << sb << " " << slot;
                } else {
                    ASSERT_LT(v, 0.0f) << ch << " " << sb << " " << slot;  // code 0: the most negative step
                }
            }
}

}  // namespace

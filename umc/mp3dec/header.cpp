// Frame synchronisation: ID3v2 skip, header search and validation, frame length, CRC-16.
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

namespace {

constexpr uint16_t CrcTableEntry(uint32_t byte) {
    uint32_t r = byte << 8;
    for (int i = 0; i < 8; ++i)
        r = (r & 0x8000) ? ((r << 1) ^ 0x8005) : (r << 1);
    return static_cast<uint16_t>(r & 0xFFFF);
}

struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v() {
        for (uint32_t i = 0; i < 256; ++i)
            v[i] = CrcTableEntry(i);
    }
};
constexpr CrcTable kCrcTable;

const int32_t kSampleRates[3][4] = {
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
    {11025, 12000, 8000, 0},
};

// Sync, both version bits, layer and sampling frequency of the header's first three bytes.
constexpr uint32_t kSameStreamMask = 0xFFFE0C;
// The same plus the bitrate index, for the free-format search.
constexpr uint32_t kFreeFormatMask = 0xFFFEFC;

bool Acceptable(uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return false;
    const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, bitrate = (h >> 12) & 15,
                   sampling = (h >> 10) & 3, emphasis = h & 3;
    return version != 1 && layer != 0 && bitrate != 15 && sampling != 3 && emphasis != 2;
}

void ParseHeader(uint32_t h, FrameHeader* f, int32_t* mpeg25) {
    f->id = (h >> 19) & 1;
    f->layer = 4 - static_cast<int32_t>((h >> 17) & 3);
    f->crcPresent = 1 - static_cast<int32_t>((h >> 16) & 1);
    f->bitrateIndex = (h >> 12) & 15;
    f->samplingIndex = (h >> 10) & 3;
    f->padding = (h >> 9) & 1;
    f->privateBit = (h >> 8) & 1;
    f->mode = (h >> 6) & 3;
    f->modeExtension = (h >> 4) & 3;
    f->copyright = (h >> 3) & 1;
    f->original = (h >> 2) & 1;
    f->emphasis = h & 3;
    *mpeg25 = (h & 0x100000u) ? 0 : 2;
}

int32_t IntensityBound(const FrameHeader* f) { return f->mode == 1 ? 4 * f->modeExtension + 4 : 32; }

int32_t ProtectedBits(const FrameHeader* f) {
    const int32_t channels = f->mode == 3 ? 1 : 2;
    if (f->layer == 3) {
        if (f->id == 1)
            return channels == 2 ? 256 : 136;
        return channels == 2 ? 136 : 72;
    }
    if (f->layer == 1) {
        if (channels == 1)
            return 4 * 32;
        const int32_t b = IntensityBound(f);
        return 8 * b + 4 * (32 - b);
    }
    return 0;
}

// Bookkeeping for an accepted frame that starts at `hdr` and spans `length` bytes of the input.
void AcceptFrame(FrameDecoderState* s, uint32_t h, const uint8_t* hdr, int32_t length) {
    FrameHeader* f = &s->header;
    s->lastBitrateIndex = f->bitrateIndex;
    s->channelCount = f->mode == 3 ? 1 : 2;
    if (f->mode == 1) {
        s->intensityStereo = f->modeExtension & 1;
        s->midSide = (f->modeExtension >> 1) & 1;
    }
    s->payloadLength = length - 4;
    s->frameStart = hdr;
    s->frameLength = length;
    // From here on the layers read inside the frame only.
    BitReaderInit(&s->main, hdr, length);
    BitReaderSkip(&s->main, 32);
    if (f->crcPresent) {
        s->crc = 0xFFFF;
        Crc16UpdateValue(h, 16, &s->crc);
        s->crcWord = BitReaderGetBits(&s->main, 16);
    }
    if (f->layer == 2) {
        uint32_t sblimit = 0;
        if (f->bitrateIndex != 0) {
            Layer2SelectAllocTable(f->id, s->mpeg25, f->layer, f->bitrateIndex, f->samplingIndex,
                                   static_cast<uint32_t>(s->channelCount), &s->allocWidths, &s->allocClasses,
                                   &sblimit);
        } else {
            // Free format: the table follows the bit rate that the frame's length implies.
            const int32_t fs = HeaderSampleRate(f, s->mpeg25);
            const int32_t kbps = static_cast<int32_t>(int64_t(length - f->padding) * fs / 144000);
            Layer2SelectAllocTableForRate(f->id, s->mpeg25, kbps, f->samplingIndex,
                                          static_cast<uint32_t>(s->channelCount), &s->allocWidths,
                                          &s->allocClasses, &sblimit);
        }
        s->sblimit = static_cast<int32_t>(sblimit);
        int32_t bound = IntensityBound(f);
        s->intensityBound = bound < s->sblimit ? bound : s->sblimit;
    } else if (f->layer == 1) {
        s->intensityBound = IntensityBound(f);
    }
}

// CRC test of a protected Layer I or III frame of `length` bytes at `hdr`. The search's reader
// spans the whole input, so the test runs on one over the frame alone.
bool CrcMismatch(FrameDecoderState* s, uint32_t h, const uint8_t* hdr, int32_t length) {
    if (!s->header.crcPresent || s->header.layer == 2)
        return false;
    const BitReader search = s->main;
    BitReaderInit(&s->main, hdr, length);
    BitReaderSkip(&s->main, 32);
    const int32_t mismatch = CheckFrameCrc(s, h);
    s->main = search;
    return mismatch != 0;
}

}  // namespace

void Crc16Init(uint32_t* crc) { *crc = 0xFFFF; }

void Crc16UpdateValue(uint32_t value, int32_t n, uint32_t* crc) {
    uint32_t r = *crc;
    for (int32_t i = n - 1; i >= 0; --i) {
        const uint32_t bit = (value >> i) & 1;
        const uint32_t top = (r >> 15) & 1;
        r = (r << 1) & 0xFFFF;
        if (top ^ bit)
            r ^= 0x8005;
    }
    *crc = r;
}

void Crc16UpdateFromReader(const BitReader* reader, int32_t n, uint32_t* crc) {
    BitReader r = *reader;
    uint32_t c = *crc;
    const int32_t lead = (8 - (r.pos & 7)) & 7;
    const int32_t first = lead < n ? lead : n;
    if (first > 0) {
        Crc16UpdateValue(BitReaderGetBits(&r, first), first, &c);
        n -= first;
    }
    for (; n >= 8; n -= 8)
        c = (kCrcTable.v[((c >> 8) ^ BitReaderGetBits(&r, 8)) & 0xFF] ^ (c << 8)) & 0xFFFF;
    if (n > 0)
        Crc16UpdateValue(BitReaderGetBits(&r, n), n, &c);
    *crc = c;
}

uint32_t Crc16UpdateBits(const uint32_t* word, int32_t bitsLeft, int32_t n, uint32_t* crc) {
    if (n > 0) {
        // A reader over exactly the bytes of the range, from the word's first byte.
        const int32_t skip = bitsLeft <= 0 ? 32 : 32 - (bitsLeft > 32 ? 32 : bitsLeft);
        BitReader r;
        BitReaderInit(&r, reinterpret_cast<const uint8_t*>(word), (skip + n + 7) / 8);
        BitReaderSkip(&r, skip);
        Crc16UpdateFromReader(&r, n, crc);
    }
    return *crc;
}

void Crc16FeedZeroBits(int32_t n, uint32_t* crc) {
    static const uint8_t kZeros[64] = {};
    while (n > 0) {
        const int32_t bits = n < 8 * 64 ? n : 8 * 64;
        BitReader r;
        BitReaderInit(&r, kZeros, 64);
        Crc16UpdateFromReader(&r, bits, crc);
        n -= bits;
    }
}

int32_t CheckFrameCrc(FrameDecoderState* s, uint32_t header) {
    BitReaderSave(&s->main);
    const uint32_t word = BitReaderGetBits(&s->main, 16);
    uint32_t crc = 0xFFFF;
    Crc16UpdateValue(header, 16, &crc);
    Crc16UpdateFromReader(&s->main, ProtectedBits(&s->header), &crc);
    BitReaderRestore(&s->main);
    return crc != word ? 1 : 0;
}

void CrcMark(FrameDecoderState* s) { s->crcMark = s->main.pos; }

void CrcUpdateFromMark(FrameDecoderState* s, uint32_t* crc) {
    BitReader r = s->main;
    r.pos = s->crcMark;
    Crc16UpdateFromReader(&r, s->main.pos - s->crcMark, crc);
}

int32_t Id3TagLength(const uint8_t* in, int32_t size, FrameDecoderState* s) {
    if (s->locked || s->id3Remaining > 0)
        return 0;
    if (size < 10)
        return 1;
    if (in[0] == 0x49 && in[1] == 0x44 && in[2] == 0x33 && in[3] != 0xFF && in[4] != 0xFF && in[6] < 0x80 &&
        in[7] < 0x80 && in[8] < 0x80 && in[9] < 0x80) {
        s->id3Remaining = 10 + ((in[6] << 21) | (in[7] << 14) | (in[8] << 7) | in[9]);
    } else {
        s->id3Remaining = 0;
    }
    return 0;
}

int32_t Id3Skip(int32_t size, int32_t* consumed, FrameDecoderState* s) {
    *consumed = 0;
    if (s->id3Remaining < 1)
        return 0;
    if (size < s->id3Remaining) {
        *consumed = size;
        s->id3Remaining -= size;
        return 1;
    }
    *consumed = s->id3Remaining;
    s->id3Remaining = 0;
    return 0;
}

int32_t HeaderSampleRate(const FrameHeader* f, int32_t mpeg25Flag) {
    const int32_t row = f->id + mpeg25Flag;
    if (row < 0 || row > 2 || f->samplingIndex < 0 || f->samplingIndex > 3)
        return 0;
    return kSampleRates[row][f->samplingIndex];
}

int32_t HeaderBitrateKbps(const FrameHeader* f) {
    if (f->id < 0 || f->id > 1 || f->layer < 1 || f->layer > 3 || f->bitrateIndex < 0 || f->bitrateIndex > 15)
        return 0;
    return kBitrateKbps[f->id][f->layer - 1][f->bitrateIndex];
}

int32_t FrameLengthBytes(const FrameHeader* f, int32_t mpeg25Flag) {
    const int32_t r = HeaderBitrateKbps(f), fs = HeaderSampleRate(f, mpeg25Flag);
    if (fs == 0)
        return 0;
    if (f->layer == 1)
        return (12000 * r / fs + f->padding) * 4;
    if (f->layer == 3 && f->id == 0)
        return 72000 * r / fs + f->padding;
    return 144000 * r / fs + f->padding;
}

int32_t Layer3SideInfoOffset(int32_t channels, int32_t id, int32_t crcPresent) {
    int32_t off;
    if (id == 1)
        off = channels == 2 ? -32 : -17;
    else
        off = channels == 2 ? -17 : -9;
    return crcPresent ? off - 2 : off;
}

namespace {

// Free format. A frame shorter than this holds no more than a header and side information: a
// header-like pattern this close behind a header comes from repeated bytes, not from frames.
constexpr int32_t kMinFreeFormatBytes = 24;
// Input beyond a free-format header that the search waits for before it gives up on the header.
constexpr int32_t kFreeFormatWait = 1800;
// Longer than any free-format frame an encoder writes (lame's longest, 640 kbit/s at 32 kHz, has
// 2880 bytes): a next header further away belongs to something else (PCM taken for frames).
constexpr int32_t kMaxFreeFormatBytes = 2 * kFreeFormatWait;
// Header-like patterns a frame's data may hold while its length is learnt (one in a few thousand
// frames holds one); more mean data that is not MPEG audio.
constexpr int32_t kMaxFalseHeaders = 2;

uint32_t ThreeBytes(const uint8_t* b) { return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]; }

// A header of the free-format stream `pattern` names at `at` (protection, padding and private bits
// free), or the FF FF FF that stands for one at the end.
bool FreeHeaderAt(const uint8_t* in, int32_t at, uint32_t pattern) {
    const uint32_t w = ThreeBytes(in + at);
    return (w & kFreeFormatMask) == pattern || w == 0xFFFFFF;
}

enum class FreeEnd { kFound, kWait, kNone };

// The end of the free-format frame whose header is at hdrAt: the first header of the stream after
// it that another one follows at the same distance (plus padding slots). A header-like pattern in
// the frame's data seldom has a second one there. When the input ends before the second could be
// seen, the search waits for more (the frame length is bounded, so the wait is).
FreeEnd FindFreeFormatEnd(const uint8_t* in, int32_t len, int32_t hdrAt, uint32_t pattern, int32_t pad,
                          int32_t slot, int32_t* next) {
    const int32_t last = hdrAt + kMaxFreeFormatBytes + pad < len - 3 ? hdrAt + kMaxFreeFormatBytes + pad : len - 3;
    int32_t falseHeaders = 0;
    for (int32_t k = hdrAt + 4; k <= last; ++k) {
        if ((ThreeBytes(in + k) & kFreeFormatMask) != pattern)
            continue;
        const int32_t base = k - hdrAt - pad;
        // Repeated header-like bytes (as in PCM near silence) are no frame data.
        if (base < kMinFreeFormatBytes || ++falseHeaders > kMaxFalseHeaders + 1)
            return FreeEnd::kNone;
        if (base % slot != 0)
            continue;  // Layer I frames are whole 4-byte slots
        const int32_t after = k + base + ((in[k + 2] >> 1) & 1) * slot;
        if (after + 3 > len)
            return FreeEnd::kWait;  // the header after it is not in the input yet
        if (FreeHeaderAt(in, after, pattern)) {
            *next = k;
            return FreeEnd::kFound;
        }
    }
    return FreeEnd::kNone;
}

// A remembered length learnt over a damaged header spans two or three frames, whose headers then
// stand in this frame and in the next at the same fraction of it: returns the end of the first
// such part frame, or -1. `end` is where the next header is (confirmed).
int32_t PartFrameEnd(const uint8_t* in, int32_t len, int32_t hdrAt, int32_t end, int32_t base, int32_t pad,
                     int32_t slot, uint32_t pattern) {
    const int32_t nextPad = ((in[end + 2] >> 1) & 1) * slot;
    for (int32_t n = 2; n <= 3; ++n) {
        const int32_t part = base / n / slot * slot;
        if (part < kMinFreeFormatBytes)
            break;
        const int32_t at = hdrAt + pad + part, again = end + nextPad + part;
        if (again + 3 <= len && (ThreeBytes(in + at) & kFreeFormatMask) == pattern &&
            (ThreeBytes(in + again) & kFreeFormatMask) == pattern)
            return at;
    }
    return -1;
}

}  // namespace

int32_t FindFrameHeader(FrameDecoderState* s) {
    const uint8_t* in = s->main.start;
    const int32_t len = s->main.length;
    const int32_t c0 = s->byteCounter;
    if (len < 4 || !in)
        return kNoHeader;
    // The locked stream's header bits that kSameStreamMask compares.
    const FrameHeader& p = s->prevHeader;
    const uint32_t lockedTop = 0xFFE000u | (s->prevMpeg25 == 0 ? 0x1000u : 0u) | (uint32_t(p.id & 1) << 11) |
                               (uint32_t((4 - p.layer) & 3) << 9) | (uint32_t(p.samplingIndex & 3) << 2);
    uint32_t window = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
    int32_t pos = 3;  // bytes read
    for (;;) {
        if (pos >= len) {
            s->byteCounter = c0 + len - 3;
            return kNoHeader;
        }
        window = (window << 8) | in[pos++];
        if (!Acceptable(window))
            continue;
        const int32_t hdrAt = pos - 4;
        const uint8_t* hdr = in + hdrAt;
        const uint32_t h = window;
        ParseHeader(h, &s->header, &s->mpeg25);
        const uint32_t top = h >> 8;

        if (s->header.bitrateIndex != 0) {
            const int32_t length = FrameLengthBytes(&s->header, s->mpeg25);
            // Once locked, only a header of the same stream goes without the next-header check.
            const bool check =
                !s->locked || s->strictHeaderCheck != 0 || ((top ^ lockedTop) & kSameStreamMask) != 0;
            const int32_t end = hdrAt + length;
            if (len < end + (check ? 3 : 0)) {
                s->byteCounter = c0 + hdrAt;
                return kNeedInput;
            }
            if (check) {
                const uint32_t next = (uint32_t(in[end]) << 16) | (uint32_t(in[end + 1]) << 8) | in[end + 2];
                if (next != 0xFFFFFF && ((next ^ top) & kSameStreamMask) != 0)
                    continue;
            }
            if (CrcMismatch(s, h, hdr, length)) {
                s->byteCounter = c0 + end;
                return kDamagedFrame;
            }
            AcceptFrame(s, h, hdr, length);
            s->byteCounter = c0 + end;
            return kDone;
        }

        // Free format: the frame runs to the next header of the same stream.
        const uint32_t pattern = top & kFreeFormatMask;
        const int32_t slot = s->header.layer == 1 ? 4 : 1;
        const int32_t pad = s->header.padding * slot;
        const bool afterFixed = s->lastBitrateIndex != 0;
        // Locked on this free-format stream, whose frame length is known: the next frame is where
        // that length puts it, and a header-like pattern inside this frame's data is not one.
        const bool known = !afterFixed && s->locked && s->freeFormatLength > 0 && p.bitrateIndex == 0 &&
                           ((top ^ lockedTop) & kSameStreamMask) == 0;
        // Right where the last frame ended: taken as it comes, like a locked fixed-rate frame.
        const bool follows = known && hdrAt == 0 && c0 == 0 && s->strictHeaderCheck == 0;
        const int32_t end = hdrAt + s->freeFormatLength + pad;
        int32_t next = -1;
        if (known) {
            if (len < end + (follows ? 0 : 3)) {
                s->byteCounter = c0 + hdrAt;
                return kNeedInput;
            }
            if (len < end + 3 || FreeHeaderAt(in, end, pattern))
                next = end;
            if (next >= 0 && len >= end + 3) {
                const int32_t part = PartFrameEnd(in, len, hdrAt, end, s->freeFormatLength, pad, slot, pattern);
                if (part >= 0)
                    next = part;  // learnt again: the frame is that part
            }
            // The next header damaged, and the one after it where the length puts it (with or
            // without its padding slot): the length still holds, whatever a search would find.
            const int32_t after = end + s->freeFormatLength;
            if (next < 0 && after + slot + 3 <= len &&
                (FreeHeaderAt(in, after, pattern) || FreeHeaderAt(in, after + slot, pattern)))
                next = end;
        }
        if (next < 0) {
            // Learnt (or learnt again: the stream changed, or the next header is damaged).
            switch (FindFreeFormatEnd(in, len, hdrAt, pattern, pad, slot, &next)) {
            case FreeEnd::kFound: break;
            case FreeEnd::kWait: s->byteCounter = c0 + hdrAt; return kNeedInput;
            case FreeEnd::kNone:
                if (follows) {
                    next = end;  // the next header is damaged; the remembered length still holds
                    break;
                }
                if (len <= hdrAt + 4 + kFreeFormatWait) {
                    s->byteCounter = c0 + hdrAt;
                    return kNeedInput;
                }
                if (afterFixed) {
                    s->byteCounter = c0 + hdrAt + 1;
                    return kBadData;
                }
                continue;
            }
        }
        // The CRC range is known only now that the frame's end is.
        if (CrcMismatch(s, h, hdr, next - hdrAt))
            continue;
        AcceptFrame(s, h, hdr, next - hdrAt);
        s->freeFormatLength = next - hdrAt - pad;
        s->byteCounter = c0 + next;
        return kDone;
    }
}

}  // namespace mp3dec

// The frame decoder's state block: sizing, layout, reset and relocation.
#include <cstddef>

#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

namespace {

// The record size rounded up to a multiple of 16, so 1000 would become 1008. DecoderStateInit and
// DecoderStateRebase both place the first part behind the record at this offset and must agree on
// it.
constexpr uint32_t kRecordSize = (sizeof(FrameDecoderState) + 15u) & ~15u;

// Gives channel i the slice at i * synthStateSize; synthArea and synthStateSize must be set before
// the call.
void LayOutSynthesis(FrameDecoderState* s) {
    for (int i = 0; i < kChannelsMax; ++i)
        dsp_synth_init(&s->synth[i], s->synthArea + i * s->synthStateSize);
}

// The Layer I and II arrays: allocation, scale-factor selection, scale factors, sample codes.
void ClearLayer12Arrays(FrameDecoderState* s) {
    std::memset(s->allocation, 0, sizeof(s->allocation));
    std::memset(s->scfsi, 0, sizeof(s->scfsi));
    std::memset(s->scalefactors, 0, sizeof(s->scalefactors));
    std::memset(s->l1Scalefactors, 0, sizeof(s->l1Scalefactors));
    std::memset(s->sampleCodes, 0, sizeof(s->sampleCodes));
}

}  // namespace

// With a null state this just adds up the size; with a block of at least that size it also lays
// the parts out behind the record, the Layer III area first and then kChannelsMax synthesis
// states. Both modes must count the same amounts, or the last part would run past the block.
int32_t DecoderStateInit(FrameDecoderState* state, uint32_t lfeUpsampleMode, uint32_t strictHeaderCheck,
                         uint32_t* size) {
    if (lfeUpsampleMode > 1 || strictHeaderCheck > 1)
        return kBadParam;
    uint32_t total = kRecordSize;
    uint8_t* cursor = nullptr;
    if (state) {
        std::memset(state, 0, sizeof(FrameDecoderState));
        cursor = reinterpret_cast<uint8_t*>(state) + kRecordSize;
    }
    // The reservoir pointer becomes the first byte behind the record, the same address that
    // Layer3PartsInit is given next.
    if (state)
        ClearFrameState(state, cursor);
    uint32_t l3 = 0;
    int32_t st = Layer3PartsInit(state, cursor, &l3);
    if (st != kDone)
        return st;
    total += l3;
    if (cursor)
        cursor += l3;
    uint32_t synthSize = 0;
    dsp_synth_get_state_size(&synthSize);
    total += kChannelsMax * synthSize;
    if (state) {
        state->synthArea = cursor;
        state->synthStateSize = synthSize;
        LayOutSynthesis(state);
        state->lfeUpsampleMode = lfeUpsampleMode;
        state->strictHeaderCheck = strictHeaderCheck;
        state->id3Remaining = 0;
    }
    if (size)
        *size = total;
    return kDone;
}

// Goes further than ResetFrameState: it also forgets the previous header, the lock and the
// reservoir fill. The subband, PCM and synthesis data are left to the caller.
int32_t ClearFrameState(FrameDecoderState* s, uint8_t* reservoir) {
    std::memset(&s->header, 0, sizeof(s->header));
    std::memset(&s->prevHeader, 0, sizeof(s->prevHeader));
    s->mpeg25 = s->prevMpeg25 = 0;
    s->channelCount = s->intensityStereo = s->midSide = s->payloadLength = 0;
    s->frameStart = nullptr;
    s->frameLength = 0;
    s->mcCentre = s->mcSurround = s->lfePresent = s->extChannelCount = 0;
    // Clears the members of McState declared ahead of tcWidth, so moving a field across that point
    // changes what is reset here.
    std::memset(&s->mc, 0, offsetof(McState, tcWidth));  // the extension header
    Layer3State& l3 = s->l3;
    std::memset(&l3.si, 0, sizeof(l3.si));
    std::memset(l3.sfLong, 0, sizeof(l3.sfLong));
    std::memset(l3.sfShort, 0, sizeof(l3.sfShort));
    std::memset(l3.huffman, 0, sizeof(l3.huffman));
    l3.part2Pos = 0;
    l3.nonzero[0] = l3.nonzero[1] = 0;
    l3.reservoir = reservoir;
    l3.reservoirFill = 0;
    s->byteCounter = 0;
    ClearLayer12Arrays(s);
    s->allocWidths = nullptr;
    s->allocClasses = nullptr;
    BitReaderInit(&s->main, nullptr, 0);
    s->lastBitrateIndex = s->freeFormatLength = s->frameCount = s->locked = s->id3Remaining = 0;
    return kDone;
}

// Shifts the pointer by delta bytes; a null reservoir stays null.
int32_t RebaseReservoir(FrameDecoderState* s, int32_t delta) {
    if (s->l3.reservoir)
        s->l3.reservoir += delta;
    return kDone;
}

int32_t GetReservoirCapacity(uint32_t* size) {
    *size = kReservoirCapacity;
    return kDone;
}

// Keeps prevHeader, prevMpeg25 and locked, so a locked state still answers rate and layout queries
// after the reset. The reservoir and its fill are not touched here either.
int32_t ResetFrameState(FrameDecoderState* s) {
    std::memset(&s->header, 0, sizeof(s->header));
    s->mpeg25 = 0;
    s->channelCount = 0;
    s->intensityStereo = 0;
    s->midSide = 0;
    s->payloadLength = 0;
    s->frameStart = nullptr;
    s->frameLength = 0;
    s->lfePresent = 0;
    s->extChannelCount = 0;
    s->byteCounter = 0;
    ClearLayer12Arrays(s);
    BitReaderInit(&s->main, nullptr, 0);
    s->frameCount = 0;
    // ClearFrameState leaves 0 in this field, so the two resets are not interchangeable.
    s->id3Remaining = -1;
    return kDone;
}

// Keeps the memory layout, so the state must have been through DecoderStateInit: LayOutSynthesis
// relies on the stored synthArea and synthStateSize.
int32_t DecoderStateReset(FrameDecoderState* s) {
    ResetFrameState(s);
    std::memset(s->subband, 0, sizeof(s->subband));
    std::memset(s->pcm, 0, sizeof(s->pcm));
    LayOutSynthesis(s);
    Layer3Reset(s);
    McReset(s);
    return kDone;
}

// The primitive records hold their own addresses, so after a move they are laid out again
// (their filter history is lost; our allocator never moves a block, so this does not happen).
int32_t DecoderStateRebase(FrameDecoderState* s, int32_t delta) {
    // An unmoved block returns here with its filter history intact. Otherwise s must already be
    // the new address: the parts are placed from s itself, and delta serves to shift the reservoir
    // pointer.
    if (delta == 0)
        return kDone;
    RebaseReservoir(s, delta);
    uint8_t* base = reinterpret_cast<uint8_t*>(s);
    uint8_t* cursor = base + kRecordSize;
    uint32_t l3 = 0;
    Layer3PartsInit(s, cursor, &l3);
    s->synthArea = cursor + l3;
    LayOutSynthesis(s);
    return kDone;
}

int32_t CloseFrameState() { return kDone; }

// Writes the low n bits of value at bit position pos, filling 32-bit words in host byte order from
// the top bit down. With pos 28 and the 8 bits 0xAB, the first pass puts 0xA into the low 4 bits
// of word 0 and the second puts 0xB into the top 4 bits of word 1.
void BitWriterPutBits(BitReader* w, uint32_t value, int32_t n) {
    if (n <= 0 || n > 32)
        return;
    // A shift by 32 is undefined for a 32-bit value, so the full width is handled apart here and
    // in the masks below.
    if (n < 32)
        value &= (1u << n) - 1;
    uint8_t* out = const_cast<uint8_t*>(w->start);
    while (n > 0) {
        const int32_t free = 32 - (w->pos & 31);
        const int32_t k = n < free ? n : free;
        const uint32_t part = k == 32 ? value : (value >> (n - k)) & ((1u << k) - 1);
        const int32_t shift = free - k;
        const uint32_t mask = (k == 32 ? 0xFFFFFFFFu : (1u << k) - 1) << shift;
        // The word's bytes that lie inside the output; the others are neither read nor written.
        const int32_t at = 4 * (w->pos >> 5);
        // With length 6 the word at byte 4 has 2 bytes inside and the word at byte 8 has none. The
        // position advances even when nothing is stored.
        const int32_t inside = w->length - at < 4 ? (w->length - at > 0 ? w->length - at : 0) : 4;
        if (inside > 0) {
            uint8_t bytes[4] = {0, 0, 0, 0};
            std::memcpy(bytes, out + at, static_cast<size_t>(inside));
            uint32_t word;
            std::memcpy(&word, bytes, 4);
            word = (word & ~mask) | (part << shift);
            std::memcpy(bytes, &word, 4);
            std::memcpy(out + at, bytes, static_cast<size_t>(inside));
        }
        w->pos += k;
        n -= k;
    }
}

// Swaps the whole words in place and returns how many trailing bytes were left alone: 10 bytes
// give two swapped words and a result of 2.
int32_t SwapWordBytes(uint32_t* words, int32_t nbytes) {
    if (nbytes <= 0)
        return 0;
    if (nbytes >= 4)
        dsp_swap_bytes_32(reinterpret_cast<int32_t*>(words), nbytes / 4);
    return nbytes % 4;
}

uint32_t ByteReaderGetBits(const uint8_t** p, int32_t* bitOffset, int32_t n) {
    if (n <= 0)
        return 0;
    const uint8_t* b = *p;
    // Five bytes are loaded whatever n is, so they must be readable. They cover the worst case,
    // offset 7 plus 32 bits = 39 of 40 bits. With offset 3 and n 5, the left shift by 27 drops the
    // 24 empty bits and the 3 used ones, and the right shift by 59 leaves the low 5 bits of b[0].
    const uint64_t window = (uint64_t(b[0]) << 32) | (uint64_t(b[1]) << 24) | (uint64_t(b[2]) << 16) |
                            (uint64_t(b[3]) << 8) | uint64_t(b[4]);
    const uint32_t v = static_cast<uint32_t>((window << (24 + *bitOffset)) >> (64 - n));
    const int32_t bits = *bitOffset + n;
    *p += bits / 8;
    *bitOffset = bits % 8;
    return v;
}

// Moves on to the next byte boundary; a reader already on one stays where it is.
void ByteReaderAlign(const uint8_t** p, int32_t* bitOffset) {
    if (*bitOffset != 0) {
        ++*p;
        *bitOffset = 0;
    }
}

}  // namespace mp3dec

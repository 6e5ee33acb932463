// The frame decoder's bit-level routines against the test-side MSB-first bit writer and bitwise CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/bit_writer.h"
#include "umc/mp3dec/mp3dec.h"

namespace {

using testsupport::BitWriter;
using testsupport::Crc16Bits;

// Checks bit writing, word swapping, byte-wise reading, CRC-16 and the setup and clearing of the
// decoder state. The bit-level tests build their expected result with the separate BitWriter and
// Crc16Bits helpers, so an error in the decoder's routines is not repeated in the expectation.
// Random data comes from fixed seeds, which makes a failure repeatable. Written words are held in
// native order until SwapWordBytes turns them into stream bytes, so the writer test must swap
// before it compares. The CRC tests work up from plain bit ranges to whole frame headers.
struct Field {
    uint32_t value;
    int bits;
};

std::vector<Field> RandomFields(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Field> f;
    for (int i = 0; i < count; ++i) {
        const int n = std::uniform_int_distribution<int>(1, 32)(rng);
        // The value is masked to its width so that a reader must return exactly this number. Width
        // 32 has its own mask because shifting a 32-bit value by 32 is undefined.
        const uint32_t v = rng() & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1);
        f.push_back({v, n});
    }
    return f;
}

// The expected stream, extended to padTo bits: the writer test needs the length of its output
// buffer, the reader test needs spare bytes behind the last field.
std::vector<uint8_t> Written(const std::vector<Field>& fields, uint64_t padTo) {
    BitWriter w;
    for (const Field& f : fields)
        w.Put(f.value, f.bits);
    w.PadTo(padTo);
    return w.Bytes();
}

TEST(BitWriter, PutBitsThenSwapGivesTheStreamBytes) {
    // Sequences of random widths, including runs of 32 that fall on and across word boundaries;
    // the output starts full of other bits, which must not show through.
    const struct {
        uint32_t seed;
        int fields;
        bool full32;
    } cases[] = {{1, 1, false}, {2, 7, false}, {3, 40, false}, {4, 200, false}, {5, 9, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::vector<Field> fields = RandomFields(c.seed, c.fields);
        // Every second field becomes 32 bits wide, while those between keep their random widths
        // and shift the next start. The factor i + 1 is odd, so the top and bottom bits are both
        // set: i = 2 gives 0x80000003. A bit lost at either end of a field would show.
        if (c.full32)
            for (size_t i = 0; i < fields.size(); i += 2)
                fields[i] = {0x80000001u * static_cast<uint32_t>(i + 1), 32};
        uint64_t bits = 0;
        for (const Field& f : fields)
            bits += static_cast<uint64_t>(f.bits);
        // The output is counted in whole 32-bit words, so 33 bits take 8 bytes. One more word
        // behind it keeps its fill pattern and reveals a write past the end.
        const int32_t bytes = static_cast<int32_t>((bits + 31) / 32 * 4);
        std::vector<uint32_t> words(static_cast<size_t>(bytes) / 4 + 1, 0xA5A5A5A5u);
        mp3dec::BitReader w;
        // The writer shares the BitReader type and its setup, so the buffer goes in through a
        // const pointer although the calls below write to it.
        mp3dec::BitReaderInit(&w, reinterpret_cast<const uint8_t*>(words.data()), bytes);
        for (const Field& f : fields)
            mp3dec::BitWriterPutBits(&w, f.value, f.bits);
        EXPECT_EQ(w.pos, static_cast<int32_t>(bits));
        // The unused bits of the last word are whatever was there: clear them for the comparison.
        const uint32_t tail = static_cast<uint32_t>(bits % 32);
        // With 40 bits the tail is 8 and the mask 0xFF000000 keeps the eight written bits. A tail
        // of 0 must be skipped: the shift by 32 would be undefined and the index would name the
        // guard word.
        if (tail)
            words[bits / 32] &= ~0u << (32 - tail);
        EXPECT_EQ(mp3dec::SwapWordBytes(words.data(), bytes), 0);
        const std::vector<uint8_t> want = Written(fields, static_cast<uint64_t>(bytes) * 8);
        ASSERT_EQ(std::memcmp(words.data(), want.data(), want.size()), 0);
        EXPECT_EQ(words.back(), 0xA5A5A5A5u) << "written past the output";
    }
}

TEST(BitWriter, BitsPastTheLengthAreDropped) {
    for (int32_t length : {0, 1, 3, 5, 8}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> out(16, 0xEE);
        mp3dec::BitReader w;
        mp3dec::BitReaderInit(&w, out.data(), length);
        // Four 32-bit zeros cover all 16 bytes, so each byte the writer touches changes from 0xEE
        // to 0. Length 5 shows that the limit holds inside a word too.
        for (int i = 0; i < 4; ++i)
            mp3dec::BitWriterPutBits(&w, 0, 32);
        // The position counts dropped bits as well, so a caller can see from it how much was asked
        // for.
        EXPECT_EQ(w.pos, 128);
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(out[static_cast<size_t>(i)], i < length ? 0x00 : 0xEE) << i;
    }
}

TEST(SwapWordBytes, ReversesWholeWordsAndReportsTheRest) {
    for (int32_t nbytes : {0, 1, 3, 4, 5, 15, 16, 17, 35}) {
        SCOPED_TRACE(nbytes);
        std::vector<uint8_t> b(40), want(40);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = want[i] = static_cast<uint8_t>(i + 1);
        // Byte j of a word takes the value of byte 3 - j: in word 1, index 4 expects 8 and index 7
        // expects 5. For 35 bytes, eight words are reversed, the last three bytes stay as they
        // were and 3 is returned.
        for (int32_t w = 0; w < nbytes / 4; ++w)
            for (int j = 0; j < 4; ++j)
                want[static_cast<size_t>(4 * w + j)] = static_cast<uint8_t>(4 * w + (3 - j) + 1);
        std::vector<uint32_t> words(10);
        // The bytes pass through a uint32_t vector because the routine works on aligned words.
        std::memcpy(words.data(), b.data(), 40);
        EXPECT_EQ(mp3dec::SwapWordBytes(words.data(), nbytes), nbytes % 4);
        std::memcpy(b.data(), words.data(), 40);
        EXPECT_EQ(b, want);
    }
}

TEST(ByteReader, ReadsTheWrittenFieldsAndAligns) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        const std::vector<Field> fields = RandomFields(seed, 120);
        uint64_t bits = 0;
        for (const Field& f : fields)
            bits += static_cast<uint64_t>(f.bits);
        // A 32-bit field starting at bit 7 of a byte spans 39 bits and so touches five bytes. The
        // 40 extra bits keep such reads inside the vector at the last fields.
        std::vector<uint8_t> bytes = Written(fields, (bits + 7) / 8 * 8 + 40);  // the five bytes it reads
        const uint8_t* p = bytes.data();
        int32_t offset = 0;
        uint64_t at = 0;
        for (const Field& f : fields) {
            ASSERT_EQ(mp3dec::ByteReaderGetBits(&p, &offset, f.bits), f.value) << "at bit " << at;
            at += static_cast<uint64_t>(f.bits);
            // The pointer and offset must be normalised after each read, with the offset in 0 to
            // 7: after 13 bits the pointer is one byte on and the offset is 5.
            ASSERT_EQ(p - bytes.data(), static_cast<ptrdiff_t>(at / 8));
            ASSERT_EQ(offset, static_cast<int32_t>(at % 8));
        }
        // Aligning skips the rest of a partly read byte, and a second call must not skip another
        // one.
        const uint8_t* before = p;
        mp3dec::ByteReaderAlign(&p, &offset);
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(p, before + (at % 8 ? 1 : 0));
        mp3dec::ByteReaderAlign(&p, &offset);
        EXPECT_EQ(p, before + (at % 8 ? 1 : 0)) << "an aligned reader stays";
    }
}

// ---- CRC-16.

std::vector<uint8_t> RandomBytes(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

TEST(Crc16, UpdateBitsMatchesTheBitwiseCrc) {
    // Word-aligned storage: the range starts (32 - bitsLeft) bits into the first word.
    std::vector<uint32_t> words(12);
    const std::vector<uint8_t> bytes = RandomBytes(3, 48);
    std::memcpy(words.data(), bytes.data(), 48);
    const struct {
        int32_t bitsLeft, n;
    } cases[] = {{27, 40}, {32, 40}, {0, 40}, {1, 1}, {5, 3}, {31, 31}, {32, 32}, {27, 0}, {13, 200}, {8, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bitsLeft " << c.bitsLeft << " n " << c.n);
        // A bitsLeft of 32 starts at bit 0 and 27 at bit 5. With 0 the first word is used up, so
        // the range starts at bit 32, in the second word.
        const uint64_t first = c.bitsLeft == 0 ? 32 : 32 - static_cast<uint64_t>(c.bitsLeft);
        // The second start value proves that the CRC passed in is continued rather than reset.
        // With n = 0 it must come back unchanged.
        for (uint32_t start : {0xFFFFu, 0x1234u}) {
            uint32_t crc = start;
            const uint32_t r = mp3dec::Crc16UpdateBits(words.data(), c.bitsLeft, c.n, &crc);
            EXPECT_EQ(r, crc);
            EXPECT_EQ(crc, Crc16Bits(bytes, first, static_cast<uint64_t>(c.n), start));
        }
    }
    // 40 bits from 5 bits into a word, against feeding them one at a time through the decoder's
    // own bit-by-bit update.
    uint32_t one = 0xFFFF;
    // Bits are taken from the top of each byte down: bit 5 is byte 0 shifted right by 2.
    for (uint64_t i = 5; i < 45; ++i)
        mp3dec::Crc16UpdateValue((bytes[i / 8] >> (7 - i % 8)) & 1, 1, &one);
    uint32_t block = 0xFFFF;
    mp3dec::Crc16UpdateBits(words.data(), 27, 40, &block);
    EXPECT_EQ(block, one);
}

TEST(Crc16, FeedZeroBitsMatchesTheBitwiseCrc) {
    const std::vector<uint8_t> zeros(200, 0);
    // Zero bits still change a CRC that starts at 0xFFFF. The lengths include partial bytes and
    // both sides of 512, and the 1600 zero bits above cover the longest.
    for (int32_t n : {0, 1, 7, 8, 9, 64, 511, 512, 513, 1500}) {
        SCOPED_TRACE(n);
        uint32_t crc = 0xFFFF;
        mp3dec::Crc16FeedZeroBits(n, &crc);
        EXPECT_EQ(crc, Crc16Bits(zeros, 0, static_cast<uint64_t>(n)));
    }
}

// A protected frame start: header, CRC word, then the protected bits; `header` of the state filled
// as the header search would.
struct CrcCase {
    const char* name;
    int layer, id, mode, modeExtension;
    int protectedBits;
};

TEST(Crc16, CheckFrameCrcCoversTheHeaderAndTheProtectedBits) {
    const CrcCase cases[] = {
        {"III MPEG-1 stereo", 3, 1, 0, 0, 256}, {"III MPEG-1 mono", 3, 1, 3, 0, 136},
        {"III MPEG-2 stereo", 3, 0, 1, 2, 136}, {"III MPEG-2 mono", 3, 0, 3, 0, 72},
        {"I stereo", 1, 1, 0, 0, 256},          {"I joint, bound 8", 1, 1, 1, 1, 8 * 8 + 4 * 24},
        {"I mono", 1, 1, 3, 0, 128},
    };
    for (const CrcCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        // Layer III is coded as 4 - 3 = 1. Bit 16 stays 0, which marks the frame as having a CRC.
        const uint32_t header = 0xFFE00000u | (1u << 20) | (uint32_t(c.id) << 19) | (uint32_t(4 - c.layer) << 17) |
                                (9u << 12) | (uint32_t(c.mode) << 6) | (uint32_t(c.modeExtension) << 4);
        w.Put(header, 32);
        w.Put(0, 16);  // the CRC word, filled in below
        std::mt19937 rng(static_cast<uint32_t>(c.protectedBits));
        // The 400 bits exceed the largest protected range of 256, so the bit just after the range
        // exists and can be flipped.
        for (int i = 0; i < 400; ++i)
            w.PutBit(rng() & 1);
        std::vector<uint8_t> bytes = w.Bytes();
        // The CRC runs over the lower half of the header, jumps the CRC word at bits 32 to 47 and
        // continues from bit 48 with the value so far. The word is then stored high byte first.
        const uint32_t crc = Crc16Bits(bytes, 16, 16);
        const uint32_t word = Crc16Bits(bytes, 48, static_cast<uint64_t>(c.protectedBits), crc);
        bytes[4] = static_cast<uint8_t>(word >> 8);
        bytes[5] = static_cast<uint8_t>(word);

        auto state = std::make_unique<mp3dec::FrameDecoderState>();
        mp3dec::FrameDecoderState* s = state.get();
        s->header = {};
        s->header.id = c.id;
        s->header.layer = c.layer;
        s->header.crcPresent = 1;
        s->header.bitrateIndex = 9;
        s->header.mode = c.mode;
        s->header.modeExtension = c.modeExtension;
        // Each check restarts the reader and places it behind the header. The header is passed as
        // a separate word, so damage to it is tested through h, where 0 selects the intact one.
        auto check = [&](const std::vector<uint8_t>& b, uint32_t h = 0) {
            mp3dec::BitReaderInit(&s->main, b.data(), static_cast<int32_t>(b.size()));
            mp3dec::BitReaderSkip(&s->main, 32);
            const int32_t r = mp3dec::CheckFrameCrc(s, h ? h : header);
            EXPECT_EQ(s->main.pos, 32) << "the reader stays after the header";
            return r;
        };
        EXPECT_EQ(check(bytes), 0);
        auto flipped = [&](uint64_t bit) {
            std::vector<uint8_t> b = bytes;
            b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            return b;
        };
        EXPECT_EQ(check(flipped(48)), 1) << "first protected bit";
        EXPECT_EQ(check(flipped(48 + static_cast<uint64_t>(c.protectedBits) - 1)), 1) << "last protected bit";
        EXPECT_EQ(check(flipped(48 + static_cast<uint64_t>(c.protectedBits))), 0) << "first bit after them";
        EXPECT_EQ(check(flipped(40)), 1) << "the CRC word";
        // 0x80 lies in the lower 16 header bits, which the CRC covers, and 0x10000000 in the upper
        // 16, which it does not. The parsed fields in s->header stay the same in both checks.
        EXPECT_EQ(check(bytes, header ^ 0x80u), 1) << "a protected header bit";
        EXPECT_EQ(check(bytes, header ^ 0x10000000u), 0) << "the sync bits are not protected";
    }
}

// ---- State functions.

TEST(FrameState, ReservoirCapacityClearingAndRebase) {
    uint32_t capacity = 0;
    EXPECT_EQ(mp3dec::GetReservoirCapacity(&capacity), 0);
    EXPECT_EQ(capacity, 112000u);

    uint32_t size = 0;
    // A null state only asks for the size; the second call sets up the state in the block.
    ASSERT_EQ(mp3dec::DecoderStateInit(nullptr, 0, 0, &size), 0);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + 16]);
    // Rounds the address up to a multiple of 16 inside the 16 spare bytes: a remainder of 8 adds
    // 8. The outer modulo makes a remainder of 0 add nothing.
    uint8_t* base = block.get() + (16 - reinterpret_cast<uintptr_t>(block.get()) % 16) % 16;
    auto* s = reinterpret_cast<mp3dec::FrameDecoderState*>(base);
    ASSERT_EQ(mp3dec::DecoderStateInit(s, 0, 0, &size), 0);
    uint8_t* reservoir = s->l3.reservoir;
    ASSERT_NE(reservoir, nullptr);
    EXPECT_GT(reservoir, base);
    // The reservoir lies inside the caller's block with its full capacity, so it lives and dies
    // with that block.
    EXPECT_LE(reservoir + capacity, base + size);

    // Stream facts, headers and per-frame fields go; the given reservoir is taken.
    s->header.layer = 3;
    // Every field gets a nonzero value first, otherwise the zeros checked after clearing would
    // prove nothing.
    s->prevHeader.layer = 2;
    s->prevMpeg25 = 2;
    s->locked = 1;
    s->frameCount = 9;
    s->lastBitrateIndex = 4;
    s->id3Remaining = 77;
    s->extChannelCount = 3;
    s->mc.dematrixProcedure = 2;
    s->allocation[4][31] = 9;
    s->l3.reservoirFill = 500;
    s->l3.si.mainDataBegin = 100;
    s->byteCounter = 12;
    std::vector<uint8_t> other(16);
    EXPECT_EQ(mp3dec::ClearFrameState(s, other.data()), 0);
    EXPECT_EQ(s->header.layer, 0);
    EXPECT_EQ(s->prevHeader.layer, 0);
    EXPECT_EQ(s->prevMpeg25, 0);
    EXPECT_EQ(s->locked, 0);
    EXPECT_EQ(s->frameCount, 0);
    EXPECT_EQ(s->lastBitrateIndex, 0);
    EXPECT_EQ(s->id3Remaining, 0);
    EXPECT_EQ(s->extChannelCount, 0);
    EXPECT_EQ(s->mc.dematrixProcedure, 0);
    EXPECT_EQ(s->allocation[4][31], 0);
    EXPECT_EQ(s->l3.reservoirFill, 0);
    EXPECT_EQ(s->l3.si.mainDataBegin, 0);
    EXPECT_EQ(s->byteCounter, 0);
    EXPECT_EQ(s->l3.reservoir, other.data());

    // The reservoir inside the block is put back before the pointer is moved by a signed number of
    // bytes, 64 forward and 64 back.
    s->l3.reservoir = reservoir;
    EXPECT_EQ(mp3dec::RebaseReservoir(s, 64), 0);
    EXPECT_EQ(s->l3.reservoir, reservoir + 64);
    EXPECT_EQ(mp3dec::RebaseReservoir(s, -64), 0);
    EXPECT_EQ(s->l3.reservoir, reservoir);
    // A null reservoir must stay null; adding the offset would turn it into a bad pointer that
    // passes a null check.
    s->l3.reservoir = nullptr;
    mp3dec::RebaseReservoir(s, 64);
    EXPECT_EQ(s->l3.reservoir, nullptr);
}

}  // namespace

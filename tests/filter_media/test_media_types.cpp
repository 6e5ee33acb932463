// Input media types into the stream-format record and the output types built from it. Format
// blocks are written byte by byte here (not through the records), and the built blocks are
// compared with bytes written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/media_types.h"

namespace {

using NAXO::StreamFormat;

// Formats the GUID in the usual 8-4-4-4-12 form. That takes 36 characters and the terminating
// zero, so the 40-byte buffer holds it. The first three fields print as numbers and Data4 byte by
// byte in stored order.
std::string GuidText(const GUID& g) {
    char s[40];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return s;
}

// The GUIDs are compared as text, so a mismatch prints both values in readable form. The WAVE
// subtypes share one tail and carry the format tag in Data1. The MEDIASUBTYPE and KSDATAFORMAT
// names for PCM and for float must therefore come out equal.
TEST(MediaGuids, HaveTheirPublishedValues) {
    struct Case {
        // A reference, so the table looks at the GUID objects that the code links against and not
        // at copies.
        const GUID& guid;
        const char* text;
    } cases[] = {
        {MEDIATYPE_Audio, "73647561-0000-0010-8000-00AA00389B71"},
        {MEDIASUBTYPE_PCM, "00000001-0000-0010-8000-00AA00389B71"},
        {MEDIASUBTYPE_IEEE_FLOAT, "00000003-0000-0010-8000-00AA00389B71"},
        {FORMAT_WaveFormatEx, "05589F81-C356-11CE-BF01-00AA0055595A"},
        {MEDIASUBTYPE_DVD_LPCM_AUDIO, "E06D8032-DB46-11CF-B4D1-00805F6CBBEA"},
        {MEDIASUBTYPE_MPEG1AudioPayload, "00000050-0000-0010-8000-00AA00389B71"},
        {MEDIASUBTYPE_MPEG1Payload, "E436EB81-524F-11CE-9F53-0020AF0BA770"},
        {MEDIASUBTYPE_MPEG1Packet, "E436EB80-524F-11CE-9F53-0020AF0BA770"},
        {MEDIASUBTYPE_MPEG2_AUDIO, "E06D802B-DB46-11CF-B4D1-00805F6CBBEA"},
        {NAXO::kSubtypeMpegLayer3, "00000055-0000-0010-8000-00AA00389B71"},
        {NAXO::kSubtypeAes3Payload, "028E1122-4387-4870-BAD3-6B1D6578EA1F"},
        {KSDATAFORMAT_SUBTYPE_PCM, "00000001-0000-0010-8000-00AA00389B71"},
        {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "00000003-0000-0010-8000-00AA00389B71"},
    };
    for (const Case& c : cases) EXPECT_EQ(GuidText(c.guid), c.text);
}

// Little-endian bytes of a format block.
struct Bytes {
    std::vector<uint8_t> b;
    // Appends the low byte first: 0xFFFE becomes FE FF. The parameter is wider than the field, and
    // the casts drop everything above bit 15. Returning the object lets a block be written as one
    // chain in field order.
    Bytes& u16(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // Low half first, then high half: 44100 (0xAC44) becomes 44 AC 00 00.
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Data1 to Data3 are stored as little-endian numbers while Data4 is a plain byte array, so the
    // last eight bytes are copied in order without swapping.
    Bytes& guid(const GUID& g) {
        u32(g.Data1).u16(g.Data2).u16(g.Data3);
        b.insert(b.end(), g.Data4, g.Data4 + 8);
        return *this;
    }
    Bytes& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// WAVEFORMATEX head; nAvgBytesPerSec and nBlockAlign 0, as Wine's MPEG splitter sends them.
Bytes Wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t cb_size) {
    Bytes x;
    // The offsets matter to the tests that patch blocks: tag at 0, channels at 2, rate at 4,
    // average bytes at 8, block align at 12, bits at 14, cbSize at 16. The head is 18 bytes long.
    x.u16(tag).u16(channels).u32(rate).u32(0).u16(0).u16(bits).u16(cb_size);
    return x;
}
// A bare head of 18 bytes whose cbSize of 0 claims no extension.
std::vector<uint8_t> Plain(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return Wave(tag, channels, rate, bits, 0).b;
}
// 18 bytes of head plus 22 of extension (valid bits 2, mask 4, subformat 16) make 40. The valid
// bits repeat the container depth, so the two do not differ in any block built here.
std::vector<uint8_t> Extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask, const GUID& sub) {
    Bytes x = Wave(0xFFFE, channels, rate, bits, 22);
    x.u16(bits).u32(mask).guid(sub);
    return x.b;
}
// An MPEG1WAVEFORMAT: the fields behind the head add up to the 22 bytes given as cbSize, 40 in
// all. The depth in the head is 0, which is why the expected records for these blocks have bits 0
// but an output depth of 16. The layer argument is the head layer flag as stored, not checked
// here.
std::vector<uint8_t> Mpeg1(uint16_t channels, uint32_t rate, uint16_t layer, uint16_t flags) {
    Bytes x = Wave(0x50, channels, rate, 0, 22);
    x.u16(layer).u32(192000).u16(1).u16(0).u16(1).u16(flags).u32(0).u32(0);
    return x.b;
}
// An MPEGLAYER3WAVEFORMAT: 2 + 4 + 2 + 2 + 2 bytes follow the head, matching cbSize 12, so the
// block is 30 bytes long.
std::vector<uint8_t> Layer3(uint16_t channels, uint32_t rate) {
    Bytes x = Wave(0x55, channels, rate, 0, 12);
    x.u16(1).u32(2).u16(417).u16(1).u16(1393);
    return x.b;
}

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    unsigned v;
    int used;
    // %n does not count towards the result of sscanf, so 1 means that one byte was read. At the
    // end of the text, or at a character that is not a hex digit, the result differs and the loop
    // stops with what it has.
    while (std::sscanf(text, "%2x%n", &v, &used) == 1) {
        out.push_back(static_cast<uint8_t>(v));
        text += used;
        while (*text == ' ') ++text;
    }
    return out;
}

// Works on its own copy and leaves the cbSize inside the block as it was, so a cut block can claim
// more bytes than it has.
std::vector<uint8_t> Cut(std::vector<uint8_t> block, size_t n) {
    block.resize(n);
    return block;
}

// The type borrows the vector's storage: the vector must outlive it and must not grow meanwhile,
// and the type must not go to ReleaseMediaTypeFormat. A null block gives a type with no format at
// all: GUID_NULL, size 0 and a null pointer.
AM_MEDIA_TYPE TypeOf(const GUID& subtype, std::vector<uint8_t>* block) {
    AM_MEDIA_TYPE t = {};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = subtype;
    t.formattype = block ? FORMAT_WaveFormatEx : GUID_NULL;
    if (block) {
        t.cbFormat = static_cast<ULONG>(block->size());
        t.pbFormat = block->data();
    }
    return t;
}

// The part of the record that the parser fills, in the order the tables list it. All members are
// uint32_t, so there is no padding and the bytewise comparison below is exact; a member of another
// size could break that.
struct Fields {
    // In the expected values kind is 0 for MPEG audio, 1 for AES3, 2 for integer LPCM and 3 for
    // float LPCM. It is also 0 where a type is refused before its kind is settled.
    uint32_t kind, channels, mask, rate, bits, output_bits, layer, version;
};
// The initializers go by position, so their order must follow the members of Fields. The two
// output layout fields are left out and checked separately in CheckInput.
Fields InputFields(const StreamFormat& f) {
    return {f.kind, f.channels, f.channel_mask, f.sample_rate, f.bits, f.output_bits, f.layer, f.mpeg_version};
}
bool operator==(const Fields& a, const Fields& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// GoogleTest finds this by argument lookup and uses it in failure messages, which would otherwise
// show raw bytes. The mask is printed in hex, and the stream is set back to decimal for the fields
// after it.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << "{kind " << f.kind << ", ch " << f.channels << ", mask 0x" << std::hex << f.mask << std::dec << ", "
        << f.rate << " Hz, bits " << f.bits << ", out bits " << f.output_bits << ", layer " << f.layer << ", v"
        << f.version << "}";
}

// One call of the parser: CheckInput builds the media type from subtype and block, then compares
// the result code and the whole input record.
struct InputCase {
    const char* name;
    const GUID* subtype;
    std::vector<uint8_t> block;  // empty: no format block
    HRESULT hr;
    Fields want;  // input fields after the call (also after a refusal)
};

const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Without a block the record is 48 kHz stereo at 16 bits. For MPEG audio the version starts from
// the subtype, the head flag 0x10 can turn an MPEG-2 subtype into version 1, and a low rate such
// as 22050 or six channels gives version 2. MPEG and AES3 keep an output depth of 16, while LPCM
// passes its own depth on, even 0. A float subformat changes the kind of LPCM but not of AES3.
std::vector<InputCase> AcceptedInputs() {
    return {
        {"mpeg2 no block", &MEDIASUBTYPE_MPEG2_AUDIO, {}, S_OK, {0, 2, 0x3, 48000, 16, 16, 3, 2}},
        {"mpeg1 payload no block", &MEDIASUBTYPE_MPEG1AudioPayload, {}, S_OK, {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"mono 22050 is version 2", &MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(1, 22050, 2, 0), S_OK,
         {0, 1, 0x4, 22050, 0, 16, 2, 2}},
        {"layer 2 mpeg1 flag", &MEDIASUBTYPE_MPEG1Payload, Mpeg1(2, 48000, 2, 0x10), S_OK,
         {0, 2, 0x3, 48000, 0, 16, 2, 1}},
        {"layer 1 packet", &MEDIASUBTYPE_MPEG1Packet, Mpeg1(2, 44100, 1, 0), S_OK, {0, 2, 0x3, 44100, 0, 16, 1, 1}},
        {"mpeg2 subtype, mpeg1 flag", &MEDIASUBTYPE_MPEG2_AUDIO, Mpeg1(2, 48000, 2, 0x10), S_OK,
         {0, 2, 0x3, 48000, 0, 16, 2, 1}},
        {"mpeg2 subtype, no flag", &MEDIASUBTYPE_MPEG2_AUDIO, Mpeg1(2, 48000, 1, 0), S_OK,
         {0, 2, 0x3, 48000, 0, 16, 1, 2}},
        {"unknown head layer keeps 3", &MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(2, 32000, 8, 0x10), S_OK,
         {0, 2, 0x3, 32000, 0, 16, 3, 1}},
        {"multichannel is version 2", &MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(6, 48000, 2, 0x10), S_OK,
         {0, 6, 0x3F, 48000, 0, 16, 2, 2}},
        {"layer 3 subtype", &NAXO::kSubtypeMpegLayer3, Layer3(2, 44100), S_OK, {0, 2, 0x3, 44100, 0, 16, 3, 1}},
        {"layer 3 block, lsf", &MEDIASUBTYPE_MPEG1AudioPayload, Layer3(1, 24000), S_OK,
         {0, 1, 0x4, 24000, 0, 16, 3, 2}},
        // The blocks Wine's MPEG-I Stream Splitter offers for a Layer III and a Layer II file.
        {"wine splitter layer 3", &NAXO::kSubtypeMpegLayer3,
         Hex("55 00 02 00 44 ac 00 00 00 00 00 00 00 00 00 00 0c 00 01 00 01 00 00 00 00 00 01 00 71 05"), S_OK,
         {0, 2, 0x3, 44100, 0, 16, 3, 1}},
        {"wine splitter layer 2", &MEDIASUBTYPE_MPEG1AudioPayload,
         Hex("50 00 02 00 44 ac 00 00 00 00 00 00 00 00 00 00 16 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 "
             "00 00 00 00 00 00 00 00"),
         S_OK, {0, 2, 0x3, 44100, 0, 16, 2, 1}},
        {"mpeg plain block", &MEDIASUBTYPE_MPEG2_AUDIO, Plain(1, 2, 44100, 16), S_OK,
         {0, 2, 0x3, 44100, 16, 16, 3, 2}},
        {"lpcm no block", &MEDIASUBTYPE_DVD_LPCM_AUDIO, {}, S_OK, {2, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"lpcm 24-bit stereo", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 2, 48000, 24), S_OK,
         {2, 2, 0x3, 48000, 24, 24, 3, 1}},
        {"lpcm depth from the packet", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 2, 48000, 0), S_OK,
         {2, 2, 0x3, 48000, 0, 0, 3, 1}},
        {"lpcm 16-byte pcm head", &MEDIASUBTYPE_DVD_LPCM_AUDIO,
         Cut(Plain(1, 1, 96000, 16), 16), S_OK,
         {2, 1, 0x4, 96000, 16, 16, 3, 1}},
        {"lpcm extensible integer", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Extensible(6, 96000, 24, 0x60F, kPcm), S_OK,
         {2, 6, 0x60F, 96000, 24, 24, 3, 1}},
        {"lpcm extensible float", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Extensible(6, 48000, 32, 0x3F, kFloat), S_OK,
         {3, 6, 0x3F, 48000, 32, 32, 3, 1}},
        {"aes3 no block", &NAXO::kSubtypeAes3Payload, {}, S_OK, {1, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"aes3 24-bit", &NAXO::kSubtypeAes3Payload, Plain(1, 2, 48000, 24), S_OK, {1, 2, 0x3, 48000, 24, 16, 3, 1}},
        {"aes3 extensible mask", &NAXO::kSubtypeAes3Payload, Extensible(4, 48000, 20, 0x33, kPcm), S_OK,
         {1, 4, 0x33, 48000, 20, 16, 3, 1}},
        {"aes3 extensible float stays aes3", &NAXO::kSubtypeAes3Payload, Extensible(2, 48000, 24, 0x3, kFloat), S_OK,
         {1, 2, 0x3, 48000, 24, 16, 3, 1}},
    };
}

// The expected fields show how far parsing got. A block with a bad structure leaves the defaults:
// the 15-byte one states 44100, yet 48000 is expected. A bad channel count or rate is refused
// after channels, rate and bits were copied, but before the mask and kind are set. A bad depth is
// refused after the kind is set, so LPCM with 12 bits shows kind 2 and output depth 12.
std::vector<InputCase> RefusedInputs() {
    std::vector<uint8_t> cb_past = Plain(1, 2, 48000, 16);
    cb_past[16] = 1;  // cbSize 1, block 18 bytes
    std::vector<uint8_t> ext_no_cb = Extensible(2, 48000, 16, 0x3, kPcm);
    ext_no_cb[16] = 0;  // 0xFFFE with cbSize 0
    std::vector<uint8_t> ext_short_cb = Extensible(2, 48000, 16, 0x3, kPcm);
    // One less than the 22 bytes an extensible block needs. All 40 bytes are present, so it is the
    // stated size that must cause the refusal.
    ext_short_cb[16] = 21;
    std::vector<uint8_t> mpeg_no_cb = Mpeg1(2, 48000, 2, 0x10);
    // Keeps the 18-byte head and its tag. With cbSize also set to 0 the sizes agree with each
    // other, and the refusal has to come from what the tag requires.
    mpeg_no_cb.resize(18);
    mpeg_no_cb[16] = 0;  // 0x50 tag, nothing behind the head
    std::vector<uint8_t> l3_no_cb = Layer3(2, 44100);
    l3_no_cb.resize(18);
    l3_no_cb[16] = 0;
    std::vector<uint8_t> huge_cb = Plain(1, 2, 48000, 16);
    // cbSize 65535. The sum 18 + 65535 would wrap to 17 in 16 bits and seem to fit the 18-byte
    // block, so the bounds check has to hold for the largest value.
    huge_cb[16] = huge_cb[17] = 0xFF;
    return {
        {"unknown subtype", &MEDIASUBTYPE_PCM, {}, E_FAIL, {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"nine channels", &MEDIASUBTYPE_MPEG1AudioPayload, Plain(1, 9, 44100, 16), E_FAIL,
         {0, 9, 0x3, 44100, 16, 16, 3, 1}},
        {"no channels", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 0, 48000, 16), E_FAIL, {0, 0, 0x3, 48000, 16, 16, 3, 1}},
        {"65535 channels", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 0xFFFF, 48000, 16), E_FAIL,
         {0, 0xFFFF, 0x3, 48000, 16, 16, 3, 1}},
        {"rate 0", &MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(2, 0, 2, 0x10), E_FAIL, {0, 2, 0x3, 0, 0, 16, 3, 1}},
        {"rate 999", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 2, 999, 16), E_FAIL, {0, 2, 0x3, 999, 16, 16, 3, 1}},
        {"rate 768001", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 2, 768001, 16), E_FAIL,
         {0, 2, 0x3, 768001, 16, 16, 3, 1}},
        {"rate 0xFFFFFFFF", &NAXO::kSubtypeAes3Payload, Plain(1, 2, 0xFFFFFFFF, 16), E_FAIL,
         {0, 2, 0x3, 0xFFFFFFFF, 16, 16, 3, 1}},
        {"mpeg depth 33", &MEDIASUBTYPE_MPEG2_AUDIO, Plain(1, 2, 48000, 33), E_FAIL, {0, 2, 0x3, 48000, 33, 16, 3, 1}},
        {"lpcm depth 12", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 2, 48000, 12), E_FAIL,
         {2, 2, 0x3, 48000, 12, 12, 3, 1}},
        {"float depth 24", &MEDIASUBTYPE_DVD_LPCM_AUDIO, Extensible(2, 48000, 24, 0x3, kFloat), E_FAIL,
         {3, 2, 0x3, 48000, 24, 24, 3, 1}},
        {"aes3 depth 4", &NAXO::kSubtypeAes3Payload, Plain(1, 2, 48000, 4), E_FAIL, {1, 2, 0x3, 48000, 4, 16, 3, 1}},
        {"cbSize past the block", &MEDIASUBTYPE_DVD_LPCM_AUDIO, cb_past, E_FAIL, {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"cbSize 65535", &MEDIASUBTYPE_MPEG2_AUDIO, huge_cb, E_FAIL, {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"extensible with cbSize 0", &MEDIASUBTYPE_DVD_LPCM_AUDIO, ext_no_cb, E_FAIL,
         {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"extensible with cbSize 21", &MEDIASUBTYPE_DVD_LPCM_AUDIO, ext_short_cb, E_FAIL,
         {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"mpeg1waveformat cut to its head", &MEDIASUBTYPE_MPEG1AudioPayload, mpeg_no_cb, E_FAIL,
         {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"mpeglayer3waveformat cut to its head", &NAXO::kSubtypeMpegLayer3, l3_no_cb, E_FAIL,
         {0, 2, 0x3, 48000, 16, 16, 3, 1}},
        {"15-byte block", &MEDIASUBTYPE_DVD_LPCM_AUDIO,
         Cut(Plain(1, 2, 44100, 16), 15), E_FAIL,
         {0, 2, 0x3, 48000, 16, 16, 3, 1}},
    };
}

// Runs one table row. The block is copied because TypeOf needs a pointer to non-const data, and an
// empty one is passed as null so that the type has no format block.
void CheckInput(const InputCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = c.block;
    AM_MEDIA_TYPE t = TypeOf(*c.subtype, block.empty() ? nullptr : &block);
    StreamFormat f;
    // The record starts as a pattern rather than zeros. An input field that the parser fails to
    // write, also on a refusal, then shows up as 0xA5A5A5A5, and the output fields can be seen to
    // be untouched.
    std::memset(&f, 0xA5, sizeof f);
    EXPECT_EQ(NAXO::ParseInputMediaType(&t, &f), c.hr);
    EXPECT_EQ(InputFields(f), c.want);
    // The output layout is not the parser's.
    EXPECT_EQ(f.output_mask, 0xA5A5A5A5u);
    EXPECT_EQ(f.output_channels, 0xA5A5A5A5u);
}

TEST(ParseInputMediaType, AcceptedTypes) {
    for (const InputCase& c : AcceptedInputs()) CheckInput(c);
}

TEST(ParseInputMediaType, RefusedTypesKeepWhatWasWritten) {
    for (const InputCase& c : RefusedInputs()) CheckInput(c);
}

// A plain block has no mask, so the parser must derive one from the count. Each entry has as many
// bits set as there are channels: four channels give 0x107, front left, right and centre plus back
// centre. Entry 0 only fills the place of a count that is refused.
TEST(ParseInputMediaType, MaskByChannelCount) {
    const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0xF7, 0xFF};
    for (uint16_t ch = 1; ch <= 8; ++ch) {
        std::vector<uint8_t> block = Plain(1, ch, 48000, 16);
        AM_MEDIA_TYPE t = TypeOf(MEDIASUBTYPE_DVD_LPCM_AUDIO, &block);
        StreamFormat f = {};
        ASSERT_EQ(NAXO::ParseInputMediaType(&t, &f), S_OK) << ch;
        EXPECT_EQ(f.channel_mask, masks[ch]) << ch;
        EXPECT_EQ(f.channels, ch);
    }
}

TEST(ParseInputMediaType, BlockClaimsWithoutBytes) {
    // A size without a pointer is refused; a pointer with size 0 is no block.
    AM_MEDIA_TYPE t = TypeOf(MEDIASUBTYPE_MPEG2_AUDIO, nullptr);
    // Only the size is set and the pointer stays null, so a parser that trusted the size alone
    // would read through null.
    t.cbFormat = 40;
    StreamFormat f = {};
    EXPECT_EQ(NAXO::ParseInputMediaType(&t, &f), E_FAIL);
    uint8_t byte = 0x55;
    // Now the reverse: a valid pointer with size 0. The result has to be the same default record
    // as for an MPEG-2 type with no block, and the byte behind the pointer plays no part.
    t.cbFormat = 0;
    t.pbFormat = &byte;
    EXPECT_EQ(NAXO::ParseInputMediaType(&t, &f), S_OK);
    EXPECT_EQ(InputFields(f), (Fields{0, 2, 0x3, 48000, 16, 16, 3, 2}));
    EXPECT_EQ(NAXO::ParseInputMediaType(nullptr, &f), E_POINTER);
    EXPECT_EQ(NAXO::ParseInputMediaType(&t, nullptr), E_POINTER);
}

// Every cut of every accepted block, each in an allocation of exactly its length, so that the
// sanitizer sees any read past it. A cut block is refused unless it still holds all its type
// claims (a plain head of 16 or 17 bytes has no cbSize and so claims nothing more).
TEST(ParseInputMediaType, EveryTruncationOfEveryBlock) {
    for (const InputCase& c : AcceptedInputs()) {
        if (c.block.empty()) continue;
        SCOPED_TRACE(c.name);
        // The tag is put together from the first two bytes, low byte first, since the table holds
        // raw blocks.
        const uint16_t tag = static_cast<uint16_t>(c.block[0] | (c.block[1] << 8));
        // The three excluded tags call for an extension behind the head, so for them any cut makes
        // the block incomplete.
        const bool plain = tag != 0xFFFE && tag != 0x50 && tag != 0x55;
        for (size_t len = 0; len <= c.block.size(); ++len) {
            // The pointer is non-null even at length 0, so that round tests a pointer with no
            // bytes and not a null one.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[len > 0 ? len : 1]);
            if (len > 0) std::memcpy(bytes.get(), c.block.data(), len);
            // The format type stays GUID_NULL although a block is attached below. Whole blocks
            // must still parse to the expected fields, so the parser has to go by pointer and size
            // here.
            AM_MEDIA_TYPE t = TypeOf(*c.subtype, nullptr);
            t.cbFormat = static_cast<ULONG>(len);
            t.pbFormat = bytes.get();
            StreamFormat f = {};
            const HRESULT hr = NAXO::ParseInputMediaType(&t, &f);
            // An 18-byte plain block still counts as whole at 16 or 17 bytes, but not at 15. The
            // table's 16-byte PCM head counts at its full length alone.
            const bool whole = len == c.block.size() || (plain && len >= 16 && c.block.size() == 18);
            if (len == 0) {
                // Only the result is checked: the record then holds the defaults and not the
                // values of this case.
                EXPECT_EQ(hr, S_OK) << len;
            } else if (whole) {
                EXPECT_EQ(hr, S_OK) << len;
                EXPECT_EQ(InputFields(f), c.want) << len;
            } else {
                EXPECT_EQ(hr, E_FAIL) << len;
            }
        }
    }
}

// Random blocks of random lengths, tags and cbSize values: nothing is read past a block, and a
// type that is taken has a sane channel count and rate.
TEST(ParseInputMediaType, RandomBlocksAreReadWithinBounds) {
    // A fixed seed makes the generator give the same sequence in each run, so a failing round can
    // be repeated.
    std::mt19937 rng(18);
    const GUID* subtypes[] = {&MEDIASUBTYPE_DVD_LPCM_AUDIO, &NAXO::kSubtypeAes3Payload, &MEDIASUBTYPE_MPEG2_AUDIO,
                              &MEDIASUBTYPE_MPEG1AudioPayload, &NAXO::kSubtypeMpegLayer3};
    const uint16_t tags[] = {1, 3, 0x50, 0x55, 0xFFFE, 0x1234};
    int accepted = 0;
    for (int n = 0; n < 20000; ++n) {
        // Lengths from 0 to 47 fall on both sides of the sizes that matter: 16, 18, 30 and 40.
        const size_t len = rng() % 48;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[len > 0 ? len : 1]);
        for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(rng());
        const uint16_t tag = tags[rng() % 6];
        // One draw in four takes any 16-bit value; the others stay below 32, around the 12 and 22
        // that the longer formats need.
        const uint16_t cb = static_cast<uint16_t>(rng() % 4 == 0 ? rng() : rng() % 32);
        const uint16_t ch = static_cast<uint16_t>(rng() % 10);
        const uint16_t fields[] = {tag, ch};
        // Overwrites the first four random bytes with tag and channel count, low byte first: i / 2
        // picks the field and i % 2 its byte. A block shorter than four bytes gets as much as
        // fits.
        for (size_t i = 0; i < 4 && i < len; ++i) bytes[i] = static_cast<uint8_t>(fields[i / 2] >> (8 * (i % 2)));
        if (len >= 18) {
            bytes[16] = static_cast<uint8_t>(cb);
            bytes[17] = static_cast<uint8_t>(cb >> 8);
        }
        AM_MEDIA_TYPE t = TypeOf(*subtypes[rng() % 5], nullptr);
        t.cbFormat = static_cast<ULONG>(len);
        t.pbFormat = bytes.get();
        StreamFormat f = {};
        if (NAXO::ParseInputMediaType(&t, &f) == S_OK) {
            ++accepted;
            EXPECT_GE(f.channels, 1u);
            EXPECT_LE(f.channels, 8u);
            EXPECT_GE(f.sample_rate, NAXO::kMinInputSampleRate);
            EXPECT_LE(f.sample_rate, NAXO::kMaxInputSampleRate);
            EXPECT_LE(f.bits, 32u);
        }
    }
    // Guards against a loop in which every block is refused and the range checks above are not
    // reached. A draw of length 0 is taken as no block and accepted, which happens in about 1 of
    // 48 rounds.
    EXPECT_GT(accepted, 0);
}

// ---- output types ----

StreamFormat Record(uint32_t kind, uint32_t rate, uint32_t output_bits, uint32_t output_mask, uint32_t output_channels) {
    // Sets the input layout equal to the output layout, as if nothing were mixed. The depth
    // likewise serves as both input and output depth. Layer and version are fixed values that the
    // cases do not vary.
    StreamFormat f = {};
    f.kind = kind;
    f.channels = output_channels;
    f.channel_mask = output_mask;
    f.sample_rate = rate;
    f.bits = output_bits;
    f.output_bits = output_bits;
    f.output_mask = output_mask;
    f.output_channels = output_channels;
    f.layer = 3;
    f.mpeg_version = 1;
    return f;
}

// A record and the blocks expected from it. The extensible type comes first in the offer and the
// plain one, where there is one, second.
struct OutputCase {
    const char* name;
    StreamFormat record;
    const GUID* ext_subtype;
    const char* ext_block;    // 40 bytes
    const char* plain_block;  // 18 bytes, or null when only the extensible type is offered
};

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT as stored.
#define PCM_GUID "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"
// Both macros are string literals, so they join the 24 bytes written before them and Hex reads one
// run of 40 bytes.
#define FLOAT_GUID "03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"

// Worked example: 16-bit stereo at 44100 has block align 2 * 16 / 8 = 4 and 176400 bytes per
// second, 0x0002B110, stored as 10 B1 02 00. Three channels of 20 bits give 60 / 8, rounded down
// to 7, and the byte rate uses that 7: 336000. Float keeps tag 3 but still has the 22-byte
// extension. The mono and stereo cases also expect a plain block; those with three or six channels
// do not.
std::vector<OutputCase> OutputCases() {
    StreamFormat mpeg24 = Record(0, 48000, 24, 0x3, 2);  // MPEG audio with a 24-bit output depth
    return {
        {"mpeg stereo 44100", Record(0, 44100, 16, 0x3, 2), &MEDIASUBTYPE_PCM,
         "FE FF 02 00 44 AC 00 00 10 B1 02 00 04 00 10 00 16 00 10 00 03 00 00 00 " PCM_GUID,
         "01 00 02 00 44 AC 00 00 10 B1 02 00 04 00 10 00 00 00"},
        {"float lpcm 5.1", Record(3, 48000, 32, 0x3F, 6), &MEDIASUBTYPE_IEEE_FLOAT,
         "03 00 06 00 80 BB 00 00 00 94 11 00 18 00 20 00 16 00 20 00 3F 00 00 00 " FLOAT_GUID, nullptr},
        {"lpcm 24-bit stereo 96000", Record(2, 96000, 24, 0x3, 2), &MEDIASUBTYPE_PCM,
         "FE FF 02 00 00 77 01 00 00 CA 08 00 06 00 18 00 16 00 18 00 03 00 00 00 " PCM_GUID,
         "01 00 02 00 00 77 01 00 00 CA 08 00 06 00 18 00 00 00"},
        {"mpeg 22050 mixed to 5.1", Record(0, 22050, 16, 0x3F, 6), &MEDIASUBTYPE_PCM,
         "FE FF 06 00 22 56 00 00 98 09 04 00 0C 00 10 00 16 00 10 00 3F 00 00 00 " PCM_GUID, nullptr},
        {"aes3 mono", Record(1, 48000, 16, 0x4, 1), &MEDIASUBTYPE_PCM,
         "FE FF 01 00 80 BB 00 00 00 77 01 00 02 00 10 00 16 00 10 00 04 00 00 00 " PCM_GUID,
         "01 00 01 00 80 BB 00 00 00 77 01 00 02 00 10 00 00 00"},
        {"lpcm 20-bit 3/0", Record(2, 48000, 20, 0x7, 3), &MEDIASUBTYPE_PCM,
         "FE FF 03 00 80 BB 00 00 80 20 05 00 07 00 14 00 16 00 14 00 07 00 00 00 " PCM_GUID, nullptr},
        // Block align and rate follow the depth the block states.
        {"mpeg with a 24-bit output", mpeg24, &MEDIASUBTYPE_PCM,
         "FE FF 02 00 80 BB 00 00 00 65 04 00 06 00 18 00 16 00 18 00 03 00 00 00 " PCM_GUID,
         "01 00 02 00 80 BB 00 00 00 65 04 00 06 00 18 00 00 00"},
    };
}

std::vector<uint8_t> BlockOf(const AM_MEDIA_TYPE& t) { return std::vector<uint8_t>(t.pbFormat, t.pbFormat + t.cbFormat); }

// The fields that do not depend on the record. The sample size is the same fixed 0x80000 in each
// case and is not the block align.
void ExpectCommonFields(const AM_MEDIA_TYPE& t) {
    EXPECT_TRUE(IsEqualGUID(t.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(t.formattype, FORMAT_WaveFormatEx));
    EXPECT_EQ(t.bFixedSizeSamples, 1);
    EXPECT_EQ(t.bTemporalCompression, 0);
    EXPECT_EQ(t.lSampleSize, 0x80000u);
    EXPECT_EQ(t.pUnk, nullptr);
}

TEST(OutputMediaTypes, OfferedTypesByteForByte) {
    for (const OutputCase& c : OutputCases()) {
        SCOPED_TRACE(c.name);
        NAXO::OutputMediaTypes list;
        ASSERT_EQ(NAXO::BuildOutputMediaTypes(c.record, &list), S_OK);
        // Has to stop the test on a mismatch, because list[1] is read below whenever a plain block
        // is expected.
        ASSERT_EQ(list.Count(), c.plain_block ? 2 : 1);
        ExpectCommonFields(list[0]);
        EXPECT_TRUE(IsEqualGUID(list[0].subtype, *c.ext_subtype));
        EXPECT_EQ(BlockOf(list[0]), Hex(c.ext_block));
        if (c.plain_block) {
            ExpectCommonFields(list[1]);
            EXPECT_TRUE(IsEqualGUID(list[1].subtype, MEDIASUBTYPE_PCM));
            EXPECT_EQ(BlockOf(list[1]), Hex(c.plain_block));
        }

        // The position-wise offer gives the same types, then no more.
        int offered = 0;
        // Starts below the first position and runs past the longest offer of two, so both ends of
        // the range are covered.
        for (int pos = -1; pos <= 3; ++pos) {
            AM_MEDIA_TYPE out = {};
            const HRESULT hr = NAXO::GetOutputMediaType(c.record, pos, &out);
            if (pos >= 0 && pos < list.Count()) {
                ++offered;
                EXPECT_EQ(hr, S_OK) << pos;
                EXPECT_TRUE(NAXO::SameMediaType(out, list[pos])) << pos;
                EXPECT_NE(out.pbFormat, list[pos].pbFormat) << "a copy of its own";
                EXPECT_EQ(NAXO::CheckOutputMediaType(c.record, &out), S_OK);
                // Flips one bit in the last byte: part of the subformat GUID in the extensible
                // block, the high byte of cbSize in the plain one. The check must therefore
                // compare the block to its very end. It comes last because it spoils the copy.
                out.pbFormat[out.cbFormat - 1] ^= 1;
                EXPECT_EQ(NAXO::CheckOutputMediaType(c.record, &out), E_INVALIDARG);
            } else {
                EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS) << pos;
                EXPECT_EQ(out.pbFormat, nullptr);
            }
            // Runs for refused positions too, where the type has no block to free.
            NAXO::ReleaseMediaTypeFormat(&out);
        }
        EXPECT_EQ(offered, list.Count());

        // The reconnection type is the first one offered.
        AM_MEDIA_TYPE reconnect = {};
        // A separate call builds this type, so it owns its block and is released on its own.
        ASSERT_EQ(NAXO::SetOutputChannelFormat(c.record, &reconnect), S_OK);
        EXPECT_TRUE(NAXO::SameMediaType(reconnect, list[0]));
        NAXO::ReleaseMediaTypeFormat(&reconnect);
    }
}

TEST(OutputMediaTypes, PlainTypeAlone) {
    AM_MEDIA_TYPE t = {};
    ASSERT_EQ(NAXO::MakeWaveFormatEx(Record(3, 44100, 32, 0x3, 2), &t), S_OK);
    ExpectCommonFields(t);
    EXPECT_TRUE(IsEqualGUID(t.subtype, MEDIASUBTYPE_PCM));  // even for float LPCM
    // Two channels of 32 bits: block align 8 and 352800 bytes per second, 0x00056220. The tag is 1
    // although the record is float LPCM.
    EXPECT_EQ(BlockOf(t), Hex("01 00 02 00 44 AC 00 00 20 62 05 00 08 00 20 00 00 00"));
    // Building again replaces the block (the sanitizer sees a leak otherwise).
    ASSERT_EQ(NAXO::MakeWaveFormatExtensible(Record(2, 44100, 16, 0x4, 1), &t), S_OK);
    EXPECT_EQ(t.cbFormat, 40u);
    NAXO::ReleaseMediaTypeFormat(&t);
    EXPECT_EQ(t.cbFormat, 0u);
    EXPECT_EQ(t.pbFormat, nullptr);
}

// In an all-zero record the kind reads as MPEG audio, so kind alone cannot tell that no input was
// set. Building still succeeds and gives an empty list, and asking by position answers that there
// are no more items.
TEST(OutputMediaTypes, NothingOfferedBeforeAnInputType) {
    StreamFormat zero = {};
    NAXO::OutputMediaTypes list;
    EXPECT_EQ(NAXO::BuildOutputMediaTypes(zero, &list), S_OK);
    EXPECT_EQ(list.Count(), 0);
    AM_MEDIA_TYPE out = {};
    EXPECT_EQ(NAXO::GetOutputMediaType(zero, 0, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(NAXO::GetOutputMediaType(zero, 0, nullptr), E_POINTER);
}

// From a parsed input to the offer, as the filter does without a mix preset.
TEST(OutputMediaTypes, FromParsedInputs) {
    struct Case {
        // The expected values are the number of offered types, then the tag and depth in the first
        // one.
        const GUID* subtype;
        std::vector<uint8_t> block;
        int count;
        uint16_t tag;
        uint16_t bits;
    } cases[] = {
        {&MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(2, 44100, 2, 0x10), 2, 0xFFFE, 16},
        {&MEDIASUBTYPE_MPEG1AudioPayload, Mpeg1(6, 48000, 2, 0x10), 1, 0xFFFE, 16},
        {&MEDIASUBTYPE_DVD_LPCM_AUDIO, Extensible(6, 48000, 32, 0x3F, kFloat), 1, 3, 32},
        {&MEDIASUBTYPE_DVD_LPCM_AUDIO, Plain(1, 1, 48000, 24), 2, 0xFFFE, 24},
        {&NAXO::kSubtypeAes3Payload, Plain(1, 2, 48000, 24), 2, 0xFFFE, 16},
    };
    for (Case& c : cases) {
        AM_MEDIA_TYPE in = TypeOf(*c.subtype, &c.block);
        StreamFormat f = {};
        ASSERT_EQ(NAXO::ParseInputMediaType(&in, &f), S_OK);
        // The parser leaves the output layout alone, so it is copied from the input here. Left at
        // zero, it would give the builder no channels to describe.
        f.output_mask = f.channel_mask;
        f.output_channels = f.channels;
        NAXO::OutputMediaTypes list;
        ASSERT_EQ(NAXO::BuildOutputMediaTypes(f, &list), S_OK);
        ASSERT_EQ(list.Count(), c.count);
        // The first offered type has a 40-byte block also when its tag is 3, so copying a full
        // WAVEFORMATEXTENSIBLE stays inside it.
        WAVEFORMATEXTENSIBLE w;
        std::memcpy(&w, list[0].pbFormat, sizeof w);
        EXPECT_EQ(w.Format.wFormatTag, c.tag);
        EXPECT_EQ(w.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(w.Format.nChannels, f.channels);
        EXPECT_EQ(w.dwChannelMask, f.channel_mask);
        EXPECT_EQ(w.Format.nSamplesPerSec, f.sample_rate);
        // Uses the output depth, not the input depth: AES3 with 24 bits goes out as 16, so stereo
        // gives 4. Float 5.1 gives 32 * 6 / 8 = 24.
        EXPECT_EQ(w.Format.nBlockAlign, c.bits * f.channels / 8);
        EXPECT_EQ(w.Format.nAvgBytesPerSec, w.Format.nBlockAlign * f.sample_rate);
    }
}

TEST(MediaTypeHelpers, AssignCopiesTheBlockAndSameComparesIt) {
    AM_MEDIA_TYPE a = {};
    ASSERT_EQ(NAXO::MakeWaveFormatExtensible(Record(0, 48000, 16, 0x3, 2), &a), S_OK);
    AM_MEDIA_TYPE b = {};
    ASSERT_EQ(NAXO::AssignMediaType(&b, a), S_OK);
    EXPECT_TRUE(NAXO::SameMediaType(a, b));
    EXPECT_NE(a.pbFormat, b.pbFormat);
    // Assigning a type to itself must keep the block. Freeing the target's block before copying
    // would destroy the source.
    EXPECT_EQ(NAXO::AssignMediaType(&b, b), S_OK);
    EXPECT_TRUE(NAXO::SameMediaType(a, b));
    // From here one field at a time is changed and put back, so each difference is tested alone.
    b.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    EXPECT_FALSE(NAXO::SameMediaType(a, b));
    b.subtype = a.subtype;
    // The bytes are still equal over the shorter length, so the sizes themselves have to be
    // compared.
    b.cbFormat = 39;
    EXPECT_FALSE(NAXO::SameMediaType(a, b));
    // Restores the true size, so that the assignment below gets a type that matches its block.
    b.cbFormat = 40;
    // Assigning a type without a block frees the old one.
    AM_MEDIA_TYPE empty = {};
    empty.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(NAXO::AssignMediaType(&b, empty), S_OK);
    EXPECT_EQ(b.pbFormat, nullptr);
    EXPECT_EQ(b.cbFormat, 0u);
    // The block of b was already freed by the assignment above, which leaves a as the one type
    // still owning memory.
    NAXO::ReleaseMediaTypeFormat(&a);
}

}  // namespace

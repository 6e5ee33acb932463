// Video stream-header parsers and the audio header recognition, on hand-made headers.
#include <gtest/gtest.h>

#include <vector>

#include "support/bit_writer.h"
#include "umc/parsers/umc_frame_cutters.h"
#include "umc/parsers/umc_video_headers.h"

namespace {

using namespace UMC;
using testsupport::BitWriter;

// Writes v as an unsigned Exp-Golomb code: len zero bits, then v + 1 in len + 1 bits. For v = 3
// the sum is 4, len is 2 and the bits are 00 100. The sum is taken in 64 bits so that it cannot
// wrap to zero.
void PutUE(BitWriter& w, uint32_t v) {
    uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    w.Put(0, len);
    w.Put(static_cast<uint32_t>(x), len + 1);
}

// Rounds the length up to a whole byte and adds pad bytes, so a parser that wants some data after
// the last field finds it. The 29 bits of the H.261 header become 32 + 64 = 96 bits, or 12 bytes.
std::vector<uint8_t> Finish(BitWriter& w, int pad = 8) {
    w.PadTo((w.Bits() + 7) / 8 * 8 + 8 * pad);
    return w.Bytes();
}

TEST(VideoHeaders, H261PictureHeader) {
    BitWriter w;
    w.Put(0x00010, 20);
    w.Put(3, 5);
    w.Put(0, 3);
    w.Put(1, 1);  // CIF
    auto b = Finish(w);
    Mpeg2TrackInfo t;
    ASSERT_EQ(ParseH261PictureHeader(b.data(), static_cast<uint32_t>(b.size()), &t), UMC_OK);
    ASSERT_NE(t.Video(), nullptr);
    EXPECT_EQ(t.m_type, uint32_t(TRACK_H261));
    EXPECT_EQ(t.Video()->width, 352u);
    EXPECT_EQ(t.Video()->height, 288u);
    EXPECT_NEAR(t.Video()->frameRate, 30000.0 / 1001, 1e-9);
    EXPECT_EQ(t.Video()->aspectX, 12u);
    EXPECT_EQ(t.Video()->aspectY, 11u);
    // The source format flag is the 29th bit and so lies in the fourth byte; three bytes must be
    // refused.
    EXPECT_EQ(ParseH261PictureHeader(b.data(), 3, &t), UMC_ERR_NOT_ENOUGH_DATA);
}

TEST(VideoHeaders, H263PlusTypeCustomFormatAndClock) {
    BitWriter w;
    w.Put(0x20, 22);
    w.Put(0, 8);
    w.Put(2, 2);     // PTYPE marker bits 1, 0
    w.Put(0, 3);
    w.Put(7, 3);     // PLUSPTYPE
    w.Put(1, 3);     // UFEP
    w.Put(6, 3);     // custom source format
    w.Put(1, 1);     // custom picture clock frequency
    w.Put(0, 10);
    w.Put(8, 4);
    w.Put(0, 3);     // picture coding type
    w.Put(0, 3);
    w.Put(1, 3);
    w.Put(0, 1);     // CPM
    w.Put(2, 4);     // PAR 12:11
    w.Put(87, 9);    // (87 + 1) x 4 = 352
    w.Put(1, 1);
    w.Put(72, 9);    // 72 x 4 = 288
    // The custom clock is 1800000 / (divisor x 1000) for code 0 and 1800000 / (divisor x 1001) for
    // code 1. Here that is 1800000 / (60 x 1001), about 29.97.
    w.Put(1, 1);     // clock conversion code
    w.Put(60, 7);    // divisor
    auto b = Finish(w);
    Mpeg2TrackInfo t;
    ASSERT_EQ(ParseH263PictureHeader(b.data(), static_cast<uint32_t>(b.size()), &t), UMC_OK);
    ASSERT_NE(t.Video(), nullptr);
    EXPECT_EQ(t.Video()->width, 352u);
    EXPECT_EQ(t.Video()->height, 288u);
    EXPECT_EQ(t.Video()->aspectX, 12u);
    EXPECT_NEAR(t.Video()->frameRate, 1800000.0 / 60060, 1e-9);
    // The fields end at bit 100, inside the 13th byte, but the parser is expected to ask for more
    // than 13 bytes.
    EXPECT_EQ(ParseH263PictureHeader(b.data(), 13, &t), UMC_ERR_NOT_ENOUGH_DATA);
}

// Builds a sequence header of 96 bits, followed either by a sequence extension or by another start
// code. That second start code is what decides between MPEG-2 and MPEG-1, so the fixed fields
// before it must keep adding up to whole bytes.
std::vector<uint8_t> SequenceHeader(uint32_t w, uint32_t h, uint32_t aspect, uint32_t frc, bool extension, bool progressive) {
    BitWriter b;
    b.Put(0x000001B3, 32);
    b.Put(w, 12);
    b.Put(h, 12);
    b.Put(aspect, 4);
    b.Put(frc, 4);
    // The bit rate is in units of 400 bit/s, so 5000 stands for 2,000,000 bit/s.
    b.Put(5000, 18);
    b.Put(1, 1);
    b.Put(112, 10);
    b.Put(0, 1);
    b.Put(0, 2);  // no quantiser matrices
    if (extension) {
        b.Put(0x000001B5, 32);
        // Extension identifier 1 marks a sequence extension; other extensions share the same start
        // code.
        b.Put(1, 4);
        b.Put(0x48, 8);
        b.Put(progressive, 1);
        b.Put(1, 2);
        b.Put(0, 13);
    } else {
        // A group start code directly after the header means there is no extension, and the stream
        // is taken as MPEG-1.
        b.Put(0x000001B8, 32);
    }
    return b.Bytes();
}

TEST(VideoHeaders, Mpeg2SequenceHeaderAndExtension) {
    auto b = SequenceHeader(720, 576, 3, 3, true, false);
    Mpeg2TrackInfo t;
    ASSERT_EQ(ParseMpeg2SequenceHeader(b.data(), static_cast<uint32_t>(b.size()), &t), UMC_OK);
    EXPECT_EQ(t.m_type, uint32_t(TRACK_MPEG2V));
    const VideoStreamInfo* v = t.Video();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->width, 720u);
    EXPECT_EQ(v->height, 576u);
    EXPECT_EQ(v->aspectX, 16u);
    EXPECT_EQ(v->aspectY, 9u);
    EXPECT_DOUBLE_EQ(v->frameRate, 25.0);
    EXPECT_EQ(v->interlace, 2u);
    EXPECT_EQ(v->bitRate, 5000u * 400);
    EXPECT_EQ(v->streamType, 0x12u);
    // progressive_sequence lies in the 18th byte: 17 bytes are not enough.
    EXPECT_EQ(ParseMpeg2SequenceHeader(b.data(), 17, &t), UMC_ERR_NOT_ENOUGH_DATA);

    // The MPEG-1 aspect codes are pel ratios, not picture shapes as in MPEG-2. Code 15 is refused,
    // while code 12 scales the height by 1.125: 240 becomes 270.
    auto m1 = SequenceHeader(352, 240, 15, 4, false, true);
    EXPECT_EQ(ParseMpeg2SequenceHeader(m1.data(), static_cast<uint32_t>(m1.size()), &t), UMC_ERR_FAILED);
    auto m1ok = SequenceHeader(352, 240, 12, 4, false, true);
    ASSERT_EQ(ParseMpeg2SequenceHeader(m1ok.data(), static_cast<uint32_t>(m1ok.size()), &t), UMC_OK);
    EXPECT_EQ(t.m_type, uint32_t(TRACK_MPEG1V));
    EXPECT_EQ(t.Video()->aspectY, static_cast<uint32_t>(240 * 1.125));
    // Frame rate code 9 lies past the eight defined rates and must be refused rather than looked
    // up.
    auto bad = SequenceHeader(720, 576, 3, 9, true, false);
    EXPECT_EQ(ParseMpeg2SequenceHeader(bad.data(), static_cast<uint32_t>(bad.size()), &t), UMC_ERR_INVALID_STREAM);
}

std::vector<uint8_t> Vol(uint32_t resolution, uint32_t increment) {
    BitWriter b;
    b.Put(0x00000120, 32);
    b.Put(0, 1);
    b.Put(1, 8);
    b.Put(0, 1);
    b.Put(1, 4);  // 1:1
    b.Put(0, 1);
    b.Put(0, 2);  // rectangular
    b.Put(1, 1);
    b.Put(resolution, 16);
    b.Put(1, 1);
    // The increment field is as wide as resolution - 1 needs, with at least one bit: 15 bits for
    // 30000, 5 for 25 and 4 for 16. A different width would shift the picture size behind it.
    int bits = 1;
    while (((resolution - 1) >> bits) != 0) ++bits;
    // The fixed rate flag; the increment is present in the header only when this is 1.
    b.Put(1, 1);
    b.Put(increment, bits);
    b.Put(1, 1);
    b.Put(320, 13);
    b.Put(1, 1);
    b.Put(240, 13);
    b.Put(1, 1);
    b.Put(0, 1);
    b.PadTo(b.Bits() + 256);
    return b.Bytes();
}

TEST(VideoHeaders, Mpeg4VideoObjectLayer) {
    struct Case { uint32_t res, inc; double rate; };
    // The expected rate is a whole-number quotient, so 30000 / 1001 gives 29 and not 29.97.
    // Resolution 16 checks the field width at a power of two, where 15 fits in 4 bits but 16 would
    // need 5.
    for (const Case& c : {Case{30000, 1001, 29}, Case{16, 1, 16}, Case{25, 1, 25}}) {
        auto b = Vol(c.res, c.inc);
        Mpeg2TrackInfo t;
        ASSERT_EQ(ParseMpeg4VolHeader(b.data(), static_cast<uint32_t>(b.size()), &t), UMC_OK) << c.res;
        EXPECT_DOUBLE_EQ(t.Video()->frameRate, c.rate);
        EXPECT_EQ(t.Video()->width, 320u);
        EXPECT_EQ(t.Video()->height, 240u);
    }
    // An increment of zero would be the divisor of the frame rate, so the header is refused.
    auto z = Vol(30000, 0);
    Mpeg2TrackInfo t;
    EXPECT_EQ(ParseMpeg4VolHeader(z.data(), static_cast<uint32_t>(z.size()), &t), UMC_ERR_INVALID_STREAM);
}

// Builds a parameter set from sizes in macroblocks; mapH counts rows of 16 lines because the
// stream is frame-only. cropBottom is in units of two lines for 4:2:0 video, so 68 rows with a
// crop of 4 give 1088 - 8 = 1080 lines.
std::vector<uint8_t> Sps(uint32_t id, uint32_t mbW, uint32_t mapH, uint32_t cropBottom, uint32_t profile = 66) {
    BitWriter b;
    b.Put(1, 32);
    b.Put(0x67, 8);
    b.Put(profile, 8);
    b.Put(0, 8);
    b.Put(40, 8);
    PutUE(b, id);
    // High profile carries extra fields here: chroma format 1 (4:2:0), two bit depths of 8 and two
    // flags. The other profile used, 66, must not have them.
    if (profile == 100) {
        PutUE(b, 1);
        PutUE(b, 0);
        PutUE(b, 0);
        b.Put(0, 2);
    }
    PutUE(b, 0);  // log2_max_frame_num - 4
    PutUE(b, 0);  // poc type 0
    // Picture order count length minus 4, which makes that field 6 bits wide. Slice writes its
    // frame number in 4 bits and its order count in 6 to match, so change them together.
    PutUE(b, 2);
    PutUE(b, 1);
    b.Put(0, 1);
    PutUE(b, mbW - 1);
    PutUE(b, mapH - 1);
    b.Put(1, 1);  // frame_mbs_only
    b.Put(1, 1);
    b.Put(cropBottom ? 1 : 0, 1);
    if (cropBottom) {
        PutUE(b, 0);
        PutUE(b, 0);
        PutUE(b, 0);
        PutUE(b, cropBottom);
    }
    b.Put(0, 1);  // no VUI
    // The stop bit, then padding to the byte. No spare bytes follow, which lets the cut-short test
    // work close to the real end.
    b.Put(1, 1);
    b.PadTo((b.Bits() + 7) / 8 * 8);
    return b.Bytes();
}

TEST(VideoHeaders, H264SequenceParameterSet) {
    H264ParameterSetTable table;
    Mpeg2TrackInfo t;
    auto hd = Sps(31, 120, 68, 4, 100);
    ASSERT_EQ(ParseH264SequenceParameterSet(&table, hd.data(), static_cast<uint32_t>(hd.size()), &t), UMC_OK);
    // 31 is the highest identifier the table takes; the set with 32 further down is refused.
    EXPECT_EQ(table.sps[31].id, 31);
    EXPECT_EQ(t.Video()->width, 1920u);
    EXPECT_EQ(t.Video()->height, 1080u);
    // Wider than 255 macroblocks (4096 pixels) is described as it is.
    auto wide = Sps(0, 256, 135, 0);
    ASSERT_EQ(ParseH264SequenceParameterSet(&table, wide.data(), static_cast<uint32_t>(wide.size()), &t), UMC_OK);
    EXPECT_EQ(t.Video()->width, 4096u);
    EXPECT_EQ(t.Video()->height, 2160u);
    auto bad = Sps(32, 10, 10, 0);
    EXPECT_EQ(ParseH264SequenceParameterSet(&table, bad.data(), static_cast<uint32_t>(bad.size()), &t), UMC_ERR_INVALID_STREAM);
    // Cut short: no field is read from beyond the bytes given.
    for (size_t n = 0; n < hd.size() - 1; ++n) {
        // The full set is 17 bytes, and its last byte holds just the VUI flag, the stop bit and
        // padding. The longest cut is 15 bytes, so the cropping offsets at least are missing from
        // each one. The copy has exactly n bytes, which lets a memory checker notice a read beyond
        // them.
        std::vector<uint8_t> cut(hd.begin(), hd.begin() + n);
        H264ParameterSetTable t2;
        EXPECT_NE(ParseH264SequenceParameterSet(&t2, cut.data(), static_cast<uint32_t>(n), nullptr), UMC_OK) << n;
    }
}

std::vector<uint8_t> Slice(uint32_t type, uint32_t frameNum, uint32_t poc, uint32_t ppsId = 0) {
    BitWriter b;
    b.Put(1, 32);
    // The NAL byte 0x21: reference level 1 and unit type 1, a slice of a non-IDR picture. An IDR
    // slice would need one more field after the frame number.
    b.Put(1 << 5 | 1, 8);
    PutUE(b, 0);
    PutUE(b, type);
    PutUE(b, ppsId);
    b.Put(frameNum, 4);
    b.Put(poc, 6);
    b.Put(1, 1);
    return Finish(b, 4);
}

TEST(VideoHeaders, H264SlicesOfOnePictureAndOfTheNext) {
    H264ParameterSetTable table;
    // Order matters: a slice is read with field widths from the sequence set, which it reaches
    // through the picture set, so both must be in the table first.
    auto sps = Sps(0, 10, 10, 0);
    ASSERT_EQ(ParseH264SequenceParameterSet(&table, sps.data(), static_cast<uint32_t>(sps.size()), nullptr), UMC_OK);
    BitWriter p;
    p.Put(1, 32);
    p.Put(0x68, 8);
    PutUE(p, 0);
    PutUE(p, 0);
    p.Put(0, 2);
    auto pps = Finish(p);
    ASSERT_EQ(ParseH264PictureParameterSet(&table, pps.data(), static_cast<uint32_t>(pps.size())), UMC_OK);
    auto s1 = Slice(0, 1, 2), s2 = Slice(0, 1, 2), s3 = Slice(0, 2, 4);
    ASSERT_EQ(ParseH264SliceHeader(&table, s1.data(), static_cast<uint32_t>(s1.size()), nullptr), UMC_OK);
    ASSERT_EQ(ParseH264SliceHeader(&table, s2.data(), static_cast<uint32_t>(s2.size()), nullptr), UMC_OK);
    EXPECT_FALSE(IsNewH264Picture(&table));
    // Makes the second slice the one to compare with. The third then differs in frame number (1 to
    // 2) and in order count (2 to 4).
    table.previous = table.current;
    ASSERT_EQ(ParseH264SliceHeader(&table, s3.data(), static_cast<uint32_t>(s3.size()), nullptr), UMC_OK);
    EXPECT_TRUE(IsNewH264Picture(&table));
    auto unknownPps = Slice(0, 1, 2, 3);  // pic_parameter_set_id 3 is not in the table
    EXPECT_EQ(ParseH264SliceHeader(&table, unknownPps.data(), static_cast<uint32_t>(unknownPps.size()), nullptr),
              UMC_ERR_INVALID_STREAM);
}

// Audio headers through the constructor that recognises them.
AudioFormatInfo RecogniseAudio(uint32_t type, uint32_t streamType, const std::vector<uint8_t>& bytes,
                               const std::vector<uint8_t>& config = {}) {
    StreamFrameConstructor fc(StreamFrameConstructor::Cut::AudioPassThrough);
    Mpeg2TrackInfo info;
    info.m_type = type;
    // Must follow the setting of m_type, which decides whether an audio or a video record is
    // created.
    AllocateStreamInfo(&info);
    info.Audio()->streamType = streamType;
    if (!config.empty()) {
        info.m_header = new MediaData(config.size());
        std::copy(config.begin(), config.end(), info.m_header->GetDataPointer());
        info.m_header->SetDataSize(config.size());
    }
    FrameConstructorParams fp;
    fp.m_pInfo = &info;
    // Large enough for the longest input used here, 8 x 256 = 2048 bytes.
    fp.m_lBufferSize = 4096;
    fp.m_nOfFrames = 1;
    EXPECT_EQ(fc.Init(&fp), UMC_OK);
    MediaData in;
    in.SetBufferPointer(const_cast<uint8_t*>(bytes.data()), bytes.size());
    in.SetDataSize(bytes.size());
    EXPECT_EQ(fc.BeginWrite(&in), UMC_OK);
    // The target address must be read after BeginWrite, which may have changed where the buffer
    // object points.
    std::copy(bytes.begin(), bytes.end(), in.GetDataPointer());
    in.SetDataSize(bytes.size());
    fc.EndWrite(&in, 0);
    // Returned by value, because the constructor that holds the record is destroyed here. The
    // result of EndWrite is not checked, so a failed recognition shows in the record alone.
    return *fc.GetInfo()->Audio();
}

TEST(AudioHeaders, AudioSpecificConfig) {
    // samplingFrequencyIndex 3 (48000), two channels.
    AudioFormatInfo a = RecogniseAudio(TRACK_AAC, AAC_MP4_AUDIO, std::vector<uint8_t>(16, 0), {0x11, 0x90});
    // In bits the two bytes are 00010 0011 0010 000: object type 2, frequency index 3, channel
    // configuration 2.
    EXPECT_EQ(a.sampleRate, 48000u);
    EXPECT_EQ(a.channels, 2u);
    // Indices 13 and 14 are reserved: nothing is read from beyond the 13 rates.
    for (uint8_t idx : {13, 14}) {
        // The four index bits straddle the two bytes. For 13 (1101) they give 0x16 and 0x90, again
        // with object type 2 and two channels.
        const uint8_t c0 = static_cast<uint8_t>(0x10 | idx >> 1), c1 = static_cast<uint8_t>((idx & 1) << 7 | 0x10);
        AudioFormatInfo r = RecogniseAudio(TRACK_AAC, AAC_MP4_AUDIO, std::vector<uint8_t>(16, 0), {c0, c1});
        EXPECT_EQ(r.sampleRate, 0u) << int(idx);
        // The configuration does say two channels, but a refused frequency leaves the channel
        // count unset as well.
        EXPECT_EQ(r.channels, 0u);
    }
    // An explicit 24-bit frequency.
    BitWriter w;
    w.Put(2, 5);
    // Index 15 announces that the frequency itself follows in 24 bits. The fields take 37 bits,
    // padded to 5 bytes.
    w.Put(15, 4);
    w.Put(32000, 24);
    w.Put(2, 4);
    w.PadTo(40);
    AudioFormatInfo e = RecogniseAudio(TRACK_AAC, AAC_MP4_AUDIO, std::vector<uint8_t>(16, 0), w.Bytes());
    EXPECT_EQ(e.sampleRate, 32000u);
    EXPECT_EQ(e.channels, 2u);
}

TEST(AudioHeaders, Ac3WithoutAUsableSyncInfoIsNotSynced) {
    std::vector<uint8_t> s;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> f = {0x0B, 0x77, 0, 0, 0xC0 | 10};  // fscod 3
        f.resize(256, 0);
        s.insert(s.end(), f.begin(), f.end());
    }
    AudioFormatInfo a = RecogniseAudio(TRACK_AC3, AC3_AUDIO, s);
    EXPECT_EQ(a.sampleRate, 0u);
    // Just the first of the eight frames is mended; the rest keep the reserved rate code. Size
    // code 10 means 80 kbit/s.
    s[4] = 0x40 | 10;  // fscod 1, frmsizecod 10
    a = RecogniseAudio(TRACK_AC3, AC3_AUDIO, s);
    EXPECT_EQ(a.sampleRate, 44100u);
    EXPECT_EQ(a.bitRate, 80000u);
}

TEST(AudioHeaders, AdtsNextHeaderMayDifferInTheProtectionBit) {
    // Builds an ADTS frame whose 13-bit length is spread over bytes 3 to 5. For 100 the pieces are
    // 0, 12 and 4, giving 0x80, 0x0C and 0x9F. Byte 2, 0x58, holds frequency index 6.
    auto frame = [](bool protectionAbsent, uint32_t len) {
        std::vector<uint8_t> f = {0xFF, uint8_t(0xF0 | (protectionAbsent ? 1 : 0)), 0x58, 0x80, 0, 0x1F, 0xFC};
        f[3] = static_cast<uint8_t>(0x80 | ((len >> 11) & 3));
        f[4] = static_cast<uint8_t>(len >> 3);
        f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
        f.resize(len, 0);
        return f;
    };
    // The two headers differ in the lowest bit of their second byte, 0xF1 against 0xF0. A
    // comparison that included this bit would not accept the second as a continuation of the
    // first.
    std::vector<uint8_t> s = frame(true, 100);
    std::vector<uint8_t> g = frame(false, 100);
    s.insert(s.end(), g.begin(), g.end());
    s.resize(s.size() + 16, 0);
    AudioFormatInfo a = RecogniseAudio(TRACK_AAC, AAC_AUDIO, s);
    EXPECT_EQ(a.sampleRate, 24000u);  // index 6
    EXPECT_EQ(a.channels, 2u);
}

}  // namespace

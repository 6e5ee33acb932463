// Bit readers, the in-memory byte source, track records and the MPEG audio header helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/bit_writer.h"
#include "umc/parsers/umc_bitstream_reader.h"
#include "umc/parsers/umc_stream_parser.h"
#include "umc/parsers/umc_track_info.h"

namespace {

using namespace UMC;

TEST(BitReader, DeliversMostSignificantBitFirstAcrossBytes) {
    const std::vector<uint8_t> b = {0xA5, 0x0F, 0x00, 0x00};
    BitstreamReader r;
    r.Init(b.data(), b.data() + b.size());
    EXPECT_EQ(r.GetBits(4), 0xAu);
    EXPECT_EQ(r.GetBit(), 0u);
    // Seven bits that cross a byte border: 101 left over from 0xA5, then 0000 from 0x0F, which is
    // 1010000 or 0x50.
    EXPECT_EQ(r.GetBits(7), 0x50u);
    EXPECT_FALSE(r.Overrun());

    const std::vector<uint8_t> w = {0x12, 0x34, 0x56, 0x78};
    r.Init(w.data(), w.data() + w.size());
    EXPECT_EQ(r.GetBits(32), 0x12345678u);
    EXPECT_FALSE(r.Overrun());
    // Reading exactly to the end is not an overrun; the next bit is, and it is delivered as 0.
    EXPECT_EQ(r.GetBit(), 0u);
    EXPECT_TRUE(r.Overrun());
}

TEST(BitReader, NeverReadsPastItsEnd) {
    // An exact-size heap block: the sanitizer tree sees any read beyond it.
    for (size_t n = 0; n < 6; ++n) {
        // For n = 0 one byte is still allocated, but the reader gets an empty range and must not
        // touch it.
        std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) p[i] = 0xFF;
        BitstreamReader r;
        r.Init(p.get(), p.get() + n);
        uint32_t ones = 0;
        for (int i = 0; i < 64; ++i) ones += r.GetBit();
        // Bits beyond the end must read as 0, so of the 64 bits read just the 8 x n real ones
        // count: 40 for n = 5.
        EXPECT_EQ(ones, 8 * n);
        EXPECT_TRUE(r.Overrun());
        r.Init(p.get(), p.get() + n);
        r.SkipBits(1000);
        EXPECT_TRUE(r.Overrun());
        // A skip that is too long stops at the end instead of moving the position past it.
        EXPECT_EQ(r.BytePosition(), p.get() + n);
        H264BitstreamReader h;
        h.Init(p.get(), p.get() + n);
        EXPECT_EQ(h.GetUE(), n ? 0u : 0xFFFFFFFFu);  // a code that runs off the end is refused
    }
}

TEST(BitReader, H264ReaderDropsEmulationPreventionBytes) {
    const std::vector<uint8_t> a = {0x00, 0x00, 0x03, 0x01, 0xAA};
    H264BitstreamReader h;
    h.Init(a.data(), a.data() + a.size());
    // The 3 after two zero bytes is dropped because a value of 3 or less follows it, which leaves
    // 00 00 01 AA.
    EXPECT_EQ(h.GetBits(24), 0x000001u);
    EXPECT_EQ(h.GetBits(8), 0xAAu);
    const std::vector<uint8_t> b = {0x00, 0x00, 0x03, 0x04};
    h.Init(b.data(), b.data() + b.size());
    // Here 4 follows, so the 3 is ordinary data and stays.
    EXPECT_EQ(h.GetBits(32), 0x00000304u);
}

// Writes the codes that the round trip reads back: len zero bits, then v + 1 in len + 1 bits. For
// v = 7 that is 000 1000, the last row of the table in the next test.
void PutUE(testsupport::BitWriter& w, uint32_t v) {
    uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    w.Put(0, len);
    w.Put(static_cast<uint32_t>(x), len + 1);
}

TEST(BitReader, ExpGolombCodes) {
    struct Case { const char* bits; uint32_t ue; int32_t se; };
    // Signed values alternate around zero: an odd code number k stands for (k + 1) / 2 and an even
    // one for -k / 2. So 3 gives 2 and 4 gives -2.
    const Case cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2}, {"0001000", 7, 4}};
    for (const Case& c : cases) {
        testsupport::BitWriter w;
        for (const char* p = c.bits; *p; ++p) w.PutBit(*p == '1');
        w.PadTo(32);
        BitstreamReader r;
        r.Init(w.Bytes().data(), w.Bytes().data() + w.Bytes().size());
        EXPECT_EQ(r.GetUE(), c.ue) << c.bits;
        r.Init(w.Bytes().data(), w.Bytes().data() + w.Bytes().size());
        EXPECT_EQ(r.GetSE(), c.se) << c.bits;
    }
    // Round trip over a spread of values, against the writer's own encoding.
    testsupport::BitWriter w;
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v < 70000; v = v * 3 + 1) values.push_back(v);
    // The largest value whose code has 32 significant bits, behind 31 zeros. One more would be
    // 0xFFFFFFFF, which the reader returns for a code it refuses.
    values.push_back(0xFFFFFFFEu);
    for (uint32_t v : values) PutUE(w, v);
    BitstreamReader r;
    r.Init(w.Bytes().data(), w.Bytes().data() + w.Bytes().size());
    // The codes lie back to back without separators, so a wrong length in one of them also spoils
    // the values after it.
    for (uint32_t v : values) EXPECT_EQ(r.GetUE(), v);
}

TEST(ProxyReader, ReadsCachesAndMovesInsideItsMemory) {
    const std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8};
    ProxyReader r;
    EXPECT_EQ(r.Init(nullptr), UMC_ERR_NULL_PTR);
    ProxyReaderParams p(b.data(), b.size());
    ASSERT_EQ(r.Init(&p), UMC_OK);
    uint8_t out[16] = {};
    uint32_t n = 3;
    // From offset 6 of 8 bytes two are left, so the count is lowered from 3 to 2 and the short
    // read is reported as the end of the stream. The position stays where it was, as the five-byte
    // read below shows.
    EXPECT_EQ(r.CacheData(out, &n, 6), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], 7);
    n = 4;
    // An offset before the start is answered like one past the end, with a count of 0.
    EXPECT_EQ(r.CacheData(out, &n, -1), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(r.ReadData(out, &n), UMC_OK);
    // GetSize gives the bytes still to be read, not the size of the memory: 8 - 5 = 3.
    EXPECT_EQ(r.GetSize(), 3u);
    // Its position is always 0 and it cannot rewind, so SetPosition moves forward from here.
    EXPECT_EQ(r.GetPosition(), 0u);
    EXPECT_EQ(r.Rewind(0.0), UMC_ERR_UNSUPPORTED);
    EXPECT_EQ(r.SetPosition(2), UMC_OK);
    EXPECT_EQ(r.GetSize(), 1u);
    // One byte is left, so a move by 5 goes to the end and reports it.
    EXPECT_EQ(r.MovePosition(5), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(r.GetSize(), 0u);
    n = 4;
    EXPECT_EQ(r.ReadData(out, &n), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r.Reset(), UMC_OK);
    EXPECT_EQ(r.GetSize(), 8u);
    // The peek leaves the position alone, so the read after it returns the same four bytes.
    EXPECT_EQ(ReaderPeekU32BE(&r, 0), 0x01020304u);
    EXPECT_EQ(ReaderReadU32BE(&r), 0x01020304u);
}

TEST(TrackInfo, RecordsFollowTheTrackType) {
    Mpeg2TrackInfo a;
    EXPECT_EQ(a.m_selected, 1u);
    EXPECT_EQ(a.m_extra, -1);
    a.m_type = TRACK_MPEGA;
    // Set before the allocation, which copies the identifier into the new audio record.
    a.m_streamId = 0xC1;
    ASSERT_EQ(AllocateStreamInfo(&a), UMC_OK);
    ASSERT_NE(a.Audio(), nullptr);
    EXPECT_EQ(a.Audio()->streamType, 0x300u);
    EXPECT_EQ(a.Audio()->streamId, 0xC1u);
    // A track has one kind of record; asking an audio track for the video one gives null.
    EXPECT_EQ(a.Video(), nullptr);

    Mpeg2TrackInfo v;
    v.m_type = TRACK_H264;
    ASSERT_EQ(AllocateStreamInfo(&v), UMC_OK);
    ASSERT_NE(v.Video(), nullptr);
    EXPECT_EQ(v.Video()->streamType, 0x180u);

    a.m_header = new MediaData(2);
    a.m_header->GetDataPointer()[0] = 0x12;
    a.m_header->GetDataPointer()[1] = 0x10;
    a.m_header->SetDataSize(2);
    a.Audio()->sampleRate = 44100;
    Mpeg2TrackInfo c;
    ASSERT_EQ(CopyTrack(&c, &a), UMC_OK);
    ASSERT_NE(c.m_header, nullptr);
    // The copy must have a header buffer of its own. With a shared one, releasing the source would
    // leave the copy pointing at freed memory, which the last check of this test would read.
    EXPECT_NE(c.m_header->GetDataPointer(), a.m_header->GetDataPointer());
    EXPECT_EQ(c.m_header->GetDataSize(), 2u);
    EXPECT_EQ(c.m_header->GetDataPointer()[1], 0x10);
    EXPECT_EQ(c.Audio()->sampleRate, 44100u);
    ReleaseTrack(&a);
    EXPECT_EQ(a.m_header, nullptr);
    EXPECT_EQ(c.m_header->GetDataPointer()[0], 0x12);  // the copy is its own
}

TEST(TrackInfo, StreamTypeTables) {
    struct Row { uint32_t track, stream; };
    const Row rows[] = {{TRACK_MPEG1V, 0x11}, {TRACK_MPEG2V, 0x12}, {TRACK_MPEG4V, 0x14}, {TRACK_H261, 0x120},
                        {TRACK_H263, 0x140}, {TRACK_H264, 0x180}, {TRACK_PCM, 1}, {TRACK_LPCM, 2},
                        {TRACK_AC3, 4}, {TRACK_AAC, 0x800}, {TRACK_DTS, 22}, {TRACK_VORBIS, 0x400},
                        {TRACK_TELETEXT, 0}, {0x12345, 0}};
    for (const Row& r : rows) EXPECT_EQ(TrackTypeToStreamType(r.track), r.stream) << std::hex << r.track;
    // Several audio stream types lead to the same track type, so the two tables are not inverses:
    // TRACK_MPEGA itself gives 0x300, which is not in this list.
    for (uint32_t t : {0x100u, 0x110u, 0x120u, 0x140u, 0x200u, 0x210u, 0x220u, 0x240u})
        EXPECT_EQ(AudioStreamTypeToTrackType(t), uint32_t(TRACK_MPEGA));
    // A stream type without an entry gives 0, just as an unknown track type does above.
    EXPECT_EQ(AudioStreamTypeToTrackType(0x811), 0u);
    EXPECT_EQ(VideoStreamTypeToTrackType(0x180), uint32_t(TRACK_H264));
}

TEST(MpegAudioHeader, BitRateTableEqualsTheStandardsTable) {
    std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tables/bitrates.csv");
    ASSERT_TRUE(f.good());
    std::string line;
    int rows = 0;
    while (std::getline(f, line)) {
        // Skips blank lines, comments and the row of column names, which starts with v.
        if (line.empty() || line[0] == '#' || line[0] == 'v') continue;
        std::stringstream s(line);
        std::string cell;
        std::vector<uint32_t> v;
        while (std::getline(s, cell, ',')) v.push_back(static_cast<uint32_t>(std::stoul(cell)));
        ASSERT_EQ(v.size(), 17u);
        // A row holds version, layer and the rates for indices 0 to 14. The file counts versions
        // from 1 and the function from 0, hence the - 1.
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(MpegAudioBitrateKbps(v[0] - 1, v[1], i), v[2 + i]);
        ++rows;
    }
    // Without this count, a file with no data rows would pass unnoticed.
    EXPECT_EQ(rows, 6);
}

TEST(MpegAudioHeader, FrameLengths) {
    // 0xFFFB9000: MPEG-1 Layer III 128 kbit/s 44.1 kHz; 144000 x 128 / 44100 = 417 bytes.
    EXPECT_EQ(DecodeMpegAudioHeader(0xFFFB9000).FrameLength(), 417u);
    // The same header with the padding bit set, which adds one byte in Layer III. The quotient of
    // 417.96 is cut, not rounded, before that byte is added.
    EXPECT_EQ(DecodeMpegAudioHeader(0xFFFB9200).FrameLength(), 418u);
    // MPEG-2 Layer III 64 kbit/s 22.05 kHz: 72000 x 64 / 22050 = 208.
    EXPECT_EQ(DecodeMpegAudioHeader(0xFFF38000).FrameLength(), 208u);
    // Layer I 384 kbit/s 48 kHz: (12000 x 384 / 48000) x 4 = 384.
    EXPECT_EQ(DecodeMpegAudioHeader(0xFFFFC400).FrameLength(), 384u);
}

}  // namespace

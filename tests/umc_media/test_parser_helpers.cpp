// Helpers of the stream parsers and frame constructors that nothing on the decoding path calls:
// the packet-record reset that keeps the packet state, the sample-only list walks, the ring
// distance, time and attribute helpers and the track duration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "umc/parsers/umc_data_reader.h"
#include "umc/parsers/umc_frame_constructor.h"
#include "umc/parsers/umc_mpeg2_ps_parser.h"

using namespace UMC;

namespace {

// Reads the file in blocks of up to 4096 bytes until fread returns 0, at the end or on an error. A
// file that cannot be opened gives an empty vector and no failure, so callers have to assert the
// size before they use the bytes.
std::vector<uint8_t> Fixture(const std::string& name) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen((std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + name).c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

TEST(StreamParser, ResetPacketRecordKeepsThePacketState) {
    const std::vector<uint8_t> bytes = Fixture("parsers/ps_mpeg2.mpg");
    ASSERT_GT(bytes.size(), 1000u);
    ProxyReaderParams rp(bytes.data(), bytes.size());
    ProxyReader reader;
    reader.Init(&rp);
    StreamParserParams sp;
    sp.m_reader = &reader;
    Mpeg2PsParser parser;
    // A parser that is not open refuses the reset, so this check has to stay ahead of Open.
    EXPECT_EQ(parser.ResetPacketRecord(), UMC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(parser.Open(&sp), UMC_OK);
    MediaData none;
    uint32_t track = 0;
    ASSERT_EQ(parser.PeekPacket(&none, &track), UMC_OK);
    ASSERT_EQ(parser.PacketState(), 1u);
    ASSERT_GT(parser.CurrentPacket()->size, 0u);
    ASSERT_NE(parser.CurrentPacket()->streamId, 0u);
    // Kept to show that clearing the record does not move the reader.
    const uint64_t at = parser.GetReaderPosition();

    EXPECT_EQ(parser.ResetPacketRecord(), UMC_OK);
    EXPECT_EQ(parser.PacketState(), 1u) << "the located packet stays located";
    EXPECT_EQ(parser.CurrentPacket()->size, 0u);
    EXPECT_EQ(parser.CurrentPacket()->streamId, 0u);
    EXPECT_EQ(parser.CurrentPacket()->offset, 0u);
    EXPECT_EQ(parser.GetReaderPosition(), at);

    ASSERT_EQ(parser.PeekPacket(&none, &track), UMC_OK);
    // ResetPacket clears the record as well, but also takes the state from 1 back to 0.
    EXPECT_EQ(parser.ResetPacket(), UMC_OK);
    EXPECT_EQ(parser.PacketState(), 0u);
    EXPECT_EQ(parser.CurrentPacket()->size, 0u);
}

SampleRecord Sample(uint32_t offset, uint32_t size, int64_t pts = 0) {
    SampleRecord s;
    s.offset = offset;
    s.size = size;
    s.pts = pts;
    return s;
}

// Four records with pts 100 to 103 are walked. LastSample puts the cursor on 103, a step back
// gives 102, a step forward 103 again, and one more runs off the end. An empty queue answers
// UMC_ERR_NOT_ENOUGH_DATA, while a step without a cursor is UMC_ERR_FAILED.
TEST(ReorderQueue, SampleWalksCopyTheRecordAndMoveTheCursor) {
    ReorderQueue q;
    SampleRecord s;
    EXPECT_EQ(q.LastSample(&s), UMC_ERR_NOT_ENOUGH_DATA);
    EXPECT_EQ(q.NextSample(&s), UMC_ERR_FAILED) << "no cursor";
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(q.AppendSample(Sample(10 * i, 5, 100 + i)), UMC_OK);
    ASSERT_EQ(q.LastSample(&s), UMC_OK);
    EXPECT_EQ(s.pts, 103);
    ASSERT_EQ(q.PrevSample(&s), UMC_OK);
    EXPECT_EQ(s.pts, 102);
    ASSERT_EQ(q.NextSample(&s), UMC_OK);
    EXPECT_EQ(s.pts, 103);
    EXPECT_EQ(q.NextSample(&s), UMC_ERR_NOT_ENOUGH_DATA) << "at the end";
    ASSERT_EQ(q.FirstSample(&s), UMC_OK);
    InnerListElement e;
    ASSERT_EQ(q.First(&e), UMC_OK);
    EXPECT_EQ(q.PrevSample(&s), UMC_ERR_NOT_ENOUGH_DATA) << "at the start";
    // The refused step back left the cursor on the first record, so this step lands on the second.
    ASSERT_EQ(q.NextSample(&s), UMC_OK);
    EXPECT_EQ(s.pts, 101);
    EXPECT_EQ(s.offset, 10u);
}

// The cut of bytes [a, b) seen by one record, against the byte positions it covered.
class CutProbe : public FrameConstructor {
public:
    using FrameConstructor::CutOutRangeOf;
};

// The records lie before, after, across either edge of, inside, around and exactly on the range,
// and the last case cuts an empty range. Offset 15, size 10 cut by 20..30 keeps bytes 15 to 19, so
// offset 15, size 5. Offset 25 keeps bytes 30 to 34, which move down by 10 to offset 20, size 5.
TEST(FrameConstructorHelpers, CutOfOneRecordKeepsTheBytesOutsideTheRange) {
    const struct {
        uint32_t offset, size;
        int32_t a, b;
    } cases[] = {{0, 10, 20, 30}, {40, 10, 20, 30}, {15, 10, 20, 30}, {25, 10, 20, 30},
                 {22, 5, 20, 30}, {10, 40, 20, 30}, {20, 10, 20, 30}, {5, 5, 7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size << " cut " << c.a << ".." << c.b);
        // Oracle: the record's bytes that survive the cut, renumbered, form one run.
        std::vector<int> left;
        for (uint32_t p = c.offset; p < c.offset + c.size; ++p) {
            const int v = static_cast<int>(p);
            if (v < c.a) left.push_back(v);
            else if (v >= c.b) left.push_back(v - (c.b - c.a));
        }
        SampleRecord r = Sample(c.offset, c.size);
        CutProbe::CutOutRangeOf(&r, c.a, c.b);
        EXPECT_EQ(r.size, left.size());
        // With no byte left there is no first survivor to compare with. The emptied record then
        // sits at the smaller of its old offset and the start of the cut: 22+5 cut by 20..30 ends
        // at offset 20.
        if (!left.empty()) EXPECT_EQ(r.offset, static_cast<uint32_t>(left.front()));
        else EXPECT_EQ(r.offset, static_cast<uint32_t>(std::min<int>(static_cast<int>(c.offset), c.a)));
    }
}

TEST(FrameConstructorHelpers, RingTimeAndLargerValue) {
    EXPECT_EQ(RingDistance(10, 30, 100), 20);
    // The second position lies before the first, so the distance goes around the ring: 10 - 90 +
    // 100 = 20.
    EXPECT_EQ(RingDistance(90, 10, 100), 20);
    EXPECT_EQ(RingDistance(5, 5, 100), 0);
    EXPECT_TRUE(SameTime(123456789, 123456789));
    EXPECT_FALSE(SameTime(1, 2));
    EXPECT_FALSE(SameTime(-1, 0));
    EXPECT_TRUE(SameTime(int64_t(1) << 60, 0)) << "the 64-bit product wraps to 0";
    EXPECT_FALSE(SameTime(int64_t(1) << 59, 0));
    // As a signed number 0xFFFFFFFF would be -1 and lose to 3.
    EXPECT_EQ(LargerU32(3, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(LargerU32(7, 2), 7u);
}

TEST(FrameConstructorHelpers, FrameTypeInTheFirstAttributeWord) {
    MediaData d;
    d.SetAttributes(9, 77);
    uint32_t t = 123;
    // 9 is outside the accepted types 0 to 4, and the refused call has to leave t at 123.
    EXPECT_EQ(GetMediaFrameType(&d, &t), UMC_ERR_INVALID_STREAM);
    EXPECT_EQ(t, 123u);
    for (uint32_t type = 0; type <= 4; ++type) {
        ASSERT_EQ(SetMediaFrameType(&d, type), UMC_OK);
        ASSERT_EQ(GetMediaFrameType(&d, &t), UMC_OK);
        EXPECT_EQ(t, type);
        EXPECT_EQ(d.GetSecondAttribute(), 77u);
    }
    // A refused type leaves the first word at 4, the last value the loop stored.
    EXPECT_EQ(SetMediaFrameType(&d, 5), UMC_ERR_INVALID_STREAM);
    EXPECT_EQ(d.GetFirstAttribute(), 4u);
    EXPECT_EQ(GetMediaFrameType(nullptr, &t), UMC_ERR_NULL_PTR);
}

TEST(FrameConstructorHelpers, TrackDurationOfAudioAndVideoRecords) {
    Mpeg2TrackInfo audio, video, teletext, bare;
    audio.m_type = TRACK_MPEGA;
    ASSERT_EQ(AllocateStreamInfo(&audio), UMC_OK);
    video.m_type = TRACK_MPEG2V;
    ASSERT_EQ(AllocateStreamInfo(&video), UMC_OK);
    EXPECT_EQ(SetTrackDuration(&audio, 12.5), UMC_OK);
    // 12.5 and 3.25 are exact in binary, so plain equality holds.
    EXPECT_EQ(audio.Audio()->duration, 12.5);
    EXPECT_EQ(SetTrackDuration(&video, 3.25), UMC_OK);
    EXPECT_EQ(video.Video()->duration, 3.25);
    teletext.m_type = TRACK_TELETEXT;
    ASSERT_EQ(AllocateStreamInfo(&teletext), UMC_OK);
    // Teletext has a stream record that is neither audio nor video, hence unsupported. The bare
    // track has no record allocated, which counts as a null pointer.
    EXPECT_EQ(SetTrackDuration(&teletext, 1.0), UMC_ERR_UNSUPPORTED);
    EXPECT_EQ(SetTrackDuration(&bare, 1.0), UMC_ERR_NULL_PTR);
    EXPECT_EQ(SetTrackDuration(nullptr, 1.0), UMC_ERR_NULL_PTR);
}

}  // namespace

// The program-stream, PES, AES3 and elementary-stream parsers on hand-made streams: the cases the
// ffmpeg-made streams do not reach, and the mended faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "umc/parsers/umc_aes3_parser.h"
#include "umc/parsers/umc_mpeg2_ps_parser.h"

namespace {

using namespace UMC;
using Bytes = std::vector<uint8_t>;

void Append(Bytes* b, const Bytes& x) { b->insert(b->end(), x.begin(), x.end()); }

// A 14-byte MPEG-2 pack header. The top bits 01 of 0x44 mark it as the MPEG-2 kind, and the low
// three bits of the last byte are zero, so no stuffing bytes follow and the next start code must
// come directly behind it.
Bytes Pack2() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}; }

// An MPEG-2 PES packet with a PTS (90 kHz ticks) and the payload.
Bytes Pes2(uint8_t id, const Bytes& payload, uint64_t pts = 90000) {
    // PES_packet_length counts what follows the length field itself: three bytes of flags and
    // header length, five bytes of PTS, then the payload. A payload of 100 bytes gives 108, and
    // the whole packet is 14 bytes longer than its payload, which the offsets in the PesParser
    // test rely on.
    const uint32_t L = 3 + 5 + static_cast<uint32_t>(payload.size());
    // The 33-bit PTS is spread over five bytes as 3, 15 and 15 bits, each group closed by a marker
    // bit of 1. The default of 90000 becomes 0x21, 0x00, 0x05, 0xBF, 0x21.
    Bytes b = {0, 0, 1, id, uint8_t(L >> 8), uint8_t(L), 0x80, 0x80, 5,
               uint8_t(0x21 | ((pts >> 29) & 0xE)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
               uint8_t(pts >> 7), uint8_t((pts << 1) | 1)};
    Append(&b, payload);
    return b;
}

// Neighbouring bytes differ by 7 modulo 256, so the pattern can never contain 00 00 01 and be
// mistaken for a start code. A payload that is shifted or byte-swapped also shows up in a
// comparison.
Bytes Payload(size_t n, uint8_t seed) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

// Holds a program stream together with the parser that reads it. The members point at one another:
// rp into bytes, sp at reader, and the parser is opened on sp. So bytes must be declared before
// rp, which is initialised from it, and an object must stay where it was built.
struct Ps {
    explicit Ps(const Bytes& b) : bytes(b), rp(bytes.data(), bytes.size()) {
        reader.Init(&rp);
        sp.m_reader = &reader;
        // An ASSERT macro returns from the enclosing function, which a constructor does not allow,
        // so a failed Open is recorded here and the test body still runs.
        EXPECT_EQ(parser.Open(&sp), UMC_OK);
    }
    Bytes bytes;
    ProxyReaderParams rp;
    ProxyReader reader;
    StreamParserParams sp;
    Mpeg2PsParser parser;
    // The 16-bit length field caps a PES packet at 65535 bytes behind it, so a payload of any size
    // it can state fits.
    MediaData buffer{70000};
    // The buffer is reset before each packet, so Data() and the size checks that follow see the
    // packet just read and nothing of the one before.
    Result Read(uint32_t* track) {
        buffer.Reset();
        return parser.ReadPacket(&buffer, track);
    }
    Bytes Data() const { return Bytes(buffer.GetDataPointer(), buffer.GetDataPointer() + buffer.GetDataSize()); }
};

TEST(ProgramStream, ResynchronisesAfterGarbageAndTakesTheSystemTypeFromThePack) {
    // Twenty bytes of 0x5A contain no 00 00 01, so the first read has to search its way to the
    // pack header before it can deliver anything.
    Bytes s(20, 0x5A);
    Append(&s, Pack2());
    const Bytes payload = Payload(100, 3);
    Append(&s, Pes2(0xC0, payload, 180000));
    Append(&s, Pack2());
    Ps ps(s);
    uint32_t track = 99;
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    EXPECT_EQ(ps.Data(), payload);
    EXPECT_EQ(ps.parser.GetSystemType(), 0x1280u);
    EXPECT_EQ(ps.buffer.GetStartTime(), 2 * kUnitsPerSecond);  // 180000 ticks of 90 kHz
    ASSERT_NE(ps.parser.GetTrack(track), nullptr);
    EXPECT_EQ(ps.parser.GetTrack(track)->m_type, uint32_t(TRACK_MPEGA));
    // What is left is a pack header with no packet behind it, which counts as the end and not as
    // an empty packet.
    EXPECT_EQ(ps.Read(&track), UMC_ERR_END_OF_STREAM);
}

TEST(ProgramStream, GivesUpAfter65536BytesWithoutAStartCode) {
    // The stream is 4464 bytes longer than the 65536 the test is named for, so the search limit
    // can be met while there is still data to read.
    Ps ps(Bytes(70000, 0xAA));
    uint32_t track;
    EXPECT_EQ(ps.Read(&track), UMC_ERR_END_OF_STREAM);
    // The end must be reported again here; a repeated call may not take up the search in the bytes
    // that are left.
    EXPECT_EQ(ps.Read(&track), UMC_ERR_END_OF_STREAM);
}

TEST(ProgramStream, InvalidHeadersAreSkippedByteByByte) {
    Bytes s = Pack2();
    Bytes bad = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};  // PES_packet_length 0
    Append(&s, bad);
    Bytes badPack = {0, 0, 1, 0xBA, 0x84, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};  // neither 01xx nor 0010
    Append(&s, badPack);
    const Bytes payload = Payload(50, 9);
    Append(&s, Pes2(0xC0, payload));
    Append(&s, Pack2());
    Ps ps(s);
    uint32_t track;
    // A single read has to get past both bad headers. Moving on byte by byte, and not by a length
    // taken from a bad header, is what lets it find the good packet standing right behind them.
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    EXPECT_EQ(ps.Data(), payload);
}

TEST(ProgramStream, PrivateStreamSubStreams) {
    Bytes s = Pack2();
    // Private stream 1 (0xBD) carries several sub-streams, told apart by the first payload byte.
    // Here 0x80 becomes the track's m_streamId in place of 0xBD, and all four bytes are taken off
    // before the audio is delivered.
    Bytes ac3 = {0x80, 1, 0, 1};
    Append(&ac3, Payload(300, 1));
    Append(&s, Pes2(0xBD, ac3));
    // LPCM sub-streams have a seven-byte header. The low three bits of its sixth byte, 0x01, hold
    // the channel count less one, which gives the two channels checked below.
    Bytes lpcm = {0xA0, 1, 0, 4, 0, 0x01, 0x80};
    // The length is odd on purpose of the check below: 1993 bytes are 996 whole 16-bit samples and
    // one byte without a partner, and all of them must be delivered.
    Append(&lpcm, Payload(1993, 5));
    Append(&s, Pes2(0xBD, lpcm));
    // Pes2 writes its usual flag and PTS bytes here too, but for stream id 0xBF they count as
    // payload. That is why the test looks at the track alone and not at the data.
    Append(&s, Pes2(0xBF, Payload(10, 2)));
    Append(&s, Pack2());
    Ps ps(s);
    uint32_t track;
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    EXPECT_EQ(ps.Data(), Bytes(ac3.begin() + 4, ac3.end()));
    EXPECT_EQ(ps.parser.GetTrack(track)->m_type, uint32_t(TRACK_AC3));
    EXPECT_EQ(ps.parser.GetTrack(track)->m_streamId, 0x80u);
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    ASSERT_EQ(ps.buffer.GetDataSize(), 1993u);
    const Bytes got = ps.Data();
    // LPCM arrives big-endian and is delivered little-endian, so each pair of bytes is swapped:
    // got[0] is lpcm[8] and got[1] is lpcm[7], behind the seven header bytes. The loop stops
    // before the last, unpaired byte.
    for (size_t i = 0; i + 1 < 1993; i += 2) {
        EXPECT_EQ(got[i], lpcm[7 + i + 1]);
        EXPECT_EQ(got[i + 1], lpcm[7 + i]);
    }
    const TrackInfo* t = ps.parser.GetTrack(track);
    EXPECT_EQ(t->m_type, uint32_t(TRACK_LPCM));
    ASSERT_NE(t->Audio(), nullptr);
    EXPECT_EQ(t->Audio()->channels, 2u);
    // The private stream 2 packet carries no PES header of the MPEG-2 kind.
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    EXPECT_EQ(ps.parser.GetTrack(track)->m_type, uint32_t(TRACK_PRIVATE2));
    // The two sub-streams of 0xBD count as tracks of their own, so AC-3, LPCM and private stream 2
    // make three.
    EXPECT_EQ(ps.parser.GetTrackCount(), 3u);
}

// Builds a program stream map. The map length is a parameter and not computed from the contents,
// so a test can state a wrong one. 0x81 sets the current bit and version 1.
Bytes Psm(uint32_t mapLength, const Bytes& programDescriptors, const Bytes& entries) {
    Bytes m = {0, 0, 1, 0xBC, uint8_t(mapLength >> 8), uint8_t(mapLength), 0x81, 0xFF,
               uint8_t(programDescriptors.size() >> 8), uint8_t(programDescriptors.size())};
    Append(&m, programDescriptors);
    m.push_back(uint8_t(entries.size() >> 8));
    m.push_back(uint8_t(entries.size()));
    Append(&m, entries);
    Append(&m, {0xDE, 0xAD, 0xBE, 0xEF});  // CRC_32, not checked
    return m;
}

TEST(ProgramStream, ProgramStreamMap) {
    const Bytes desc = {0x05, 0x04, 'A', 'C', '-', '3'};
    // Two entries of stream type, stream id and descriptor length. The audio entry has no
    // descriptors; the video entry has three bytes of them, whose last byte 0x18 holds the frame
    // rate code in bits 6 to 3, which is 3.
    const Bytes entries = {0x03, 0xC0, 0, 0, 0x02, 0xE0, 0, 3, 0x02, 0x01, 0x18};
    // The fixed part counted by the length is ten bytes: two of version and marker, two length
    // fields of two bytes, and the four of the CRC. With 6 bytes of descriptors and 11 of entries,
    // L is 27.
    const uint32_t L = 10 + static_cast<uint32_t>(desc.size() + entries.size());
    Bytes s = Pack2();
    Append(&s, Psm(L, desc, entries));
    Append(&s, Pes2(0xC0, Payload(20, 1)));
    Append(&s, Pack2());
    Ps ps(s);
    uint32_t track;
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    const ProgramMapRecord& map = ps.parser.ProgramMap();
    EXPECT_EQ(map.mapLength, L);
    EXPECT_EQ(map.version, 1u);
    // The program descriptors are the bytes after program_stream_info_length.
    ASSERT_EQ(map.descriptorLength, desc.size());
    EXPECT_EQ(0, std::memcmp(map.descriptors, desc.data(), desc.size()));
    ASSERT_EQ(map.streamCount, 2u);
    // The map registers its tracks in entry order, audio as 0 and video as 1. The audio packet
    // behind it has the id of the first entry and must reuse that track, so the count stays at
    // two.
    EXPECT_EQ(ps.parser.GetTrackCount(), 2u);
    EXPECT_EQ(ps.parser.GetTrack(0)->m_type, uint32_t(TRACK_MPEGA));
    EXPECT_EQ(ps.parser.GetTrack(0)->Audio()->streamType, uint32_t(MPEG1_AUDIO));
    const TrackInfo* v = ps.parser.GetTrack(1);
    ASSERT_NE(v->Video(), nullptr);
    EXPECT_EQ(v->m_type, uint32_t(TRACK_MPEG2V));
    EXPECT_DOUBLE_EQ(v->Video()->frameRate, 25.0);  // video_stream_descriptor, frame_rate_code 3
}

TEST(ProgramStream, MapsWithLengthsOutsideTheirBoundsAreRefused) {
    const Bytes entries = {0x03, 0xC0, 0, 0};
    struct Case { uint32_t length; Bytes entries; };
    // Without program descriptors a right length is ten plus the entries, so 14 for one four-byte
    // entry. 9 is less than the fixed part alone, 1019 is one above the standard's maximum of
    // 1018, and 13 is one byte short.
    const Case cases[] = {
        {9, entries}, {1019, entries},
        {13, entries},                                  // the entries fit, the CRC_32 does not
        {10 + 6, {0x03, 0xC0, 0, 3, 0x0A, 0x01}},      // an entry's descriptors run past the entries
    };
    for (const Case& c : cases) {
        Bytes s = Pack2();
        Bytes m = Psm(c.length, {}, c.entries);
        // Cuts or zero-pads the map to the size its length field claims, so the audio packet
        // begins exactly where a map of that length would end. For 13 the last CRC byte goes; for
        // 1019 the map grows to 1025 bytes.
        m.resize(6 + std::max<size_t>(c.length, 1));
        Append(&s, m);
        Append(&s, Pes2(0xC0, Payload(20, 1)));
        Append(&s, Pack2());
        // More bytes than the largest length in the table, so a map cannot be refused merely
        // because the stream ends too soon.
        Append(&s, Bytes(1100, 0xFF));
        Ps ps(s);
        uint32_t track;
        ASSERT_EQ(ps.Read(&track), UMC_OK) << c.length;
        // A refused map must leave the record untouched, not half filled.
        EXPECT_EQ(ps.parser.ProgramMap().mapLength, 0u) << c.length;
        EXPECT_EQ(ps.parser.GetTrackCount(), 1u);  // the packet's own stream only
    }
}

TEST(ProgramStream, ASecondMapIsPassedOverWhenTheFirstRegisteredNothing) {
    const Bytes entries = {0x99, 0xC0, 0, 0};  // a stream type without a kind: no track
    Bytes s = Pack2();
    Append(&s, Psm(14, {}, entries));
    // The first map is valid but adds no track, so a check on the track count would not show that
    // a map was already seen. The repeat must still be passed over without losing the packet
    // behind it.
    Append(&s, Psm(14, {}, entries));
    const Bytes payload = Payload(30, 2);
    Append(&s, Pes2(0xE0, payload));
    Append(&s, Pack2());
    Ps ps(s);
    uint32_t track;
    ASSERT_EQ(ps.Read(&track), UMC_OK);
    EXPECT_EQ(ps.parser.ProgramMap().mapLength, 14u);
    EXPECT_EQ(ps.Data(), payload);
}

TEST(ProgramStream, StreamIdsWithoutAKindRegisterNothing) {
    Ps ps(Pack2());
    uint8_t added = 0;
    EXPECT_EQ(ps.parser.ClassifyStream(0xFF, &added), -1);
    EXPECT_EQ(ps.parser.ClassifyStream(0xB9, &added), -1);
    EXPECT_EQ(ps.parser.GetTrackCount(), 0u);
    // Fills the table: each new id gets the next free index, up to the last slot.
    for (uint32_t i = 0; i < StreamParser::kMaxTracks; ++i) EXPECT_EQ(ps.parser.FindOrAddTrack(0x100 + i, &added), int32_t(i));
    EXPECT_EQ(ps.parser.FindOrAddTrack(0x200, &added), -1);
    // An id that is already registered must still be found when the table is full, and the caller
    // may pass null when it does not care whether the track is new.
    EXPECT_EQ(ps.parser.FindOrAddTrack(0x105, nullptr), 5);
}

TEST(PesParser, ViewsThePayloadInsideTheCallersBuffer) {
    Bytes s = Pes2(0xE0, Payload(64, 4));
    Append(&s, Pes2(0xC0, Payload(32, 8)));
    PesParser pes;
    // No reader is set: this parser takes its input from the buffer handed to ReadPacket and moves
    // that buffer's data pointer to the payload.
    StreamParserParams sp;
    ASSERT_EQ(pes.Open(&sp), UMC_OK);
    // An owned buffer: the parser may move its data pointer, never free or replace it.
    MediaData d(s.size());
    uint8_t* const buf = d.GetBufferPointer();
    std::memcpy(buf, s.data(), s.size());
    d.SetDataSize(s.size());
    uint32_t track = 9;
    ASSERT_EQ(pes.ReadPacket(&d, &track), UMC_OK);
    EXPECT_TRUE(d.OwnsBuffer());
    EXPECT_EQ(d.GetBufferPointer(), buf);
    EXPECT_EQ(d.GetDataPointer(), buf + 14);
    EXPECT_EQ(d.GetDataSize(), 64u);
    EXPECT_EQ(pes.GetTrack(track)->m_type, uint32_t(TRACK_MPEG2V));
    EXPECT_EQ(d.GetStartTime(), kUnitsPerSecond);
    // A packet cut short by the end of the data gives what is there.
    MediaData part;
    // The second packet starts at 78, which is 14 header bytes and 64 of payload. Leaving off its
    // last ten bytes gives 36, and without the header 22 of the 32 payload bytes remain.
    part.SetBufferPointer(s.data() + 78, s.size() - 78 - 10);
    part.SetDataSize(s.size() - 78 - 10);
    ASSERT_EQ(pes.ReadPacket(&part, &track), UMC_OK);
    EXPECT_EQ(part.GetDataSize(), 22u);
}

TEST(Aes3Parser, StripsHeadersAcrossBuffers) {
    AES3Parser p;
    StreamParserParams sp;
    ASSERT_EQ(p.Open(&sp), UMC_OK);
    // Makes a packet whose header states size, big-endian in its first two bytes, while only have
    // bytes of payload follow. The two differ when a packet is to go on in the next buffer: 4000
    // stated, 2000 present.
    auto packet = [](uint32_t size, size_t have) {
        Bytes b = {uint8_t(size >> 8), uint8_t(size), 0x12, 0x34};
        Append(&b, Payload(have, 1));
        return b;
    };
    // One whole packet, in an owned buffer that stays the caller's.
    Bytes one = packet(1920, 1920);
    MediaData d(one.size());
    uint8_t* const buf = d.GetBufferPointer();
    std::memcpy(buf, one.data(), one.size());
    d.SetDataSize(one.size());
    uint32_t track = 7;
    ASSERT_EQ(p.ReadPacket(&d, &track), UMC_OK);
    EXPECT_EQ(track, 0u);
    EXPECT_TRUE(d.OwnsBuffer());
    EXPECT_EQ(d.GetDataPointer(), buf + 4);
    EXPECT_EQ(d.GetDataSize(), 1920u);
    EXPECT_EQ(p.PacketState(), 0u);
    // A packet of 4000 over buffers of 2004 and 2000 bytes.
    Bytes first = packet(4000, 2000), second = Payload(2000, 3);
    MediaData a, b;
    a.SetBufferPointer(first.data(), first.size());
    a.SetDataSize(first.size());
    ASSERT_EQ(p.ReadPacket(&a, &track), UMC_OK);
    EXPECT_EQ(a.GetDataSize(), 2000u);
    // State 1 means the parser is inside a packet and still expects the rest of its payload; 0
    // means the next buffer has to begin with a header.
    EXPECT_EQ(p.PacketState(), 1u);
    b.SetBufferPointer(second.data(), second.size());
    b.SetDataSize(second.size());
    ASSERT_EQ(p.ReadPacket(&b, &track), UMC_OK);
    // The second buffer continues the packet, so no header is taken off and the data pointer stays
    // at its first byte.
    EXPECT_EQ(b.GetDataPointer(), second.data());
    EXPECT_EQ(b.GetDataSize(), 2000u);
    EXPECT_EQ(p.PacketState(), 0u);
    // The view is the packet's payload, not the next packet's header.
    Bytes two = packet(10, 10);
    Append(&two, packet(20, 20));
    MediaData c;
    c.SetBufferPointer(two.data(), two.size());
    c.SetDataSize(two.size());
    ASSERT_EQ(p.ReadPacket(&c, &track), UMC_OK);
    EXPECT_EQ(c.GetDataSize(), 10u);
    // Fewer than four header bytes: end of stream from then on.
    Bytes three = {1, 2, 3};
    MediaData e;
    e.SetBufferPointer(three.data(), three.size());
    e.SetDataSize(3);
    EXPECT_EQ(p.ReadPacket(&e, &track), UMC_ERR_END_OF_STREAM);
    // The buffer d still has 1920 bytes, yet it is refused: the end, once reported, holds for
    // later calls whatever they bring.
    EXPECT_EQ(p.ReadPacket(&d, &track), UMC_ERR_END_OF_STREAM);
}

Bytes Layer3Frames(int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) {
        // 417 is the length of an unpadded MPEG-1 Layer III frame at 128 kbit/s and 44100 Hz: 144
        // * 128000 / 44100, rounded down. With this size each header stands where the frame before
        // it says it should.
        Bytes f(417, 0);
        f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x00;
        Append(&s, f);
    }
    return s;
}

TEST(ElementaryStream, PacketsOf16384BytesAndTheDurationEstimate) {
    const Bytes s = Layer3Frames(100);
    ProxyReader reader;
    ProxyReaderParams rp(s.data(), s.size());
    reader.Init(&rp);
    StreamParser parser;
    StreamParserParams sp;
    sp.m_reader = &reader;
    sp.m_systemType = MPEG1_PURE_AUDIO_STREAM;
    ASSERT_EQ(parser.Open(&sp), UMC_OK);
    // A parser that is already open refuses a second Open and goes on working with its first
    // set-up.
    EXPECT_EQ(parser.Open(&sp), UMC_ERR_FAILED);

    // Describing a packet never replaces the caller's buffer.
    MediaData none;
    uint32_t track = 9;
    ASSERT_EQ(parser.PeekPacket(&none, &track), UMC_OK);
    EXPECT_EQ(none.GetBufferPointer(), nullptr);
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(parser.CurrentPacket()->size, 16384u);
    EXPECT_EQ(parser.GetTrack(0)->m_type, uint32_t(TRACK_MPEGA));
    // Each Layer III frame of MPEG-1 holds 1152 samples, so 100 frames at 44100 Hz last about
    // 2.612 s.
    EXPECT_NEAR(parser.GetDuration(), 100 * 1152 / 44100.0, 1e-5);
    EXPECT_EQ(reader.GetSize(), s.size());  // the estimate put the reader back

    MediaData small(100);
    uint8_t* const sb = small.GetBufferPointer();
    EXPECT_EQ(parser.ReadPacket(&small, &track), UMC_ERR_NOT_ENOUGH_BUFFER);
    EXPECT_EQ(small.GetBufferPointer(), sb);
    EXPECT_TRUE(small.OwnsBuffer());
    // GetSize gives the bytes still unread, so an unchanged value shows that the failed read took
    // nothing and can be repeated with a larger buffer.
    EXPECT_EQ(reader.GetSize(), s.size());

    MediaData big(16384);
    // 100 frames of 417 bytes are 41700: two full packets of 16384 and a last one of 8932. Packets
    // are cut by size, not at frame borders.
    for (uint64_t want : {16384u, 16384u, 41700u - 32768u}) {
        big.Reset();
        ASSERT_EQ(parser.ReadPacket(&big, &track), UMC_OK);
        EXPECT_EQ(big.GetDataSize(), want);
    }
    big.Reset();
    EXPECT_EQ(parser.ReadPacket(&big, &track), UMC_ERR_END_OF_STREAM);
    EXPECT_EQ(parser.Close(), UMC_OK);
    EXPECT_EQ(parser.ReadPacket(&big, &track), UMC_ERR_NOT_INITIALIZED);
}

TEST(ElementaryStream, WaveHeader) {
    auto le = [](Bytes* b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b->push_back(uint8_t(v >> (8 * i)));
    };
    Bytes w = {'R', 'I', 'F', 'F'};
    // The file built here has 74 bytes, for which a true RIFF size would be 66, so the parser has
    // to accept a header whose outer size does not match.
    le(&w, 100, 4);
    Append(&w, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(&w, 18, 4);
    // The fields agree with each other: 48000 frames of 4 bytes are 192000 bytes per second, from
    // which the bit rate of 1536000 checked below follows. The closing zero is the extension size
    // that makes the chunk 18 bytes long.
    le(&w, 1, 2), le(&w, 2, 2), le(&w, 48000, 4), le(&w, 192000, 4), le(&w, 4, 2), le(&w, 16, 2), le(&w, 0, 2);
    // A chunk the parser has no use for stands between the format and the data, so it must step
    // over it by its length to reach the samples.
    Append(&w, {'L', 'I', 'S', 'T'});
    le(&w, 4, 4);
    Append(&w, {'x', 'y', 'z', 'w', 'd', 'a', 't', 'a'});
    le(&w, 16, 4);
    Append(&w, Bytes(16, 0));
    for (bool good : {true, false}) {
        Bytes b = w;
        if (!good) b[0] = 'X';
        ProxyReader reader;
        ProxyReaderParams rp(b.data(), b.size());
        reader.Init(&rp);
        StreamParser parser;
        StreamParserParams sp;
        sp.m_reader = &reader;
        ASSERT_EQ(parser.Open(&sp), UMC_OK);
        MediaData d(64);
        uint32_t track;
        if (!good) {
            EXPECT_EQ(parser.ReadWaveHeader(&d, &track), UMC_ERR_INVALID_STREAM);
            continue;
        }
        ASSERT_EQ(parser.ReadWaveHeader(&d, &track), UMC_OK);
        const AudioFormatInfo* a = parser.GetTrack(0)->Audio();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->channels, 2u);
        EXPECT_EQ(a->sampleRate, 48000u);
        EXPECT_EQ(a->bitRate, 192000u * 8);
        EXPECT_EQ(a->bitsPerSample, 16u);
        EXPECT_EQ(reader.GetSize(), 16u);  // at the data chunk's bytes
    }
}

}  // namespace

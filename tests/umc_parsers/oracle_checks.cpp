/*
 * Runs the fixture streams through the parsers and frame constructors and compares the results
 * with expected.txt. Each check walks the expectation lines, keeps those of its own kind and fails
 * if none was found, so an empty or unreadable list cannot pass. The program-stream and PES checks
 * gather the payload per stream and compare its MD5. The video and audio checks push the file
 * through CutStream, which writes pieces, drains the finished frames and flushes, and then compare
 * frame counts or byte totals and the format fields found in the headers.
 */
#include "umc_parsers/oracle_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "umc/parsers/umc_frame_cutters.h"
#include "umc/parsers/umc_mpeg2_ps_parser.h"
#include "umc_parsers/fixtures.h"
#include "umc_parsers/md5.h"

namespace parsertest {

using namespace UMC;

namespace {

// Swaps the two bytes of each 16-bit word in place. An odd last byte stays where it is.
void Swap16(std::vector<uint8_t>* v) {
    for (size_t i = 0; i + 1 < v->size(); i += 2) std::swap((*v)[i], (*v)[i + 1]);
}

// Payload per stream id as the program-stream parser reads it.
std::map<uint32_t, std::vector<uint8_t>> DemuxPs(const std::vector<uint8_t>& bytes) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    ProxyReader reader;
    ProxyReaderParams rp(bytes.data(), bytes.size());
    EXPECT_EQ(reader.Init(&rp), UMC_OK);
    Mpeg2PsParser parser;
    StreamParserParams sp;
    sp.m_reader = &reader;
    EXPECT_EQ(parser.Open(&sp), UMC_OK);
    // Larger than the 65535 bytes that the 16-bit length field of a PES packet can count.
    MediaData buffer(70000);
    for (int guard = 0; guard < 100000; ++guard) {
        buffer.Reset();
        uint32_t track = 99;
        Result r = parser.ReadPacket(&buffer, &track);
        if (r == UMC_ERR_END_OF_STREAM) break;
        EXPECT_EQ(r, UMC_OK);
        // ASSERT macros return without a value and so do not compile in a function that returns a
        // map. The EXPECT above records the failure and this break leaves the loop.
        if (r != UMC_OK) break;
        TrackInfo* t = parser.GetTrack(track);
        EXPECT_NE(t, nullptr);
        if (!t) break;
        const uint8_t* p = buffer.GetDataPointer();
        // Keyed by stream id and not by track number, because expected.txt names streams by id.
        out[t->m_streamId].insert(out[t->m_streamId].end(), p, p + buffer.GetDataSize());
    }
    return out;
}

}  // namespace

void CheckProgramStreams(const std::string& dir) {
    std::map<std::string, std::map<uint32_t, std::vector<uint8_t>>> demuxed;
    int checked = 0;
    for (const Expectation& e : ReadExpectations(dir)) {
        if (e.kind != "ps") continue;
        SCOPED_TRACE(e.file + " stream " + e.fields[0]);
        // A file has one line per stream, so it is demultiplexed at its first line and looked up
        // for the others.
        if (!demuxed.count(e.file)) demuxed[e.file] = DemuxPs(ReadBytes(dir + "/" + e.file));
        const auto& tracks = demuxed[e.file];
        // std::stoul reads base 10 here, so ids in expected.txt have to be decimal: 0xE0 would
        // parse as 0.
        const uint32_t id = static_cast<uint32_t>(std::stoul(e.fields[0]));
        auto it = tracks.find(id);
        ASSERT_NE(it, tracks.end());
        // LPCM comes out of ReadPacket with its 16-bit words in little-endian order, as ffmpeg decodes it.
        EXPECT_EQ(Md5Hex(it->second), e.fields[2]) << e.fields[1] << " payload of " << it->second.size() << " bytes";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Takes the same "ps" lines as CheckProgramStreams, but PesParser gets no reader. Each call
// receives a view of the rest of the file and narrows it to one payload, and the end of that
// payload is where the next call starts.
void CheckPesParser(const std::string& dir) {
    int checked = 0;
    std::map<std::string, std::map<uint32_t, std::vector<uint8_t>>> demuxed;
    std::map<std::string, std::map<uint32_t, uint32_t>> types;
    for (const Expectation& e : ReadExpectations(dir)) {
        if (e.kind != "ps") continue;
        SCOPED_TRACE(e.file + " stream " + e.fields[0]);
        if (!demuxed.count(e.file)) {
            const std::vector<uint8_t> bytes = ReadBytes(dir + "/" + e.file);
            PesParser pes;
            StreamParserParams sp;
            ASSERT_EQ(pes.Open(&sp), UMC_OK);
            // Each call views the payload of the first packet in the caller's data, in place.
            size_t pos = 0;
            auto& tracks = demuxed[e.file];
            for (int guard = 0; guard < 100000 && pos < bytes.size(); ++guard) {
                MediaData view;
                view.SetBufferPointer(const_cast<uint8_t*>(bytes.data()) + pos, bytes.size() - pos);
                view.SetDataSize(bytes.size() - pos);
                uint32_t track = 99;
                Result r = pes.ReadPacket(&view, &track);
                if (r == UMC_ERR_END_OF_STREAM) break;
                ASSERT_EQ(r, UMC_OK);
                // The payload has to lie within the bytes handed in. This also keeps pos from
                // moving backwards below.
                ASSERT_GE(view.GetDataPointer(), bytes.data() + pos);
                ASSERT_LE(view.GetDataPointer() + view.GetDataSize(), bytes.data() + bytes.size());
                TrackInfo* t = pes.GetTrack(track);
                ASSERT_NE(t, nullptr);
                types[e.file][t->m_streamId] = t->m_type;
                tracks[t->m_streamId].insert(tracks[t->m_streamId].end(), view.GetDataPointer(),
                                             view.GetDataPointer() + view.GetDataSize());
                // With pos 0 and a payload of 2000 bytes that starts at byte 20, the next call
                // begins at 2020.
                pos = static_cast<size_t>(view.GetDataPointer() + view.GetDataSize() - bytes.data());
            }
        }
        const uint32_t id = static_cast<uint32_t>(std::stoul(e.fields[0]));
        auto it = demuxed[e.file].find(id);
        ASSERT_NE(it, demuxed[e.file].end());
        // Swapped in a copy, so that the cached bytes keep the stream's order.
        std::vector<uint8_t> payload = it->second;
        if (types[e.file][id] == TRACK_LPCM) Swap16(&payload);  // the view is the stream's own bytes
        EXPECT_EQ(Md5Hex(payload), e.fields[2]);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

void CheckTransportStreamPes(const std::string& dir) {
    int checked = 0;
    for (const Expectation& e : ReadExpectations(dir)) {
        if (e.kind != "pes") continue;
        SCOPED_TRACE(e.file + " PID " + e.fields[0]);
        const std::vector<uint8_t> ts = ReadBytes(dir + "/" + e.file);
        const uint32_t pid = static_cast<uint32_t>(std::stoul(e.fields[0]));
        // The PES packets of the PID, each whole, as a transport stream demultiplexer hands them on.
        std::vector<std::vector<uint8_t>> packets;
        for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
            const uint8_t* p = ts.data() + i;
            ASSERT_EQ(p[0], 0x47);
            // The PID is the low 5 bits of byte 1 followed by byte 2: 0x41 0x00 gives 256. Bit
            // 0x10 of byte 3 says that the packet carries payload; without it there is nothing to
            // collect.
            if ((((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
            size_t off = 4;
            // The adaptation field is its length byte plus that many bytes. A length of 7 moves
            // the payload to byte 12, and 183 moves it to 188, which leaves none.
            if (p[3] & 0x20) off += 1 + p[4];
            if (off >= 188) continue;
            if (p[1] & 0x40) packets.emplace_back();
            // Bytes ahead of the first unit start belong to a PES packet whose head was not seen,
            // so they are dropped.
            if (!packets.empty()) packets.back().insert(packets.back().end(), p + off, p + 188);
        }
        ASSERT_FALSE(packets.empty());
        PesParser pes;
        StreamParserParams sp;
        ASSERT_EQ(pes.Open(&sp), UMC_OK);
        std::vector<uint8_t> payload;
        for (std::vector<uint8_t>& packet : packets) {
            MediaData view;
            view.SetBufferPointer(packet.data(), packet.size());
            view.SetDataSize(packet.size());
            uint32_t track = 99;
            ASSERT_EQ(pes.ReadPacket(&view, &track), UMC_OK);
            ASSERT_NE(pes.GetTrack(track), nullptr);
            payload.insert(payload.end(), view.GetDataPointer(), view.GetDataPointer() + view.GetDataSize());
        }
        EXPECT_EQ(Md5Hex(payload), e.fields[2]);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

namespace {

// Picks the track type by file extension and gives 0 for an unknown one. The name has to be longer
// than the extension, which also keeps the subtraction from wrapping.
uint32_t TrackTypeOfFile(const std::string& f) {
    auto ends = [&](const char* s) { return f.size() > std::strlen(s) && f.compare(f.size() - std::strlen(s), std::string::npos, s) == 0; };
    if (ends(".m1v")) return TRACK_MPEG1V;
    if (ends(".m2v")) return TRACK_MPEG2V;
    if (ends(".m4v")) return TRACK_MPEG4V;
    if (ends(".h264")) return TRACK_H264;
    if (ends(".h261")) return TRACK_H261;
    if (ends(".h263")) return TRACK_H263;
    if (ends(".mp2") || ends(".mp3")) return TRACK_MPEGA;
    if (ends(".ac3")) return TRACK_AC3;
    if (ends(".aac")) return TRACK_AAC;
    if (ends(".dts")) return TRACK_DTS;
    return 0;
}

// Keeps the constructor alive after the cut so that the caller can read the track info it found.
// The pointer is null if none could be created.
struct CutResult {
    int frames = 0;
    uint64_t bytes = 0;
    std::unique_ptr<StreamFrameConstructor> fc;
};

// Writes the stream in pieces of `chunk` bytes, reads every frame out as soon as it is cut.
CutResult CutStream(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t audioStreamType, size_t chunk,
                    uint64_t bufferSize, StreamFrameConstructor::Cut* cut = nullptr, double rate = 1.0) {
    CutResult res;
    // A given cut overrides the constructor that the factory would choose for the type.
    res.fc.reset(cut ? new StreamFrameConstructor(*cut) : CreateFrameConstructor(type));
    EXPECT_NE(res.fc, nullptr);
    if (!res.fc) return res;
    Mpeg2TrackInfo info;
    info.m_type = type;
    AllocateStreamInfo(&info);
    if (info.Audio() && audioStreamType) info.Audio()->streamType = audioStreamType;
    FrameConstructorParams fp;
    fp.m_pInfo = &info;
    fp.m_lBufferSize = bufferSize;
    fp.m_nOfFrames = 1;
    EXPECT_EQ(res.fc->Init(&fp), UMC_OK);
    res.fc->SetRate(rate);
    // Releases the frames after every write, so that a stream longer than the buffer can pass
    // through it.
    auto drain = [&]() {
        MediaData out;
        while (res.fc->BeginRead(&out) == UMC_OK) {
            ++res.frames;
            res.bytes += out.GetDataSize();
            EXPECT_EQ(res.fc->EndRead(&out), UMC_OK);
        }
    };
    int64_t time = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        const size_t n = std::min(chunk, bytes.size() - pos);
        SplMediaData in;
        in.SetBufferPointer(const_cast<uint8_t*>(bytes.data()) + pos, n);
        in.SetDataSize(n);
        Result r = res.fc->BeginWrite(&in);
        EXPECT_EQ(r, UMC_OK) << "at " << pos;
        if (r != UMC_OK) return res;
        // BeginWrite has pointed the carrier at the constructor's own buffer, so the copy can only
        // come after it. The size is then set again for EndWrite.
        std::copy(bytes.begin() + pos, bytes.begin() + pos + n, in.GetDataPointer());
        in.SetDataSize(n);
        in.SetTime(time, time);
        in.m_position = pos;
        time += kUnitsPerSecond / 10;
        r = res.fc->EndWrite(&in, 0);
        // A piece may complete no frame or hold no start code yet, so these two results are not
        // failures here.
        EXPECT_TRUE(r == UMC_OK || r == UMC_ERR_NOT_ENOUGH_DATA || r == UMC_ERR_SYNC) << r;
        drain();
    }
    for (int guard = 0; guard < 1000; ++guard) {
        // Flushes until the constructor stops answering UMC_OK. The drain comes before the test of
        // r, so frames cut by the last call are counted too.
        Result r = res.fc->EndWrite(nullptr, 1);
        drain();
        if (r != UMC_OK) break;
    }
    return res;
}

}  // namespace

void CheckVideoStreams(const std::string& dir) {
    int checked = 0;
    for (const Expectation& e : ReadExpectations(dir)) {
        if (e.kind != "video") continue;
        SCOPED_TRACE(e.file);
        const std::vector<uint8_t> bytes = ReadBytes(dir + "/" + e.file);
        ASSERT_FALSE(bytes.empty());
        const uint32_t type = TrackTypeOfFile(e.file);
        // Small pieces and a buffer that must be compacted, then the whole stream at once.
        for (size_t chunk : {size_t(700), bytes.size()}) {
            SCOPED_TRACE(chunk);
            CutResult c = CutStream(bytes, type, 0, chunk, 65536);
            ASSERT_TRUE(c.fc);
            EXPECT_EQ(c.frames, e.Value("nb_read_frames"));
            Mpeg2TrackInfo* info = c.fc->GetInfo();
            ASSERT_NE(info, nullptr);
            ASSERT_NE(info->Video(), nullptr);
            EXPECT_EQ(static_cast<long>(info->Video()->width), e.Value("width"));
            EXPECT_EQ(static_cast<long>(info->Video()->height), e.Value("height"));
            // Every byte of the stream is in some frame; the end bytes of the last one are added.
            EXPECT_GE(c.bytes, bytes.size() - 64);
            EXPECT_LE(c.bytes, bytes.size() + 4);
        }
        if (type == TRACK_MPEG2V || type == TRACK_MPEG4V) {
            // At double speed the B pictures are cut out and not delivered.
            CutResult fast = CutStream(bytes, type, 0, 700, 65536, nullptr, 2.0);
            // A line without b_frames reads as -1 and would raise the expected count by one, so
            // MPEG-2 and MPEG-4 video lines need that key.
            EXPECT_EQ(fast.frames, e.Value("nb_read_frames") - e.Value("b_frames"));
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

void CheckAudioStreams(const std::string& dir) {
    int checked = 0;
    for (const Expectation& e : ReadExpectations(dir)) {
        if (e.kind != "audio") continue;
        SCOPED_TRACE(e.file);
        const std::vector<uint8_t> bytes = ReadBytes(dir + "/" + e.file);
        ASSERT_FALSE(bytes.empty());
        const uint32_t type = TrackTypeOfFile(e.file);
        StreamFrameConstructor::Cut cut = StreamFrameConstructor::Cut::AudioPassThrough;
        // AAC gets its stream type before Init; the 0 for the others leaves the allocated value as
        // it is.
        CutResult c = CutStream(bytes, type, type == TRACK_AAC ? uint32_t(AAC_AUDIO) : 0u, 1000, 65536, &cut);
        ASSERT_TRUE(c.fc);
        // Pass-through hands on every byte from the first frame header on (a tag before it is not audio).
        EXPECT_LE(c.bytes, bytes.size());
        EXPECT_GE(c.bytes + 64, bytes.size());
        const AudioFormatInfo* a = c.fc->GetInfo()->Audio();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(static_cast<long>(a->sampleRate), e.Value("sample_rate"));
        EXPECT_EQ(static_cast<long>(a->channels), e.Value("channels"));
        if (type != TRACK_AAC) {
            EXPECT_EQ(static_cast<long>(a->bitRate), e.Value("bit_rate"));
        }

        if (type == TRACK_MPEGA) {
            // The duration estimate counts the frames.
            ProxyReader reader;
            ProxyReaderParams rp(bytes.data(), bytes.size());
            reader.Init(&rp);
            StreamParser parser;
            StreamParserParams sp;
            sp.m_reader = &reader;
            sp.m_systemType = MPEG1_PURE_AUDIO_STREAM;
            ASSERT_EQ(parser.Open(&sp), UMC_OK);
            MediaData data(StreamParser::kElementaryPacketSize);
            uint32_t track = 9;
            ASSERT_EQ(parser.PeekPacket(&data, &track), UMC_OK);
            // Layer III below 32000 Hz has 576 samples a frame, the other cases here 1152. At
            // 24000 Hz a duration of 2.4 s gives 2.4 * 24000 / 576 = 100 frames.
            const uint32_t spf = e.file.find(".mp3") != std::string::npos && a->sampleRate < 32000 ? 576 : 1152;
            const double frames = parser.GetDuration() * a->sampleRate / spf;
            // The tolerance is far below one frame, so a count that is off by one fails.
            EXPECT_NEAR(frames, static_cast<double>(e.Value("nb_read_frames")), 0.01);
            const AudioFormatInfo* ta = parser.GetTrack(0)->Audio();
            ASSERT_NE(ta, nullptr);
            EXPECT_DOUBLE_EQ(ta->duration, parser.GetDuration());
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace parsertest

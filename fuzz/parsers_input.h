// The parsers fuzz target's driver: the container parsers, the frame cutters and the stream-header parsers.
// The first byte picks what reads the rest; every reader gets an exact-size copy so that the
// sanitizers see any access past the input.
// Shared by the fuzz target and the test that replays committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "umc/parsers/umc_aes3_parser.h"
#include "umc/parsers/umc_frame_cutters.h"
#include "umc/parsers/umc_mpeg2_ps_parser.h"
#include "umc/parsers/umc_video_headers.h"

namespace fuzz_parsers {

using namespace UMC;


// Reads packets into one reused buffer until the stream ends. The limit of 4096 rounds ends the
// loop even for a parser that keeps answering without moving forward.
inline void ReadAll(StreamParser& parser) {
    MediaData buffer(70000);
    for (int i = 0; i < 4096; ++i) {
        buffer.Reset();
        uint32_t track = 0;
        Result r = parser.ReadPacket(&buffer, &track);
        if (r == UMC_ERR_END_OF_STREAM) break;
        if (r != UMC_OK) {
            // After an error the parser gets one chance to step over the bad packet; if that fails
            // too, reading stops, but the track check below still runs.
            if (parser.SkipPacket() != UMC_OK) break;
            continue;
        }
        if (!parser.GetTrack(track)) __builtin_trap();  // every packet belongs to a track
    }
    for (uint32_t i = 0; i < parser.GetTrackCount(); ++i)
        if (!parser.GetTrack(i)) __builtin_trap();
}

// The reader is declared before the parser, so it is destroyed after it and the parser's pointer
// to it stays valid throughout.
inline void ProgramStream(const uint8_t* p, size_t n) {
    ProxyReader reader;
    ProxyReaderParams rp(p, n);
    reader.Init(&rp);
    Mpeg2PsParser parser;
    StreamParserParams sp;
    sp.m_reader = &reader;
    if (parser.Open(&sp) != UMC_OK) return;
    ReadAll(parser);
    TimePositionPoint t;
    // Seeking and the clock search run after the packets were read, on whatever state that left.
    // Their results are ignored because failure is a legitimate answer for arbitrary bytes.
    parser.Reposition(0);
    parser.ReadSystemClock(&t, n);
}

// Works without a reader: each call gets a view of the whole remaining input, and the parser
// narrows it to a packet. The end of that packet is where the next view starts.
inline void Pes(const uint8_t* p, size_t n) {
    PesParser pes;
    StreamParserParams sp;
    if (pes.Open(&sp) != UMC_OK) return;
    size_t pos = 0;
    for (int i = 0; i < 4096 && pos < n; ++i) {
        MediaData view;
        view.SetBufferPointer(const_cast<uint8_t*>(p) + pos, n - pos);
        view.SetDataSize(n - pos);
        uint32_t track = 0;
        if (pes.ReadPacket(&view, &track) != UMC_OK) break;
        const uint8_t* end = view.GetDataPointer() + view.GetDataSize();
        if (view.GetDataPointer() < p + pos || end > p + n) __builtin_trap();  // the view stays inside
        size_t next = static_cast<size_t>(end - p);
        // Moves at least one byte each round. From pos 10, a view ending at 50 continues at 50,
        // while an empty one ending at 10 continues at 11.
        pos = next > pos ? next : pos + 1;
    }
}

inline void Aes3(const uint8_t* p, size_t n) {
    AES3Parser parser;
    StreamParserParams sp;
    if (parser.Open(&sp) != UMC_OK) return;
    size_t pos = 0;
    for (int i = 0; i < 4096 && pos < n; ++i) {
        // The piece's own first byte sets its length, from 1 to 2332 bytes: 66 gives 1 + 2 * 37 =
        // 75. The next line cuts it to what remains.
        size_t len = 1 + (p[pos] % 64) * 37;
        if (len > n - pos) len = n - pos;
        MediaData view;
        view.SetBufferPointer(const_cast<uint8_t*>(p) + pos, len);
        view.SetDataSize(len);
        uint32_t track = 0;
        // One parser sees all pieces, so a packet may span several of them; a failed piece drops
        // the partial state before the next arrives.
        if (parser.ReadPacket(&view, &track) != UMC_OK) parser.ResetPacket();
        if (view.GetDataPointer() && (view.GetDataPointer() < p + pos || view.GetDataPointer() + view.GetDataSize() > p + pos + len))
            __builtin_trap();
        pos += len;
    }
}

// Runs either the wave header reader, once and into a 100-byte buffer, or the full packet loop,
// over the same in-memory reader.
inline void Elementary(const uint8_t* p, size_t n, uint32_t systemType, bool wave) {
    ProxyReader reader;
    ProxyReaderParams rp(p, n);
    reader.Init(&rp);
    StreamParser parser;
    StreamParserParams sp;
    sp.m_reader = &reader;
    sp.m_systemType = systemType;
    if (parser.Open(&sp) != UMC_OK) return;
    if (wave) {
        MediaData d(100);
        uint32_t t = 0;
        parser.ReadWaveHeader(&d, &t);
        return;
    }
    ReadAll(parser);
}

// Pushes the input through a frame constructor in uneven pieces, reading out finished frames after
// each write and again while flushing at the end.
inline void Cut(const uint8_t* p, size_t n, uint32_t type, StreamFrameConstructor::Cut cut, uint32_t audioType) {
    StreamFrameConstructor fc(cut);
    Mpeg2TrackInfo info;
    info.m_type = type;
    AllocateStreamInfo(&info);
    if (info.Audio()) info.Audio()->streamType = audioType;
    // Up to eight leading bytes double as the track's decoder header; they also stay in the stream
    // that is fed below.
    if (type == TRACK_AAC && n > 2) {
        info.m_header = new MediaData(8);
        std::memcpy(info.m_header->GetDataPointer(), p, n < 8 ? n : 8);
        info.m_header->SetDataSize(n < 8 ? n : 8);
    }
    FrameConstructorParams fp;
    fp.m_pInfo = &info;
    // The bounds check in drain repeats this size, so the two must change together.
    fp.m_lBufferSize = 16384;
    fp.m_nOfFrames = 1;
    if (fc.Init(&fp) != UMC_OK) return;
    // The lowest bit of the first byte picks the rate; n is tested first because an empty input
    // has no byte to read.
    fc.SetRate(n && (p[0] & 1) ? 2.0 : 1.0);
    // Each successful BeginRead is paired with an EndRead, and the frame is checked between the
    // two. At most 64 frames are taken per call.
    auto drain = [&]() {
        MediaData out;
        for (int i = 0; i < 64 && fc.BeginRead(&out) == UMC_OK; ++i) {
            if (out.GetBufferPointer() < fc.Buffer() ||
                out.GetBufferPointer() + out.GetDataSize() > fc.Buffer() + 16384 + FrameConstructor::kSpareBytes)
                __builtin_trap();  // frames lie inside the constructor's buffer
            fc.EndRead(&out);
        }
    };
    size_t pos = 0;
    int64_t time = 0;
    for (int i = 0; i < 4096 && pos < n; ++i) {
        // Lengths run from 1 to at most 3000: a byte of 100 gives 1 + 3100 % 3000 = 101.
        size_t len = 1 + (p[pos] * 31u) % 3000;
        if (len > n - pos) len = n - pos;
        SplMediaData in;
        in.SetBufferPointer(const_cast<uint8_t*>(p) + pos, len);
        in.SetDataSize(len);
        // A refused write may only mean that unread frames fill the buffer, so they are drained
        // and the write is tried once more. If it is still refused the state is reset, and
        // continue leaves pos alone, so the same piece is offered again.
        if (fc.BeginWrite(&in) != UMC_OK) {
            drain();
            if (fc.BeginWrite(&in) != UMC_OK) {
                fc.ResetState();
                continue;
            }
        }
        // The copy goes to the address that in holds after BeginWrite, so the pointer has to be
        // fetched again here.
        std::memcpy(in.GetDataPointer(), p + pos, len);
        in.SetDataSize(len);
        in.SetTime(time, time);
        in.m_position = pos;
        // Steps by 0 to 600000, so time stamps may repeat but never run backwards: a byte of 6
        // adds 2 * 200000.
        time += (p[pos] & 3) * 200000;
        fc.EndWrite(&in, 0);
        drain();
        pos += len;
    }
    // A null input with flag 1 flushes the remainder, repeated until refused. Draining precedes
    // the result test, so frames released by the last call are still read.
    for (int i = 0; i < 256; ++i) {
        Result r = fc.EndWrite(nullptr, 1);
        drain();
        if (r != UMC_OK) break;
    }
}

// All parsers get the same bytes and share one track record, so each later one also meets fields
// its predecessors filled in.
inline void Headers(const uint8_t* p, size_t n) {
    const uint32_t len = static_cast<uint32_t>(n);
    Mpeg2TrackInfo track;
    ParseH261PictureHeader(p, len, &track);
    ParseH263PictureHeader(p, len, &track);
    ParseMpeg2SequenceHeader(p, len, &track);
    ParseMpeg2PictureCodingExtension(p, len, &track);
    ParseMpeg4VolHeader(p, len, &track);
    H264ParameterSetTable table;
    ParseH264SequenceParameterSet(&table, p, len, &track);
    ParseH264PictureParameterSet(&table, p, len);
    // The parameter sets come first because slice headers are read against the table they fill.
    // The second pass starts from the table state the first one left.
    ParseH264SliceHeader(&table, p, len, &track);
    ParseH264SliceHeader(&table, p, len, &track);
    IsNewH264Picture(&table);
    ProgramMapRecord map;
    map.streams = new ElementaryStreamRecord[1];
    // Count and capacity must both match the single record allocated above.
    map.streamCount = map.streamCapacity = 1;
    map.streams[0].SetDescriptors(p, len > 64 ? 64 : len);
    ParseIodDescriptor(&map, p, len);
}

// The selector byte is stripped, so a one-byte input still runs its reader, with n zero and a
// valid pointer.
inline int Run(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    std::vector<uint8_t> copy(data + 1, data + size);
    // An exact-size heap block: one byte past it is outside the allocation.
    std::unique_ptr<uint8_t[]> p(new uint8_t[copy.size() ? copy.size() : 1]);
    if (!copy.empty()) std::memcpy(p.get(), copy.data(), copy.size());
    const size_t n = copy.size();
    using C = StreamFrameConstructor::Cut;
    // Remainders 17 to 19 share the header parsers: 57 % 20 = 17 lands there, while 45 % 20 = 5
    // cuts MPEG-2 video.
    switch (which % 20) {
    case 0: ProgramStream(p.get(), n); break;
    case 1: Pes(p.get(), n); break;
    case 2: Aes3(p.get(), n); break;
    case 3: Elementary(p.get(), n, MPEG1_PURE_AUDIO_STREAM, false); break;
    case 4: Elementary(p.get(), n, 0, true); break;
    case 5: Cut(p.get(), n, TRACK_MPEG2V, C::Mpeg2Video, 0); break;
    case 6: Cut(p.get(), n, TRACK_MPEG4V, C::Mpeg4Visual, 0); break;
    case 7: Cut(p.get(), n, TRACK_H264, C::H264, 0); break;
    case 8: Cut(p.get(), n, TRACK_H261, C::H261, 0); break;
    case 9: Cut(p.get(), n, TRACK_H263, C::H263, 0); break;
    case 10: Cut(p.get(), n, TRACK_MPEGA, C::AudioByTimeStamps, 0); break;
    case 11: Cut(p.get(), n, TRACK_AC3, C::AudioPassThrough, 0); break;
    case 12: Cut(p.get(), n, TRACK_AAC, C::AudioBySamples, AAC_AUDIO); break;
    case 13: Cut(p.get(), n, TRACK_AAC, C::AudioPassThrough, AAC_MP4_AUDIO); break;
    case 14: Cut(p.get(), n, TRACK_DTS, C::AudioByTimeStamps, 0); break;
    case 15: Cut(p.get(), n, TRACK_LPCM, C::BySamples, 0); break;
    case 16: Cut(p.get(), n, TRACK_MPEGA, C::AudioBySamples, 0); break;
    default: Headers(p.get(), n); break;
    }
    return 0;
}

}  // namespace fuzz_parsers

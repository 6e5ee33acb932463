/*
 * Provides the default packet loop of a stream parser over a borrowed DataReader, plus MPEG audio
 * header decoding, WAVE header reading and an audio duration estimate. Open comes first; then
 * PeekPacket describes the next packet in m_packet and ReadPacket or SkipPacket consumes it.
 * m_packetState ties these together: 0 means nothing is pending, 1 means a packet is described but
 * not consumed, 2 means the stream has ended. The default PeekPacket treats the stream as one
 * elementary track cut into fixed-size pieces, and a derived parser can override it while keeping
 * the payload reading. For a WAVE stream, ReadWaveHeader must run before the first peek.
 */
#include "umc/parsers/umc_stream_parser.h"

#include <new>

#include "primitives/dsp.h"
#include "umc/parsers/umc_bytes.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(SplMediaData)
UMC_DEFINE_TYPE_NAME(StreamParserParams)
UMC_DEFINE_TYPE_NAME(StreamParser)

SplMediaData::SplMediaData() : MediaData(0) {}
SplMediaData::~SplMediaData() = default;

SplMediaData& SplMediaData::Assign(const MediaData& other) {
    MediaData::Assign(other);
    // The position is copied only when the source is an SplMediaData too; from a plain MediaData
    // this object keeps its old one.
    if (const SplMediaData* s = CastToSplMediaData(&other)) m_position = s->m_position;
    return *this;
}

StreamParserParams::~StreamParserParams() = default;

// ---- MPEG audio headers ----

namespace {

// ISO/IEC 11172-3 and 13818-3 bit rates (kbit/s) by [lsf][layer - 1][index].
constexpr uint16_t kMpegAudioBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// Rows are MPEG-1, MPEG-2 and MPEG-2.5; columns follow the header's two sampling bits, whose value
// 3 is reserved and has no column.
constexpr uint32_t kMpegAudioRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

}  // namespace

// Returns 0 for arguments outside the table, and also for index 0, which is free format. For
// example lsf 0, layer 3, index 9 gives 128.
uint32_t MpegAudioBitrateKbps(uint32_t lsf, uint32_t layer, uint32_t index) {
    if (lsf > 1 || layer < 1 || layer > 3 || index > 14) return 0;
    return kMpegAudioBitrates[lsf][layer - 1][index];
}

// Splits a big-endian header word into fields without checking the sync or reserved values, so
// callers must do that. 0xFFFB9064 gives layerCode 1 (Layer III), id 1, bitrateIndex 9,
// samplingIndex 0, padding 0 and mode 1.
MpegAudioHeader DecodeMpegAudioHeader(uint32_t h) {
    MpegAudioHeader m;
    m.layerCode = (h >> 17) & 3;
    m.id = (h >> 19) & 1;
    // MPEG-2.5 clears the lowest of the twelve sync bits, so only eleven set bits can be relied on
    // when searching for a header.
    m.mpeg25 = ((h >> 20) & 1) == 0;
    m.bitrateIndex = (h >> 12) & 15;
    m.samplingIndex = (h >> 10) & 3;
    m.padding = (h >> 9) & 1;
    m.protection = (h >> 16) & 1;
    m.mode = (h >> 6) & 3;
    m.emphasis = h & 3;
    return m;
}

uint32_t MpegAudioHeader::Bitrate() const {
    if (layerCode == 0) return 0;
    return MpegAudioBitrateKbps(id ? 0 : 1, Layer(), bitrateIndex);
}

uint32_t MpegAudioHeader::SampleRate() const {
    if (samplingIndex > 2) return 0;
    return kMpegAudioRates[mpeg25 ? 2 : (id ? 0 : 1)][samplingIndex];
}

// Length in bytes, header included, or 0 when the rate or layer is reserved. Division truncates:
// MPEG-1 Layer III at 128 kbit/s and 44100 Hz gives 128 * 144000 / 44100 = 417, or 418 with
// padding.
uint32_t MpegAudioHeader::FrameLength() const {
    uint32_t rate = SampleRate();
    if (!rate || layerCode == 0) return 0;
    uint32_t br = Bitrate();
    switch (Layer()) {
    case 1: return (br * 12000 / rate + padding) * 4;
    case 2: return br * 144000 / rate + padding;
    default: return br * 72000 * (id + 1) / rate + padding;
    }
}

uint32_t MpegAudioHeader::SamplesPerFrame() const {
    switch (Layer()) {
    case 1: return 384;
    case 2: return 1152;
    default: return id ? 1152 : 576;
    }
}

// ---- StreamParser ----

StreamParser::StreamParser() = default;

StreamParser::~StreamParser() {
    // Close nulls each slot it deletes, so the loop below cannot delete a track twice. The
    // qualified call also makes plain that no derived Close runs from here.
    StreamParser::Close();
    // Slots beyond the count may still hold a dropped track.
    for (TrackInfo*& t : m_tracks) {
        // The cast must match the object's real type: whatever is put in m_tracks has to be
        // created as an Mpeg2TrackInfo.
        delete static_cast<Mpeg2TrackInfo*>(t);
        t = nullptr;
    }
}

Result StreamParser::Open(StreamParserParams* params) {
    if (IsOpen()) return UMC_ERR_FAILED;
    if (!params || !params->m_reader) return UMC_ERR_NULL_PTR;
    // All slots are cleared, not just the counted ones, so no track of an earlier session survives
    // into this one.
    for (TrackInfo*& t : m_tracks) {
        delete static_cast<Mpeg2TrackInfo*>(t);
        t = nullptr;
    }
    m_trackCount = 0;
    m_packetState = 0;
    // A negative duration means unknown; PeekPacket and ReadWaveHeader estimate it only while it
    // is negative.
    m_duration = -1.0;
    m_systemType = params->m_systemType;
    if (!m_packet) {
        m_packet = new (std::nothrow) PacketRecord;
        if (!m_packet) return UMC_ERR_ALLOC;
    }
    m_packet->Reset();
    // Set after the last step that can fail, so a failed Open does not take on the new reader. The
    // reader stays the caller's: Close only drops the pointer, so it must outlive the session.
    m_reader = params->m_reader;
    m_streamSize = static_cast<int64_t>(m_reader->GetSize());
    return UMC_OK;
}

Result StreamParser::Close() {
    for (uint32_t i = 0; i < m_trackCount && i < kMaxTracks; ++i) {
        delete static_cast<Mpeg2TrackInfo*>(m_tracks[i]);  // its destructor releases what it holds
        m_tracks[i] = nullptr;
    }
    delete m_packet;
    m_packet = nullptr;
    m_reader = nullptr;
    return UMC_OK;
}

// Returns the index of the track with this id, adding one if there is none, or -1 when the table
// is full or allocation fails. A null added makes it a pure lookup. The flag is written only when
// a track is added, so the caller must clear it beforehand.
int32_t StreamParser::FindOrAddTrack(uint32_t streamId, uint8_t* added) {
    for (uint32_t i = 0; i < m_trackCount; ++i)
        if (m_tracks[i] && m_tracks[i]->m_streamId == streamId) return static_cast<int32_t>(i);
    if (!added || m_trackCount >= kMaxTracks) return -1;
    if (!m_tracks[m_trackCount]) {
        m_tracks[m_trackCount] = new (std::nothrow) Mpeg2TrackInfo;
        if (!m_tracks[m_trackCount]) return -1;
    } else {
        // A slot left by a dropped track: nothing of that track may pass for the new one's.
        Mpeg2TrackInfo* reused = TrackAt(m_trackCount);
        ReleaseTrack(reused);
        reused->m_selected = 1;
    }
    *added = 1;
    m_tracks[m_trackCount]->m_streamId = streamId;
    return static_cast<int32_t>(m_trackCount++);
}

int32_t StreamParser::FindTrack(uint32_t streamId) {
    for (uint32_t i = 0; i < m_trackCount; ++i)
        if (m_tracks[i] && m_tracks[i]->m_streamId == streamId) return static_cast<int32_t>(i);
    return -1;
}

Result StreamParser::FillMediaData(PacketRecord* packet, MediaData* data) {
    if (!packet || !data) return UMC_ERR_NULL_PTR;
    // The caller's buffer is never replaced (that would free or outgrow it): data describes as
    // much of the packet as its buffer has room for after its data pointer.
    if (data->GetBufferPointer()) {
        // With a 1000-byte buffer whose data pointer stands 200 bytes in, room is 800, so a packet
        // of 1200 bytes is described as 800.
        uint64_t room = data->GetBufferSize() - static_cast<uint64_t>(data->GetDataPointer() - data->GetBufferPointer());
        data->SetDataSize(packet->size < room ? packet->size : room);
    }
    data->SetTime(packet->pts, packet->dts);
    if (SplMediaData* s = CastToSplMediaData(data)) s->m_position = packet->position;
    return UMC_OK;
}

Result StreamParser::PeekPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!data || !track) return UMC_ERR_NULL_PTR;
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    // The first peek sets up the single track. Later peeks, or one after ReadWaveHeader, find it
    // present and go straight to the packet.
    if (m_trackCount == 0) {
        if (!m_tracks[0]) {
            m_tracks[0] = new (std::nothrow) Mpeg2TrackInfo;
            if (!m_tracks[0]) return UMC_ERR_ALLOC;
        }
        m_trackCount = 1;
        uint32_t type = 0;
        switch (m_systemType) {
        case MPEGx_PURE_AUDIO_STREAM: case MPEG1_PURE_AUDIO_STREAM: case MPEG2_PURE_AUDIO_STREAM: type = TRACK_MPEGA; break;
        case MPEG1_PURE_VIDEO_STREAM: type = TRACK_MPEG1V; break;
        case MPEG2_PURE_VIDEO_STREAM: type = TRACK_MPEG2V; break;
        case MPEG4_PURE_VIDEO_STREAM: type = TRACK_MPEG4V; break;
        case H261_PURE_VIDEO_STREAM: type = TRACK_H261; break;
        case H263_PURE_VIDEO_STREAM: type = TRACK_H263; break;
        case H264_PURE_VIDEO_STREAM: type = TRACK_H264; break;
        default: break;
        }
        m_tracks[0]->m_type = type;
        Result r = AllocateStreamInfo(m_tracks[0]);
        if (r != UMC_OK) return r;
        if (AudioFormatInfo* a = m_tracks[0]->Audio()) {
            // The estimate looks ahead without moving the reader, so the position recorded below
            // is still the start of the stream data.
            if (m_duration < 0 && (type & TRACK_MPEGA)) EstimateMpegAudioDuration();
            a->duration = m_duration;
        }
    }
    m_packetState = 1;
    *track = 0;
    // This is a nominal size, not a frame boundary; ReadPayload replaces it with the number of
    // bytes really read.
    m_packet->size = kElementaryPacketSize;
    m_packet->position = m_reader->GetPosition();
    return FillMediaData(m_packet, data);
}

Result StreamParser::ReadPayload(MediaData* data, uint32_t* track) {
    // Bounded by the room after the caller's data pointer, not by the whole buffer.
    uint64_t room = data->GetBufferSize() - static_cast<uint64_t>(data->GetDataPointer() - data->GetBufferPointer());
    // Checked before the reader moves and with the state left at 1, so the caller can retry the
    // same packet with a larger buffer.
    if (m_packet->size > room) return UMC_ERR_NOT_ENOUGH_BUFFER;

    // The offset is the distance from the reader position to the payload, which lets a peek
    // describe a packet without consuming its header.
    Result r = m_reader->MovePosition(m_packet->offset);
    if (r == UMC_ERR_END_OF_STREAM) {
        m_packetState = 2;
        return r;
    }
    uint32_t size = m_packet->size;
    r = ReaderReadRetry(m_reader, data->GetDataPointer(), &size);
    if (r == UMC_ERR_END_OF_STREAM) {
        m_packetState = 2;
        // A short final read is still delivered as success. If 10 bytes were left, the caller gets
        // those 10 now and the end of stream on the next call, because the state is already 2.
        if (size == 0) return r;
        r = UMC_OK;
    }
    m_packet->size = size;
    int32_t t = FindTrack(m_packet->streamId);
    *track = t < 0 ? 0 : static_cast<uint32_t>(t);
    // LPCM samples arrive big-endian and are swapped in place. An odd trailing byte is left alone:
    // 5 bytes swap as two samples.
    if (t >= 0 && m_tracks[t]->m_type == TRACK_LPCM && size >= 2)
        dsp_swap_bytes_16(reinterpret_cast<int16_t*>(data->GetDataPointer()), static_cast<int32_t>(size / 2));
    if (m_packetState != 2) m_packetState = 0;
    FillMediaData(m_packet, data);
    return r;
}

// Unlike PeekPacket, this needs a data pointer to write to. A packet already peeked is read as it
// stands, without a second peek.
Result StreamParser::ReadPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    if (!data || !data->GetDataPointer() || !track) return UMC_ERR_NULL_PTR;
    if (m_packetState == 0) {
        Result r = PeekPacket(data, track);
        if (r != UMC_OK) return r;
    }
    return ReadPayload(data, track);
}

Result StreamParser::SkipPacket() {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    if (m_packetState == 0) return UMC_OK;
    // The move must precede the reset, which clears the record holding the offset and size. The
    // sum is taken in 64 bits so that it cannot wrap.
    Result r = m_reader->MovePosition(static_cast<uint64_t>(m_packet->offset) + m_packet->size);
    ResetPacket();
    return r;
}

uint32_t StreamParser::GetTrackCount() { return IsOpen() ? m_trackCount : 0; }

TrackInfo* StreamParser::GetTrack(uint32_t index) {
    if (!IsOpen() || index >= m_trackCount) return nullptr;
    return m_tracks[index];
}

uint32_t StreamParser::GetSystemType() { return IsOpen() ? m_systemType : 0; }

// Drops any pending packet and also clears the end state, so reading can resume after the end. A
// position past the end is clamped to the stream size; with a size of 0 the reader is not moved.
Result StreamParser::Reposition(uint64_t position) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    ResetPacket();
    if (m_streamSize != 0) {
        uint64_t size = static_cast<uint64_t>(m_streamSize);
        return m_reader->SetPosition(position < size ? position : size);
    }
    return UMC_OK;
}

Result StreamParser::ResetPacket() {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    m_packetState = 0;
    return ResetPacketRecord();
}

// Leaves m_packetState alone, unlike ResetPacket, so a caller can clear the record without losing
// a pending or ended state.
Result StreamParser::ResetPacketRecord() {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    m_packet->Reset();
    return UMC_OK;
}

uint64_t StreamParser::GetReaderPosition() { return IsOpen() ? m_reader->GetPosition() : 0; }
int64_t StreamParser::GetStreamSize() { return IsOpen() ? m_streamSize : 0; }
double StreamParser::GetDuration() { return IsOpen() ? m_duration : -1.0; }

// ---- WAVE header ----

namespace {

// Turns a short read into an end of stream, so on UMC_OK all n bytes are valid and the header code
// can index them freely.
Result ReadExact(DataReader* reader, void* dst, uint32_t n) {
    uint32_t size = n;
    Result r = ReaderReadRetry(reader, dst, &size);
    if (r != UMC_OK) return r;
    return size == n ? UMC_OK : UMC_ERR_END_OF_STREAM;
}


}  // namespace

Result StreamParser::ReadWaveHeader(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!data || !track) return UMC_ERR_NULL_PTR;
    // The header is parsed only while no track exists. A PeekPacket made earlier would have
    // created one, and the RIFF bytes would then be taken as payload.
    if (m_trackCount == 0) {
        if (!m_tracks[0]) {
            m_tracks[0] = new (std::nothrow) Mpeg2TrackInfo;
            if (!m_tracks[0]) return UMC_ERR_ALLOC;
        }
        m_trackCount = 1;
        uint8_t b[16];
        Result r;
        if ((r = ReadExact(m_reader, b, 12)) != UMC_OK) return r;
        if (ReadBE32(b) != 0x52494646 || ReadBE32(b + 8) != 0x57415645) return UMC_ERR_INVALID_STREAM;  // RIFF, WAVE
        if ((r = ReadExact(m_reader, b, 8)) != UMC_OK) return r;
        if (ReadBE32(b) != 0x666D7420) return UMC_ERR_INVALID_STREAM;  // "fmt "
        uint32_t remaining = ReadLE32(b + 4);
        // The 16 common format bytes are required; this also keeps remaining - 16 below from
        // wrapping.
        if (remaining < 16) return UMC_ERR_INVALID_STREAM;
        if ((r = ReadExact(m_reader, b, 16)) != UMC_OK) return r;
        uint32_t tag = b[0] | b[1] << 8;
        TrackInfo* t = m_tracks[0];
        ReleaseStreamInfo(t);
        // Format tag 1 is PCM and 0x55 is MPEG Layer III; other tags leave the type at 0.
        t->m_type = tag == 1 ? uint32_t(TRACK_PCM) : tag == 0x55 ? uint32_t(TRACK_MPEGA) : 0u;
        if ((r = AllocateStreamInfo(t)) != UMC_OK) return r;
        if (AudioFormatInfo* a = t->Audio()) {
            a->channels = b[2] | b[3] << 8;
            a->sampleRate = ReadLE32(b + 4);
            // The header stores bytes per second: 176400 for 16-bit stereo at 44100 Hz becomes
            // 1411200 bits per second.
            a->bitRate = ReadLE32(b + 8) * 8;
            a->bitsPerSample = b[14] | b[15] << 8;
        }
        // Skips the format extension, if there is one: a chunk of 18 bytes leaves 2 to skip.
        if ((r = m_reader->MovePosition(remaining - 16)) != UMC_OK) return r;
        for (;;) {
            uint32_t n = 4;
            // Only looks at the chunk id, leaving the reader at the chunk header. Other chunks are
            // then skipped by header and size, and a stream with no data chunk ends the loop
            // through an error.
            r = m_reader->CacheData(b, &n, 0);
            if (r != UMC_OK) return r;
            if (ReadBE32(b) == 0x64617461) break;  // "data"
            if ((r = ReadExact(m_reader, b, 8)) != UMC_OK) return r;
            if ((r = m_reader->MovePosition(ReadLE32(b + 4))) != UMC_OK) return r;
        }
        // Consumes the data chunk's header, leaving the reader on the first audio byte, where the
        // duration estimate has to start.
        if ((r = ReadExact(m_reader, b, 8)) != UMC_OK) return r;
        if (m_duration < 0) {
            if (t->m_type == TRACK_MPEGA) {
                EstimateMpegAudioDuration();
            } else if (t->m_type == TRACK_PCM) {
                AudioFormatInfo* a = t->Audio();
                // The stream size over bytes per second: 1764000 bytes at 176400 give 10 seconds.
                // The check on bitRate / 8 prevents a division by zero.
                if (a && m_streamSize != 0 && a->bitRate / 8 != 0)
                    m_duration = static_cast<double>(m_streamSize) / (a->bitRate / 8);
            }
        }
        if (AudioFormatInfo* a = t->Audio()) a->duration = m_duration;
    }
    m_packetState = 1;
    *track = 0;
    m_packet->size = kElementaryPacketSize;
    m_packet->position = m_reader->GetPosition();
    return FillMediaData(m_packet, data);
}

// ---- duration of an MPEG audio stream ----

void StreamParser::EstimateMpegAudioDuration() {
    // Counts frame headers to the end of the stream, so a varying bit rate does not distort the
    // result. The first frame must be confirmed by a matching header right after it; later ones
    // need only agree with that first frame. If none is confirmed, m_duration stays as it was.
    if (!IsOpen() || m_trackCount == 0 || !m_tracks[0] || !(m_tracks[0]->m_type & TRACK_MPEGA)) return;
    // The stream is looked at through CacheData, never read: a reader that cannot go back (the
    // in-memory one) stays where it stood, with nothing of the stream lost.
    constexpr uint32_t kBuf = 16384;
    uint8_t* buf = static_cast<uint8_t*>(dsp_malloc(kBuf));
    if (!buf) return;
    uint64_t base = 0;  // stream offset of buf[0], from the reader position
    uint32_t filled = 0, i = 0, n = 0;
    bool locked = false;
    MpegAudioHeader lock{};
    for (;;) {
        // Go on from the unscanned bytes (at most a few, or a frame to confirm).
        base += i;
        // CacheData takes a signed 32-bit offset, so the scan stops before the cast could
        // overflow, and the count then covers only the part scanned.
        if (base > 0x7FFFFFFF) break;
        uint32_t got = kBuf;
        // The result is not needed: got tells how much arrived, and a window that is not full is
        // taken as the end of the stream.
        m_reader->CacheData(buf, &got, static_cast<int32_t>(base));
        if (got == 0) break;
        const bool last = got < kBuf;
        filled = got;
        i = 0;
        // A header needs four bytes. Up to three left at the end of a window are scanned again at
        // the start of the next one.
        while (i + 3 < filled) {
            if (buf[i] != 0xFF || (buf[i + 1] & 0xE0) != 0xE0) {
                ++i;
                continue;
            }
            const uint32_t h = ReadBE32(buf + i);
            const MpegAudioHeader m = DecodeMpegAudioHeader(h);
            // Rejects reserved values and free format. With bitrate index 0 the computed length
            // would be just the padding, possibly 0, and the scan would stop advancing.
            const bool bad = m.samplingIndex == 3 || m.layerCode == 0 || m.bitrateIndex == 15 ||
                             m.bitrateIndex == 0 || m.emphasis == 2 || (m.id == 1 && m.mpeg25);
            if (bad) {
                ++i;
                continue;
            }
            const uint32_t L = m.FrameLength();
            if (!locked) {
                // The following header must lie wholly in the window. With i = 16300, L = 417 and
                // 16384 bytes filled it does not, so the next window starts at this candidate and
                // tries again.
                if (i + L + 3 >= filled) {
                    // Confirm it in the next window; at a window's start, or at the end, it cannot be.
                    if (i == 0 || last) {
                        ++i;
                        continue;
                    }
                    break;
                }
                // The mask compares sync, version, layer and sampling rate. The protection bit,
                // bitrate and padding may differ between frames of one stream.
                if (((ReadBE32(buf + i + L) >> 8 ^ h >> 8) & 0xFFFE0C) != 0) {
                    ++i;
                    continue;
                }
                locked = true;
                lock = m;
                // Counts just this frame; the header that confirmed it is counted when the scan
                // reaches it.
                n = 1;
            } else {
                // After the lock, a header of another format is taken as a chance match in the
                // data, and the scan goes on byte by byte until a matching one turns up.
                if (m.samplingIndex != lock.samplingIndex || m.layerCode != lock.layerCode || m.id != lock.id ||
                    m.mpeg25 != lock.mpeg25) {
                    ++i;
                    continue;
                }
                ++n;
            }
            // May step past the window. A last frame cut short by the end of the stream has been
            // counted as a whole one.
            i += L;
        }
        if (last && i + 3 >= filled) break;
        // A frame that ends beyond the window leaves i past it: the next window starts after the frame.
        if (i == 0) i = 1;
    }
    dsp_free(buf);
    if (locked) {
        // For example, 1000 frames of 1152 samples at 44100 Hz give about 26.12 seconds.
        float d = static_cast<float>(n) * static_cast<float>(lock.SamplesPerFrame()) / static_cast<float>(lock.SampleRate());
        m_duration = d;
    }
}

}  // namespace UMC

// Base of the container parsers: a byte source in, tracks and packets out.
//
// Time stamps of packets and frames are 100-ns units (as MediaData times on the decoding path),
// -1 for none.
#pragma once

#include <cstdint>

#include "umc/media_data.h"
#include "umc/parsers/umc_data_reader.h"
#include "umc/parsers/umc_track_info.h"
#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

constexpr int64_t kNoTime = -1;
// 33-bit MPEG system clock values in 90 kHz ticks, as 100-ns units.
inline int64_t Mpeg90kTo100ns(uint64_t ticks) { return static_cast<int64_t>(ticks * 1000 / 9); }
constexpr int64_t kUnitsPerSecond = 10000000;

// System stream types used by the parsers.
enum SystemStreamType : uint32_t {
    UNDEF_STREAM = 0,
    MPEG1_PURE_AUDIO_STREAM = 0x1120,
    MPEGx_PURE_AUDIO_STREAM = 0x1020,
    MPEG2_PURE_AUDIO_STREAM = 0x1220,
    MPEG1_PURE_VIDEO_STREAM = 0x1110,
    MPEG2_PURE_VIDEO_STREAM = 0x1210,
    MPEG4_PURE_VIDEO_STREAM = 0x1410,
    H261_PURE_VIDEO_STREAM = 0x110000,
    H263_PURE_VIDEO_STREAM = 0x120000,
    H264_PURE_VIDEO_STREAM = 0x140000,
    MPEG1_SYSTEM_STREAM = 0x1100,
    MPEG1_PROGRAMM_STREAM = 0x1180,
    MPEG2_PROGRAMM_STREAM = 0x1280,
};

// Media data with the stream position it came from.
class SplMediaData : public MediaData {
    UMC_DECLARE_TYPE(SplMediaData, MediaData)

public:
    SplMediaData();
    ~SplMediaData() override;
    // A view of other; the position too when other is one of these.
    SplMediaData& Assign(const MediaData& other);

    uint64_t m_position = 0;
};

inline SplMediaData* CastToSplMediaData(MediaData* d) { return CastTo<SplMediaData>(d); }
inline const SplMediaData* CastToSplMediaData(const MediaData* d) { return CastTo<const SplMediaData>(d); }

// One piece of a stream: a packet, a frame or an input sample.
struct SampleRecord {
    int64_t pts = kNoTime;
    int64_t dts = kNoTime;  // or end time
    uint32_t size = 0;
    uint32_t flags = 0;     // bits 0-2 frame type; 0x10 time given to a frame; 0x20 search started
    uint64_t position = 0;
    uint32_t offset = 0;
    void Reset() { *this = SampleRecord(); }
};

constexpr uint32_t kSampleTimeUsed = 0x10;
constexpr uint32_t kSampleSearching = 0x20;

struct PacketRecord : SampleRecord {
    uint32_t streamId = 0;
    void Reset() { *this = PacketRecord(); }
};

class StreamParserParams {
    UMC_DECLARE_ROOT_TYPE(StreamParserParams)

public:
    StreamParserParams() = default;
    virtual ~StreamParserParams();

    uint32_t m_systemType = 0;
    DataReader* m_reader = nullptr;
};

class StreamParser {
    UMC_DECLARE_ROOT_TYPE(StreamParser)

public:
    static constexpr uint32_t kMaxTracks = 20;
    static constexpr uint32_t kElementaryPacketSize = 16384;

    StreamParser();
    virtual ~StreamParser();

    virtual Result Open(StreamParserParams* params);
    virtual Result Close();
    // Locates the next packet; data gets its times, position and (as far as its buffer can hold
    // it) its size, never a new buffer.
    virtual Result PeekPacket(MediaData* data, uint32_t* track);
    // Reads the next packet's payload at data's data pointer.
    virtual Result ReadPacket(MediaData* data, uint32_t* track);
    virtual Result SkipPacket();
    virtual uint32_t GetTrackCount();
    virtual TrackInfo* GetTrack(uint32_t index);
    virtual uint32_t GetSystemType();
    virtual Result Reposition(uint64_t position);
    virtual Result ResetPacket();
    // ResetPacket's record part alone: the packet record is cleared, the packet state stays.
    Result ResetPacketRecord();
    virtual uint64_t GetReaderPosition();
    virtual int64_t GetStreamSize();
    virtual double GetDuration();
    virtual int32_t FindTrack(uint32_t streamId);
    virtual Result FillMediaData(PacketRecord* packet, MediaData* data);

    int32_t FindOrAddTrack(uint32_t streamId, uint8_t* added);
    Result ReadWaveHeader(MediaData* data, uint32_t* track);
    void EstimateMpegAudioDuration();

    bool IsOpen() const { return m_reader != nullptr; }
    uint32_t PacketState() const { return m_packetState; }
    // The located packet (payload size, offset, times), or null while closed.
    const PacketRecord* CurrentPacket() const { return m_packet; }

    StreamParser(const StreamParser&) = delete;
    StreamParser& operator=(const StreamParser&) = delete;

protected:
    Mpeg2TrackInfo* TrackAt(uint32_t index) const { return static_cast<Mpeg2TrackInfo*>(m_tracks[index]); }
    Result ReadPayload(MediaData* data, uint32_t* track);

    uint32_t m_packetState = 0;  // 0 none located, 1 located, 2 end of stream
    int64_t m_streamSize = 0;
    DataReader* m_reader = nullptr;
    uint32_t m_systemType = 0;
    double m_duration = -1.0;
    uint32_t m_trackCount = 0;
    TrackInfo* m_tracks[kMaxTracks] = {};
    PacketRecord* m_packet = nullptr;
};

// The MPEG audio frame length in bytes for a header (0 when the header is not usable), and its
// fields, shared by the duration estimate and the audio frame cutters.
struct MpegAudioHeader {
    uint32_t layerCode, id, mpeg25, bitrateIndex, samplingIndex, padding, protection, mode, emphasis;
    uint32_t Layer() const { return 4 - layerCode; }
    uint32_t Bitrate() const;     // kbit/s
    uint32_t SampleRate() const;  // Hz
    uint32_t FrameLength() const;
    uint32_t SamplesPerFrame() const;
};
MpegAudioHeader DecodeMpegAudioHeader(uint32_t h);
// ISO/IEC 11172-3 / 13818-3 bit rate in kbit/s; lsf 1 for MPEG-2 and 2.5; 0 for index 0 or out of range.
uint32_t MpegAudioBitrateKbps(uint32_t lsf, uint32_t layer, uint32_t index);

}  // namespace UMC

// Descriptions of the elementary streams that the container parsers and frame constructors find.
#pragma once

#include <cstdint>

#include "umc/media_data.h"
#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

// Kinds of track: video in the low 16 bits, audio in 0x0FFF0000.
enum TrackType : uint32_t {
    TRACK_UNKNOWN = 0,
    TRACK_MPEG1V = 0x1,
    TRACK_MPEG2V = 0x2,
    TRACK_MPEG4V = 0x4,
    TRACK_H261 = 0x8,
    TRACK_H263 = 0x10,
    TRACK_H264 = 0x20,
    TRACK_DVSD = 0x40,
    TRACK_DV50 = 0x80,
    TRACK_DVHD = 0x100,
    TRACK_DVC = 0x200,
    TRACK_WMV = 0x800,
    TRACK_MJPEG = 0x1000,
    TRACK_PCM = 0x10000,
    TRACK_LPCM = 0x20000,
    TRACK_AC3 = 0x40000,
    TRACK_AAC = 0x80000,
    TRACK_MPEGA = 0x100000,
    TRACK_TWINVQ = 0x200000,
    TRACK_DTS = 0x400000,
    TRACK_VORBIS = 0x800000,
    TRACK_SUB_PIC = 0x10000000,
    TRACK_PRIVATE2 = 0x20000000,
    TRACK_TELETEXT = 0x40000000,
    TRACK_VBI = 0xC0000000,
};

constexpr uint32_t kTrackAudioMask = 0x0FFF0000;
constexpr uint32_t kTrackVideoMask = 0x0000FFFF;

// Video stream types (the video stream-type table).
enum VideoStreamType : uint32_t {
    UNDEF_VIDEO = 0,
    MPEG1_VIDEO = 0x11,
    MPEG2_VIDEO = 0x12,
    MPEG4_VIDEO = 0x14,
    H261_VIDEO = 0x120,
    H263_VIDEO = 0x140,
    H264_VIDEO = 0x180,
};

// The video stream-information record: 72 bytes.
struct VideoStreamInfo {
    uint32_t width;
    uint32_t height;
    uint32_t reserved0;
    uint32_t bitRate;       // bit/s
    uint32_t aspectX;
    uint32_t aspectY;
    double frameRate;       // frames per second, 0 unknown
    double duration;        // seconds
    uint32_t interlace;     // 0 progressive or unknown, 2 top field first, 3 bottom field first
    uint32_t streamType;    // a VideoStreamType
    uint32_t reserved1;
    uint32_t streamId;
    uint8_t rest[16];
};
static_assert(sizeof(VideoStreamInfo) == 72, "the video record is 72 bytes");

// Teletext: language, 0, teletext type, magazine, page.
struct TeletextInfo {
    uint8_t language[3];
    uint8_t zero;
    uint8_t type;
    uint8_t magazine;
    uint8_t page;
};
static_assert(sizeof(TeletextInfo) == 7, "the teletext record is 7 bytes");

class TrackInfo {
    UMC_DECLARE_ROOT_TYPE(TrackInfo)

public:
    TrackInfo() = default;
    // Not virtual in use: owners release and free tracks through ReleaseTrack and delete.
    virtual ~TrackInfo();

    uint32_t m_type = 0;
    uint32_t m_streamId = 0;
    uint32_t m_selected = 0;
    MediaData* m_header = nullptr;  // owned decoder-specific header
    void* m_streamInfo = nullptr;   // owned (dsp_malloc): AudioFormatInfo, VideoStreamInfo or teletext

    AudioFormatInfo* Audio() const;
    VideoStreamInfo* Video() const;

    TrackInfo(const TrackInfo&) = delete;
    TrackInfo& operator=(const TrackInfo&) = delete;
};

class Mpeg2TrackInfo : public TrackInfo {
    UMC_DECLARE_TYPE(Mpeg2TrackInfo, TrackInfo)

public:
    Mpeg2TrackInfo();
    ~Mpeg2TrackInfo() override;

    uint32_t m_program = 0;
    uint32_t m_availableFrames = 0;
    int32_t m_extra = -1;
};

Result AllocateStreamInfo(TrackInfo* track);
void ReleaseStreamInfo(TrackInfo* track);
void ReleaseHeader(TrackInfo* track);
void ReleaseTrack(Mpeg2TrackInfo* track);
Result CopyTrack(Mpeg2TrackInfo* destination, const Mpeg2TrackInfo* source);

uint32_t TrackTypeToStreamType(uint32_t type);
uint32_t AudioStreamTypeToTrackType(uint32_t streamType);
uint32_t VideoStreamTypeToTrackType(uint32_t streamType);

}  // namespace UMC

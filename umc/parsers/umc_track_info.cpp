/*
 * Maps between track kinds and stream type codes, and allocates, copies and frees what a track
 * owns. A track's m_type decides which record m_streamInfo points to, so the two must change
 * together: release the old record, set the type, then allocate. The accessors test the same type
 * before they cast and give null when it does not fit. CopyTrack makes deep copies, so source and
 * destination share neither header nor record.
 */
#include "umc/parsers/umc_track_info.h"

#include <new>

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(TrackInfo)
UMC_DEFINE_TYPE_NAME(Mpeg2TrackInfo)

namespace {

struct TypePair {
    uint32_t track;
    uint32_t stream;
};

// The video rows come first, because VideoStreamTypeToTrackType scans only the first kVideoRows
// entries; a new video row must go before TRACK_PCM and raise that count.
constexpr TypePair kTrackStreamTypes[] = {
    {TRACK_MPEG1V, MPEG1_VIDEO}, {TRACK_MPEG2V, MPEG2_VIDEO}, {TRACK_MPEG4V, MPEG4_VIDEO},
    {TRACK_H261, H261_VIDEO},    {TRACK_H263, H263_VIDEO},    {TRACK_H264, H264_VIDEO},
    {TRACK_DVSD, 0x1200},        {TRACK_DV50, 0x1400},        {TRACK_DVHD, 0x1800},
    {TRACK_DVC, 0x2000},         {TRACK_WMV, 0x10000},        {TRACK_MJPEG, 0x20000},
    {TRACK_PCM, PCM_AUDIO},      {TRACK_LPCM, LPCM_AUDIO},    {TRACK_AC3, AC3_AUDIO},
    {TRACK_AAC, AAC_AUDIO},      {TRACK_MPEGA, MPEG1_AUDIO | MPEG2_AUDIO},
    {TRACK_TWINVQ, TWINVQ_AUDIO}, {TRACK_DTS, 22},             {TRACK_VORBIS, VORBIS_AUDIO},
};
constexpr int kVideoRows = 12;

bool IsAudio(uint32_t type) { return (type & kTrackAudioMask) != 0; }
bool IsVideo(uint32_t type) { return (type & kTrackVideoMask) != 0; }
bool IsTeletext(uint32_t type) { return type == TRACK_TELETEXT; }

// Kinds that are neither audio nor teletext, such as TRACK_SUB_PIC or TRACK_UNKNOWN, get the size
// of the video record.
uint32_t InfoSize(uint32_t type) {
    if (IsAudio(type)) return sizeof(AudioFormatInfo);
    if (IsTeletext(type)) return sizeof(TeletextInfo);
    return sizeof(VideoStreamInfo);
}

}  // namespace

TrackInfo::~TrackInfo() = default;

AudioFormatInfo* TrackInfo::Audio() const {
    return m_streamInfo && IsAudio(m_type) ? static_cast<AudioFormatInfo*>(m_streamInfo) : nullptr;
}

VideoStreamInfo* TrackInfo::Video() const {
    return m_streamInfo && IsVideo(m_type) && !IsAudio(m_type) && !IsTeletext(m_type)
               ? static_cast<VideoStreamInfo*>(m_streamInfo)
               : nullptr;
}

Mpeg2TrackInfo::Mpeg2TrackInfo() { m_selected = 1; }

Mpeg2TrackInfo::~Mpeg2TrackInfo() { ReleaseTrack(this); }

uint32_t TrackTypeToStreamType(uint32_t type) {
    for (const TypePair& p : kTrackStreamTypes)
        if (p.track == type) return p.stream;
    return 0;
}

uint32_t AudioStreamTypeToTrackType(uint32_t streamType) {
    switch (streamType) {
    case PCM_AUDIO: return TRACK_PCM;
    case LPCM_AUDIO: return TRACK_LPCM;
    case AC3_AUDIO: return TRACK_AC3;
    case TWINVQ_AUDIO: return TRACK_TWINVQ;
    case 22: return TRACK_DTS;
    case MPEG1_AUDIO: case MPEG1_L1_AUDIO: case MPEG1_L2_AUDIO: case MPEG1_L3_AUDIO:
    case MPEG2_AUDIO: case MPEG2_L1_AUDIO: case MPEG2_L2_AUDIO: case MPEG2_L3_AUDIO:
        return TRACK_MPEGA;
    case VORBIS_AUDIO: return TRACK_VORBIS;
    case AAC_AUDIO: return TRACK_AAC;
    default: return 0;
    }
}

uint32_t VideoStreamTypeToTrackType(uint32_t streamType) {
    for (int i = kVideoRows - 1; i >= 0; --i)
        if (kTrackStreamTypes[i].stream == streamType) return kTrackStreamTypes[i].track;
    return 0;
}

// Gives the track a zeroed record sized by m_type, with the stream id and type filled in for audio
// and video. An existing record is kept as it is, even if m_type has changed since, so a caller
// that changes the type must call ReleaseStreamInfo first.
Result AllocateStreamInfo(TrackInfo* track) {
    if (!track) return UMC_ERR_NULL_PTR;
    if (track->m_streamInfo) return UMC_OK;
    uint32_t size = InfoSize(track->m_type);
    void* p = dsp_malloc(static_cast<int32_t>(size));
    if (!p) return UMC_ERR_ALLOC;
    dsp_zero_bytes(static_cast<uint8_t*>(p), static_cast<int32_t>(size));
    if (IsAudio(track->m_type)) {
        AudioFormatInfo* a = new (p) AudioFormatInfo;
        a->streamId = track->m_streamId;
        a->streamType = TrackTypeToStreamType(track->m_type);
    } else if (!IsTeletext(track->m_type) && IsVideo(track->m_type)) {
        VideoStreamInfo* v = static_cast<VideoStreamInfo*>(p);
        v->streamId = track->m_streamId;
        v->streamType = TrackTypeToStreamType(track->m_type);
    }
    track->m_streamInfo = p;
    return UMC_OK;
}

void ReleaseStreamInfo(TrackInfo* track) {
    if (!track) return;
    dsp_free(track->m_streamInfo);
    track->m_streamInfo = nullptr;
}

void ReleaseHeader(TrackInfo* track) {
    if (!track) return;
    delete track->m_header;
    track->m_header = nullptr;
}

// Empties the track but does not delete the object, which can be filled again. m_selected becomes
// 0 here, whereas a newly constructed track starts with 1.
void ReleaseTrack(Mpeg2TrackInfo* track) {
    if (!track) return;
    track->m_extra = -1;
    track->m_type = track->m_streamId = track->m_selected = 0;
    track->m_program = track->m_availableFrames = 0;
    ReleaseHeader(track);
    ReleaseStreamInfo(track);
}

// Replaces what destination owned. A failure partway leaves the plain fields already copied and
// the header or record possibly null, so destination is a full copy only when UMC_OK is returned.
Result CopyTrack(Mpeg2TrackInfo* destination, const Mpeg2TrackInfo* source) {
    if (!destination || !source) return UMC_ERR_NULL_PTR;
    // Copying a track onto itself would release the very header and record that are about to be
    // read.
    if (destination == source) return UMC_OK;
    destination->m_type = source->m_type;
    destination->m_streamId = source->m_streamId;
    destination->m_selected = source->m_selected;
    destination->m_program = source->m_program;
    destination->m_availableFrames = source->m_availableFrames;
    destination->m_extra = source->m_extra;

    ReleaseHeader(destination);
    if (source->m_header) {
        MediaData* h = new (std::nothrow) MediaData;
        if (!h) return UMC_ERR_ALLOC;
        uint64_t n = source->m_header->GetDataSize();
        // The copy routine takes a signed 32-bit length, so a larger header is refused before the
        // cast could change its size.
        if (n > 0x7FFFFFFF) {
            delete h;
            return UMC_ERR_ALLOC;
        }
        if (n > 0) {
            Result r = h->Alloc(n);
            if (r != UMC_OK) {
                delete h;
                return r;
            }
            dsp_copy_bytes(source->m_header->GetDataPointer(), h->GetDataPointer(), static_cast<int32_t>(n));
            h->SetDataSize(n);
        }
        destination->m_header = h;
    }

    ReleaseStreamInfo(destination);
    if (source->m_streamInfo) {
        // The allocation goes by the type copied above, so the new block fits the source's kind.
        // Without the release before it, AllocateStreamInfo would have kept the old record.
        Result r = AllocateStreamInfo(destination);
        if (r != UMC_OK) return r;
        uint32_t n = 0;
        if (IsAudio(source->m_type)) n = sizeof(AudioFormatInfo);
        else if (IsTeletext(source->m_type)) n = sizeof(TeletextInfo);
        else if (IsVideo(source->m_type)) n = sizeof(VideoStreamInfo);
        if (n) dsp_copy_bytes(static_cast<const uint8_t*>(source->m_streamInfo),
                              static_cast<uint8_t*>(destination->m_streamInfo), static_cast<int32_t>(n));
    }
    return UMC_OK;
}

}  // namespace UMC

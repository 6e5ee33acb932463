// Frame constructors that cut a particular kind of elementary stream into frames.
#pragma once

#include <cstdint>

#include "umc/parsers/umc_frame_constructor.h"
#include "umc/parsers/umc_video_headers.h"

namespace UMC {

class StreamFrameConstructor : public VideoFrameConstructor {
public:
    enum class Cut {
        AudioByTimeStamps,
        AudioPassThrough,
        AudioBySamples,
        BySamples,
        Mpeg2Video,
        Mpeg4Visual,
        H261,
        H263,
        H264,
    };

    explicit StreamFrameConstructor(Cut cut) : m_cut(cut) {}

    Result Init(MediaReceiverParams* params) override;
    Result Reset() override;
    Result CutFrame(MediaData* out) override;

    // Recognises the audio header at the scan position and fills the track's audio record.
    Result ParseAudioStreamHeader();
    Result CutAudioByTimeStamps(MediaData* out);
    Result CutAudioPassThrough(MediaData* out);
    Result CutAudioBySamples(MediaData* out);
    Result CutBySamples(MediaData* out);
    Result CutMpeg2VideoFrame(MediaData* out);
    Result CutMpeg4VisualFrame(MediaData* out);
    Result CutH261Frame(MediaData* out);
    Result CutH263Frame(MediaData* out);
    Result CutH264Frame(MediaData* out);

    const H264ParameterSetTable& H264Table() const { return m_h264; }

protected:
    bool FitsRate(uint32_t type) const;
    bool FitsRateH264(uint32_t type) const;
    // Searches S forward while S < limit for 00 00 01 followed by a code the test accepts.
    template <class Test>
    bool FindStartCode(int32_t limit, Test test);
    void PutFrame(int32_t start, int32_t end, MediaData* out);
    Result SyncAudio(bool* done, Result* result);
    bool AppendEndBytes();
    Result CutPictureH26x(MediaData* out, bool h263);
    Result CompleteH264Picture(MediaData* out, bool* put, uint32_t nextType);

    Cut m_cut;
    H264ParameterSetTable m_h264;
    uint8_t m_pictureOpen = 0;
    uint8_t m_dropPicture = 0;
    uint32_t m_pictureType = 0;
};

// The cutter a track type calls for (audio by time stamps), or null for a type none cuts.
StreamFrameConstructor* CreateFrameConstructor(uint32_t trackType);

}  // namespace UMC

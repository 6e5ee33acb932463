// The MPEG audio codec: MPEG-1/2/2.5 Layers I-III frames to 16-bit PCM, and LPCM and AES3 payload
// conversion, one unit per GetFrame.
#pragma once

#include <cstdint>

#include "umc/audio_codec.h"
#include "umc/umc_mp3_info_params.h"

namespace mp3dec {
struct FrameDecoderState;
}

namespace UMC {

class MP3Decoder : public AudioCodec {
public:
    MP3Decoder();
    ~MP3Decoder() override;

    Result Init(BaseCodecParams* params) override;
    Result GetFrame(MediaData* in, MediaData* out) override;
    Result GetInfo(BaseCodecParams* info) override;
    Result Close() override;
    Result Reset() override;
    Result SetParams(BaseCodecParams* params) override;
    Result GetDuration(float* seconds) override;

    InfoParamList* GetInfoParamList() { return m_infoList; }
    void ReleaseInfoParamList(InfoParamList*) {}

    static Result MapDecoderStatus(int32_t status);

protected:
    Result LockDecoderState();
    Result UnlockDecoderState();
    void GetDecoderInfo();
    Result DecodeMpeg(MediaData* in, MediaData* out, int32_t capacity);
    Result ConvertLpcm(MediaData* in, MediaData* out, uint64_t room);
    Result ConvertAes3(MediaData* in, MediaData* out, uint64_t room);
    // Output times of a block of `duration` units; the input's own start time, when it has one, resets the clock.
    void StampBlock(MediaData* in, MediaData* out, int64_t duration);

    InfoParamList* m_infoList = nullptr;
    mp3dec::FrameDecoderState* m_state = nullptr;
    StreamInformation m_info{};
    int64_t m_runningTime = 0;
    uint32_t m_stateId = 0;
    uint32_t m_lfeUpsampleMode = 0;
    uint32_t m_strictHeaderCheck = 0;
};

// Not called by the system; the codec's factory function.
MP3Decoder* CreateMP3Decoder();

}  // namespace UMC

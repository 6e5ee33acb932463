// Audio codecs and their parameters: the stream descriptions going in and coming out.
#pragma once

#include <cstdint>
#include <cstdio>

#include "umc/base_codec.h"

namespace UMC {

class AudioCodecParams : public BaseCodecParams {
    UMC_DECLARE_TYPE(AudioCodecParams, BaseCodecParams)

public:
    AudioCodecParams();
    ~AudioCodecParams() override;

    AudioFormatInfo inputInfo;    // the compressed or packed stream
    AudioFormatInfo outputInfo;   // the PCM the codec delivers
    uint32_t framesDecoded = 0;
    FILE* diagnosticStream = nullptr;  // the decoder engine's; the codec ignores it
};

class MP3DecoderParams : public AudioCodecParams {
    UMC_DECLARE_TYPE(MP3DecoderParams, AudioCodecParams)

public:
    MP3DecoderParams();
    ~MP3DecoderParams() override;

    uint32_t LfeUpsampleMode = 0;    // 0 or 1
    uint32_t StrictHeaderCheck = 0;  // 0 or 1
};

class AudioCodec : public BaseCodec {
    UMC_DECLARE_TYPE(AudioCodec, BaseCodec)

public:
    AudioCodec();
    ~AudioCodec() override;

    // Seconds of audio decoded so far; not known here (-1).
    virtual Result GetDuration(float* seconds);
};

inline AudioCodecParams* CastToAudioCodecParams(BaseCodecParams* p) { return CastTo<AudioCodecParams>(p); }
inline MP3DecoderParams* CastToMP3DecoderParams(BaseCodecParams* p) { return CastTo<MP3DecoderParams>(p); }
// The decoding feature's own copy of the same test.
inline MP3DecoderParams* CastToMP3DecoderParams2(BaseCodecParams* p) { return CastTo<MP3DecoderParams>(p); }

}  // namespace UMC

/*
 * Gives the audio codec types their names and default lifetimes, plus a duration query that stores
 * -1 before reporting that it is not implemented, so the output never stays unset.
 */
#include "umc/audio_codec.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(AudioCodecParams)
UMC_DEFINE_TYPE_NAME(MP3DecoderParams)
UMC_DEFINE_TYPE_NAME(AudioCodec)

AudioCodecParams::AudioCodecParams() = default;
AudioCodecParams::~AudioCodecParams() = default;

MP3DecoderParams::MP3DecoderParams() = default;
MP3DecoderParams::~MP3DecoderParams() = default;

AudioCodec::AudioCodec() = default;
AudioCodec::~AudioCodec() = default;

Result AudioCodec::GetDuration(float* seconds) {
    if (!seconds) return UMC_ERR_NULL_PTR;
    *seconds = -1.0f;
    return UMC_ERR_NOT_IMPLEMENTED;
}

}  // namespace UMC

// Result codes, audio stream types and small helpers shared by every media class.
#pragma once

#include <cstdint>

namespace UMC {

// Every media-class operation returns one of these; 0 is success, failures are negative.
typedef int32_t Result;
typedef Result Status;

enum : Result {
    UMC_OK = 0,
    UMC_ERR_FAILED = -999,
    UMC_ERR_NOT_INITIALIZED = -998,
    UMC_ERR_TIMEOUT = -987,
    UMC_ERR_NOT_ENOUGH_DATA = -996,
    UMC_ERR_NULL_PTR = -995,
    UMC_ERR_INIT = -899,
    UMC_ERR_SYNC = -897,
    UMC_ERR_NOT_ENOUGH_BUFFER = -896,
    UMC_ERR_END_OF_STREAM = -895,
    UMC_ERR_OPEN_FAILED = -894,
    UMC_ERR_ALLOC = -883,
    UMC_ERR_INVALID_STREAM = -882,
    UMC_ERR_UNSUPPORTED = -879,
    UMC_ERR_NOT_IMPLEMENTED = -878,
    UMC_ERR_INVALID_PARAMS = -876,
    // Not a failure: the codec has not seen a frame header yet, so it has nothing to report.
    UMC_WRN_INFO_NOT_READY = 3,
};

// Stream types of audio. An MPEG type is a version bit ORed with a layer bit.
enum AudioFormatKind : uint32_t {
    UNDEF_AUDIO = 0,
    PCM_AUDIO = 1,
    LPCM_AUDIO = 2,
    LPCM_FLOAT_AUDIO = 3,
    AC3_AUDIO = 4,
    AES3_AUDIO = 5,
    ALAW_AUDIO = 6,
    MULAW_AUDIO = 7,
    TWINVQ_AUDIO = 8,
    MPEGx_LAYER1 = 0x10,
    MPEGx_LAYER2 = 0x20,
    MPEGx_LAYER3 = 0x40,
    MPEG1_AUDIO = 0x100,
    MPEG2_AUDIO = 0x200,
    MPEG1_L1_AUDIO = MPEG1_AUDIO | MPEGx_LAYER1,
    MPEG1_L2_AUDIO = MPEG1_AUDIO | MPEGx_LAYER2,
    MPEG1_L3_AUDIO = MPEG1_AUDIO | MPEGx_LAYER3,
    MPEG2_L1_AUDIO = MPEG2_AUDIO | MPEGx_LAYER1,
    MPEG2_L2_AUDIO = MPEG2_AUDIO | MPEGx_LAYER2,
    MPEG2_L3_AUDIO = MPEG2_AUDIO | MPEGx_LAYER3,
    VORBIS_AUDIO = 0x400,
    AAC_AUDIO = 0x800,
    AAC_MP4_AUDIO = 0x811,
    AMR_NB_AUDIO = 0x777,
};

// Rounds value up to a multiple of a power-of-two alignment.
template <class T>
constexpr T AlignUp(T value, T alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace UMC

// Stream-header parsers of the video frame cutters: they find sync points and describe the
// stream in a track's video record. Each reads [bytes, bytes + length) and nothing beyond.
#pragma once

#include <cstdint>

#include "umc/parsers/umc_track_info.h"
#include "umc/umc_defs.h"

namespace UMC {

struct H264SpsEntry {
    uint8_t id = 32;  // 32: unused
    uint8_t log2MaxPocLsb = 0;
    uint8_t log2MaxFrameNum = 0;
    uint8_t frameMbsOnly = 0;
    uint8_t pocType = 0;
    uint8_t deltaPocAlwaysZero = 0;
};

struct H264PpsEntry {
    uint16_t id = 256;  // 256: unused
    uint8_t spsId = 0;
    uint8_t bottomFieldPocPresent = 0;
};

struct H264SliceRecord {
    uint16_t ppsId = 0;
    uint8_t fieldPic = 0;
    uint8_t bottomField = 0;
    uint32_t frameNum = 0;
    uint32_t sliceType = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {0, 0};
    uint8_t nalRefIdc = 0;
    uint8_t idr = 0;
    uint32_t idrPicId = 0;
};

struct H264ParameterSetTable {
    H264SpsEntry sps[32];
    H264PpsEntry pps[256];
    H264SliceRecord previous;
    H264SliceRecord current;
    uint32_t sliceCount = 0;
    uint8_t nonReferenceSeen = 0;
    uint8_t idrSeen = 0;
};

Result ParseH261PictureHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseH263PictureHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseMpeg2SequenceHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseMpeg2PictureCodingExtension(const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseMpeg4VolHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseH264SequenceParameterSet(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length, TrackInfo* track);
Result ParseH264PictureParameterSet(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length);
Result ParseH264SliceHeader(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length, TrackInfo* track);
bool IsNewH264Picture(const H264ParameterSetTable* table);

// The track's video record for a type, made again when the track had another type.
VideoStreamInfo* VideoRecordFor(TrackInfo* track, uint32_t type);

}  // namespace UMC

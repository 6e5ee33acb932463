/*
 * Decodes the headers of H.261, H.263, MPEG-1/2, MPEG-4 and H.264 video and records size, aspect,
 * frame rate and field order in the track's VideoStreamInfo. Fields are read strictly in bitstream
 * order, since one bit too many or too few would shift those that follow, and the track is touched
 * only after the checks have passed. For H.264 the table carries state between calls: a sequence
 * set and a picture set must be stored before a slice that uses them, and IsNewH264Picture then
 * compares the slice records kept there.
 */
#include "umc/parsers/umc_video_headers.h"

#include "umc/parsers/umc_bitstream_reader.h"

namespace UMC {

namespace {

constexpr double kMpegFrameRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
constexpr uint32_t kMpeg2Aspect[3][2] = {{4, 3}, {16, 9}, {221, 100}};
constexpr double kMpeg1PelAspect[15] = {0.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8437,
                                        0.9375, 0.9815, 1.0255, 1.0695, 1.125,  1.1575, 1.2015};
constexpr uint32_t kPixelAspect[5][2] = {{1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
constexpr uint32_t kH263Formats[5][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
// ITU-T H.264 Table E-1, aspect_ratio_idc 1..16.
constexpr uint32_t kH264Sar[16][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11},
                                      {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},  {64, 33},
                                      {160, 99}, {4, 3},  {3, 2},   {2, 1}};

}  // namespace

// Returns the track's video record, switching the track to the given type first. A change of type
// frees the old record and starts from a zeroed one, while the same type keeps it, so fields that
// a header does not carry survive. Null comes back for a null track or a failed allocation; the
// parsers then skip the writes and still return UMC_OK.
VideoStreamInfo* VideoRecordFor(TrackInfo* track, uint32_t type) {
    if (!track) return nullptr;
    if (track->m_type != type || !track->Video()) {
        ReleaseStreamInfo(track);
        track->m_type = type;
        if (AllocateStreamInfo(track) != UMC_OK) return nullptr;
    }
    return track->Video();
}

Result ParseH261PictureHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!bytes || length < 4) return UMC_ERR_NOT_ENOUGH_DATA;
    BitstreamReader br;
    br.Init(bytes, bytes + length);
    br.SkipBits(20 + 5 + 3);
    uint32_t cif = br.GetBit();
    if (VideoStreamInfo* v = VideoRecordFor(track, TRACK_H261)) {
        v->width = cif ? 352 : 176;
        v->height = cif ? 288 : 144;
        v->aspectX = 12;
        v->aspectY = 11;
        v->frameRate = 30000.0 / 1001;
        v->streamType = H261_VIDEO;
    }
    return UMC_OK;
}

// Takes the size from a fixed format or a custom one, or leaves the track's earlier size alone
// when an extended header omits it; width is then still 0 at the end.
Result ParseH263PictureHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!bytes || length < 14) return UMC_ERR_NOT_ENOUGH_DATA;
    BitstreamReader br;
    br.Init(bytes, bytes + length);
    br.SkipBits(22 + 8);
    if (br.GetBit() != 1 || br.GetBit() != 0) return UMC_ERR_INVALID_STREAM;
    br.SkipBits(3);
    uint32_t format = br.GetBits(3);
    if (format == 0 || format == 6) return UMC_ERR_INVALID_STREAM;
    uint32_t width = 0, height = 0, ax = 12, ay = 11;
    double rate = 30000.0 / 1001;
    if (format == 7) {
        uint32_t ufep = br.GetBits(3);
        uint32_t customClock = 0;
        if (ufep == 1) {
            format = br.GetBits(3);
            if (format == 0 || format == 7) return UMC_ERR_FAILED;
            customClock = br.GetBit();
            br.SkipBits(10);
            if (br.GetBits(4) != 8) return UMC_ERR_FAILED;
        }
        if (br.GetBits(3) > 5) return UMC_ERR_FAILED;
        br.SkipBits(3);
        if (br.GetBits(3) != 1) return UMC_ERR_FAILED;
        if (br.GetBit()) br.SkipBits(2);
        // Format 6 in the extended part means a custom size. The width is coded minus one and the
        // height directly, both in units of four pixels: codes 79 and 60 give 320x240.
        if (ufep == 1 && format == 6) {
            uint32_t par = br.GetBits(4);
            if (!((par >= 1 && par <= 5) || par == 15)) return UMC_ERR_FAILED;
            width = (br.GetBits(9) + 1) * 4;
            if (br.GetBit() != 1) return UMC_ERR_FAILED;
            height = br.GetBits(9) * 4;
            if (height < 4 || height > 1152) return UMC_ERR_FAILED;
            if (par == 15) {
                ax = br.GetBits(8);
                ay = br.GetBits(8);
                if (!ax || !ay) return UMC_ERR_FAILED;
            } else {
                ax = kPixelAspect[par - 1][0];
                ay = kPixelAspect[par - 1][1];
            }
        }
        if (ufep == 1 && customClock) {
            uint32_t code = br.GetBit();
            uint32_t divisor = br.GetBits(7);
            if (divisor == 0) return UMC_ERR_FAILED;
            // The custom clock is 1.8 MHz divided by the divisor and by 1000 or 1001: divisor 60
            // with code 1 gives 1800000 / 60060, about 29.97.
            rate = 1800000.0 / (divisor * (1000.0 + code));
        }
        if (ufep != 1 && !width) format = 0;  // no format in this header: keep what the track has
    }
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
    if (format >= 1 && format <= 5) {
        width = kH263Formats[format - 1][0];
        height = kH263Formats[format - 1][1];
    }
    if (VideoStreamInfo* v = VideoRecordFor(track, TRACK_H263)) {
        if (width) {
            v->width = width;
            v->height = height;
        }
        v->aspectX = ax;
        v->aspectY = ay;
        v->frameRate = rate;
        v->streamType = H263_VIDEO;
    }
    return UMC_OK;
}

// Looks at the start code behind the sequence header: a sequence extension there makes the track
// MPEG-2, anything else MPEG-1. The input must begin at the header's own start code, whose 32 bits
// are skipped unchecked.
Result ParseMpeg2SequenceHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    // The header and the start code after it; a sequence extension needs two bytes more, as its
    // progressive_sequence bit lies in byte 18.
    constexpr uint32_t kMinBytes = 16;
    if (!bytes || length < kMinBytes) return UMC_ERR_NOT_ENOUGH_DATA;
    BitstreamReader br;
    br.Init(bytes, bytes + length);
    br.SkipBits(32);
    uint32_t width = br.GetBits(12), height = br.GetBits(12);
    if (!width || !height) return UMC_ERR_INVALID_STREAM;
    uint32_t aspect = br.GetBits(4);
    uint32_t frc = br.GetBits(4);
    if (frc < 1 || frc > 8) return UMC_ERR_INVALID_STREAM;
    uint32_t bitRate = br.GetBits(18) * 400;
    br.SkipBits(1 + 10 + 1);
    // Each quantiser matrix that is present adds 64 bytes, so the minimum grows to 80 or 144
    // before the matrix is skipped and the next start code is read.
    uint32_t need = kMinBytes;
    if (br.GetBit()) {
        need += 64;
        if (length < need) return UMC_ERR_NOT_ENOUGH_DATA;
        br.SkipBits(512);
    }
    if (br.GetBit()) {
        need += 64;
        if (length < need) return UMC_ERR_NOT_ENOUGH_DATA;
        br.SkipBits(512);
    }
    uint32_t next = br.GetBits(32);
    bool mpeg2 = next == 0x000001B5 && br.GetBits(4) == 1;
    if (mpeg2 && length < need + 2) return UMC_ERR_NOT_ENOUGH_DATA;
    uint32_t ax, ay, interlace = 0;
    if (mpeg2) {
        if (aspect < 1 || aspect > 4) return UMC_ERR_FAILED;
        if (aspect == 1) {
            ax = width;
            ay = height;
        } else {
            ax = kMpeg2Aspect[aspect - 2][0];
            ay = kMpeg2Aspect[aspect - 2][1];
        }
        br.SkipBits(8);
        // The sequence extension does not give a field order, so top field first is assumed until
        // ParseMpeg2PictureCodingExtension sets the order of an actual picture.
        if (br.GetBit() == 0) interlace = 2;
    } else {
        if (aspect == 0 || aspect == 15) return UMC_ERR_FAILED;
        // The MPEG-1 code gives the height-to-width ratio of a pixel, so the height is scaled:
        // 720x576 with code 3 gives 576 * 0.7031, cut to 404, hence 720:404, close to 16:9.
        ax = width;
        ay = static_cast<uint32_t>(height * kMpeg1PelAspect[aspect]);
    }
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
    if (VideoStreamInfo* v = VideoRecordFor(track, mpeg2 ? TRACK_MPEG2V : TRACK_MPEG1V)) {
        v->width = width;
        v->height = height;
        v->aspectX = ax;
        v->aspectY = ay;
        v->frameRate = kMpegFrameRates[frc];
        v->bitRate = bitRate;
        v->interlace = interlace;
        v->streamType = mpeg2 ? MPEG2_VIDEO : MPEG1_VIDEO;
    }
    return UMC_OK;
}

// Searches for the first extension start code with identifier 8 and derives the field order from
// it. It updates an existing video record and never creates one, so the sequence header has to be
// parsed first for the result to be kept.
Result ParseMpeg2PictureCodingExtension(const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!bytes) return UMC_ERR_NULL_PTR;
    // The fields read below end at bit 65, so nine bytes must be there from i on. Adding to i
    // instead of subtracting from length avoids a wrap-around on short input.
    for (uint32_t i = 0; i + 8 < length; ++i) {
        if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xB5 || (bytes[i + 4] >> 4) != 8) continue;
        BitstreamReader br;
        br.Init(bytes + i, bytes + length);
        br.SkipBits(54);
        uint32_t structure = br.GetBits(2);
        uint32_t tff = br.GetBit();
        br.SkipBits(7);
        uint32_t progressive = br.GetBit();
        if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
        uint32_t interlace = 0;
        if (!progressive) {
            if (structure == 1) interlace = 2;
            else if (structure == 2) interlace = 3;
            else if (structure == 3) interlace = tff ? 2 : 3;
        }
        if (track && track->Video()) track->Video()->interlace = interlace;
        return UMC_OK;
    }
    return UMC_ERR_NOT_ENOUGH_DATA;
}

// Uses the first video object layer start code, 00 00 01 20 to 2F, and accepts only rectangular
// layers whose marker bits are all 1. A marker of 0 shows that the data is damaged or the reading
// has lost its place.
Result ParseMpeg4VolHeader(const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!bytes) return UMC_ERR_NULL_PTR;
    uint32_t at = length;
    for (uint32_t i = 0; i + 3 < length; ++i) {
        if (!bytes[i] && !bytes[i + 1] && bytes[i + 2] == 1 && (bytes[i + 3] & 0xF0) == 0x20) {
            at = i;
            break;
        }
    }
    // The longest path below reads 188 bits after the four-byte start code, 28 bytes in all.
    if (at >= length || length - at <= 28) return UMC_ERR_NOT_ENOUGH_DATA;
    BitstreamReader br;
    br.Init(bytes + at + 4, bytes + length);
    br.SkipBits(1);
    if (br.GetBits(8) == 18) return UMC_ERR_INVALID_STREAM;
    if (br.GetBit()) {
        uint32_t verid = br.GetBits(4);
        if (verid != 1 && verid != 2 && verid != 4 && verid != 5) return UMC_ERR_INVALID_STREAM;
        br.SkipBits(3);
    }
    uint32_t ax = 0, ay = 0;
    uint32_t ar = br.GetBits(4);
    if (ar == 15) {
        ax = br.GetBits(8);
        ay = br.GetBits(8);
        if (!ax || !ay) return UMC_ERR_INVALID_STREAM;
    } else if (ar >= 1 && ar <= 5) {
        ax = kPixelAspect[ar - 1][0];
        ay = kPixelAspect[ar - 1][1];
    }
    if (br.GetBit()) {
        br.SkipBits(3);
        if (br.GetBit()) br.SkipBits(79);
    }
    uint32_t shape = br.GetBits(2);
    if (br.GetBit() != 1) return UMC_ERR_INVALID_STREAM;
    uint32_t resolution = br.GetBits(16);
    if (resolution == 0) return UMC_ERR_INVALID_STREAM;
    if (br.GetBit() != 1) return UMC_ERR_INVALID_STREAM;
    // b becomes the number of bits that can hold any value below resolution, at least 1: 25 gives
    // 5 bits and 30000 gives 15. A wrong width here would shift the size fields that follow.
    int32_t b = 1;
    while (((resolution - 1) >> b) != 0) ++b;
    double rate = 0;
    if (br.GetBit()) {
        uint32_t inc = br.GetBits(b);
        if (inc == 0) return UMC_ERR_INVALID_STREAM;
        rate = static_cast<double>(resolution / inc);
    }
    if (shape != 0) return UMC_ERR_INVALID_STREAM;
    if (br.GetBit() != 1) return UMC_ERR_INVALID_STREAM;
    uint32_t width = br.GetBits(13);
    if (br.GetBit() != 1) return UMC_ERR_INVALID_STREAM;
    uint32_t height = br.GetBits(13);
    if (br.GetBit() != 1 || !width || !height) return UMC_ERR_INVALID_STREAM;
    uint32_t interlaced = br.GetBit();
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
    if (VideoStreamInfo* v = VideoRecordFor(track, TRACK_MPEG4V)) {
        v->width = width;
        v->height = height;
        v->aspectX = ax;
        v->aspectY = ay;
        v->frameRate = rate;
        v->interlace = interlaced ? 2 : 0;
        v->streamType = MPEG4_VIDEO;
    }
    return UMC_OK;
}

namespace {

// Positions the reader after the start code's 1 byte; false when there is none.
bool SkipToNal(H264BitstreamReader& br, const uint8_t* bytes, uint32_t length) {
    // Any run of zeros is accepted, so both 00 00 01 and 00 00 00 01 work, but the input must
    // start there: nothing is searched for further on.
    uint32_t i = 0;
    while (i < length && bytes[i] == 0) ++i;
    if (i >= length || bytes[i] != 1) return false;
    br.Init(bytes + i + 1, bytes + length);
    return true;
}

// Reads past one scaling list without keeping it. Once next becomes 0 no more deltas are coded, so
// the loop goes on counting but stops reading: a first delta of -8 gives (8 - 8 + 256) % 256 = 0
// and ends the list.
bool SkipScalingList(BitstreamReader& br, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta = br.GetSE();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// These profiles carry chroma format, bit depth and scaling fields in the sequence set. For a
// profile wrongly left out, those bits would be read as the fields that come after them.
bool HasChromaFields(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Decodes into a local entry and stores it only after the last check, so a damaged set leaves the
// previous one with that id in place.
Result ParseH264SequenceParameterSet(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!table || !bytes) return UMC_ERR_NULL_PTR;
    H264BitstreamReader br;
    if (!SkipToNal(br, bytes, length)) return UMC_ERR_NOT_ENOUGH_DATA;
    br.SkipBits(8);
    uint32_t profile = br.GetBits(8);
    br.SkipBits(16);
    uint32_t id = br.GetUE();
    if (id >= 32) return UMC_ERR_INVALID_STREAM;
    H264SpsEntry e;
    uint32_t chroma = 1;
    if (HasChromaFields(profile)) {
        chroma = br.GetUE();
        if (chroma > 3) return UMC_ERR_INVALID_STREAM;
        if (chroma == 3) br.SkipBits(1);
        if (br.GetUE() > 6 || br.GetUE() > 6) return UMC_ERR_INVALID_STREAM;
        br.SkipBits(1);
        if (br.GetBit()) {
            int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (br.GetBit() && !SkipScalingList(br, i < 6 ? 16 : 64)) return UMC_ERR_INVALID_STREAM;
        }
    }
    // The field widths stored from here, 4 to 16 bits, are what ParseH264SliceHeader later uses to
    // read the frame number and the order count.
    uint32_t log2MaxFrameNumMinus4 = br.GetUE();
    if (log2MaxFrameNumMinus4 > 12) return UMC_ERR_INVALID_STREAM;
    e.log2MaxFrameNum = static_cast<uint8_t>(log2MaxFrameNumMinus4 + 4);
    uint32_t pocType = br.GetUE();
    if (pocType > 2) return UMC_ERR_INVALID_STREAM;
    e.pocType = static_cast<uint8_t>(pocType);
    if (pocType == 0) {
        uint32_t v = br.GetUE();
        if (v > 12) return UMC_ERR_INVALID_STREAM;
        e.log2MaxPocLsb = static_cast<uint8_t>(v + 4);
    } else if (pocType == 1) {
        e.deltaPocAlwaysZero = static_cast<uint8_t>(br.GetBit());
        br.GetSE();
        br.GetSE();
        uint32_t n = br.GetUE();
        if (n > 255) return UMC_ERR_INVALID_STREAM;
        for (uint32_t i = 0; i < n && !br.Overrun(); ++i) br.GetSE();
    }
    br.GetUE();
    br.SkipBits(1);
    uint32_t mbWidth = br.GetUE(), mapHeight = br.GetUE();
    if (mbWidth > 1023 || mapHeight > 1023) return UMC_ERR_INVALID_STREAM;
    uint32_t frameMbsOnly = br.GetBit();
    e.frameMbsOnly = static_cast<uint8_t>(frameMbsOnly);
    if (!frameMbsOnly) br.SkipBits(1);
    br.SkipBits(1);
    uint32_t crop[4] = {0, 0, 0, 0};
    if (br.GetBit())
        for (uint32_t& c : crop) c = br.GetUE();
    uint32_t sarW = 1, sarH = 1, num = 0, scale = 0;
    if (br.GetBit()) {
        if (br.GetBit()) {
            uint32_t idc = br.GetBits(8);
            if (idc == 255) {
                sarW = br.GetBits(16);
                sarH = br.GetBits(16);
            } else if (idc >= 1 && idc <= 16) {
                sarW = kH264Sar[idc - 1][0];
                sarH = kH264Sar[idc - 1][1];
            } else if (idc != 0) {
                return UMC_ERR_INVALID_STREAM;
            }
        }
        if (br.GetBit()) br.SkipBits(1);
        if (br.GetBit()) {
            br.SkipBits(4);
            if (br.GetBit()) br.SkipBits(24);
        }
        if (br.GetBit()) {
            br.GetUE();
            br.GetUE();
        }
        if (br.GetBit()) {
            num = br.GetBits(32);
            scale = br.GetBits(32);
            if (!num || !scale) return UMC_ERR_INVALID_STREAM;
        }
    }
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;

    // Crop units of ITU-T H.264 7.4.2.1.1 by chroma format.
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    // With 120 by 68 macroblocks, 4:2:0 and frameMbsOnly 1, the full size is 1920x1088; unitY is
    // 2, so a bottom crop of 4 removes 8 lines and leaves 1080. The sums are 64-bit so that huge
    // crop codes cannot wrap around and pass the check.
    const uint64_t fullW = (mbWidth + 1) * 16ull, fullH = (mapHeight + 1) * 16ull * (2 - frameMbsOnly);
    const uint64_t cropW = uint64_t(crop[0]) * unitX + uint64_t(crop[1]) * unitX;
    const uint64_t cropH = uint64_t(crop[2]) * unitY + uint64_t(crop[3]) * unitY;
    if (cropW >= fullW || cropH >= fullH) return UMC_ERR_INVALID_STREAM;
    e.id = static_cast<uint8_t>(id);
    table->sps[id] = e;
    if (track) {
        if (VideoStreamInfo* v = VideoRecordFor(track, TRACK_H264)) {
            v->width = static_cast<uint32_t>(fullW - cropW);
            v->height = static_cast<uint32_t>(fullH - cropH);
            v->aspectX = sarW * v->width;
            v->aspectY = sarH * v->height;
            v->frameRate = num ? static_cast<double>(scale / num) : 30.0;
            if (!frameMbsOnly) v->interlace = 2;
            v->streamType = H264_VIDEO;
        }
    }
    return UMC_OK;
}

// The sequence set it refers to need not be stored yet; ParseH264SliceHeader checks that when the
// picture set is used.
Result ParseH264PictureParameterSet(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length) {
    if (!table || !bytes) return UMC_ERR_NULL_PTR;
    H264BitstreamReader br;
    if (!SkipToNal(br, bytes, length)) return UMC_ERR_NOT_ENOUGH_DATA;
    br.SkipBits(8);
    uint32_t id = br.GetUE();
    uint32_t sps = br.GetUE();
    if (id > 255 || sps >= 32) return UMC_ERR_INVALID_STREAM;
    br.SkipBits(1);
    uint32_t flag = br.GetBit();
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
    H264PpsEntry& e = table->pps[id];
    e.id = static_cast<uint16_t>(id);
    e.spsId = static_cast<uint8_t>(sps);
    e.bottomFieldPocPresent = static_cast<uint8_t>(flag);
    return UMC_OK;
}

// Decodes the slice header as far as the order count fields, whose presence and width depend on
// the sets reached through ppsId. The NAL type is only compared with 5, the IDR slice, so the
// caller must pass slice units.
Result ParseH264SliceHeader(H264ParameterSetTable* table, const uint8_t* bytes, uint32_t length, TrackInfo* track) {
    if (!table || !bytes) return UMC_ERR_NULL_PTR;
    H264BitstreamReader br;
    if (!SkipToNal(br, bytes, length)) return UMC_ERR_NOT_ENOUGH_DATA;
    H264SliceRecord s;
    br.SkipBits(1);
    s.nalRefIdc = static_cast<uint8_t>(br.GetBits(2));
    s.idr = br.GetBits(5) == 5;
    br.GetUE();
    uint32_t type = br.GetUE();
    if (type > 9) return UMC_ERR_INVALID_STREAM;
    s.sliceType = type;
    uint32_t ppsId = br.GetUE();
    if (ppsId > 255) return UMC_ERR_INVALID_STREAM;
    s.ppsId = static_cast<uint16_t>(ppsId);
    const H264PpsEntry& pps = table->pps[ppsId];
    // The ids 256 and 32 lie just past the valid ranges and mark a table slot that holds no set.
    if (pps.id == 256 || table->sps[pps.spsId].id == 32) return UMC_ERR_INVALID_STREAM;
    const H264SpsEntry& sps = table->sps[pps.spsId];
    s.frameNum = br.GetBits(sps.log2MaxFrameNum);
    uint32_t interlace = 0;
    if (!sps.frameMbsOnly) {
        s.fieldPic = static_cast<uint8_t>(br.GetBit());
        if (s.fieldPic) {
            s.bottomField = static_cast<uint8_t>(br.GetBit());
            interlace = s.bottomField ? 3 : 2;
        }
    }
    if (s.idr) s.idrPicId = br.GetUE();
    if (sps.pocType == 0) {
        s.pocLsb = br.GetBits(sps.log2MaxPocLsb);
        if (pps.bottomFieldPocPresent && !s.fieldPic) s.deltaPocBottom = br.GetSE();
    } else if (sps.pocType == 1 && !sps.deltaPocAlwaysZero) {
        s.deltaPoc[0] = br.GetSE();
        if (pps.bottomFieldPocPresent && !s.fieldPic) s.deltaPoc[1] = br.GetSE();
    }
    if (br.Overrun()) return UMC_ERR_NOT_ENOUGH_DATA;
    // previous is taken only when exactly one slice has been counted. From the third slice on,
    // current is therefore still compared with the same earlier slice, until sliceCount is set
    // back to 1.
    if (table->sliceCount == 1) table->previous = table->current;
    table->current = s;
    ++table->sliceCount;
    if (track && track->Video()) track->Video()->interlace = interlace;
    return UMC_OK;
}

// Tells whether the current slice opens a new picture, by looking for a difference in values that
// slices of one picture share. With fewer than two slices counted there is nothing to compare and
// the answer is false.
bool IsNewH264Picture(const H264ParameterSetTable* table) {
    if (!table || table->sliceCount < 2) return false;
    const H264SliceRecord& a = table->previous;
    const H264SliceRecord& b = table->current;
    if (a.ppsId == 256 || b.ppsId == 256) return true;
    if (a.frameNum != b.frameNum || a.ppsId != b.ppsId || a.fieldPic != b.fieldPic) return true;
    if (a.fieldPic && b.fieldPic && a.bottomField != b.bottomField) return true;
    if (b.nalRefIdc != 0 && table->nonReferenceSeen) return true;
    // The mask keeps the index inside the 256 picture sets. Order count fields are compared only
    // when both slices use the same type, since each type codes different fields.
    const H264SpsEntry& sa = table->sps[table->pps[a.ppsId & 255].spsId];
    const H264SpsEntry& sb = table->sps[table->pps[b.ppsId & 255].spsId];
    if (sa.pocType == 0 && sb.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom)) return true;
    if (sa.pocType == 1 && sb.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1])) return true;
    if (!b.idr) return table->idrSeen != 0;
    // Two IDR pictures in a row can agree in frame number and order count, so idrPicId is what
    // separates them.
    return a.idr && a.idrPicId != b.idrPicId;
}

}  // namespace UMC

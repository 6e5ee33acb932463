/*
 * Cuts a buffered elementary stream into frames, with one cutting method for each kind of stream,
 * chosen when the object is created. CutFrame passes a call to that method, which searches
 * m_buffer onward from m_scan, describes the frame in m_frame and hands it out through the
 * caller's MediaData. A cutter that runs out of data returns UMC_ERR_NOT_ENOUGH_DATA and keeps its
 * place in m_scan and in flags such as m_synced, so the next call resumes once more input has
 * arrived. After m_eos is set, running out of data ends the last frame or returns
 * UMC_ERR_END_OF_STREAM instead. Places are byte offsets into m_buffer, so a cutter that removes
 * bytes with CutOutRange must also move m_scan back.
 */
#include "umc/parsers/umc_frame_cutters.h"

#include <new>

#include "primitives/dsp.h"
#include "umc/parsers/umc_bytes.h"

namespace UMC {

namespace {

// Audio input whose time lies less than this after the start of the current frame is gathered into
// that frame.
constexpr int64_t kGatherWindow = kUnitsPerSecond / 20;  // 0.05 s

// ATSC A/52 nominal bit rates by frmsizecod >> 1.
constexpr uint32_t kAc3Bitrates[19] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                       112000, 128000, 160000, 192000, 224000, 256000, 320000,
                                       384000, 448000, 512000, 576000, 640000};
// Indexed by fscod, where the value 3 is reserved and must be rejected before the lookup.
constexpr uint32_t kAc3Rates[3] = {48000, 44100, 32000};
// ISO/IEC 14496-3 sampling frequencies by samplingFrequencyIndex 0..12 (13 and 14 are reserved).
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
// The last entry is not its own index: channel configuration 7 stands for 8 channels.
constexpr uint32_t kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
// ETSI TS 102 114: channels by AMODE, rates by SFREQ and RATE.
constexpr uint32_t kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// A rate of 0 marks a code that has no sampling rate.
constexpr uint32_t kDtsRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
constexpr uint32_t kDtsBitrates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                       256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                       960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                       1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};

// Any negative time counts as missing, while 0 is a real time.
bool IsSet(int64_t t) { return t >= 0; }

}  // namespace

// The caller owns the object returned. Null means either a track type that is neither listed nor
// audio, or a failed allocation. Audio types all get the time-stamp cutter here.
StreamFrameConstructor* CreateFrameConstructor(uint32_t trackType) {
    using C = StreamFrameConstructor::Cut;
    C cut;
    switch (trackType) {
    case TRACK_MPEG1V: case TRACK_MPEG2V: cut = C::Mpeg2Video; break;
    case TRACK_MPEG4V: cut = C::Mpeg4Visual; break;
    case TRACK_H261: cut = C::H261; break;
    case TRACK_H263: cut = C::H263; break;
    case TRACK_H264: cut = C::H264; break;
    default:
        if (trackType & kTrackAudioMask) {
            cut = C::AudioByTimeStamps;
            break;
        }
        return nullptr;
    }
    return new (std::nothrow) StreamFrameConstructor(cut);
}

// The H.264 parameter sets are emptied here but not in the body of Reset below. The picture state
// is cleared even when the base Init fails, and the base result is still what the caller gets.
Result StreamFrameConstructor::Init(MediaReceiverParams* params) {
    Result r = VideoFrameConstructor::Init(params);
    m_h264 = H264ParameterSetTable();
    m_pictureOpen = m_dropPicture = 0;
    m_pictureType = 0;
    return r;
}

Result StreamFrameConstructor::Reset() {
    Result r = VideoFrameConstructor::Reset();
    m_pictureOpen = m_dropPicture = 0;
    m_pictureType = 0;
    return r;
}

// The cutters use m_buffer and m_info without testing them, so both are checked here before any
// cutter runs.
Result StreamFrameConstructor::CutFrame(MediaData* out) {
    if (!m_buffer || !m_info) return UMC_ERR_NOT_INITIALIZED;
    switch (m_cut) {
    case Cut::AudioByTimeStamps: return CutAudioByTimeStamps(out);
    case Cut::AudioPassThrough: return CutAudioPassThrough(out);
    case Cut::AudioBySamples: return CutAudioBySamples(out);
    case Cut::BySamples: return CutBySamples(out);
    case Cut::Mpeg2Video: return CutMpeg2VideoFrame(out);
    case Cut::Mpeg4Visual: return CutMpeg4VisualFrame(out);
    case Cut::H261: return CutPictureH26x(out, false);
    case Cut::H263: return CutPictureH26x(out, true);
    case Cut::H264: return CutH264Frame(out);
    }
    return UMC_ERR_FAILED;
}

Result StreamFrameConstructor::CutH261Frame(MediaData* out) { return CutPictureH26x(out, false); }
Result StreamFrameConstructor::CutH263Frame(MediaData* out) { return CutPictureH26x(out, true); }

// The faster the playback, the fewer picture types pass, in either direction. Types 1 and 4 pass
// at any rate, and the limits are exclusive: at rate 2 type 3 is dropped while type 2 stays, and
// at rate 4 type 2 goes too. Type 0, meaning unknown, does not pass.
bool StreamFrameConstructor::FitsRate(uint32_t type) const {
    switch (type) {
    case 1: case 4: return true;
    case 2: return m_rate > -4 && m_rate < 4;
    case 3: return m_rate > -2 && m_rate < 2;  // B pictures go from double speed on
    default: return false;
    }
}

// From rate 0 to 1 every type passes, even 0. Faster than 1 or backwards, only type 1 does.
bool StreamFrameConstructor::FitsRateH264(uint32_t type) const { return type == 1 || (m_rate >= 0 && m_rate <= 1); }

// Stops with m_scan on the first zero of a 00 00 01 prefix whose next byte passes the test.
// Without a match m_scan ends at the limit. Four bytes are read at each place, so the limit may be
// at most m_dataEnd - 3; the last three bytes then stay unsearched, and a code split between two
// inputs is found by the next call. The caller must step past a match, or the same code is found
// again.
template <class Test>
bool StreamFrameConstructor::FindStartCode(int32_t limit, Test test) {
    const uint8_t* b = m_buffer;
    for (; m_scan < limit; ++m_scan)
        if (b[m_scan] == 0 && b[m_scan + 1] == 0 && b[m_scan + 2] == 1 && test(b[m_scan + 3])) return true;
    return false;
}

// The frame covers [start, end) and goes out with whatever times, position and flags m_frame holds
// now, so those must be set before this call and changed for the next frame only after it.
void StreamFrameConstructor::PutFrame(int32_t start, int32_t end, MediaData* out) {
    m_frame.offset = static_cast<uint32_t>(start);
    m_frame.size = static_cast<uint32_t>(end - start);
    FillFromSample(m_frame, out);
}

// Works once per stream: the flag stops a second call from adding another four bytes.
bool StreamFrameConstructor::AppendEndBytes() {
    if (m_endBytesAdded) return false;
    // The buffer keeps kSpareBytes after its end for these.
    dsp_zero_bytes(m_buffer + m_dataEnd, static_cast<int32_t>(kSpareBytes));
    // The zeros become part of the data, so a frame that is cut up to m_dataEnd includes them.
    m_dataEnd += kSpareBytes;
    m_endBytesAdded = 1;
    return true;
}

// ---- audio ----

Result StreamFrameConstructor::ParseAudioStreamHeader() {
    // On success m_scan stands on the header found, for the cases that search the buffer.
    // UMC_ERR_SYNC means the search ran out of data without a header. UMC_ERR_NOT_ENOUGH_DATA
    // means a likely header lacks the bytes needed to confirm it; m_scan stays on it, so a later
    // call can try it again.
    AudioFormatInfo* a = m_info->Audio();
    if (!a) return UMC_OK;
    const uint8_t* b = m_buffer;
    const int32_t F = m_dataEnd;
    switch (m_info->m_type) {
    case TRACK_LPCM:
        // 768000 is 48000 samples of 16 bits, so two channels give 1536000 bits per second.
        a->bitRate = a->channels * 768000;
        a->sampleRate = 48000;
        a->bitsPerSample = 16;
        return UMC_OK;
    case TRACK_AC3:
        for (; m_scan < F - 4; ++m_scan) {
            if (b[m_scan] != 0x0B || b[m_scan + 1] != 0x77) continue;
            // The loop limit of F - 4 keeps this fifth byte inside the data. Two neighbouring size
            // codes share a bit rate, hence the shift below: 0x1E gives fscod 0 and frmsizecod 30,
            // so 48000 Hz and entry 15, which is 448000.
            uint32_t fscod = b[m_scan + 4] >> 6, frmsizecod = b[m_scan + 4] & 63;
            if (fscod >= 3 || frmsizecod >= 38) continue;
            a->channels = 2;
            a->sampleRate = kAc3Rates[fscod];
            a->bitsPerSample = 16;
            a->bitRate = kAc3Bitrates[frmsizecod >> 1];
            return UMC_OK;
        }
        return UMC_ERR_SYNC;
    case TRACK_MPEGA:
        for (; m_scan < F - 3; ++m_scan) {
            if (b[m_scan] != 0xFF || (b[m_scan + 1] & 0xE0) != 0xE0) continue;
            const uint32_t h = ReadBE32(b + m_scan);
            const MpegAudioHeader m = DecodeMpegAudioHeader(h);
            // These are the reserved or forbidden field values, which show that the sync bits were
            // found by chance inside other data.
            if (m.layerCode == 0 || m.samplingIndex == 3 || m.bitrateIndex == 15 || (m.mpeg25 && m.id == 1)) continue;
            const uint32_t L = m.FrameLength();
            // The header is accepted only when another one follows at the computed length, so all
            // four bytes of that next header must be here.
            if (static_cast<int64_t>(m_scan) + L >= F - 3) return UMC_ERR_NOT_ENOUGH_DATA;
            const uint8_t* n = b + m_scan + L;
            // The mask compares the sync, version, layer and sampling rate. The protection, bit
            // rate, padding and private bits may change from frame to frame, so streams of
            // variable bit rate still match.
            if (n[0] != 0xFF || (n[1] & 0xE0) != 0xE0 || ((ReadBE32(n) >> 8 ^ h >> 8) & 0xFFFE0C) != 0) continue;
            a->isProtected = m.protection == 0;
            a->sampleRate = m.SampleRate();
            a->bitsPerSample = 16;
            a->channels = m.mode == 3 ? 1 : 2;
            a->bitRate = m.Bitrate() * 1000;
            static constexpr uint32_t kLayerTypes[3] = {MPEGx_LAYER1, MPEGx_LAYER2, MPEGx_LAYER3};
            a->streamType = (m.id ? MPEG1_AUDIO : MPEG2_AUDIO) | kLayerTypes[m.Layer() - 1];
            m_info->m_type = AudioStreamTypeToTrackType(a->streamType);
            return UMC_OK;
        }
        return UMC_ERR_SYNC;
    case TRACK_AAC:
        // The parameters come from the configuration bytes kept in the track header, not from the
        // buffer, and m_scan does not move.
        if (a->streamType == AAC_MP4_AUDIO) {
            const MediaData* hd = m_info->m_header;
            const uint8_t* c = hd ? hd->GetDataPointer() : nullptr;
            const uint64_t n = c ? hd->GetDataSize() : 0;
            if (n < 2) return UMC_OK;
            // The index straddles two bytes. For 0x12 0x10 it is 2 << 1 | 0 = 4, so 44100 Hz, and
            // the next four bits give configuration 2, so 2 channels.
            uint32_t i = (c[0] & 7) << 1 | c[1] >> 7;
            if (i < 13) {
                a->sampleRate = kAacRates[i];
                // The mask with 7 keeps the index inside the table, and the product turns
                // configurations 8 to 15 into 0 channels.
                a->channels = kAacChannels[(c[1] >> 3) & 15 & 7] * (((c[1] >> 3) & 15) < 8);
                a->bitsPerSample = 16;
            } else if (i == 15) {
                if (n < 5) return UMC_OK;
                // 24-bit frequency in bits 9..32, channel configuration in bits 33..36.
                uint64_t bits = uint64_t(c[1]) << 32 | uint64_t(c[2]) << 24 | uint64_t(c[3]) << 16 | uint64_t(c[4]) << 8;
                if (n > 5) bits |= c[5];
                // c[1] fills bits 39..32 of the value and its top bit still belongs to the index,
                // so the frequency lies in bits 38..15 and the channel configuration in bits
                // 14..11. Both end within c[4], which is why five bytes are enough.
                a->sampleRate = static_cast<uint32_t>((bits >> 15) & 0xFFFFFF);
                uint32_t cfg = static_cast<uint32_t>((bits >> 11) & 15);
                a->channels = cfg < 8 ? kAacChannels[cfg] : 0;
                a->bitsPerSample = 16;
            }
            return UMC_OK;
        }
        if (a->streamType != AAC_AUDIO) return UMC_OK;
        for (; m_scan + 5 < F; ++m_scan) {
            // The mask leaves out the version and protection bits but demands a layer field of 0,
            // which tells ADTS from MPEG audio with the same sync bits.
            if (b[m_scan] != 0xFF || (b[m_scan + 1] & 0xF6) != 0xF0) continue;
            const uint32_t h = ReadBE32(b + m_scan);
            const uint32_t sf = (h >> 10) & 15, cfg = (h >> 6) & 7, protAbsent = (h >> 16) & 1;
            const uint32_t n = (uint32_t(b[m_scan + 3] & 3) << 11) | uint32_t(b[m_scan + 4]) << 3 | b[m_scan + 5] >> 5;
            // The limit is 768 bytes per channel, a 7-byte header and 2 more bytes when a checksum
            // is present. Stereo without a checksum may have at most (2 * 384) * 2 + 7 = 1543
            // bytes.
            if (sf >= 13 || n == 0 || n > (kAacChannels[cfg] * 384 + (protAbsent ? 0 : 1)) * 2 + 7) continue;
            if (static_cast<int64_t>(m_scan) + 3 + n >= F) return UMC_ERR_NOT_ENOUGH_DATA;
            // Compares the sync, version, layer, profile and sampling index of the next header
            // with this one. The protection bit and the low ten bits, which include the channel
            // configuration and the start of the length, may differ.
            if (((ReadBE32(b + m_scan + n) ^ h) & ~0x103FFu) != 0) continue;
            a->isProtected = protAbsent == 0;
            a->sampleRate = kAacRates[sf];
            a->channels = kAacChannels[cfg];
            a->bitsPerSample = 16;
            a->bitRate = 0;
            a->streamType = AAC_AUDIO;
            m_info->m_type = TRACK_AAC;
            return UMC_OK;
        }
        return UMC_ERR_SYNC;
    case TRACK_DTS: {
        uint32_t amode = 0, sfreq = 0, rate = 0;
        if (F - m_scan >= 4) {
            const uint8_t* p = b + m_scan;
            const uint32_t sync = ReadBE32(p);
            if (sync == 0x7FFE8001) {
                if (F - m_scan <= 10) return UMC_ERR_NOT_ENOUGH_DATA;
                amode = (p[7] & 15) << 2 | p[8] >> 6;
                sfreq = (p[8] >> 2) & 15;
                rate = (p[8] & 3) << 3 | p[9] >> 5;
            } else if (sync == 0xFE7F0180 && F - m_scan <= 10) {
                return UMC_ERR_NOT_ENOUGH_DATA;
            }
        }
        // Codes from 16 up are user defined and have no table entry, so they count as 2 channels.
        a->channels = amode < 16 ? kDtsChannels[amode] : kDtsChannels[1];
        a->sampleRate = kDtsRates[sfreq];
        a->bitRate = kDtsBitrates[rate];
        a->bitsPerSample = 16;
        a->streamType = 22;
        m_info->m_type = TRACK_DTS;
        return UMC_OK;
    }
    default:
        return UMC_OK;
    }
}

// Steps shared by the time-stamp and per-sample audio cutters: sync on the header, then the
// cases of the two time stamps. Sets *done with *result when the call ends here.
Result StreamFrameConstructor::SyncAudio(bool* done, Result* result) {
    *done = true;
    const int64_t lp = m_lastInput.pts;
    // The header is looked for only once a time is known, either for the newest input or for the
    // frame.
    if (!m_synced && (IsSet(lp) || IsSet(m_frame.pts))) {
        Result r = ParseAudioStreamHeader();
        if (r == UMC_OK) {
            m_frame.position = m_lastInput.position;
            m_frame.offset = static_cast<uint32_t>(m_scan);
            // A header that begins before the newest input lies in the one before it and takes
            // that input's time and position. With the newest input at offset 1000, a header at
            // 980 belongs to the previous input.
            if (static_cast<uint32_t>(m_scan) < m_lastInput.offset && IsSet(m_prevInput.pts)) {
                m_frame.pts = m_prevInput.pts;
                m_frame.position = m_prevInput.position;
            }
            if (!IsSet(m_frame.pts) && IsSet(lp)) m_frame.pts = lp;
            // From here on m_scan is the end of the bytes gathered for the frame rather than a
            // search position.
            m_scan = m_dataEnd;
            m_synced = 1;
        } else if (r == UMC_ERR_SYNC) {
            *result = UMC_ERR_SYNC;
            return UMC_OK;
        }
        // Even after a header is found the call ends here while the stream goes on, since only a
        // later input can show where the frame ends.
        if (!m_eos) {
            if (!IsSet(m_frame.pts)) m_frame.pts = lp;
            *result = UMC_ERR_NOT_ENOUGH_DATA;
            return UMC_OK;
        }
        if (!m_synced) {
            *result = UMC_ERR_END_OF_STREAM;
            return UMC_OK;
        }
    }
    const int64_t cp = m_frame.pts;
    // The first time to arrive starts the frame. The offset must be taken before m_scan moves, as
    // it marks the first byte not yet gathered.
    if (IsSet(lp) && !IsSet(cp)) {
        m_frame.pts = lp;
        m_frame.position = m_lastInput.position;
        m_frame.offset = static_cast<uint32_t>(m_scan);
        m_scan = m_dataEnd;
        *result = m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
        return UMC_OK;
    }
    // Input without a time continues the current frame, so its bytes are simply added. At the end
    // of the stream the caller goes on to cut what has been gathered.
    if (!IsSet(lp) && IsSet(cp)) {
        m_scan = m_dataEnd;
        if (!m_eos) {
            *result = UMC_ERR_NOT_ENOUGH_DATA;
            return UMC_OK;
        }
        *done = false;
        return UMC_OK;
    }
    if (!IsSet(lp) && !IsSet(cp)) {
        m_scan = m_dataEnd;
        *result = m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_SYNC;
        return UMC_OK;
    }
    *done = false;
    return UMC_OK;
}

Result StreamFrameConstructor::CutAudioByTimeStamps(MediaData* out) {
    if (m_dataEnd - m_scan <= 0 && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
    bool done;
    Result result = UMC_OK;
    SyncAudio(&done, &result);
    if (done) return result;
    const int64_t lp = m_lastInput.pts, cp = m_frame.pts;
    // With a frame starting at 1.00 s, input at 1.03 s joins it and input at 1.06 s ends it. A
    // time earlier than the frame's also ends it.
    if (!m_eos && IsSet(lp) && lp - cp < kGatherWindow && lp >= cp) {
        m_scan = m_dataEnd;
        return UMC_ERR_NOT_ENOUGH_DATA;
    }
    // When both times are set, m_scan still stands at the data end of the previous call, so the
    // frame stops before the bytes that came in since.
    const int32_t start = static_cast<int32_t>(m_frame.offset);
    const int32_t size = m_scan - start;
    if (size <= 0) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
    PutFrame(start, m_scan, out);
    // The newest input, which ended the frame, opens the next one with its own time, and its bytes
    // count as gathered.
    m_frame = m_lastInput;
    m_frame.offset = static_cast<uint32_t>(m_scan);
    if (m_eos && m_scan >= static_cast<int32_t>(m_lastInput.offset)) m_frame.pts = m_frame.dts = kNoTime;
    m_scan = m_dataEnd;
    return UMC_OK;
}

Result StreamFrameConstructor::CutAudioPassThrough(MediaData* out) {
    if (m_dataEnd - m_scan < 1 && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
    if (!m_synced) {
        Result r = ParseAudioStreamHeader();
        if (r == UMC_OK) m_synced = 1;
        else if (r == UMC_ERR_SYNC) return r;
    }
    // Measured after the header search, so the bytes skipped before the header are not handed out.
    // When the header could not be confirmed yet, the data goes out all the same and the next call
    // searches again.
    const int32_t n = m_dataEnd - m_scan;
    if (n <= 0) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
    out->SetBufferPointer(m_buffer + m_scan, static_cast<uint64_t>(n));
    out->SetDataSize(static_cast<uint64_t>(n));
    out->SetTime(m_lastInput.pts, m_lastInput.dts);
    if (SplMediaData* s = CastToSplMediaData(out)) s->m_position = m_lastInput.position;
    m_scan = m_dataEnd;
    m_frame.offset = static_cast<uint32_t>(m_dataEnd);
    return UMC_OK;
}

Result StreamFrameConstructor::CutAudioBySamples(MediaData* out) {
    if (m_dataEnd - m_scan <= 0 && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
    bool done;
    Result result = UMC_OK;
    if (m_dataEnd - m_scan > 0) {
        SyncAudio(&done, &result);
        // SyncAudio can report the end of the stream while the last sample is still waiting, so a
        // synced stream carries on to the choice below.
        if (done && !(m_eos && result == UMC_ERR_END_OF_STREAM && m_synced)) return result;
    } else if (!m_synced) {
        return UMC_ERR_END_OF_STREAM;
    }
    SampleRecord frame;
    // Until the stream ends only the previous sample can go out, so output runs one sample behind
    // input. Its size is set to 0 afterwards, which keeps it from going out twice.
    if (m_frame.offset != m_lastInput.offset && m_prevInput.size && m_frame.offset <= m_prevInput.offset) {
        frame = m_prevInput;
    } else if (!m_eos) {
        return UMC_ERR_NOT_ENOUGH_DATA;
    } else if (m_lastInput.size && !(m_lastInput.flags & 0x40)) {
        frame = m_lastInput;
        m_lastInput.flags |= 0x40;  // handed out
    } else {
        return UMC_ERR_END_OF_STREAM;
    }
    m_frame = frame;
    FillFromSample(m_frame, out);
    m_scan = static_cast<int32_t>(frame.offset + frame.size);
    if (m_scan < m_dataEnd) m_scan = m_dataEnd;
    m_frame = m_lastInput;
    m_prevInput.size = 0;
    return UMC_OK;
}

Result StreamFrameConstructor::CutBySamples(MediaData* out) {
    // Each input sample once; the handed-out mark keeps the last one from being repeated.
    if (m_synced) {
        m_synced = 0;
        m_frame.position = m_lastInput.position;
    }
    if (m_lastInput.size == 0 || (m_lastInput.flags & 0x40))
        return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
    // Copied before the mark is set, so the frame handed out does not carry the 0x40 flag.
    m_prevInput = m_lastInput;
    m_lastInput.flags |= 0x40;
    FillFromSample(m_prevInput, out);
    m_frame.position = m_lastInput.position;
    m_frame.offset = static_cast<uint32_t>(m_dataEnd);
    m_scan = m_dataEnd;
    return UMC_OK;
}

// ---- MPEG-1/2 video ----

Result StreamFrameConstructor::CutMpeg2VideoFrame(MediaData* out) {
    // A frame runs from a sequence, group or picture start code, through one picture, to the next
    // such code or a sequence end. m_synced, m_frameStartFound and m_pictureSeen record how far
    // the work has got, so a call that ran out of data resumes at the right stage. A sequence end
    // closes a frame but cannot open one, so its bytes go into no frame.
    const uint8_t* b = m_buffer;
    if (!m_synced) {
        for (;;) {
            if (!FindStartCode(m_dataEnd - 3, [](uint8_t c) { return c == 0xB3; }))
                return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_SYNC;
            Result r = ParseMpeg2SequenceHeader(b + m_scan, static_cast<uint32_t>(m_dataEnd - m_scan),
                                                m_headerParsed ? nullptr : m_info);
            if (r == UMC_ERR_NOT_ENOUGH_DATA) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
            if (r == UMC_OK) break;
            ++m_scan;  // not a usable header: search on
        }
        m_frame.offset = static_cast<uint32_t>(m_scan);
        SetFramePosition(m_scan);
        m_scan += 4;
        m_synced = m_frameStartFound = 1;
    }
    for (;;) {
        if (!m_frameStartFound) {
            const int32_t from = m_scan;
            if (!FindStartCode(m_dataEnd - 3, [](uint8_t c) { return c == 0xB3 || c == 0xB8 || c == 0; })) {
                if (m_eos) return UMC_ERR_END_OF_STREAM;
                // No frame starts in these bytes, so they are removed and m_scan returns to where
                // they began. The last three bytes stay, as they may be the beginning of a start
                // code.
                CutOutRange(from, m_scan);
                m_scan = from;
                return UMC_ERR_NOT_ENOUGH_DATA;
            }
            m_frame.offset = static_cast<uint32_t>(m_scan);
            m_frameStartFound = 1;
            SetFramePosition(m_scan);
        }
        if (!m_pictureSeen) {
            // The limit is two bytes tighter than elsewhere because the picture type is read from
            // the sixth byte.
            if (!FindStartCode(m_dataEnd - 5, [](uint8_t c) { return c == 0; }))
                return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
            VideoStreamInfo* v = m_info->Video();
            // For such a stream the header counts as parsed only after the picture coding
            // extension has been read as well. If that fails, m_scan is still on the picture and
            // the next call tries again.
            if (!m_headerParsed && v && v->streamType == MPEG2_VIDEO && v->interlace != 0) {
                Result r = ParseMpeg2PictureCodingExtension(b + m_scan, static_cast<uint32_t>(m_dataEnd - m_scan), m_info);
                if (r != UMC_OK) return m_eos ? UMC_ERR_END_OF_STREAM : r;
                m_headerParsed = 1;
            }
            // The times are taken at the picture's start code, whereas the position was set at the
            // frame start, which may be an earlier sequence or group header.
            SetFrameTimes(m_scan);
            // The type is in bits 5..3, after the ten bits of the temporal reference: 0x08 gives
            // 1, 0x10 gives 2 and 0x18 gives 3.
            SetFrameType(&m_frame, (b[m_scan + 5] >> 3) & 7);
            m_scan += 6;
            m_pictureSeen = 1;
        }
        if (!FindStartCode(m_dataEnd - 3, [](uint8_t c) { return c == 0xB3 || c == 0xB7 || c == 0xB8 || c == 0; })) {
            if (!m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
            // No code follows the last picture, so it is closed at the end of the data, with the
            // four zero bytes included.
            AppendEndBytes();
            m_scan = m_dataEnd;
        }
        const int32_t start = static_cast<int32_t>(m_frame.offset);
        bool put = false;
        if (FitsRate(FrameType(m_frame))) {
            PutFrame(start, m_scan, out);
            m_frame.offset = static_cast<uint32_t>(m_scan);
            put = true;
        } else {
            // The dropped picture leaves the buffer and the next frame's bytes move into its
            // place. A dropped frame at 100 to 400 puts the next one at 100, so m_scan goes back
            // there and the loop goes on within the same call.
            CutOutRange(start, m_scan);
            m_scan = start;
        }
        m_frame.pts = m_frame.dts = kNoTime;
        m_pictureSeen = m_frameStartFound = 0;
        if (put) return UMC_OK;
    }
}

// ---- MPEG-4 visual ----

Result StreamFrameConstructor::CutMpeg4VisualFrame(MediaData* out) {
    const uint8_t* b = m_buffer;
    auto at = [&](int32_t p, uint8_t code) {
        return p + 3 < m_dataEnd && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] == code;
    };
    // Adding 1 to the two-bit coding type gives the numbers that FitsRate expects: 0x00 is 1, 0x40
    // is 2, 0x80 is 3. A result of 0 means the byte has not arrived.
    auto vopType = [&](int32_t p) -> uint32_t { return p + 4 < m_dataEnd ? (b[p + 4] >> 6) + 1u : 0u; };
    while (!m_synced) {
        const bool atVop = at(m_scan, 0xB6), atGov = at(m_scan, 0xB3);
        // Before any header is parsed, cutting may begin at a picture or group that lies right at
        // m_scan. Once one is parsed, only an intra picture will do there; otherwise the search
        // goes on to an object, layer or sequence header.
        const bool useHere = ((atVop || atGov) && !m_headerParsed) || (atVop && m_headerParsed && vopType(m_scan) == 1);
        if (!useHere && !FindStartCode(m_dataEnd - 3, [](uint8_t c) { return c < 0x30 || c == 0xB0; })) {
            return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_SYNC;
        }
        if (m_scan >= m_dataEnd - 3) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_SYNC;
        m_frame.offset = static_cast<uint32_t>(m_scan);
        SetFramePosition(m_scan);
        const int32_t s0 = m_scan;
        // Looks ahead for the first picture and then puts m_scan back, so that a return for lack
        // of data leaves the starting point in place for the next call.
        FindStartCode(m_dataEnd - 3, [](uint8_t c) { return c == 0xB6; });
        const int32_t vop = m_scan;
        m_scan = s0;
        // Also catches a failed search, which stops at m_dataEnd - 3 or beyond.
        if (vop >= m_dataEnd - 5) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
        if (b[s0 + 3] < 0x30 || b[s0 + 3] == 0xB0) {
            if (ParseMpeg4VolHeader(b + s0, static_cast<uint32_t>(m_dataEnd - s0), m_headerParsed ? nullptr : m_info) != UMC_OK) {
                m_scan = s0 + 1;
                continue;
            }
            m_headerParsed = 1;
        }
        m_synced = 1;
        SetFrameType(&m_frame, vopType(vop));
        SetFrameTimes(vop);
        m_scan = vop + 4;
    }
    for (;;) {
        int32_t vol = -1;
        // A frame ends only at the next picture's start code, so headers met on the way normally
        // go out at the tail of the frame before that picture. Layer headers among them are parsed
        // in passing.
        for (; m_scan < m_dataEnd - 3; ++m_scan) {
            if (b[m_scan] || b[m_scan + 1] || b[m_scan + 2] != 1) continue;
            if (b[m_scan + 3] == 0xB6) break;
            if ((b[m_scan + 3] & 0xF0) == 0x20) {
                vol = m_scan;
                ParseMpeg4VolHeader(b + m_scan, static_cast<uint32_t>(m_dataEnd - m_scan), m_info);
            }
        }
        // A picture code whose type byte is missing counts as not found yet. m_scan stays on it,
        // so it is met again when more data comes.
        if (m_scan >= m_dataEnd - 4) {
            if (!m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
            if (m_scan >= m_dataEnd && static_cast<int32_t>(m_frame.offset) >= m_dataEnd) return UMC_ERR_END_OF_STREAM;
            m_scan = m_dataEnd;
        }
        bool put = false;
        if (FitsRate(FrameType(m_frame))) {
            if (vol >= 0 && !m_headerParsed) m_scan = vol;
            PutFrame(static_cast<int32_t>(m_frame.offset), m_scan, out);
            put = true;
        }
        // Unlike in the MPEG-2 cutter, a dropped picture stays in the buffer and is passed over
        // just by moving the frame start.
        m_frame.offset = static_cast<uint32_t>(m_scan);
        SetFrameType(&m_frame, vopType(m_scan));
        SetFrameTimes(m_scan);
        SetFramePosition(m_scan);
        m_scan = m_scan + 4 < m_dataEnd ? m_scan + 4 : m_dataEnd;
        if (put) return UMC_OK;
        if (m_scan >= m_dataEnd && m_eos) return UMC_ERR_END_OF_STREAM;
    }
}

// ---- H.261 and H.263 ----

Result StreamFrameConstructor::CutPictureH26x(MediaData* out, bool h263) {
    const uint8_t* b = m_buffer;
    auto isPsc = [&](int32_t p) {
        // Only codes that begin on a byte boundary match. For H.263 the third byte is 0x80 to
        // 0x83, and for H.261 it is below 0x10, as the code ends in the middle of that byte.
        return h263 ? b[p] == 0 && b[p + 1] == 0 && (b[p + 2] & 0xFC) == 0x80 : b[p] == 0 && b[p + 1] == 1 && b[p + 2] < 0x10;
    };
    auto search = [&]() {
        for (; m_scan < m_dataEnd - 2; ++m_scan)
            if (isPsc(m_scan)) return true;
        return false;
    };
    if (!m_synced) {
        for (;;) {
            search();
            const uint32_t n = m_dataEnd > m_scan ? static_cast<uint32_t>(m_dataEnd - m_scan) : 0;
            TrackInfo* t = m_headerParsed ? nullptr : m_info;
            Result r = h263 ? ParseH263PictureHeader(b + m_scan, n, t) : ParseH261PictureHeader(b + m_scan, n, t);
            if (r == UMC_ERR_INVALID_STREAM) {
                // Steps off the rejected code, which the search would otherwise find again.
                ++m_scan;
                continue;
            }
            if (r == UMC_ERR_NOT_ENOUGH_DATA) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_SYNC;
            break;
        }
        m_frame.offset = static_cast<uint32_t>(m_scan);
        m_synced = 1;
        SetFrameType(&m_frame, 0);
        SetFrameTimes(m_scan);
        SetFramePosition(m_scan);
        m_scan += 3;
    }
    search();
    // True when the search found nothing. A code in the very last three bytes also meets the first
    // test, so the second one lets it through as the end of the picture.
    if (m_scan + 3 >= m_dataEnd && !(m_scan < m_dataEnd - 2 && isPsc(m_scan))) {
        if (!m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
        if (m_scan >= m_dataEnd && static_cast<int32_t>(m_frame.offset) >= m_dataEnd) return UMC_ERR_END_OF_STREAM;
        m_scan = m_dataEnd;
    }
    // Each picture goes out whatever m_rate is, and its type stays 0.
    PutFrame(static_cast<int32_t>(m_frame.offset), m_scan, out);
    m_frame.offset = static_cast<uint32_t>(m_scan);
    SetFrameType(&m_frame, 0);
    SetFrameTimes(m_scan);
    SetFramePosition(m_scan);
    m_scan = m_scan + 3 < m_dataEnd ? m_scan + 3 : m_dataEnd;
    return UMC_OK;
}

// ---- H.264 ----

namespace {

// Slice types 5 to 9 mean the same as 0 to 4, so 7 becomes 2 and gives type 1. The result grows
// from intra (1) through predicted (2) to bidirectional (3), an order the slice handling below
// relies on.
uint32_t H264FrameType(uint32_t sliceType) {
    static constexpr uint32_t kTypes[5] = {2, 3, 1, 2, 1};
    return sliceType < 10 ? kTypes[sliceType % 5] : 0;
}

}  // namespace

Result StreamFrameConstructor::CompleteH264Picture(MediaData* out, bool* put, uint32_t nextType) {
    *put = false;
    // The picture ends at m_scan, and one of three things happens: it goes out, it is replaced at
    // the end of the stream by four bytes, or it is removed. m_scan may come back smaller. The
    // caller must clear m_pictureOpen first unless the unit at m_scan already starts the next
    // picture.
    const int32_t S = m_scan;
    if (FitsRateH264(FrameType(m_frame)) && !m_dropPicture) {
        PutFrame(static_cast<int32_t>(m_frame.offset), S, out);
        m_frame.offset = static_cast<uint32_t>(S);
        m_pictureStart = S;
        SetFramePosition(S);
        *put = true;
        // Backwards, one picture is taken from each stretch of data. The rest is given up and the
        // sync is cleared, so the next picture needs new input with a sequence parameter set.
        if (m_rate < 0) {
            m_dataEnd = S;
            m_prevInput.size = m_lastInput.size = 0;
            m_synced = m_pictureSeen = m_frameStartFound = 0;
            m_pictureStart = 0;
            m_pictureOpen = 0;
        }
    } else if (m_eos && S >= m_dataEnd && S - 4 >= m_pictureStart) {
        // Removes the picture but keeps the four zero bytes added at the end, which go out without
        // a time. With the picture at 500 and S at 804, bytes 500 to 799 go, the zeros move to 500
        // and m_scan becomes 504.
        CutOutRange(m_pictureStart, S - 4);
        m_scan = m_pictureStart + 4;
        out->SetBufferPointer(m_buffer + m_scan - 4, 4);
        out->SetDataSize(4);
        out->SetTime(kNoTime, kNoTime);
        out->SetAttributes(0, out->GetSecondAttribute());
        if (SplMediaData* s = CastToSplMediaData(out)) s->m_position = m_frame.position;
        *put = true;
    } else {
        // The cut begins at the picture's first slice, not at m_frame.offset, so parameter sets in
        // front of it stay and go out with a later picture.
        CutOutRange(m_pictureStart, S);
        m_scan = m_pictureStart;
        // Only when nothing was kept in front does the frame now begin with different bytes, which
        // need a new position.
        if (static_cast<int32_t>(m_frame.offset) == m_scan) SetFramePosition(m_scan);
    }
    m_dropPicture = 0;
    SetFrameType(&m_frame, m_pictureOpen ? nextType : 0);
    m_frame.pts = m_frame.dts = kNoTime;
    m_h264.nonReferenceSeen = m_h264.idrSeen = 0;
    m_h264.previous = m_h264.current;
    // When the next picture has already begun, its times are taken now. Otherwise its first slice
    // sets them.
    if (m_pictureOpen) SetFrameTimes(m_scan);
    return UMC_OK;
}

Result StreamFrameConstructor::CutH264Frame(MediaData* out) {
    // Each turn of the loop handles one NAL unit. A picture stays open until a unit arrives that
    // cannot belong to it, and is then completed up to that unit's start code. Nothing but a
    // sequence parameter set gives sync, and slices are ignored until a picture parameter set has
    // been seen.
    const uint8_t* b = m_buffer;
    for (;;) {
        // 1. The next start code: two or more zero bytes, then 1, then the NAL header.
        int32_t zeros = 0;
        bool found = false;
        for (; m_scan + 3 < m_dataEnd; ++m_scan) {
            if (b[m_scan] || b[m_scan + 1]) continue;
            int32_t z = 2;
            while (m_scan + z < m_dataEnd && b[m_scan + z] == 0) ++z;
            if (m_scan + z + 1 < m_dataEnd && b[m_scan + z] == 1) {
                // Keeps at most three zeros with the start code and leaves the others to the
                // picture before. With five zeros from 200, m_scan becomes 202, the 1 is at 205
                // and the NAL header at 206.
                if (z > 3) {
                    m_scan += z - 3;
                    z = 3;
                }
                zeros = z;
                found = true;
                break;
            }
            if (m_scan + z + 1 >= m_dataEnd) break;  // the zeros run to the end: wait
            // The loop's own step then lands on the first byte that is not zero.
            m_scan += z - 1;
        }
        if (!found) {
            // 6. End of the data.
            if (!m_synced && m_framesQueued == 0) {
                // Before sync and with no frame queued, no frame needs the bytes already searched,
                // so both marks move up to m_scan.
                m_oldestNeeded = m_scan;
                m_frame.offset = static_cast<uint32_t>(m_scan);
            }
            if (!m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
            // Having added the end bytes means an earlier call has already closed the last
            // picture.
            if (m_endBytesAdded) return UMC_ERR_END_OF_STREAM;
            AppendEndBytes();
            m_scan = m_dataEnd;
            if (!m_pictureOpen) return UMC_ERR_END_OF_STREAM;
            m_pictureOpen = 0;
            bool put;
            CompleteH264Picture(out, &put, 0);
            return put ? UMC_OK : UMC_ERR_END_OF_STREAM;
        }
        const uint32_t type = b[m_scan + zeros + 1] & 0x1F;
        const uint32_t refIdc = (b[m_scan + zeros + 1] >> 5) & 3;
        const uint32_t nalLength = static_cast<uint32_t>(m_dataEnd - m_scan);
        bool complete = false;
        uint32_t nextType = 0;
        bool markSlice = false;

        if (type == 7) {
            // 2. The whole SPS must be here.
            int32_t e = m_scan + zeros + 2;
            while (e + 2 < m_dataEnd && !(b[e] == 0 && b[e + 1] == 0 && b[e + 2] == 1)) ++e;
            // At the end of the stream the last unit ends with the data: it is not lost.
            if (e + 2 >= m_dataEnd) {
                if (!m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
                e = m_dataEnd;
            }
            ParseH264SequenceParameterSet(&m_h264, b + m_scan, static_cast<uint32_t>(e - m_scan),
                                          m_headerParsed ? nullptr : m_info);
            // Before sync the stream begins at this unit. Later on, the frame start was already
            // set when the previous picture was completed.
            if (!m_synced) {
                m_frame.offset = static_cast<uint32_t>(m_scan);
                SetFramePosition(m_scan);
            }
            if (m_pictureOpen) {
                complete = true;
                m_pictureOpen = 0;
                if (m_h264.sliceCount == 0) m_dropPicture = 1;
            }
            m_synced = 1;
        } else if (m_synced) {
            // Parameter sets, supplemental information and access unit delimiters come before the
            // slices of a picture, so any of them closes the open one.
            if (type == 8 || type == 6 || (type == 9 && m_pictureSeen)) {
                if (type == 8) {
                    // Waits for 20 bytes from the start code on, unless the stream has ended and
                    // no more can come.
                    if (m_scan + 19 >= m_dataEnd && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
                    ParseH264PictureParameterSet(&m_h264, b + m_scan, nalLength);
                    m_pictureSeen = 1;
                }
                if (m_pictureOpen) {
                    complete = true;
                    m_pictureOpen = 0;
                    if (m_h264.sliceCount == 0) m_dropPicture = 1;
                }
            } else if ((type == 1 || type == 5) && m_pictureSeen) {
                if (m_scan + 18 + zeros >= m_dataEnd && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
                if (ParseH264SliceHeader(&m_h264, b + m_scan, nalLength, m_headerParsed ? nullptr : m_info) == UMC_OK) {
                    const uint32_t t = H264FrameType(m_h264.current.sliceType);
                    m_headerParsed = 1;
                    if (!m_pictureOpen) {
                        SetFrameType(&m_frame, t);
                        m_pictureType = t;
                        m_pictureStart = m_scan;
                        m_pictureOpen = 1;
                        SetFrameTimes(m_scan);
                        m_h264.previous = m_h264.current;
                    } else if (IsNewH264Picture(&m_h264)) {
                        complete = true;
                        nextType = t;
                    } else if (t > FrameType(m_frame)) {
                        // The highest slice type decides for the whole picture: one with slices of
                        // types 1 and 2 counts as 2, so it is not taken for an intra picture at
                        // other rates.
                        SetFrameType(&m_frame, t);
                    }
                    markSlice = true;
                }
            }
        }
        bool put = false;
        if (complete) {
            CompleteH264Picture(out, &put, nextType);
            // Completing the picture may have moved m_scan back, so the start of the new one is
            // read only afterwards.
            if (nextType) m_pictureStart = m_scan;
        }
        // Must follow the completion, which clears these marks: the slice counts for the new
        // picture, not for the one just closed.
        if (markSlice) {
            if (refIdc == 0) m_h264.nonReferenceSeen = 1;
            if (type == 5) m_h264.idrSeen = 1;
        }
        // 5. Past the start code and the NAL header.
        m_scan += zeros + 2;
        // Needed at a negative rate, where completing a picture pulls m_dataEnd back to m_scan and
        // the step above goes past it.
        if (m_scan > m_dataEnd) m_scan = m_dataEnd;
        // Returns only after the unit has been stepped over, so that the next call does not handle
        // the same slice again.
        if (put) return UMC_OK;
    }
}

}  // namespace UMC

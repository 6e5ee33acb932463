// The MPEG audio codec over the frame decoder, and the LPCM and AES3 payload conversions.
#include "umc/umc_mp3_decoder.h"

#include <new>

#include "primitives/dsp.h"
#include "umc/mp3dec/mp3dec.h"

namespace UMC {

namespace {

// Turns MPEG audio frames, bare LPCM samples and AES3 sample pairs into timed output blocks. Init
// obtains one decoder state block from the memory allocator, and the calls that touch it lock it
// first and unlock it afterwards. GetFrame picks a conversion by m_info.inputStreamType, which
// comes from the caller's parameters until GetDecoderInfo replaces it with what a found frame
// header says. The conversions share StampBlock and its running clock, so a block whose input
// carries no time starts where the previous one ended.
constexpr int64_t kNoTime = INT64_MAX;
constexpr uint32_t kSuggestedInput = 4096;
constexpr uint32_t kSuggestedOutput = 13824;

bool IsMpegType(uint32_t t) {
    return t == MPEG1_L1_AUDIO || t == MPEG1_L2_AUDIO || t == MPEG1_L3_AUDIO || t == MPEG2_L1_AUDIO ||
           t == MPEG2_L2_AUDIO || t == MPEG2_L3_AUDIO;
}

// Types that need no frame header, so GetInfo can report them from the caller's parameters alone.
// PCM_AUDIO counts here although GetFrame refuses to convert it.
bool IsPackedType(uint32_t t) { return t == PCM_AUDIO || t == LPCM_AUDIO || t == LPCM_FLOAT_AUDIO || t == AES3_AUDIO; }

// Folds speaker mask bits into the decoder's layout flags; either bit of a pair is enough to set
// its flag. Mask 0x3F gives 2 + 4 + 64 + 16 = 86. GetInfo goes the other way through
// LayoutSpeakerMask.
uint32_t LayoutFromMask(uint32_t mask) {
    uint32_t flags = 0;
    if (mask & 0x3)
        flags |= 2;
    if (mask & 0x4)
        flags |= 4;
    if (mask & 0x8)
        flags |= 64;
    if (mask & 0x30)
        flags |= 16;
    if (mask & 0x100)
        flags |= 8;
    return flags;
}

// Swaps nibbles, then bit pairs, then single bits: 0x16 becomes 0x61, 0x94 and finally 0x68.
uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Filled once during static initialization and only read afterwards, so decoders can share it
// without a lock.
struct BitReverseTable {
    uint8_t v[256];
    BitReverseTable() {
        for (int i = 0; i < 256; ++i)
            v[i] = ReverseBits(static_cast<uint8_t>(i));
    }
};
const BitReverseTable kReverse;

// Stores the low 16 bits and drops the rest; ConvertAes3 relies on this to discard bits left above
// a sample.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Returns null when memory runs out; otherwise the caller owns the decoder.
MP3Decoder* CreateMP3Decoder() { return new (std::nothrow) MP3Decoder(); }

MP3Decoder::MP3Decoder() = default;

// Close leaves the info list alone, so it is released here: first what the list holds, then the
// list object.
MP3Decoder::~MP3Decoder() {
    Close();
    if (m_infoList) {
        FreeInfoParamList(m_infoList);
        delete m_infoList;
        m_infoList = nullptr;
    }
}

// Several decoder codes share one result: 2, 4 and 10 all become UMC_ERR_INVALID_STREAM. Code 9
// and anything else outside the cases become UMC_ERR_UNSUPPORTED.
Result MP3Decoder::MapDecoderStatus(int32_t status) {
    switch (status) {
    case 0: return UMC_OK;
    case 1: return UMC_ERR_NOT_ENOUGH_DATA;
    case 2: return UMC_ERR_INVALID_STREAM;
    case 3: return UMC_ERR_ALLOC;
    case 4: return UMC_ERR_INVALID_STREAM;
    case 5: return UMC_ERR_NULL_PTR;
    case 6: return UMC_ERR_SYNC;
    case 7: return UMC_ERR_NOT_ENOUGH_BUFFER;
    case 8: return UMC_ERR_INIT;
    case 10: return UMC_ERR_INVALID_STREAM;
    default: return UMC_ERR_UNSUPPORTED;
    }
}

// Fails with UMC_ERR_ALLOC when Init has not made a state block or Close has freed it. After a
// success, m_state may be used until the matching UnlockDecoderState.
Result MP3Decoder::LockDecoderState() {
    if (!m_memoryAllocator || !m_stateId)
        return UMC_ERR_ALLOC;
    auto* p = static_cast<mp3dec::FrameDecoderState*>(m_memoryAllocator->Lock(m_stateId));
    if (!p)
        return UMC_ERR_ALLOC;
    // The allocator may return the block at another address than last time. The state is then
    // rebased by the distance moved, which needs the old m_state, so this must come before the
    // assignment.
    if (m_state && p != m_state)
        mp3dec::DecoderStateRebase(p, static_cast<int32_t>(reinterpret_cast<uint8_t*>(p) -
                                                           reinterpret_cast<uint8_t*>(m_state)));
    m_state = p;
    return UMC_OK;
}

// Having no block counts as success, as there is nothing to unlock.
Result MP3Decoder::UnlockDecoderState() {
    if (!m_stateId)
        return UMC_OK;
    if (!m_memoryAllocator || m_memoryAllocator->Unlock(m_stateId) != UMC_OK)
        return UMC_ERR_ALLOC;
    return UMC_OK;
}

// The caller must hold the state lock. Until a header has been found, only the suggested sizes and
// the valid flag change, so the values set by Init or SetParams remain in force.
void MP3Decoder::GetDecoderInfo() {
    m_info.suggestedInputSize = kSuggestedInput;
    m_info.suggestedOutputSize = kSuggestedOutput;
    m_info.valid = 0;
    const mp3dec::FrameDecoderState* s = m_state;
    if (!s || !s->locked)
        return;
    const mp3dec::FrameHeader& h = s->prevHeader;
    int32_t channels = 0, layout = 0, mode = 0, rate = 0;
    mp3dec::GetChannelLayout(s, &channels, &layout, &mode);
    mp3dec::GetStreamSampleRate(s, &rate);
    m_info.inputBitsPerSample = 0;
    m_info.outputBitsPerSample = 16;
    m_info.inputBitRate = static_cast<uint32_t>(mp3dec::HeaderBitrateKbps(&h)) * 1000;
    // Index 0 carries no rate of its own, so the rate is worked out backwards from the frame
    // length and replaces the one above.
    if (h.bitrateIndex == 0 && s->frameLength > 0 && rate > 0) {
        // Free format: the bit rate that the last frame's length implies.
        const int64_t bytes = s->frameLength - h.padding * (h.layer == 1 ? 4 : 1);
        // Padding was taken off first, 4 bytes in layer 1 and 1 byte otherwise. For a 417-byte
        // unpadded layer 3 frame with id 1 at 44100 Hz, 417 x 8 x 44100 / 1152 gives 127706 bits
        // per second.
        const int64_t samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 3 && h.id == 0 ? 576 : 1152);
        m_info.inputBitRate = static_cast<uint32_t>(bytes * 8 * rate / samplesPerFrame);
    }
    m_info.outputBitRate = 0;
    m_info.inputChannels = m_info.outputChannels = static_cast<uint32_t>(channels);
    m_info.inputLayout = static_cast<uint32_t>(layout);
    m_info.inputSampleRate = m_info.outputSampleRate = static_cast<uint32_t>(rate);
    const uint32_t layerBit = h.layer == 1 ? MPEGx_LAYER1 : h.layer == 2 ? MPEGx_LAYER2 : MPEGx_LAYER3;
    m_info.inputStreamType = (h.id == 1 ? MPEG1_AUDIO : MPEG2_AUDIO) | layerBit;
    m_info.framesDecoded = static_cast<uint32_t>(s->frameCount);
    m_info.valid = 1;
}

// Builds the state block, copies the caller's stream description into m_info and optionally reads
// a first header from headerData. The block stays locked from its allocation to the end, so each
// later exit must unlock it.
Result MP3Decoder::Init(BaseCodecParams* params) {
    if (BaseCodec::Init(params) != UMC_OK)
        return UMC_ERR_ALLOC;
    uint32_t lfe = 0, strict = 0;
    if (MP3DecoderParams* mp = CastToMP3DecoderParams(params)) {
        lfe = mp->LfeUpsampleMode;
        strict = mp->StrictHeaderCheck;
    }
    uint32_t size = 0;
    // With a null state this call only reports the size needed; the call after the allocation
    // fills the block in.
    int32_t st = mp3dec::DecoderStateInit(nullptr, lfe, strict, &size);
    if (st != mp3dec::kDone)
        return MapDecoderStatus(st);

    // A second Init without Close starts over with a fresh state block.
    if (m_stateId) {
        m_memoryAllocator->Free(m_stateId);
        // The id and pointer are cleared at once, so that a failure further down cannot leave them
        // naming the freed block.
        m_stateId = 0;
        m_state = nullptr;
    }
    if (m_memoryAllocator->Alloc(&m_stateId, size, 1, 16) != UMC_OK) {
        m_stateId = 0;
        return UMC_ERR_ALLOC;
    }
    m_state = static_cast<mp3dec::FrameDecoderState*>(m_memoryAllocator->Lock(m_stateId));
    if (!m_state)
        return UMC_ERR_ALLOC;
    m_lfeUpsampleMode = lfe;
    m_strictHeaderCheck = strict;
    st = mp3dec::DecoderStateInit(m_state, lfe, strict, nullptr);
    if (st != mp3dec::kDone) {
        UnlockDecoderState();
        return MapDecoderStatus(st);
    }

    m_info.valid = 0;
    AudioCodecParams* ap = CastToAudioCodecParams(params);
    // Parameters of another kind are refused only now. The state block stays allocated and is
    // freed by Close or by the next Init.
    if (!ap) {
        UnlockDecoderState();
        return UMC_ERR_INVALID_PARAMS;
    }
    m_info.inputChannels = ap->inputInfo.channels;
    m_info.inputSampleRate = ap->inputInfo.sampleRate;
    m_info.inputBitsPerSample = ap->inputInfo.bitsPerSample;
    m_info.inputBitRate = ap->inputInfo.bitRate;
    m_info.inputLayout = ap->inputInfo.channelMask;
    m_info.outputBitsPerSample = ap->outputInfo.bitsPerSample;
    const uint32_t t = ap->inputInfo.streamType;
    // An unknown type becomes 0, which GetFrame hands to the MPEG decoder.
    m_info.inputStreamType = (IsPackedType(t) || IsMpegType(t)) ? t : 0;
    m_runningTime = 0;

    // A second Init refills the same list object. Failing to allocate the list is not an error:
    // the decoder works without it.
    if (m_infoList) {
        FreeInfoParamList(m_infoList);
    } else {
        m_infoList = new (std::nothrow) InfoParamList{};
    }
    if (m_infoList)
        BuildInfoParamList(m_infoList, &m_info, &m_state);

    MediaData* hd = params->headerData;
    // An MPEG audio header takes 4 bytes, so shorter data is ignored. Finding no header does not
    // make Init fail either, because the search result is not looked at.
    if (hd && hd->GetDataPointer() && hd->GetDataSize() >= 4) {
        const uint64_t n = hd->GetDataSize();
        mp3dec::BitReaderInit(&m_state->main, hd->GetDataPointer(), n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
        mp3dec::FindFrameHeader(m_state);
        // Only the header is kept: nothing may point into the caller's bytes later.
        m_state->byteCounter = 0;
        m_state->frameStart = nullptr;
        m_state->frameLength = 0;
        mp3dec::BitReaderInit(&m_state->main, nullptr, 0);
    }
    UnlockDecoderState();
    return UMC_OK;
}

// Times are in units of 100 ns. An input starting at 1000000 with a duration of 261224 yields
// 1000000 to 1261224, and the next block without a time of its own starts at 1261224.
void MP3Decoder::StampBlock(MediaData* in, MediaData* out, int64_t duration) {
    const int64_t start = in->GetStartTime();
    // MediaData's own "unset" counts as no time too.
    if (start != -1 && start != kNoTime && start != INT64_MIN)
        m_runningTime = start;
    out->SetTime(m_runningTime, m_runningTime + duration);
    m_runningTime += duration;
    // The input may hold further blocks. Clearing its time makes them continue the running clock
    // instead of repeating this start time.
    in->SetTime(kNoTime, 0);
}

// Common entry of all conversions: it locks the state, measures the output space and returns the
// conversion's own result, whatever the unlock reports.
Result MP3Decoder::GetFrame(MediaData* in, MediaData* out) {
    if (!in || !in->GetDataPointer() || !out || !out->GetDataPointer())
        return UMC_ERR_NULL_PTR;
    Result r = LockDecoderState();
    if (r != UMC_OK)
        return r;
    // Room counts the bytes from the data pointer to the buffer's end, not the whole buffer. A
    // 13824-byte buffer whose data starts at 1000 leaves 12824 bytes, or 6412 samples of 16 bits.
    const uint64_t room = out->GetBufferSize() - static_cast<uint64_t>(out->GetDataPointer() - out->GetBufferPointer());
    const uint64_t cap64 = room / 2;
    const int32_t capacity = cap64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap64);
    switch (m_info.inputStreamType) {
    case LPCM_AUDIO:
    case LPCM_FLOAT_AUDIO: r = ConvertLpcm(in, out, room); break;
    case AES3_AUDIO: r = ConvertAes3(in, out, room); break;
    case PCM_AUDIO: r = UMC_ERR_UNSUPPORTED; break;  // no conversion is defined for bare PCM input
    default: r = DecodeMpeg(in, out, capacity); break;
    }
    UnlockDecoderState();
    return r;
}

// Decodes one frame and consumes its bytes. Capacity counts 16-bit samples over all channels, not
// bytes.
Result MP3Decoder::DecodeMpeg(MediaData* in, MediaData* out, int32_t capacity) {
    mp3dec::FrameDecoderState* s = m_state;
    const uint64_t n64 = in->GetDataSize();
    const int32_t size = n64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n64);
    int32_t consumed = 0;
    int32_t st = mp3dec::DecodeFrame(in->GetDataPointer(), size, &consumed,
                                     reinterpret_cast<int16_t*>(out->GetDataPointer()), capacity, s);
    // Nothing was used up, so the input keeps both its position and its time for the next call.
    if (consumed == 0)
        return MapDecoderStatus(st);
    // Bad data and damaged frames go on below, because they still occupy time and must move the
    // clock.
    if (st != mp3dec::kDone && st != mp3dec::kBadData && st != mp3dec::kDamagedFrame) {
        // Includes "no header": the skipped bytes are consumed, but there is no block to stamp.
        in->MoveDataPointer(consumed);
        return MapDecoderStatus(st);
    }

    int32_t samples = 0, rate = 0, channels = 0, layout = 0, mode = 0;
    mp3dec::GetFrameSamples(s, &samples);
    mp3dec::GetStreamSampleRate(s, &rate);
    mp3dec::GetChannelLayout(s, &channels, &layout, &mode);
    // 1152 samples at 44100 Hz last 261224 units of 100 ns, the fraction being dropped.
    const int64_t duration = rate > 0 ? static_cast<int64_t>(samples) * 10000000 / rate : 0;
    StampBlock(in, out, duration);
    in->MoveDataPointer(consumed);
    if (st == mp3dec::kBadData)
        return UMC_ERR_INVALID_STREAM;

    // Two channels of 1152 samples make 2304 values, which take 4608 bytes of output.
    const int32_t total = channels * samples;
    if (capacity < total) {
        st = mp3dec::kOutputTooSmall;
    } else {
        // A damaged frame becomes silence of the same length and is reported as success, so
        // playback stays in step.
        if (st == mp3dec::kDamagedFrame) {
            dsp_zero_i16(reinterpret_cast<int16_t*>(out->GetDataPointer()), total);
            st = mp3dec::kDone;
        }
        out->SetDataSize(static_cast<uint64_t>(total) * 2);
    }
    if (st == mp3dec::kDone) {
        if (AudioData* ad = CastToAudioData(out)) {
            ad->m_info.channels = static_cast<uint32_t>(channels);
            ad->m_info.sampleRate = static_cast<uint32_t>(rate);
            ad->m_info.bitRate = 0;
            ad->m_info.bitsPerSample = 16;
            ad->m_info.streamType = PCM_AUDIO;
            ad->m_info.channelMask = mp3dec::LayoutSpeakerMask(layout);
        }
    }
    return MapDecoderStatus(st);
}

// Whole milliseconds of bare samples, as many as the input holds and the output takes.
Result MP3Decoder::ConvertLpcm(MediaData* in, MediaData* out, uint64_t room) {
    const int64_t c = m_info.inputChannels, r = m_info.inputSampleRate, d = m_info.inputBitsPerSample;
    const uint32_t type = m_info.inputStreamType;
    // Refused with a code that makes the engine drop the input rather than keep collecting it.
    if (c < 1 || r < 1 || d < 1)
        return UMC_ERR_UNSUPPORTED;
    // Float samples must have 32 bits; integer samples may have 16, 24 or 32.
    if (type == LPCM_FLOAT_AUDIO ? d != 32 : (d != 16 && d != 24 && d != 32))
        return UMC_ERR_UNSUPPORTED;
    // The input advances by a 32-bit count.
    const int64_t n = static_cast<int64_t>(in->GetDataSize() > INT32_MAX ? INT32_MAX : in->GetDataSize());
    // This is bits per second, so bytes x 8000 / this gives milliseconds. For 16-bit stereo at
    // 48000 Hz it is 1536000, and 1920 bytes make exactly the 10 ms minimum.
    const int64_t bytesPerMs = d * c * r;  // x 1/8000
    int64_t ms = n * 8000 / bytesPerMs;
    if (ms < 10)
        return UMC_ERR_NOT_ENOUGH_DATA;
    const int64_t roomMs = static_cast<int64_t>(room) * 8000 / bytesPerMs;
    if (roomMs < 10)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    if (ms > roomMs)
        ms = roomMs;
    // Truncates to whole samples: 15 ms at 44100 Hz is 661.5, so 661. Bytes that are left over
    // stay in the input for the next call.
    int64_t k = r * ms / 1000;  // samples per channel
    // DVD packs 24-bit samples in groups (two sample frames of one or two channels, four samples
    // of more), as ffmpeg's pcm_dvd writes and reads them: only whole groups are converted.
    const int64_t group = c <= 2 ? 2 * c : 4;
    // Mono at 44100 Hz gives 441 samples for 10 ms; groups of 2 cut that to 440.
    if (type == LPCM_AUDIO && d == 24)
        while (k > 0 && (k * c) % group != 0)
            --k;
    const int64_t t = k * c;
    const int64_t b = d * t / 8;
    if (b < 1)
        return UMC_ERR_UNSUPPORTED;
    // Done before any sample is touched, so a refusal leaves the input unswapped and ready for
    // another try.
    if (out->SetDataSize(static_cast<uint64_t>(b)) != UMC_OK)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    uint8_t* src = in->GetDataPointer();
    uint8_t* dst = out->GetDataPointer();
    const int32_t count = static_cast<int32_t>(t);  // t <= b <= n

    // The byte order is changed in the input itself (those bytes are consumed), then copied out.
    if (type == LPCM_FLOAT_AUDIO) {
        dsp_copy_f32(reinterpret_cast<const float*>(src), reinterpret_cast<float*>(dst), count);
    } else if (d == 16) {
        // The swap alters the caller's bytes, so exactly these must be consumed below; reading
        // them again would swap them back.
        dsp_swap_bytes_16(reinterpret_cast<int16_t*>(src), count);
        dsp_copy_i16(reinterpret_cast<const int16_t*>(src), reinterpret_cast<int16_t*>(dst), count);
    } else if (d == 24) {
        // A group: the high 16-bit words of its samples, big-endian, then their low bytes (a
        // reordering across samples, which no per-sample swap does).
        const int64_t per = group;
        // In a stereo group of four samples (12 bytes), sample 0 takes bytes 8, 1, 0 and sample 1
        // takes bytes 9, 3, 2, giving low byte first. The input is not modified on this path.
        for (int64_t g = 0; g < t / per; ++g) {
            const uint8_t* gs = src + g * 3 * per;
            uint8_t* gd = dst + g * 3 * per;
            for (int64_t j = 0; j < per; ++j) {
                gd[3 * j] = gs[2 * per + j];
                gd[3 * j + 1] = gs[2 * j + 1];
                gd[3 * j + 2] = gs[2 * j];
            }
        }
    } else {
        dsp_swap_bytes_32(reinterpret_cast<int32_t*>(src), count);
        dsp_copy_i32(reinterpret_cast<const int32_t*>(src), reinterpret_cast<int32_t*>(dst), count);
    }

    // Computed from the bytes really converted, not from ms, which rounding and group trimming may
    // have cut: 1920 bytes of 16-bit stereo at 48000 Hz give 100000 units, or 10 ms.
    StampBlock(in, out, b * 8 * 10000000 / (r * c * d));
    in->MoveDataPointer(static_cast<int32_t>(b));
    if (AudioData* ad = CastToAudioData(out)) {
        ad->m_info.bitRate = 0;
        ad->m_info.bitsPerSample = m_info.outputBitsPerSample;
        ad->m_info.channels = static_cast<uint32_t>(c);
        ad->m_info.sampleRate = static_cast<uint32_t>(r);
        ad->m_info.channelMask = m_info.inputLayout;
        ad->m_info.streamType = type == LPCM_FLOAT_AUDIO ? LPCM_FLOAT_AUDIO : LPCM_AUDIO;
    }
    return UMC_OK;
}

// Whole 10-ms units of SMPTE 302M sample pairs to 16-bit PCM.
Result MP3Decoder::ConvertAes3(MediaData* in, MediaData* out, uint64_t room) {
    const int64_t c = m_info.inputChannels, r = m_info.inputSampleRate, d = m_info.inputBitsPerSample;
    // Refused with a code that makes the engine drop the input rather than keep collecting it.
    if (c < 1 || r < 1 || d < 1)
        return UMC_ERR_UNSUPPORTED;
    if (d != 16 && d != 20 && d != 24)
        return UMC_ERR_UNSUPPORTED;
    // Bytes in a pair of samples, each sample followed by 4 extra bits: 5 for 16-bit, 6 for 20-bit
    // and 7 for 24-bit samples.
    const int64_t g = (2 * d + 8) / 8;
    const int64_t n = static_cast<int64_t>(in->GetDataSize());
    // Two samples per group explain the 2000. With 2400 bytes of 16-bit stereo at 48000 Hz: 480
    // groups, 240 per channel, 10 ms.
    const int64_t ms = ((n / g) / c * 2000) / r;
    if (ms < 10)
        return UMC_ERR_NOT_ENOUGH_DATA;
    // Input bytes in 10 ms, 2400 for 16-bit stereo at 48000 Hz. The test below rejects rates so
    // low that a unit would not hold one group, which also keeps the later divisions from dividing
    // by zero.
    const int64_t unit = (c * r * g * 10 / 2) / 1000;
    if (unit < g)
        return UMC_ERR_UNSUPPORTED;
    int64_t units = n / unit;
    if (units < 1)
        return UMC_ERR_NOT_ENOUGH_DATA;
    // A unit need not be a whole number of groups: the units that fit are those whose groups
    // (units x unit / g, truncated) fit in the room.
    const int64_t roomGroups = static_cast<int64_t>(room / 4 > INT32_MAX ? INT32_MAX : room / 4);
    // Each group becomes 4 output bytes, so 1920 bytes take 480 groups. The largest input that
    // still truncates to 480 groups of 5 is 481 x 5 - 1 = 2404 bytes, which holds one unit of
    // 2400.
    const int64_t roomUnits = ((roomGroups + 1) * g - 1) / unit;
    if (roomUnits < 1)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    if (units > roomUnits)
        units = roomUnits;
    // Keeps the consumed byte count within the 32-bit argument of MoveDataPointer.
    if (units > INT32_MAX / unit)
        units = INT32_MAX / unit;
    int64_t groups = units * unit / g;
    // Whole sample frames only (a group holds two samples), so the next block starts on channel 0.
    const int64_t frameGroups = c % 2 == 0 ? c / 2 : c;
    groups -= groups % frameGroups;
    // Says which side is short: output room too small for even one whole set of groups, or else
    // too little input.
    if (groups < 1)
        return roomGroups < frameGroups ? UMC_ERR_NOT_ENOUGH_BUFFER : UMC_ERR_NOT_ENOUGH_DATA;
    if (out->SetDataSize(static_cast<uint64_t>(groups * 4)) != UMC_OK)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    const uint8_t* src = in->GetDataPointer();
    uint8_t* dst = out->GetDataPointer();
    const uint8_t* R = kReverse.v;
    for (int64_t i = 0; i < groups; ++i, src += g, dst += 4) {
        uint32_t s0, s1;
        // Bits arrive reversed within each byte, so after the table lookup the earliest bit is the
        // lowest. The first sample fills bytes 0 and 1; the second begins 4 bits into byte 2,
        // hence the shift by 4.
        if (d == 16) {
            s0 = R[src[0]] | (R[src[1]] << 8);
            s1 = (R[src[2]] | (R[src[3]] << 8) | (uint32_t(R[src[4]]) << 16)) >> 4;
        } else if (d == 20) {
            // Shifting by 4 keeps the upper 16 of the 20 sample bits. The 4 extra bits end up
            // above bit 15, where PutLe16 drops them.
            s0 = (R[src[0]] | (R[src[1]] << 8) | (uint32_t(R[src[2]]) << 16)) >> 4;
            s1 = (R[src[3]] | (R[src[4]] << 8) | (uint32_t(R[src[5]]) << 16)) >> 4;
        } else {
            // The upper 16 of 24 bits are kept. The second sample starts 4 bits into byte 3, so
            // its shift is 4 + 8 = 12.
            s0 = (R[src[0]] | (R[src[1]] << 8) | (uint32_t(R[src[2]]) << 16)) >> 8;
            s1 = (R[src[3]] | (R[src[4]] << 8) | (uint32_t(R[src[5]]) << 16) | (uint32_t(R[src[6]]) << 24)) >> 12;
        }
        PutLe16(dst, s0);
        PutLe16(dst + 2, s1);
    }
    // The block lasts as long as the samples converted, so that consecutive blocks meet and the
    // clock keeps pace with the samples when a unit is cut short.
    StampBlock(in, out, groups * 2 * 10000000 / (c * r));
    in->MoveDataPointer(static_cast<int32_t>(groups * g));
    if (AudioData* ad = CastToAudioData(out)) {
        ad->m_info.bitRate = 0;
        ad->m_info.channels = static_cast<uint32_t>(c);
        ad->m_info.sampleRate = static_cast<uint32_t>(r);
        ad->m_info.channelMask = m_info.inputLayout;
        ad->m_info.streamType = PCM_AUDIO;
        ad->m_info.bitsPerSample = 16;
    }
    // Lets GetInfo report the width actually produced, whatever the caller had asked for.
    m_info.outputBitsPerSample = 16;
    return UMC_OK;
}

// Refreshes m_info from the decoder state under the lock, then copies it out. Parameters that are
// not audio parameters receive only the suggested sizes.
Result MP3Decoder::GetInfo(BaseCodecParams* info) {
    if (!info)
        return UMC_ERR_NULL_PTR;
    Result r = LockDecoderState();
    if (r != UMC_OK)
        return r;
    GetDecoderInfo();
    UnlockDecoderState();
    info->suggestedInputSize = m_info.suggestedInputSize;
    info->suggestedOutputSize = m_info.suggestedOutputSize;
    const uint32_t type = m_info.inputStreamType;
    if (IsPackedType(type)) {
        const uint32_t d = m_info.inputBitsPerSample;
        const uint32_t x = ((m_info.inputSampleRate * m_info.inputChannels * 10) / 1000) * d;
        if (type == LPCM_AUDIO || type == LPCM_FLOAT_AUDIO)
            info->suggestedInputSize = x;
        else if (d == 16 || d == 20 || d == 24)
            info->suggestedInputSize = x * (d == 16 ? 5 : d == 20 ? 6 : 7) / 4;
    }
    AudioCodecParams* ap = CastToAudioCodecParams(info);
    if (!ap)
        return UMC_OK;
    // Without a frame header there is nothing reliable to report for MPEG input. The suggested
    // sizes have already been written by now, so the caller can use them even with this result.
    if (!m_info.valid && !IsPackedType(type))
        return UMC_WRN_INFO_NOT_READY;
    ap->inputInfo.channels = m_info.inputChannels;
    ap->inputInfo.sampleRate = m_info.inputSampleRate;
    ap->inputInfo.bitRate = m_info.inputBitRate;
    ap->inputInfo.bitRateMode = m_info.inputBitRateMode;
    ap->inputInfo.bitsPerSample = m_info.inputBitsPerSample;
    ap->outputInfo.channels = m_info.outputChannels;
    ap->outputInfo.sampleRate = m_info.outputSampleRate;
    ap->outputInfo.bitRate = m_info.outputBitRate;
    ap->outputInfo.bitsPerSample = m_info.outputBitsPerSample;
    if (IsMpegType(type)) {
        ap->inputInfo.streamType = type;
        // The type holds one version bit and one layer bit: 0x140 gives version 1, layer 3.
        ap->mpegVersion = (type & MPEG1_AUDIO) ? 1 : 2;
        ap->layer = (type & MPEGx_LAYER1) ? 1 : (type & MPEGx_LAYER2) ? 2 : 3;
    } else if (type == LPCM_AUDIO || type == LPCM_FLOAT_AUDIO || type == AES3_AUDIO) {
        ap->inputInfo.streamType = type;
    }
    if (type & MPEG1_AUDIO)
        ap->inputInfo.channelMask = mp3dec::LayoutSpeakerMask(static_cast<int32_t>(m_info.inputLayout));
    const uint32_t in = ap->inputInfo.streamType;
    ap->outputInfo.streamType = in == LPCM_AUDIO ? LPCM_AUDIO : in == LPCM_FLOAT_AUDIO ? LPCM_FLOAT_AUDIO : PCM_AUDIO;
    ap->framesDecoded = m_info.framesDecoded;
    return UMC_OK;
}

// Changes only m_info, so no state lock is needed. Once a frame header has been found, the next
// GetInfo overwrites most of these values with the decoder's own.
Result MP3Decoder::SetParams(BaseCodecParams* params) {
    if (!params)
        return UMC_ERR_NULL_PTR;
    AudioCodecParams* ap = CastToAudioCodecParams(params);
    if (!ap)
        return UMC_OK;
    m_info.inputChannels = ap->inputInfo.channels;
    m_info.inputSampleRate = ap->inputInfo.sampleRate;
    m_info.inputBitRate = ap->inputInfo.bitRate;
    m_info.inputBitRateMode = ap->inputInfo.bitRateMode;
    m_info.inputBitsPerSample = ap->inputInfo.bitsPerSample;
    m_info.outputChannels = ap->outputInfo.channels;
    m_info.outputSampleRate = ap->outputInfo.sampleRate;
    m_info.outputBitRate = ap->outputInfo.bitRate;
    m_info.outputBitsPerSample = ap->outputInfo.bitsPerSample;
    m_info.framesDecoded = ap->framesDecoded;
    const uint32_t t = ap->inputInfo.streamType;
    // Other types become 0 and go to the MPEG decoder; PCM_AUDIO is one of them here, while Init
    // keeps it.
    m_info.inputStreamType = (t == LPCM_AUDIO || t == LPCM_FLOAT_AUDIO || t == AES3_AUDIO || IsMpegType(t)) ? t : 0;
    if (m_info.inputStreamType & MPEG1_AUDIO)
        m_info.inputLayout = LayoutFromMask(ap->inputInfo.channelMask);
    return UMC_OK;
}

// Starts the clock at 0 again and resets the decoder state, but keeps the block and the stream
// description in m_info.
Result MP3Decoder::Reset() {
    Result r = LockDecoderState();
    if (r != UMC_OK)
        return r;
    m_runningTime = 0;
    mp3dec::DecoderStateReset(m_state);
    return UnlockDecoderState();
}

Result MP3Decoder::Close() {
    // A failed lock is taken to mean there is nothing to close, so calling Close again, as the
    // destructor does, succeeds.
    if (LockDecoderState() != UMC_OK)
        return UMC_OK;
    mp3dec::CloseFrameState();
    UnlockDecoderState();
    m_memoryAllocator->Free(m_stateId);
    m_stateId = 0;
    // Without this, the next lock would rebase a new block against the address of the freed one.
    m_state = nullptr;
    BaseCodec::Close();
    return UMC_OK;
}

// Needs a state block, so it fails with UMC_ERR_ALLOC before Init and after Close.
Result MP3Decoder::GetDuration(float* seconds) {
    if (!seconds)
        return UMC_ERR_NULL_PTR;
    Result r = LockDecoderState();
    if (r != UMC_OK)
        return r;
    mp3dec::GetStreamDuration(m_state, seconds);
    return UnlockDecoderState();
}

}  // namespace UMC

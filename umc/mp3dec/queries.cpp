// What the frame decoder knows of the stream: samples per frame, rate, channel layout, duration.
#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

namespace {

// The queries answer from one header chosen here: prevHeader once the state is locked, the current
// header before that. The mpeg25 flag is taken from the same side, so that the sample rate is not
// worked out from a mismatched pair.
const FrameHeader* StreamHeader(const FrameDecoderState* s, int32_t* mpeg25) {
    if (s->locked) {
        *mpeg25 = s->prevMpeg25;
        return &s->prevHeader;
    }
    *mpeg25 = s->mpeg25;
    return &s->header;
}

}  // namespace

int32_t GetFrameSamples(const FrameDecoderState* s, int32_t* samples) {
    if (!s)
        return kNullArg;
    int32_t m25;
    const FrameHeader* f = StreamHeader(s, &m25);
    switch (f->layer) {
    case 1: *samples = 384; break;
    // Layer III gives 1152 samples for id 1 and half of that for id 0; the count for the other
    // layers does not depend on id.
    case 3: *samples = f->id == 1 ? 1152 : 576; break;
    default: *samples = 1152; break;
    }
    return kDone;
}

int32_t GetStreamSampleRate(const FrameDecoderState* s, int32_t* rate) {
    if (!s)
        return kNullArg;
    int32_t m25;
    const FrameHeader* f = StreamHeader(s, &m25);
    *rate = HeaderSampleRate(f, m25);
    return kDone;
}

int32_t GetChannelLayout(const FrameDecoderState* s, int32_t* channels, int32_t* layout, int32_t* modeWord) {
    if (!s)
        return kNullArg;
    int32_t m25;
    const FrameHeader* f = StreamHeader(s, &m25);
    const int32_t b = f->mode == 3 ? 1 : 2;
    const int32_t e = s->extChannelCount, l = s->lfePresent;
    const int32_t total = b + e + l;
    int32_t flags = b == 1 ? 4 : 2;
    // ResetFrameState zeroes lfePresent and extChannelCount but leaves mcCentre and mcSurround as
    // they were; this test keeps such leftovers out of the flags.
    if (total > b) {
        if (s->mcCentre & 1)
            flags = b == 1 ? 4 : 6;
        if (l == 1)
            flags += 64;
        if (s->mcSurround == 1)
            flags += 8;
        else if (s->mcSurround == 2)
            flags += 16;
        else if (s->mcSurround == 3)
            flags += 32;
    }
    if (channels)
        *channels = total;
    if (layout)
        *layout = flags;
    if (modeWord)
        *modeWord = f->mode * 4 + f->modeExtension;
    return kDone;
}

int32_t GetStreamDuration(const FrameDecoderState* s, float* seconds) {
    if (!s)
        return kNullArg;
    // 1000 frames of 1152 samples at 44100 Hz give about 26.1 seconds. A zero rate gives 0 instead
    // of a division by zero.
    int32_t samples = 0, rate = 0;
    GetFrameSamples(s, &samples);
    GetStreamSampleRate(s, &rate);
    *seconds = rate ? static_cast<float>(s->frameCount) * static_cast<float>(samples) / static_cast<float>(rate)
                    : 0.0f;
    return kDone;
}

// Stereo with centre, LFE and mcSurround 2 has layout 2 + 4 + 64 + 16 = 86, which becomes 0x3 |
// 0x4 | 0x8 | 0x30 = 0x3F. Layout flags 16 and 32 map to the same speaker pair.
uint32_t LayoutSpeakerMask(int32_t layout) {
    uint32_t mask = 0;
    if (layout & 2)
        mask |= 0x3;
    if (layout & 4)
        mask |= 0x4;
    if (layout & 64)
        mask |= 0x8;
    if (layout & (16 | 32))
        mask |= 0x30;
    if (layout & 8)
        mask |= 0x100;
    return mask;
}

}  // namespace mp3dec

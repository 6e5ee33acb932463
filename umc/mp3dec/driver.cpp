// The frame decoding driver: ID3v2 skip, sync, one frame's decoding and its interleaved PCM.
#include <cstring>

#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

namespace {

// An encoder's stream-information frame (LAME/Xing "Xing" or "Info", Fraunhofer "VBRI"): a valid
// header whose payload is metadata; decoding it would add a frame of silence no other decoder gives.
bool IsInfoTagFrame(const FrameDecoderState* s) {
    const uint8_t* f = s->frameStart;
    const int32_t n = s->frameLength;
    auto at = [&](int32_t off, const char* tag) { return off + 4 <= n && std::memcmp(f + off, tag, 4) == 0; };
    auto xingAt = [&](int32_t off) { return at(off, "Xing") || at(off, "Info"); };
    // lame puts its tag where an unprotected frame's main data begin even when the CRC bit is set.
    const int32_t xing = 4 - Layer3SideInfoOffset(s->channelCount, s->header.id, 0);
    return xingAt(xing) || (s->header.crcPresent && xingAt(xing + 2)) || at(36, "VBRI");
}

}  // namespace

int32_t DecodeFrame(const uint8_t* input, int32_t size, int32_t* consumed, int16_t* output, int32_t capacity,
                    FrameDecoderState* s) {
    if (!input || !output || !s || !consumed)
        return kNullArg;
    if (size < 0)
        size = 0;

    if (Id3TagLength(input, size, s) == 1)
        return kNeedInput;
    int32_t skipped = 0;
    const int32_t id3 = Id3Skip(size, &skipped, s);
    *consumed += skipped;
    if (id3 == 1)
        return kNeedInput;
    input += skipped;
    size -= skipped;
    if (size == 0)
        return kNeedInput;

    s->output = output;
    int32_t c = s->byteCounter;
    int32_t status;
    for (;;) {
        BitReaderInit(&s->main, input, size);
        status = FindFrameHeader(s);
        if (status == kNeedInput || status == kBadData || status == kNoHeader || status == kDamagedFrame) {
            if (status == kDamagedFrame)
                Layer3KeepMainData(s, input + (s->byteCounter - c));  // the frame's end
            *consumed += s->byteCounter - c;
            return status;
        }
        // Sized from this frame's own header (the queries read the previous one once locked).
        const FrameHeader& f = s->header;
        const int32_t samples = f.layer == 1 ? 384 : (f.layer == 3 && f.id == 0 ? 576 : 1152);
        if (samples * s->channelCount > capacity) {
            const int32_t before = static_cast<int32_t>(s->frameStart - input);
            *consumed += before;
            s->byteCounter = c + before;
            return kOutputTooSmall;
        }
        s->frameCount += 1;
        // Only a Layer II frame's own extension adds channels.
        s->extChannelCount = 0;
        s->lfePresent = 0;

        if (s->header.layer == 1) {
            Layer1DecodeAudioData(s);
            Layer1Synthesize(s);
            status = kDone;
        } else if (s->header.layer == 2) {
            if (Layer2DecodeAudioData(s) != 0) {
                status = kDamagedFrame;
            } else {
                Layer2Dequantize(s);
                if (McDecodeExtension(s, capacity) == kOutputTooSmall) {
                    s->frameCount -= 1;  // decoded again on the next call
                    const int32_t before = static_cast<int32_t>(s->frameStart - input);
                    *consumed += before;
                    s->byteCounter = c + before;
                    return kOutputTooSmall;
                }
                McSynthesize(s);
                status = kDone;
            }
        } else if (s->header.layer == 3) {
            const bool tag = s->frameCount == 1 && IsInfoTagFrame(s);
            if (tag) {
                // Its header locks the stream; its bytes still feed the reservoir as before.
                Layer3KeepMainData(s, s->frameStart + s->frameLength);
                s->prevHeader = s->header;
                s->prevMpeg25 = s->mpeg25;
                s->locked = 1;
            }
            status = tag ? kNoHeader : Layer3DecodeFrame(s);
            if (status == kNoHeader) {
                // A tag frame, or main data from before what the reservoir holds: skip the frame,
                // try the next one.
                const int32_t used = s->byteCounter - c;
                *consumed += used;
                input += used;
                size -= used;
                c = s->byteCounter;
                continue;
            }
        } else {
            status = kUnsupportedLayer;
        }
        break;
    }

    *consumed += s->byteCounter - c;
    if (status == kDone)
        s->byteCounter = 0;
    s->prevHeader = s->header;
    s->prevMpeg25 = s->mpeg25;
    s->locked = 1;
    return status;
}

}  // namespace mp3dec

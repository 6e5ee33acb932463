// The frame decoder's state block: sizing, layout, reset and relocation.
#include <cstddef>

#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

namespace {

constexpr uint32_t kRecordSize = (sizeof(FrameDecoderState) + 15u) & ~15u;

void LayOutSynthesis(FrameDecoderState* s) {
    for (int i = 0; i < kChannelsMax; ++i)
        dsp_synth_init(&s->synth[i], s->synthArea + i * s->synthStateSize);
}

}  // namespace

int32_t DecoderStateInit(FrameDecoderState* state, uint32_t lfeUpsampleMode, uint32_t strictHeaderCheck,
                         uint32_t* size) {
    if (lfeUpsampleMode > 1 || strictHeaderCheck > 1)
        return kBadParam;
    uint32_t total = kRecordSize;
    uint8_t* cursor = nullptr;
    if (state) {
        std::memset(state, 0, sizeof(FrameDecoderState));
        cursor = reinterpret_cast<uint8_t*>(state) + kRecordSize;
    }
    uint32_t l3 = 0;
    int32_t st = Layer3PartsInit(state, cursor, &l3);
    if (st != kDone)
        return st;
    total += l3;
    if (cursor)
        cursor += l3;
    uint32_t synthSize = 0;
    dsp_synth_get_state_size(&synthSize);
    total += kChannelsMax * synthSize;
    if (state) {
        state->synthArea = cursor;
        state->synthStateSize = synthSize;
        LayOutSynthesis(state);
        state->lfeUpsampleMode = lfeUpsampleMode;
        state->strictHeaderCheck = strictHeaderCheck;
        state->id3Remaining = 0;
    }
    if (size)
        *size = total;
    return kDone;
}

int32_t ResetFrameState(FrameDecoderState* s) {
    std::memset(&s->header, 0, sizeof(s->header));
    s->mpeg25 = 0;
    s->channelCount = 0;
    s->intensityStereo = 0;
    s->midSide = 0;
    s->payloadLength = 0;
    s->frameStart = nullptr;
    s->frameLength = 0;
    s->lfePresent = 0;
    s->extChannelCount = 0;
    s->byteCounter = 0;
    std::memset(s->allocation, 0, sizeof(s->allocation));
    std::memset(s->scfsi, 0, sizeof(s->scfsi));
    std::memset(s->scalefactors, 0, sizeof(s->scalefactors));
    std::memset(s->l1Scalefactors, 0, sizeof(s->l1Scalefactors));
    std::memset(s->sampleCodes, 0, sizeof(s->sampleCodes));
    BitReaderInit(&s->main, nullptr, 0);
    s->frameCount = 0;
    s->id3Remaining = -1;
    return kDone;
}

int32_t DecoderStateReset(FrameDecoderState* s) {
    ResetFrameState(s);
    std::memset(s->subband, 0, sizeof(s->subband));
    std::memset(s->pcm, 0, sizeof(s->pcm));
    LayOutSynthesis(s);
    Layer3Reset(s);
    McReset(s);
    return kDone;
}

// The primitive records hold their own addresses, so after a move they are laid out again
// (their filter history is lost; our allocator never moves a block, so this does not happen).
int32_t DecoderStateRebase(FrameDecoderState* s, int32_t delta) {
    if (delta == 0)
        return kDone;
    uint8_t* base = reinterpret_cast<uint8_t*>(s);
    uint8_t* cursor = base + kRecordSize;
    uint32_t l3 = 0;
    Layer3PartsInit(s, cursor, &l3);
    s->synthArea = cursor + l3;
    LayOutSynthesis(s);
    return kDone;
}

int32_t CloseFrameState() { return kDone; }

}  // namespace mp3dec

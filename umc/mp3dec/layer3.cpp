// Layer III hooks of the frame decoder. Only the bit reservoir is laid out so far; Layer III frames
// are reported as unsupported rather than decoded to silence.
#include "umc/mp3dec/mp3dec.h"

namespace mp3dec {

int32_t Layer3PartsInit(FrameDecoderState* state, uint8_t* cursor, uint32_t* size) {
    *size += kReservoirCapacity;
    if (state) {
        state->l3.reservoir = cursor;
        state->l3.reservoirFill = 0;
    }
    return kDone;
}

void Layer3Reset(FrameDecoderState* state) { state->l3.reservoirFill = 0; }

int32_t Layer3DecodeFrame(FrameDecoderState*) { return kUnsupportedLayer; }

}  // namespace mp3dec

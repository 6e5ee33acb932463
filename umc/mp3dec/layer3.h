// Layer III part of the frame decoder state, and the hooks the state block and the driver call.
#pragma once

#include <cstdint>

namespace mp3dec {

struct FrameDecoderState;

enum { kReservoirCapacity = 112000 };

struct Layer3State {
    uint8_t* reservoir;  // kReservoirCapacity bytes in the state block
    int32_t reservoirFill;
};

// Sizes (state null) or lays out the Layer III parts of the block at cursor; adds their bytes to *size.
int32_t Layer3PartsInit(FrameDecoderState* state, uint8_t* cursor, uint32_t* size);
// Clears the Layer III history (a new stream position).
void Layer3Reset(FrameDecoderState* state);
// Decodes the accepted Layer III frame into state->output.
int32_t Layer3DecodeFrame(FrameDecoderState* state);

}  // namespace mp3dec

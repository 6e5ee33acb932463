// Layer I: bit allocation, scale factors, samples, dequantisation and synthesis.
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

// Reads the frame's fields in stream order: allocations, scale factors, then raw sample codes.
// AcceptFrame must already have left the reader just past the header and any CRC word. Nothing is
// scaled here; Layer1Synthesize does that from the stored arrays.
int32_t Layer1DecodeAudioData(FrameDecoderState* s) {
    BitReader* r = &s->main;
    const int32_t nch = s->channelCount;
    // In joint stereo, subbands from the bound up are coded once for both channels: a mode
    // extension of 1 gives 4 * 1 + 4 = 8, so 8..31 are shared.
    const int32_t bound = nch == 1 ? 32 : (s->intensityBound < 32 ? s->intensityBound : 32);
    for (int32_t sb = 0; sb < bound; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            s->allocation[ch][sb] = static_cast<uint16_t>(BitReaderGetBits(r, 4));
    for (int32_t sb = bound; sb < 32; ++sb) {
        const uint16_t a = static_cast<uint16_t>(BitReaderGetBits(r, 4));
        s->allocation[0][sb] = a;
        s->allocation[1][sb] = a;
    }
    // Shared subbands still carry one scale factor per channel, which is why the allocation was
    // copied to both.
    for (int32_t sb = 0; sb < 32; ++sb)
        for (int32_t ch = 0; ch < nch; ++ch)
            if (s->allocation[ch][sb])
                s->l1Scalefactors[ch][sb] = static_cast<uint16_t>(BitReaderGetBits(r, 6));

    // A slot is read only when all of it lies in the frame; the rest of a damaged frame is silent.
    int32_t slotBits = 0;
    for (int32_t sb = 0; sb < 32; ++sb) {
        const int32_t coded = sb < bound ? nch : 1;
        for (int32_t ch = 0; ch < coded; ++ch)
            if (s->allocation[ch][sb])
                slotBits += s->allocation[ch][sb] + 1;
    }
    int32_t slot = 0;
    for (; slot < 12 && slotBits <= BitReaderBitsLeft(r); ++slot) {
        for (int32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (int32_t ch = 0; ch < nch; ++ch) {
                    const int32_t a = s->allocation[ch][sb];
                    if (a)
                        s->sampleCodes[ch][sb][slot] = BitReaderGetBits(r, a + 1);
                }
            } else {
                const int32_t a = s->allocation[0][sb];
                if (a) {
                    const uint32_t c = BitReaderGetBits(r, a + 1);
                    s->sampleCodes[0][sb][slot] = c;
                    if (nch == 2)
                        s->sampleCodes[1][sb][slot] = c;
                }
            }
        }
    }
    // Codes past this slot are left over from earlier frames, so synthesis must stop here.
    s->validSlots = slot;
    return 1;
}

// Turns the codes into slot-major rows of 32 subband values, the layout the filter takes, then
// into interleaved PCM.
int32_t Layer1Synthesize(FrameDecoderState* s) {
    const int32_t nch = s->channelCount;
    const int32_t slots = s->validSlots;
    const float* planes[kChannelsMax];
    for (int32_t ch = 0; ch < nch; ++ch) {
        float* out = s->subband[ch];
        for (int32_t sb = 0; sb < 32; ++sb) {
            const int32_t a = s->allocation[ch][sb];
            int32_t slot = 0;
            if (a) {
                const int32_t nb = a + 1;
                const uint32_t msb = 1u << (nb - 1);
                const float factor = Layer12ScaleFactors[s->l1Scalefactors[ch][sb] & 63] * Layer1StepFactors[a];
                const uint32_t* codes = s->sampleCodes[ch][sb];
                for (; slot < slots; ++slot) {
                    // Flipping the top bit and adding 1 gives a signed value, left-aligned in 32
                    // bits. With a = 3 (4 bits), code 7 becomes 0, 14 becomes 7 << 28 and 0
                    // becomes -7 << 28.
                    const uint32_t v = ((codes[slot] ^ msb) + 1u) << (32 - nb);
                    out[32 * slot + sb] = static_cast<float>(static_cast<int32_t>(v)) * factor;
                }
            }
            // Continues from where the loop above stopped, or from 0 without an allocation.
            for (; slot < 12; ++slot)
                out[32 * slot + sb] = 0.0f;
        }
        // Silent slots are filtered too, in order, since the filter carries its history in synth
        // from call to call.
        for (int32_t slot = 0; slot < 12; ++slot)
            dsp_synth_filter(out + 32 * slot, s->pcm[ch] + 32 * slot, reinterpret_cast<uint8_t*>(s->synth[ch]), 1);
        planes[ch] = s->pcm[ch];
    }
    dsp_interleave_f32_to_i16(planes, nch, 384, s->output);
    return 1;
}

}  // namespace mp3dec

// Runs the frame decoder directly over a whole stream, recording what each frame did.
#pragma once

#include <cstdint>
#include <vector>

#include "umc/mp3dec/mp3dec.h"

struct GranuleBits {
    int frame, granule, channel;
    int part23Length;
    int used;
};

struct FrameRun {
    std::vector<int16_t> pcm;
    std::vector<int> statuses;          // every call's status but the last (input exhausted)
    std::vector<size_t> frameStarts;    // where each decoded frame's PCM begins in pcm
    std::vector<GranuleBits> bits;
    int frames = 0;                     // frames the header search accepted (skipped ones included)
    int channels = 0;
};

class FrameDecoder {
public:
    FrameDecoder() {
        uint32_t size = 0;
        mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
        block_.assign(size + 64, 0);
        const uintptr_t at = (reinterpret_cast<uintptr_t>(block_.data()) + 63) & ~uintptr_t(63);
        state_ = reinterpret_cast<mp3dec::FrameDecoderState*>(at);
        mp3dec::DecoderStateInit(state_, 0, 0, &size);
    }
    mp3dec::FrameDecoderState* State() { return state_; }

    // Feeds `in` from the start, one DecodeFrame call after another, until nothing more is consumed.
    FrameRun Run(const std::vector<uint8_t>& in) {
        FrameRun r;
        std::vector<int16_t> out(2 * 1152);
        size_t pos = 0;
        int frame = 0;
        while (pos < in.size()) {
            int32_t consumed = 0;
            const int32_t st = mp3dec::DecodeFrame(in.data() + pos, static_cast<int32_t>(in.size() - pos), &consumed,
                                                   out.data(), static_cast<int32_t>(out.size()), state_);
            pos += static_cast<size_t>(consumed);
            if (st == mp3dec::kDone) {
                int32_t samples = 0, channels = 0, layout = 0, mode = 0;
                mp3dec::GetFrameSamples(state_, &samples);
                mp3dec::GetChannelLayout(state_, &channels, &layout, &mode);
                r.channels = channels;
                r.frameStarts.push_back(r.pcm.size());
                r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + samples * channels);
                const auto& l3 = state_->l3;
                const int granules = state_->header.layer != 3 ? 0 : state_->header.id == 1 ? 2 : 1;
                for (int g = 0; g < granules; ++g)
                    for (int c = 0; c < channels; ++c)
                        r.bits.push_back({frame, g, c, l3.si.part23Length[2 * g + c], l3.bitsUsed[2 * g + c]});
                ++frame;
            }
            if (consumed == 0 || pos >= in.size())
                break;
            r.statuses.push_back(st);
        }
        r.frames = state_->frameCount;
        return r;
    }

private:
    std::vector<uint8_t> block_;
    mp3dec::FrameDecoderState* state_;
};

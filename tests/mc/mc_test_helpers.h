// A frame decoder state in its own block, and decoding of single frames made by the test-side writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/mc_writer.h"
#include "umc/mp3dec/mp3dec.h"

struct StateBlock {
    explicit StateBlock(uint32_t lfeUpsampleMode = 0) {
        uint32_t size = 0;
        mp3dec::DecoderStateInit(nullptr, lfeUpsampleMode, 0, &size);
        mem.reset(static_cast<uint8_t*>(dsp_malloc(static_cast<int32_t>(size))));
        s = reinterpret_cast<mp3dec::FrameDecoderState*>(mem.get());
        EXPECT_EQ(mp3dec::DecoderStateInit(s, lfeUpsampleMode, 0, &size), 0);
    }
    struct Free {
        void operator()(uint8_t* p) const { dsp_free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem;
    mp3dec::FrameDecoderState* s = nullptr;
};

// A frame followed by FF FF FF, which the header search takes for the next header.
inline std::vector<uint8_t> Terminated(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
    return bytes;
}

struct FrameOut {
    int32_t status = -1;
    int32_t channels = 0, layout = 0;
    std::vector<int16_t> pcm;  // interleaved
    int16_t At(int32_t i, int32_t ch) const { return pcm[static_cast<size_t>(i * channels + ch)]; }
};

// Decodes one frame (the next in `bytes`) with the given state.
inline FrameOut DecodeOne(mp3dec::FrameDecoderState* s, const std::vector<uint8_t>& bytes) {
    FrameOut out;
    std::vector<int16_t> buffer(6 * 1152 + 64, 0x5A5A);
    int32_t consumed = 0;
    out.status = mp3dec::DecodeFrame(bytes.data(), static_cast<int32_t>(bytes.size()), &consumed, buffer.data(),
                                     6 * 1152, s);
    int32_t mode = 0;
    mp3dec::GetChannelLayout(s, &out.channels, &out.layout, &mode);
    for (size_t i = static_cast<size_t>(out.channels) * 1152; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0x5A5A) << "written past the frame at " << i;
    buffer.resize(static_cast<size_t>(out.channels) * 1152);
    out.pcm = buffer;
    return out;
}

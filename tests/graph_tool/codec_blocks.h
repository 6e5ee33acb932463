// The codec's blocks for a whole stream in memory, as tools/decode gets them (the oracle of the
// multichannel tests: the codec's own decode, with no peer that reads the extension).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/decode_stream.h"

namespace graphtest {

struct CodecBlock {
    uint32_t rate, channels, mask;
    std::vector<int16_t> samples;
};

inline std::vector<CodecBlock> CodecBlocks(const std::vector<uint8_t>& stream) {
    std::vector<CodecBlock> blocks;
    size_t at = 0;
    naxo_tools::DecodeStats stats;
    naxo_tools::DecodeStream(
        [&](uint8_t* dst, size_t n) {
            const size_t k = std::min(n, stream.size() - at);
            std::memcpy(dst, stream.data() + at, k);
            at += k;
            return k;
        },
        [&](const UMC::AudioData& b) {
            const auto* p = reinterpret_cast<const int16_t*>(b.GetDataPointer());
            blocks.push_back({b.m_info.sampleRate, b.m_info.channels, b.m_info.channelMask,
                              std::vector<int16_t>(p, p + b.GetDataSize() / 2)});
            return true;
        },
        &stats);
    return blocks;
}

}  // namespace graphtest

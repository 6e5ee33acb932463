// Decoding a byte string through the codec the way the decode tool does, in chunks of chosen sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "tools/decode_stream.h"

struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<size_t> blockSamples;  // per block, all channels counted
    uint32_t channels = 0;
    uint32_t rate = 0;
    naxo_tools::DecodeStats stats;
};

// chunk(i) is the size of the i-th piece handed to the codec (0: the rest at once).
inline Decoded DecodeBytes(const std::vector<uint8_t>& bytes, const std::function<size_t(size_t)>& chunk = {}) {
    Decoded d;
    size_t pos = 0, calls = 0;
    auto read = [&](uint8_t* dst, size_t n) -> size_t {
        size_t want = chunk ? chunk(calls++) : n;
        if (want == 0 || want > n)
            want = n;
        const size_t k = std::min(want, bytes.size() - pos);
        if (k)
            std::memcpy(dst, bytes.data() + pos, k);
        pos += k;
        return k;
    };
    auto sink = [&](const UMC::AudioData& b) {
        if (!d.channels) {
            d.channels = b.m_info.channels;
            d.rate = b.m_info.sampleRate;
        }
        const int16_t* p = reinterpret_cast<const int16_t*>(b.GetDataPointer());
        d.pcm.insert(d.pcm.end(), p, p + b.GetDataSize() / 2);
        d.blockSamples.push_back(b.GetDataSize() / 2);
        return true;
    };
    naxo_tools::DecodeStream(read, sink, &d.stats);
    return d;
}

inline std::function<size_t(size_t)> RandomChunks(uint32_t seed, size_t maxSize) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, maxSize](size_t) { return std::uniform_int_distribution<size_t>(1, maxSize)(*rng); };
}

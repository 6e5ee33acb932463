// Feeding a byte source through UMC::MP3Decoder as the decode tool does (pieces appended to what
// the last call left, GetFrame until it stops consuming, three 0xFF bytes after the end standing
// in for a next header), with every input handed over in a heap block of exactly its size, so
// that the sanitizer tree sees any read past it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "umc/umc_mp3_decoder.h"

namespace robustness {

struct Feed {
    std::vector<int16_t> pcm;          // every block, concatenated
    std::vector<uint32_t> blockRates;  // per block
    uint64_t calls = 0;
    bool initFailed = false;
    bool stalled = false;  // far more calls than bytes: no progress
};

// `read(pos, dst, n)` copies up to n bytes of the stream from pos and returns how many (0: end).
using Source = std::function<size_t(uint64_t pos, uint8_t* dst, size_t n)>;

inline Source BytesSource(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint64_t pos, uint8_t* dst, size_t n) -> size_t {
        if (pos >= bytes.size())
            return 0;
        const size_t k = std::min<size_t>(n, bytes.size() - pos);
        std::memcpy(dst, bytes.data() + pos, k);
        return k;
    };
}

struct Options {
    std::function<size_t(size_t)> piece;  // size of the i-th piece (none or 0: 4096)
    bool strict = false;  // the codec's StrictHeaderCheck: every frame confirmed by the header after it
    // At the end, when the codec still waits for more input (a false header that claims a frame
    // longer than what is left), drop a byte and go on, as a player draining the stream would.
    bool drain = false;
};

inline Feed Decode(const Source& read, const Options& o = {}) {
    Feed f;
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    params.StrictHeaderCheck = o.strict ? 1 : 0;
    if (codec.Init(&params) != UMC::UMC_OK || codec.Reset() != UMC::UMC_OK) {
        f.initFailed = true;
        return f;
    }
    std::vector<uint8_t> pending;
    std::vector<uint8_t> out(65536);
    uint64_t pos = 0, bytes = 0;
    bool eof = false, flushed = false;
    for (size_t i = 0;; ++i) {
        if (!eof) {
            size_t want = o.piece ? o.piece(i) : 0;
            if (want == 0)
                want = 4096;
            const size_t had = pending.size();
            pending.resize(had + want);
            const size_t got = read(pos, pending.data() + had, want);
            pending.resize(had + got);
            pos += got;
            bytes += got;
            eof = got == 0;
        } else if (!flushed) {
            pending.insert(pending.end(), {0xFF, 0xFF, 0xFF});
            flushed = true;
        } else {
            return f;
        }
        size_t used = 0;
        while (used < pending.size()) {
            const size_t have = pending.size() - used;
            std::unique_ptr<uint8_t[]> in(new uint8_t[have]);
            std::memcpy(in.get(), pending.data() + used, have);
            UMC::MediaData data;
            data.SetBufferPointer(in.get(), have);
            data.SetDataSize(have);
            UMC::AudioData block;
            block.SetBufferPointer(out.data(), out.size());
            const UMC::Result r = codec.GetFrame(&data, &block);
            if (++f.calls > 4 * bytes + 64) {
                f.stalled = true;
                return f;
            }
            if (r == UMC::UMC_OK) {
                const int16_t* p = reinterpret_cast<const int16_t*>(block.GetDataPointer());
                f.pcm.insert(f.pcm.end(), p, p + block.GetDataSize() / 2);
                f.blockRates.push_back(block.m_info.sampleRate);
            }
            const size_t left = static_cast<size_t>(data.GetDataSize());
            if (left < have)
                used += have - left;
            else if (flushed && o.drain)
                ++used;
            else
                break;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    }
}

inline Feed Decode(const std::vector<uint8_t>& bytes, const Options& o = {}) {
    return Decode(BytesSource(bytes), o);
}

}  // namespace robustness

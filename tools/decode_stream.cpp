#include "tools/decode_stream.h"

#include <vector>

#include "umc/umc_mp3_decoder.h"

namespace naxo_tools {

bool DecodeStream(const std::function<size_t(uint8_t*, size_t)>& read,
                  const std::function<bool(const UMC::AudioData&)>& sink, DecodeStats* stats) {
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    if (codec.Init(&params) != UMC::UMC_OK || codec.Reset() != UMC::UMC_OK) {
        stats->initFailed = true;
        return false;
    }
    constexpr size_t kChunk = 4096;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> outBuf(65536);
    UMC::AudioData block;
    bool eof = false, flushed = false;
    constexpr size_t kFlushBytes = 3;
    for (;;) {
        if (flushed) {
            // At the end the codec may still wait on a damaged header that claims more bytes than
            // are left: step past its first byte so that the real frames behind it are decoded.
            if (pending.size() <= kFlushBytes)
                return true;
            pending.erase(pending.begin());
        } else if (!eof) {
            const size_t had = pending.size();
            pending.resize(had + kChunk);
            const size_t got = read(pending.data() + had, kChunk);
            pending.resize(had + got);
            eof = got == 0;
        } else {
            // Stands in for the next header, so that a last frame still waiting for one is decoded.
            pending.insert(pending.end(), kFlushBytes, 0xFF);
            flushed = true;
        }

        UMC::MediaData data;
        data.SetBufferPointer(pending.data(), pending.size());
        data.SetDataSize(pending.size());
        while (data.GetDataSize() > 0) {
            block.SetBufferPointer(outBuf.data(), outBuf.size());
            const uint64_t before = data.GetDataSize();
            const UMC::Result r = codec.GetFrame(&data, &block);
            if (r == UMC::UMC_OK) {
                ++stats->blocks;
                if (!sink(block))
                    return false;
            } else if (r == UMC::UMC_ERR_INVALID_STREAM) {
                ++stats->undecodable;
            } else if (r == UMC::UMC_ERR_UNSUPPORTED) {
                ++stats->unsupported;
            }
            if (data.GetDataSize() == before)
                break;  // the codec waits for more input
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(pending.size() - data.GetDataSize()));
    }
}

}  // namespace naxo_tools

#include "tools/decode_stream.h"

#include <cstring>
#include <vector>

#include "umc/umc_mp3_decoder.h"

namespace naxo_tools {

namespace {

// The end of the ID3v2 tag that `b` (10 bytes or more) begins with, or 0.
uint64_t Id3v2End(const uint8_t* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF || (b[6] | b[7] | b[8] | b[9]) >= 0x80)
        return 0;
    return 10 + ((uint64_t(b[6]) << 21) | (uint64_t(b[7]) << 14) | (uint64_t(b[8]) << 7) | b[9]);
}

uint32_t Le(const uint8_t* b, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// The format code of the RIFF WAVE file whose first `n` bytes `b` holds, or -1.
int32_t WavFormat(const uint8_t* b, size_t n) {
    if (n < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return -1;
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t size = Le(b + at + 4, 4);
        if (std::memcmp(b + at, "fmt ", 4) == 0) {
            if (size < 2 || at + 10 > n)
                return -1;
            const uint32_t tag = Le(b + at + 8, 2);
            if (tag == 0xFFFE && size >= 40 && at + 8 + 26 <= n)
                return static_cast<int32_t>(Le(b + at + 8 + 24, 2));
            return static_cast<int32_t>(tag);
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

}  // namespace

bool DecodeStream(const std::function<size_t(uint8_t*, size_t)>& read,
                  const std::function<bool(const UMC::AudioData&)>& sink, DecodeStats* stats) {
    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    if (codec.Init(&params) != UMC::UMC_OK || codec.Reset() != UMC::UMC_OK) {
        stats->initFailed = true;
        return false;
    }
    constexpr size_t kChunk = 4096;
    // The input not yet consumed: its first `used` bytes. The vector keeps the size it grew to,
    // so that a read does not zero the room it is about to fill.
    std::vector<uint8_t> pending;
    size_t used = 0;
    auto room = [&](size_t n) {
        if (pending.size() < used + n)
            pending.resize(used + n);
    };
    auto drop = [&](size_t n) {
        std::memmove(pending.data(), pending.data() + n, used - n);
        used -= n;
    };
    std::vector<uint8_t> outBuf(65536);
    UMC::AudioData block;
    UMC::MP3DecoderParams info;
    bool eof = false, flushed = false;
    uint64_t offset = 0;  // of the codec's input in the stream
    uint64_t tagEnd = 0;  // of a leading ID3v2 tag
    uint64_t lastBytes = 0;    // of the last block's frame
    bool lastCounted = false;  // in chainedBytes
    constexpr size_t kFlushBytes = 3;
    for (;;) {
        if (flushed) {
            // At the end the codec may still wait on a damaged header that claims more bytes than
            // are left: step past its first byte so that the real frames behind it are decoded.
            if (used <= kFlushBytes)
                return true;
            drop(1);
        } else if (!eof) {
            room(kChunk);
            const size_t got = read(pending.data() + used, kChunk);
            used += got;
            eof = got == 0;
            stats->bytes += got;
        } else {
            // Stands in for the next header, so that a last frame still waiting for one is decoded.
            room(kFlushBytes);
            std::memset(pending.data() + used, 0xFF, kFlushBytes);
            used += kFlushBytes;
            flushed = true;
        }

        UMC::MediaData data;
        data.SetBufferPointer(pending.data(), used);
        data.SetDataSize(used);
        while (data.GetDataSize() > 0) {
            block.SetBufferPointer(outBuf.data(), outBuf.size());
            const uint64_t before = data.GetDataSize();
            const uint8_t* at = data.GetDataPointer();
            if (offset == 0 && before >= 10) {
                stats->tagBytes = tagEnd = Id3v2End(at);
                stats->wavFormat = WavFormat(at, before);
            }
            // A frame header where this call starts, or the stream's first frame behind its tag.
            const bool header = (before >= 2 && at[0] == 0xFF && (at[1] & 0xE0) == 0xE0) ||
                                (stats->blocks == 0 && offset < tagEnd);
            const UMC::Result r = codec.GetFrame(&data, &block);
            offset += before - data.GetDataSize();
            if (r == UMC::UMC_OK) {
                ++stats->blocks;
                const uint32_t rate = block.m_info.sampleRate, channels = block.m_info.channels;
                uint64_t frameBytes = 0;
                if (codec.GetInfo(&info) == UMC::UMC_OK && rate > 0 && channels > 0)
                    frameBytes = uint64_t(info.inputInfo.bitRate) * (block.GetDataSize() / 2 / channels) / rate / 8;
                // A frame right behind the last one: both follow one another.
                if (header) {
                    ++stats->chained;
                    stats->chainedBytes += frameBytes + (lastCounted ? 0 : lastBytes);
                }
                lastCounted = header;
                lastBytes = frameBytes;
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
        drop(used - static_cast<size_t>(data.GetDataSize()));
    }
}

bool DecodeMemory(const uint8_t* data, size_t size, const std::function<bool(const UMC::AudioData&)>& sink,
                  DecodeStats* stats) {
    size_t pos = 0;
    auto read = [&](uint8_t* dst, size_t n) {
        const size_t k = n < size - pos ? n : size - pos;
        std::memcpy(dst, data + pos, k);
        pos += k;
        return k;
    };
    return DecodeStream(read, sink, stats);
}

}  // namespace naxo_tools

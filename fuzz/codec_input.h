// UMC::MP3Decoder over arbitrary input, fed the way the decoder engine feeds it: pieces appended to
// what the previous call left, GetFrame until it stops consuming. The first five bytes choose the
// stream kind and the feeding:
//   0: kind (mod 16): 0 MPEG without a declared type, 1-6 the six MPEG types, 7-9 LPCM 16/24/32,
//      10 float LPCM, 11-13 AES3 16/20/24, 14 LPCM of 20 bits, 15 bare PCM
//   1: bits 0-2 channels - 1, bits 3-5 sample rate, bit 6 strict header check, bit 7 LFE upsampling
//   2: bits 0-2 piece sizes (0 all at once, 1 single bytes, k: random in 1..2^(k+3)), bits 3-4
//      output room (whole, one frame, random, tiny), bit 5 resets between pieces, bit 6 drop the
//      pending bytes on fatal results as the engine does, bit 7 first bytes as Init's header data
//   3: seed of the piece sizes; 4: output room parameter
// Every input and output buffer is a heap block of exactly its size, so any access past either
// end is reported.
// Shared by the fuzz target and the test that replays committed inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "umc/umc_mp3_decoder.h"

namespace fuzz_codec {

constexpr uint32_t kMpegTypes[] = {0x110, 0x120, 0x140, 0x210, 0x220, 0x240};
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// A broken expectation: says which, then aborts (a crash to libFuzzer and to the test).
[[noreturn]] inline void Fail(const char* why) {
    std::fprintf(stderr, "%s: %s\n", "fuzz expectation broken", why);
    std::abort();
}

inline bool Fatal(UMC::Result r) {
    return r == UMC::UMC_ERR_INIT || r == UMC::UMC_ERR_UNSUPPORTED || r == UMC::UMC_ERR_INVALID_STREAM;
}

// Returns 0; a broken expectation aborts.
inline int Run(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t kind = data[0] & 15, fmt = data[1], feed = data[2];
    Rng rng{0x9E3779B9u ^ (uint32_t(data[3]) << 8) ^ data[3]};
    const uint8_t roomParam = data[4];
    const uint8_t* stream = data + 5;
    // A few frames tell as much as many; long inputs only slow the search down.
    const size_t n = std::min<size_t>(size - 5, (feed & 7) == 1 ? 1600 : 8192);

    UMC::MP3DecoderParams params;
    params.inputInfo.channels = 1 + (fmt & 7);
    params.inputInfo.sampleRate = kRates[(fmt >> 3) & 7];
    params.StrictHeaderCheck = (fmt >> 6) & 1;
    params.LfeUpsampleMode = fmt >> 7;
    params.outputInfo.bitsPerSample = 16;
    uint32_t type = 0, bits = 16;
    if (kind >= 1 && kind <= 6) {
        type = kMpegTypes[kind - 1];
    } else if (kind >= 7 && kind <= 9) {
        type = UMC::LPCM_AUDIO;
        bits = 16 + 8 * (kind - 7);
    } else if (kind == 10) {
        type = UMC::LPCM_FLOAT_AUDIO;
        bits = 32;
    } else if (kind >= 11 && kind <= 13) {
        type = UMC::AES3_AUDIO;
        bits = 16 + 4 * (kind - 11);
    } else if (kind == 14) {
        type = UMC::LPCM_AUDIO;
        bits = 20;
    } else if (kind == 15) {
        type = 1;
    }
    params.inputInfo.streamType = type;
    params.inputInfo.bitsPerSample = bits;
    if (type == UMC::LPCM_AUDIO || type == UMC::LPCM_FLOAT_AUDIO)
        params.outputInfo.bitsPerSample = bits;

    std::unique_ptr<uint8_t[]> header;
    UMC::MediaData headerData;
    if ((feed & 0x80) && n >= 4) {
        const size_t hn = n < 64 ? n : 64;
        header.reset(new uint8_t[hn]);
        std::memcpy(header.get(), stream, hn);
        headerData.SetBufferPointer(header.get(), hn);
        headerData.SetDataSize(hn);
        params.headerData = &headerData;
    }

    UMC::MP3Decoder codec;
    if (codec.Init(&params) != UMC::UMC_OK)
        return 0;
    codec.Reset();
    params.headerData = nullptr;

    size_t room = 65536;
    switch ((feed >> 3) & 3) {
    case 1: room = 1152 * 2 * 2; break;
    case 2: room = 64 * size_t(roomParam) + (roomParam & 7); break;
    case 3: room = roomParam; break;
    }
    const int pieceMode = feed & 7;
    const bool resets = feed & 0x20, dropOnFatal = feed & 0x40;

    std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
    std::vector<uint8_t> pending;
    size_t pos = 0;
    bool flushed = false;
    unsigned long long calls = 0;
    for (;;) {
        if (pos < n) {
            size_t piece = n - pos;
            if (pieceMode == 1)
                piece = 1;
            else if (pieceMode > 1)
                piece = 1 + rng.Next() % (size_t(1) << (pieceMode + 3));
            if (piece > n - pos)
                piece = n - pos;
            pending.insert(pending.end(), stream + pos, stream + pos + piece);
            pos += piece;
            if (resets && (rng.Next() & 7) == 0)
                codec.Reset();
        } else if (!flushed) {
            pending.insert(pending.end(), {0xFF, 0xFF, 0xFF});
            flushed = true;
        } else {
            break;
        }
        for (;;) {
            const size_t have = pending.size();
            if (have == 0)
                break;
            std::unique_ptr<uint8_t[]> in(new uint8_t[have]);
            std::memcpy(in.get(), pending.data(), have);
            UMC::MediaData inData;
            inData.SetBufferPointer(in.get(), have);
            inData.SetDataSize(have);
            UMC::AudioData outData;
            outData.SetBufferPointer(out.get(), room);
            const UMC::Result r = codec.GetFrame(&inData, &outData);
            if (++calls > 4 * (n + 16))
                Fail("far more calls than bytes: the codec no longer makes progress");
            const size_t left = inData.GetDataSize();
            if (left > have || inData.GetDataPointer() != in.get() + (have - left))
                Fail("the input's data pointer and size disagree after GetFrame");
            if (r == UMC::UMC_OK && outData.GetDataSize() > room)
                Fail("a block larger than the output's room");
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(have - left));
            if (dropOnFatal && Fatal(r)) {
                pending.clear();
                break;
            }
            if (left == have)
                break;
        }
    }
    UMC::MP3DecoderParams info;
    codec.GetInfo(&info);
    float seconds = 0;
    codec.GetDuration(&seconds);
    codec.Close();
    return 0;
}

}  // namespace fuzz_codec

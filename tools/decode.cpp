// decode IN OUT: feeds an MPEG audio file through UMC::MP3Decoder in chunks and writes the PCM,
// as a WAV file, or as headerless interleaved 16-bit little-endian samples when OUT ends in ".raw".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "umc/umc_mp3_decoder.h"

namespace {

void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WavHeader(uint32_t channels, uint32_t rate, uint64_t dataBytes) {
    const uint32_t data = dataBytes > 0xFFFFFFDBu ? 0xFFFFFFDBu : static_cast<uint32_t>(dataBytes);
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    PutLe(h, 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);
    PutLe(h, channels, 2);
    PutLe(h, rate, 4);
    PutLe(h, rate * channels * 2, 4);
    PutLe(h, channels * 2, 2);
    PutLe(h, 16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    PutLe(h, data, 4);
    return h;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int Usage() {
    std::fprintf(stderr, "usage: decode [--chunk BYTES] IN OUT\n"
                         "  Decodes an MPEG-1/2/2.5 Layer I/II audio stream. OUT is a WAV file, or headerless\n"
                         "  interleaved 16-bit little-endian PCM when its name ends in .raw.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    size_t chunk = 4096;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
            chunk = std::strtoul(argv[++i], nullptr, 10);
            if (chunk == 0)
                return Usage();
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 2)
        return Usage();
    const std::string& inPath = args[0];
    const std::string& outPath = args[1];
    const bool raw = EndsWith(outPath, ".raw");

    FILE* in = std::fopen(inPath.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "decode: cannot read %s: %s\n", inPath.c_str(), std::strerror(errno));
        return 1;
    }

    UMC::MP3Decoder codec;
    UMC::MP3DecoderParams params;
    if (codec.Init(&params) != UMC::UMC_OK || codec.Reset() != UMC::UMC_OK) {
        std::fprintf(stderr, "decode: the decoder cannot be initialised\n");
        std::fclose(in);
        return 1;
    }

    std::vector<uint8_t> pending;
    std::vector<uint8_t> outBuf(65536);
    FILE* out = nullptr;
    uint64_t pcmBytes = 0;
    bool writeOk = true;
    UMC::AudioData block;
    uint32_t channels = 0, rate = 0;
    uint64_t frames = 0, damaged = 0, unsupported = 0;
    bool eof = false, flushed = false, readError = false;
    std::vector<uint8_t> readBuf(chunk);

    for (;;) {
        if (!eof) {
            const size_t got = std::fread(readBuf.data(), 1, chunk, in);
            pending.insert(pending.end(), readBuf.begin(), readBuf.begin() + static_cast<long>(got));
            if (got < chunk) {
                eof = true;
                readError = std::ferror(in) != 0;
            }
        } else if (!flushed) {
            // Stands in for the next header, so that a last frame still waiting for one is decoded.
            pending.insert(pending.end(), {0xFF, 0xFF, 0xFF});
            flushed = true;
        } else {
            break;
        }

        UMC::MediaData data;
        data.SetBufferPointer(pending.data(), pending.size());
        data.SetDataSize(pending.size());
        for (;;) {
            block.SetBufferPointer(outBuf.data(), outBuf.size());
            const uint64_t before = data.GetDataSize();
            const UMC::Result r = codec.GetFrame(&data, &block);
            const bool progress = data.GetDataSize() != before;
            if (r == UMC::UMC_OK) {
                ++frames;
                if (!out) {
                    channels = block.m_info.channels;
                    rate = block.m_info.sampleRate;
                    out = std::fopen(outPath.c_str(), "wb");
                    if (!out) {
                        std::fprintf(stderr, "decode: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
                        std::fclose(in);
                        return 1;
                    }
                    if (!raw) {
                        const std::vector<uint8_t> h = WavHeader(channels, rate, 0);
                        writeOk = std::fwrite(h.data(), 1, h.size(), out) == h.size();
                    }
                }
                const size_t n = static_cast<size_t>(block.GetDataSize());
                writeOk = writeOk && std::fwrite(block.GetDataPointer(), 1, n, out) == n;
                pcmBytes += n;
            } else if (r == UMC::UMC_ERR_INVALID_STREAM) {
                ++damaged;
            } else if (r == UMC::UMC_ERR_UNSUPPORTED) {
                ++unsupported;
            }
            if (!progress || data.GetDataSize() == 0)
                break;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(pending.size() - data.GetDataSize()));
    }
    std::fclose(in);
    if (readError) {
        std::fprintf(stderr, "decode: error reading %s\n", inPath.c_str());
        if (out)
            std::fclose(out);
        return 1;
    }
    if (frames == 0) {
        if (unsupported)
            std::fprintf(stderr, "decode: %s: no decodable frame (Layer III is not supported yet)\n", inPath.c_str());
        else
            std::fprintf(stderr, "decode: %s: no decodable MPEG audio frame\n", inPath.c_str());
        return 1;
    }

    if (!raw && writeOk && std::fseek(out, 0, SEEK_SET) == 0) {
        const std::vector<uint8_t> h = WavHeader(channels, rate, pcmBytes);
        writeOk = std::fwrite(h.data(), 1, h.size(), out) == h.size();
    }
    writeOk = (std::fclose(out) == 0) && writeOk;
    if (!writeOk) {
        std::fprintf(stderr, "decode: error writing %s\n", outPath.c_str());
        return 1;
    }
    if (damaged || unsupported)
        std::fprintf(stderr, "decode: %llu frames decoded, %llu damaged or undecodable, %llu unsupported\n",
                     static_cast<unsigned long long>(frames), static_cast<unsigned long long>(damaged),
                     static_cast<unsigned long long>(unsupported));
    return 0;
}

// decode IN OUT: feeds an MPEG audio file through UMC::MP3Decoder in chunks and writes the PCM,
// as a WAV file, or as headerless interleaved 16-bit little-endian samples when OUT ends in ".raw".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/decode_stream.h"

namespace {

void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WavHeader(uint32_t channels, uint32_t rate, uint64_t dataBytes) {
    const uint32_t data = dataBytes > 0xFFFFFFDBu ? 0xFFFFFFDBu : static_cast<uint32_t>(dataBytes);
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    PutLe(h, 36 + data, 4);
    for (char c : std::string("WAVEfmt "))
        h.push_back(static_cast<uint8_t>(c));
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);
    PutLe(h, channels, 2);
    PutLe(h, rate, 4);
    PutLe(h, rate * channels * 2, 4);
    PutLe(h, channels * 2, 2);
    PutLe(h, 16, 2);
    for (char c : std::string("data"))
        h.push_back(static_cast<uint8_t>(c));
    PutLe(h, data, 4);
    return h;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Exit status: 0 decoded (a damaged stream too, with a message), 1 failure (read, write, decoder),
// 2 usage, 3 the input is not MPEG audio (nothing written).
constexpr int kNotMpegAudio = 3;

int Usage() {
    std::fprintf(stderr, "usage: decode [--chunk BYTES] IN OUT\n"
                         "  Decodes an MPEG-1/2/2.5 Layer I/II/III audio stream. OUT is a WAV file, or headerless\n"
                         "  interleaved 16-bit little-endian PCM when its name ends in .raw.\n"
                         "  Exit status: 0 decoded (a damaged stream too, said on stderr), 1 failure, 2 usage,\n"
                         "  3 not MPEG audio (a WAV file of another format, or frames that follow one another make up\n"
                         "  less than half of the input; nothing written).\n");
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
    std::vector<char> outBuffer(1 << 16);  // outlives `out`
    FILE* out = nullptr;
    bool readError = false, writeError = false, openError = false;
    uint32_t channels = 0, rate = 0;
    uint64_t pcmBytes = 0;

    auto read = [&](uint8_t* dst, size_t n) -> size_t {
        const size_t got = std::fread(dst, 1, n < chunk ? n : chunk, in);
        if (got == 0 && std::ferror(in))
            readError = true;
        return got;
    };
    auto sink = [&](const UMC::AudioData& block) -> bool {
        if (!out) {
            channels = block.m_info.channels;
            rate = block.m_info.sampleRate;
            out = std::fopen(outPath.c_str(), "wb");
            if (!out) {
                openError = true;
                return false;
            }
            // A frame's PCM is larger than stdio's default buffer: without this, one write per frame.
            std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
            if (!raw) {
                const std::vector<uint8_t> h = WavHeader(channels, rate, 0);
                writeError = std::fwrite(h.data(), 1, h.size(), out) != h.size();
            }
        }
        const size_t n = static_cast<size_t>(block.GetDataSize());
        writeError = writeError || std::fwrite(block.GetDataPointer(), 1, n, out) != n;
        pcmBytes += n;
        return !writeError;
    };

    naxo_tools::DecodeStats stats;
    naxo_tools::DecodeStream(read, sink, &stats);
    std::fclose(in);
    if (stats.initFailed) {
        std::fprintf(stderr, "decode: the decoder cannot be initialised\n");
        return 1;
    }
    if (openError) {
        std::fprintf(stderr, "decode: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (readError) {
        std::fprintf(stderr, "decode: error reading %s\n", inPath.c_str());
        if (out)
            std::fclose(out);
        return 1;
    }
    // Not MPEG audio: whatever false headers in it gave is noise, so nothing is written.
    if (!naxo_tools::LooksLikeMpegAudio(stats)) {
        if (out) {
            std::fclose(out);
            std::remove(outPath.c_str());
        }
        if (stats.wavFormat >= 0)
            std::fprintf(stderr, "decode: %s: not MPEG audio: a WAV file of format 0x%04X\n", inPath.c_str(),
                         static_cast<unsigned>(stats.wavFormat));
        else if (stats.blocks == 0)
            std::fprintf(stderr, "decode: %s: not MPEG audio: no decodable frame\n", inPath.c_str());
        else
            std::fprintf(stderr,
                         "decode: %s: not MPEG audio: frames that follow one another make up %llu of its %llu bytes\n",
                         inPath.c_str(), static_cast<unsigned long long>(stats.chainedBytes),
                         static_cast<unsigned long long>(stats.bytes - stats.tagBytes));
        return kNotMpegAudio;
    }
    if (!raw && !writeError && std::fseek(out, 0, SEEK_SET) == 0) {
        const std::vector<uint8_t> h = WavHeader(channels, rate, pcmBytes);
        writeError = std::fwrite(h.data(), 1, h.size(), out) != h.size();
    }
    writeError = (std::fclose(out) != 0) || writeError;
    if (writeError) {
        std::fprintf(stderr, "decode: error writing %s\n", outPath.c_str());
        return 1;
    }
    // Damaged MPEG audio: decoded, and said so.
    const uint64_t resyncs = stats.blocks - stats.chained;
    if (stats.undecodable || stats.unsupported || resyncs)
        std::fprintf(stderr,
                     "decode: %s: damaged MPEG audio: %llu blocks decoded; %llu frames undecodable, %llu unsupported, "
                     "%llu found after skipped bytes\n",
                     inPath.c_str(), static_cast<unsigned long long>(stats.blocks),
                     static_cast<unsigned long long>(stats.undecodable),
                     static_cast<unsigned long long>(stats.unsupported), static_cast<unsigned long long>(resyncs));
    return 0;
}

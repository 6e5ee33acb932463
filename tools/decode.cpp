// decode IN OUT: feeds an MPEG audio file through UMC::MP3Decoder in chunks and writes the PCM,
// as a WAV file, or as headerless interleaved 16-bit little-endian samples when OUT ends in ".raw".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "primitives/core/cpu.h"
#include "tools/decode_stream.h"
#include "tools/pcm_writer.h"

namespace {

// The length test comes first because s.size() - n is unsigned and would wrap for a name shorter
// than the suffix. The comparison is case-sensitive, so "a.RAW" is written as a WAV file.
bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Exit status: 0 decoded (a damaged stream too, with a message), 1 failure (read, write, decoder),
// 2 usage, 3 the input is not MPEG audio (nothing written), 4 the decoded format changed and the
// output ends there.
constexpr int kNotMpegAudio = 3;
constexpr int kFormatChanged = 4;

int Usage() {
    std::fprintf(stderr, "usage: decode [--chunk BYTES] [--cpu auto] IN OUT\n"
                         "  Decodes an MPEG-1/2/2.5 Layer I/II/III audio stream. OUT is a WAV file, or headerless\n"
                         "  interleaved 16-bit little-endian PCM when its name ends in .raw.\n"
                         "  Exit status: 0 decoded (a damaged stream too, said on stderr), 1 failure, 2 usage,\n"
                         "  3 not MPEG audio (a WAV file of another format, or frames that follow one another make up\n"
                         "  less than half of the input; nothing written), 4 the decoded format (rate, channels)\n"
                         "  changed mid-stream: OUT holds the audio before the change. Multichannel frames that fall\n"
                         "  back to their base channels are written in the stream's layout.\n"
                         "  --cpu auto runs the primitives' build that processor detection picks for this machine,\n"
                         "  in place of the baseline build the decoder always runs (for measurements).\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // An upper limit for one read. DecodeStream asks for 4096 bytes at a time, so a smaller value
    // splits the input more finely while a larger one changes nothing.
    size_t chunk = 4096;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
            chunk = std::strtoul(argv[++i], nullptr, 10);
            // strtoul gives 0 for text without digits as well, so this refuses both. A chunk of 0
            // would make the first read return 0, which DecodeStream takes for the end of the
            // input.
            if (chunk == 0)
                return Usage();
        } else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
            if (std::strcmp(argv[++i], "auto") != 0)
                return Usage();
            // Detection only picks a class whose instructions this processor and its system support.
            if (dsp_init_cpu_class_auto() < 0) {
                std::fprintf(stderr, "decode: processor detection failed\n");
                return 1;
            }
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
    // Writing OUT would truncate the input it is decoded from.
    std::error_code same;
    // The overload with an error code returns false instead of throwing when OUT does not exist
    // yet, which is the usual case, and decoding goes on.
    if (std::filesystem::equivalent(inPath, outPath, same)) {
        std::fprintf(stderr, "decode: %s and %s are the same file\n", inPath.c_str(), outPath.c_str());
        std::fclose(in);
        return 1;
    }
    naxo_tools::PcmFileWriter writer(outPath, raw);
    writer.SetMultichannelFallback(true);
    bool readError = false, writeError = false, changed = false;

    // DecodeStream sees a return of 0 as the end of the stream whatever caused it, so a read error
    // is noted in readError and reported once decoding has wound up.
    auto read = [&](uint8_t* dst, size_t n) -> size_t {
        const size_t got = std::fread(dst, 1, n < chunk ? n : chunk, in);
        if (got == 0 && std::ferror(in))
            readError = true;
        return got;
    };
    // Passes each decoded block to the writer together with its format, since the format may
    // differ from block to block. Returning false stops DecodeStream, and the flags changed and
    // writeError tell main afterwards which of the two reasons it was.
    auto sink = [&](const UMC::AudioData& block) -> bool {
        naxo_tools::PcmFormat f;
        f.rate = block.m_info.sampleRate;
        f.channels = block.m_info.channels;
        f.mask = block.m_info.channelMask;
        // The codec's blocks hold 16-bit samples; DecodeStream relies on the same when it divides
        // a block's size by 2 and the channel count.
        f.bits = 16;
        switch (writer.WriteBlock(f, block.GetDataPointer(), static_cast<size_t>(block.GetDataSize()))) {
        case naxo_tools::PcmFileWriter::Status::kOk:
            return true;
        case naxo_tools::PcmFileWriter::Status::kChanged:
            changed = true;
            return false;
        case naxo_tools::PcmFileWriter::Status::kWriteError:
            writeError = true;
            return false;
        }
        return false;
    };

    naxo_tools::DecodeStats stats;
    naxo_tools::DecodeStream(read, sink, &stats);
    std::fclose(in);
    // The outcomes are tested from the most basic to the least: a failed set-up, write or read
    // makes the statistics incomplete, so they must be ruled out before the input is judged by
    // them.
    if (stats.initFailed) {
        std::fprintf(stderr, "decode: the decoder cannot be initialised\n");
        return 1;
    }
    if (writeError) {
        writer.Finish();
        std::fprintf(stderr, "decode: %s\n", writer.ErrorText().c_str());
        return 1;
    }
    if (readError) {
        std::fprintf(stderr, "decode: error reading %s\n", inPath.c_str());
        writer.Finish();
        return 1;
    }
    // Not MPEG audio: whatever false headers in it gave is noise, so nothing is written. A format
    // change seen so early is judged on what was read until then.
    if (!naxo_tools::LooksLikeMpegAudio(stats)) {
        // Asked before Finish, and OUT is deleted only when the writer had opened it. If no block
        // ever arrived, a file that stood under that name before is left as it was.
        const bool opened = writer.Opened();
        writer.Finish();
        if (opened)
            std::remove(outPath.c_str());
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
    // Finishing the output can fail too, so success and the notices below are reported only after
    // it went through.
    if (!writer.Finish()) {
        std::fprintf(stderr, "decode: %s\n", writer.ErrorText().c_str());
        return 1;
    }
    if (writer.FallbackBlocks())
        std::fprintf(stderr, "decode: %s: %s\n", inPath.c_str(), writer.FallbackNotice().c_str());
    // A format change ends decoding early but leaves a complete file of the audio up to it, hence
    // a status of its own in place of a failure.
    if (changed) {
        std::fprintf(stderr, "decode: %s: %s\n", inPath.c_str(), writer.ChangeNotice().c_str());
        return kFormatChanged;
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

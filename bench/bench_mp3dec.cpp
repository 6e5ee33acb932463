// Decoding a long Layer II stream: our codec (through the decode tool's loop) beside mpg123 on the
// same file. The stream (60 s, 44.1 kHz stereo, 192 kbit/s) is made with twolame at start-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/decode_stream.h"
#include "umc/mp3dec/mp3dec.h"

namespace {

// Times Layer II decoding at two depths: whole streams, ours against mpg123, and the audio-data
// stage on its own. StreamPath makes the shared test file on first use and the benchmarks skip
// when it returns an empty path. The stage benchmark first walks the stream with FindFrameHeader
// and saves the decoder fields for up to 400 frames, then its timed loop puts each saved set back
// before decoding, so header search is not measured.
const double kSeconds = 60.0;

std::string StreamPath() {
    static std::string path;
    if (!path.empty())
        return path;
    const std::string dir = "/tmp/naxo-bench-mp3dec";
    std::system(("mkdir -p " + dir).c_str());
    const std::string wav = dir + "/long.wav";
    // Set before the file is known to exist and cleared again if twolame fails, so that a later
    // call tries again instead of returning a path to nothing.
    path = dir + "/long.mp2";
    std::ifstream probe(path);
    if (probe)
        return path;
    // Two tones and a slow sweep, 16-bit stereo.
    const int rate = 44100;
    const size_t n = static_cast<size_t>(rate * kSeconds);
    std::vector<int16_t> pcm(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The phase (200 + 50t)t gives a momentary frequency of 200 + 100t Hz, so the sweep ends
        // at 6200 Hz. The amplitudes add up to at most 13000 here and 12000 on the right, well
        // inside 16 bits.
        pcm[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * (200 + 50 * t) * t));
        pcm[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t) + 3000 * std::sin(2 * M_PI * 5000 * t));
    }
    FILE* f = std::fopen(wav.c_str(), "wb");
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
    };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put(36 + data, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    std::fwrite("data", 1, 4, f);
    put(data, 4);
    // The samples go out in host byte order, which matches WAV on a little-endian machine; the
    // header fields above are written byte by byte and do not depend on it.
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
    if (std::system(("twolame --quiet -b 192 " + wav + " " + path).c_str()) != 0)
        path.clear();
    return path;
}

std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void BM_DecodeLayer2_Ours(benchmark::State& state) {
    const std::string path = StreamPath();
    if (path.empty()) {
        state.SkipWithError("twolame could not make the stream");
        return;
    }
    const std::vector<uint8_t> bytes = Load(path);
    uint64_t samples = 0;
    for (auto _ : state) {
        auto sink = [&](const UMC::AudioData& b) {
            samples += b.GetDataSize() / 2;
            benchmark::DoNotOptimize(b.GetDataPointer()[0]);
            return true;
        };
        naxo_tools::DecodeStats stats;
        naxo_tools::DecodeMemory(bytes.data(), bytes.size(), sink, &stats);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    // The sum runs over all passes, so it is divided by their number to give the samples of one
    // decode.
    state.counters["samples"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_DecodeLayer2_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLayer2_Mpg123(benchmark::State& state) {
    const std::string path = StreamPath();
    if (path.empty()) {
        state.SkipWithError("twolame could not make the stream");
        return;
    }
    const std::string cmd = "mpg123 -q -s " + path + " > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("mpg123 failed");
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLayer2_Mpg123)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Layer II audio data alone (allocation, scale factors, sample codes, dequantisation) of the
// stream's first frames, each found once and then decoded again from the state the search left.
void BM_Layer2AudioData(benchmark::State& state) {
    const std::string path = StreamPath();
    if (path.empty()) {
        state.SkipWithError("twolame could not make the stream");
        return;
    }
    const std::vector<uint8_t> bytes = Load(path);
    uint32_t size = 0;
    // The call with a null state only asks for the size; the second call below sets up the state
    // in the memory provided.
    mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
    std::vector<uint8_t> block(size + 16);
    // Moves the start up to the next multiple of 16, by 0 to 15 bytes, which the 16 spare bytes
    // cover. An address ending in 8 moves by 8, an aligned one stays.
    auto* s = reinterpret_cast<mp3dec::FrameDecoderState*>(block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16);
    mp3dec::DecoderStateInit(s, 0, 0, &size);
    // What the header search leaves behind and the audio decoding starts from. The table pointers
    // are saved as pointers, not as copies of the tables.
    struct Found {
        mp3dec::FrameHeader header;
        int32_t channels, sblimit, bound;
        const uint32_t* widths;
        const uint8_t* classes;
        uint32_t crc, crcWord;
        mp3dec::BitReader main;
    };
    std::vector<Found> frames;
    for (size_t at = 0; frames.size() < 400 && at + 4 < bytes.size();) {
        // Zeroed before each search because its value afterwards is the distance by which the
        // position moves on.
        s->byteCounter = 0;
        mp3dec::BitReaderInit(&s->main, bytes.data() + at, static_cast<int32_t>(bytes.size() - at));
        if (mp3dec::FindFrameHeader(s) != mp3dec::kDone)
            break;
        at += static_cast<size_t>(s->byteCounter);
        // Passes the header just found on to the next search as the previous one of a locked
        // stream.
        s->locked = 1;
        s->prevHeader = s->header;
        if (s->header.layer == 2)
            frames.push_back({s->header, s->channelCount, s->sblimit, s->intensityBound, s->allocWidths,
                              s->allocClasses, s->crc, s->crcWord, s->main});
    }
    if (frames.empty()) {
        state.SkipWithError("no Layer II frames");
        return;
    }
    for (auto _ : state)
        for (const Found& f : frames) {
            // Decoding moves the bit reader on, so without this restore a later pass would not
            // read the same bits. The copying is part of the measured time.
            s->header = f.header;
            s->channelCount = f.channels;
            s->sblimit = f.sblimit;
            s->intensityBound = f.bound;
            s->allocWidths = f.widths;
            s->allocClasses = f.classes;
            s->crc = f.crc;
            s->crcWord = f.crcWord;
            s->main = f.main;
            // Dequantisation runs only after a decode that returned 0, since it works on what that
            // call left in the state.
            if (mp3dec::Layer2DecodeAudioData(s) == 0)
                mp3dec::Layer2Dequantize(s);
            benchmark::DoNotOptimize(s->subband[0][0]);
        }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(frames.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Layer2AudioData)->Unit(benchmark::kMicrosecond);

}  // namespace

// Decoding a long Layer III stream (60 s, 44.1 kHz joint stereo, lame -V 2) with our codec through
// the decode tool's loop, beside mpg123 on the same file. lame makes the stream at start-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/decode_stream.h"

namespace {

// Synthesises a WAV, has lame encode it, and times two decoders on the result. Both benchmarks
// take the path from StreamPath, which keeps it in a function static and the file in /tmp, so
// encoding stays outside the timed loops. Our side loads the whole file first and decodes from
// memory, while the mpg123 side starts a shell command per pass, so its time includes process
// start-up and file reading. An empty path signals failure and makes a benchmark skip.
constexpr double kSeconds = 60.0;
constexpr double kPi = 3.14159265358979323846;

void PutLe(FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// Music-like material: chords with vibrato, noise bursts (short blocks) and a sweeping partial.
std::string StreamPath() {
    static std::string path;
    if (!path.empty())
        return path;
    const std::string dir = "/tmp/naxo-bench-layer3";
    const std::string mp3 = dir + "/long.mp3", wav = dir + "/long.wav";
    // An MP3 left by an earlier run is reused as it is, so a change to the signal or the lame
    // options shows only after that file is removed.
    if (std::ifstream(mp3))
        return path = mp3;
    if (std::system(("mkdir -p " + dir).c_str()) != 0)
        return path;
    const int rate = 44100;
    const size_t n = static_cast<size_t>(rate * kSeconds);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    FILE* f = std::fopen(wav.c_str(), "wb");
    if (!f)
        return path;
    const uint32_t data = static_cast<uint32_t>(n * 4);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts what follows its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus 10584000 bytes of samples.
    PutLe(f, 36 + data, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);
    PutLe(f, 2, 2);
    PutLe(f, rate, 4);
    PutLe(f, rate * 4, 4);
    PutLe(f, 4, 2);
    PutLe(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    PutLe(f, data, 4);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double vib = 1.0 + 0.003 * std::sin(2 * kPi * 5 * t);
        const double chord = std::sin(2 * kPi * 220 * vib * t) + 0.6 * std::sin(2 * kPi * 277.2 * t) +
                             0.5 * std::sin(2 * kPi * 329.6 * t) + 0.2 * std::sin(2 * kPi * (800 + 40 * t) * t);
        const double phase = std::fmod(t, 0.5);
        const double burst = phase < 0.03 ? std::exp(-phase * 100.0) * noise(rng) : 0.0;
        const double hiss = 0.02 * noise(rng);
        // The chord stays within 2.3, so the largest value is about 6000 * 2.3 + 9000 + 60 = 22860
        // and fits 16 bits. The hiss has opposite signs left and right, which gives joint stereo a
        // side signal to code.
        PutLe(f, static_cast<uint16_t>(static_cast<int16_t>(6000 * chord + 9000 * burst + 3000 * hiss)), 2);
        PutLe(f, static_cast<uint16_t>(static_cast<int16_t>(5000 * chord + 9000 * burst - 3000 * hiss)), 2);
    }
    std::fclose(f);
    if (std::system(("lame -t --quiet -m j -V 2 " + wav + " " + mp3).c_str()) == 0)
        path = mp3;
    return path;
}

void BM_DecodeLayer3_Ours(benchmark::State& state) {
    const std::string path = StreamPath();
    if (path.empty()) {
        state.SkipWithError("lame could not make the stream");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t samples = 0;
    for (auto _ : state) {
        // Reset per pass, so the counter reports a single decode: 60 s of stereo is about 5292000
        // samples.
        samples = 0;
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
    state.counters["samples"] = double(samples);
}
BENCHMARK(BM_DecodeLayer3_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLayer3_Mpg123(benchmark::State& state) {
    const std::string path = StreamPath();
    if (path.empty()) {
        state.SkipWithError("lame could not make the stream");
        return;
    }
    const std::string cmd = "mpg123 -q --no-gapless -s " + path + " > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("mpg123 failed");
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is needed because the decoding runs in a child process, whose work does not count as
// this process's CPU time.
BENCHMARK(BM_DecodeLayer3_Mpg123)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

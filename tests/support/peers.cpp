/*
 * Builds WAV files in memory and runs external audio tools on them through the shell. An encode or
 * decode puts its input in a scratch directory, runs one command and reads the output file back
 * before the directory goes. A missing tool or a failed command is recorded in the current
 * GoogleTest test and also returned as false, so callers must stop on false instead of using the
 * output.
 */
#include "support/peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace testsupport {

namespace {

void PutLe(std::vector<uint8_t>& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WavWrap(uint16_t format, int channels, int rate, int blockAlign, int bits,
                             const std::vector<uint8_t>& data) {
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    // 36 is what lies between this field and the samples: 4 for WAVE, 24 for the fmt chunk and 8
    // for the data header. 100 data bytes give 136.
    PutLe(w, static_cast<uint32_t>(36 + data.size()), 4);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(w, 16, 4);
    PutLe(w, format, 2);
    PutLe(w, static_cast<uint32_t>(channels), 2);
    PutLe(w, static_cast<uint32_t>(rate), 4);
    PutLe(w, static_cast<uint32_t>(rate * blockAlign), 4);
    PutLe(w, static_cast<uint32_t>(blockAlign), 2);
    PutLe(w, static_cast<uint32_t>(bits), 2);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    PutLe(w, static_cast<uint32_t>(data.size()), 4);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TempDir::TempDir() {
    // The process id separates test programs running in parallel, the atomic counter the objects
    // within one.
    static std::atomic<int> counter{0};
    dir_ = (std::filesystem::temp_directory_path() /
            ("naxo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
               .string();
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<uint8_t> WavFromPcm16(const std::vector<int16_t>& pcm, int rate, int channels) {
    std::vector<uint8_t> data;
    for (int16_t s : pcm)
        PutLe(data, static_cast<uint16_t>(s), 2);
    return WavWrap(1, channels, rate, 2 * channels, 16, data);
}

std::vector<uint8_t> MakeTestWav(int rate, int channels, double seconds, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm;
    pcm.reserve(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            const double t = double(i) / rate;
            // The amplitudes add up to at most 0.35 + 0.2 + 0.05 = 0.6, so the peak stays near
            // 19660 and the cast to 16 bits cannot overflow.
            const double v = 0.35 * std::sin(2 * M_PI * (220.0 * (ch + 1)) * t) +
                             0.2 * std::sin(2 * M_PI * (2500.0 + 700.0 * ch) * t) + 0.05 * noise(rng);
            pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
        }
    return WavFromPcm16(pcm, rate, channels);
}

std::vector<int16_t> PcmFromWav(const std::vector<uint8_t>& w) {
    // Walk the chunks to "data".
    size_t p = 12;
    while (p + 8 <= w.size()) {
        // The top byte is made unsigned first, since shifting it as an int could reach the sign
        // bit.
        const uint32_t size = w[p + 4] | (w[p + 5] << 8) | (w[p + 6] << 16) | (uint32_t(w[p + 7]) << 24);
        if (w[p] == 'd' && w[p + 1] == 'a' && w[p + 2] == 't' && w[p + 3] == 'a') {
            // A declared size beyond the end of the file is cut to the bytes present.
            const size_t end = std::min(w.size(), p + 8 + size);
            std::vector<int16_t> pcm((end - p - 8) / 2);
            for (size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<int16_t>(w[p + 8 + 2 * i] | (w[p + 9 + 2 * i] << 8));
            return pcm;
        }
        // RIFF chunks are padded to an even length: a 5-byte chunk at 12 puts the next one at 12 +
        // 8 + 5 + 1 = 26.
        p += 8 + size + (size & 1);
    }
    return {};
}

bool RequireTool(const std::string& tool) {
    const std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "peer tool '" << tool << "' is missing: run scripts/setup.sh (Debian package " << tool
                      << ")";
        return false;
    }
    return true;
}

bool RunCommand(const std::string& command) {
    // popen hands back only standard output, so the error text is merged in for the failure
    // message.
    const std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run: " << command;
        return false;
    }
    std::string output;
    char buf[512];
    // Reading to the end before pclose keeps a talkative command from blocking on a full pipe or
    // being cut off.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        output.append(buf, n);
    // pclose returns the wait status, not the bare exit code: on Linux an exit with 1 prints as
    // 256.
    const int rc = pclose(p);
    if (rc != 0) {
        ADD_FAILURE() << "command failed (" << rc << "): " << command << "\n" << output;
        return false;
    }
    return true;
}

bool TwolameEncode(const std::vector<uint8_t>& wav, const std::string& options, std::vector<uint8_t>* out) {
    if (!RequireTool("twolame"))
        return false;
    TempDir t;
    if (!WriteFile(t.Path("in.wav"), wav))
        return false;
    // The options go in unquoted so that the shell splits them into separate arguments.
    if (!RunCommand("twolame --quiet " + options + " " + Quote(t.Path("in.wav")) + " " + Quote(t.Path("out.mp2"))))
        return false;
    *out = ReadFile(t.Path("out.mp2"));
    return !out->empty();
}

bool FfmpegRun(const std::string& arguments) {
    if (!RequireTool("ffmpeg"))
        return false;
    return RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments);
}

bool FfmpegDecodeMpegAudio(const std::vector<uint8_t>& stream, int layer, std::vector<int16_t>* pcm) {
    TempDir t;
    // Channels and rate in the wrapper are only hints; the decoder takes them from the frames.
    if (!WriteFile(t.Path("in.wav"), WavWrap(0x50, 2, 48000, 1, 0, stream)))
        return false;
    const std::string decoder = layer == 1 ? "mp1float" : "mp2float";
    // Placed before -i, -c:a picks the decoder for the input. With no rate or channel options the
    // raw output keeps those of the stream.
    if (!FfmpegRun("-c:a " + decoder + " -i " + Quote(t.Path("in.wav")) + " -f s16le " + Quote(t.Path("out.raw"))))
        return false;
    std::vector<uint8_t> bytes = ReadFile(t.Path("out.raw"));
    pcm->assign(bytes.size() / 2, 0);
    for (size_t i = 0; i < pcm->size(); ++i)
        (*pcm)[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return true;
}

bool Mpg123Decode(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm) {
    if (!RequireTool("mpg123"))
        return false;
    TempDir t;
    if (!WriteFile(t.Path("in.mpa"), stream))
        return false;
    // With --no-gapless the delay and padding samples stay in the output instead of being trimmed.
    if (!RunCommand("mpg123 -q --no-gapless -e s16 -w " + Quote(t.Path("out.wav")) + " " + Quote(t.Path("in.mpa"))))
        return false;
    *pcm = PcmFromWav(ReadFile(t.Path("out.wav")));
    return true;
}

}  // namespace testsupport

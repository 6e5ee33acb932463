// Runners for the peer tools (twolame, ffmpeg, mpg123; lame's is in layer3_peers.h). A missing tool is a test failure,
// never a skip: the CI installs them (scripts/setup.sh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/frames.h"

namespace testsupport {

// A scratch directory for one test's files, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};


// A 16-bit WAV of a deterministic test signal (two tones and a little noise per channel).
std::vector<uint8_t> MakeTestWav(int rate, int channels, double seconds, uint32_t seed = 1);
std::vector<uint8_t> WavFromPcm16(const std::vector<int16_t>& pcm, int rate, int channels);
// The PCM of a 16-bit WAV file, or empty.
std::vector<int16_t> PcmFromWav(const std::vector<uint8_t>& wav);

// Fails the current test (ADD_FAILURE) when the tool is not on the PATH.
bool RequireTool(const std::string& tool);
// Runs a shell command; fails the current test with its output when it does not exit with 0.
bool RunCommand(const std::string& command);

// Encoders.
bool TwolameEncode(const std::vector<uint8_t>& wav, const std::string& options, std::vector<uint8_t>* out);
bool FfmpegRun(const std::string& arguments);

// Independent MPEG audio decoders, to interleaved 16-bit PCM. ffmpeg reads the frames from a WAV
// wrapper (format 0x50), whose demuxer passes every frame on, unlike its MPEG audio probe.
bool FfmpegDecodeMpegAudio(const std::vector<uint8_t>& stream, int layer, std::vector<int16_t>* pcm);
bool Mpg123Decode(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm);

}  // namespace testsupport

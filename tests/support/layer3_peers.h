// Peer runners for Layer III streams: lame to make them, ffmpeg's mp3float to decode them
// (mpg123 through peers.h). Native tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// lame -t (no Info frame) with the given options on a 16-bit WAV.
bool LameEncode(const std::vector<uint8_t>& wav, const std::string& options, std::vector<uint8_t>* out);
// ffmpeg's mp3float decoder on a raw Layer III stream, to interleaved 16-bit PCM.
bool FfmpegDecodeMp3(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm);

}  // namespace testsupport

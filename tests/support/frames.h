// Whole streams on the test side: file bytes, and the fixed-rate frames of an MPEG audio stream
// found by walking the lengths their headers announce (the standard's formula, bit rates from
// tables/bitrates.csv), apart from the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The bytes of a file (empty when it cannot be read), or of a file of the source tree.
std::vector<uint8_t> ReadFile(const std::string& path);
std::vector<uint8_t> ReadSourceFile(const std::string& relative);  // e.g. "tests/fixtures/mp3dec/x.mp2"
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Bit rate in kbit/s of a header's bitrate_index (version 1 or 2, MPEG-2.5 taking 2's; layer 1-3).
int BitrateKbps(int version, int layer, int bitrateIndex);

// The length in bytes of the frame a header announces, padding included, or 0 when the decoder
// would not take it for a fixed-rate header (no sync, reserved values, free format).
size_t AnnouncedFrameLength(const uint8_t* header);

// The frame starts of a fixed-rate stream from its first byte, walking the announced lengths
// until a header announces none or the stream ends, then where the walk stopped (at most the
// stream's size): frame k is [at[k], at[k + 1]). `layer`, when given, gets the first frame's layer.
std::vector<size_t> FrameBoundaries(const std::vector<uint8_t>& stream, int* layer = nullptr);

}  // namespace testsupport

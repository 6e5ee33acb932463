// Helpers of the naxo-decode tests: paths under Wine, running the program, reading WAV files and
// comparing PCM with a peer's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graphtest {

// A Unix path as Wine sees it (drive Z: is the root).
std::wstring WinePath(const std::string& unixPath);
// The reference folder the native fixture step filled, and a file in it.
std::string RefPath(const std::string& name);
// A fresh scratch folder's file (Unix path).
std::string ScratchPath(const std::string& name);

struct ToolResult {
    unsigned long exitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr
};
// naxo-decode.exe with these arguments (each quoted), within a time limit.
ToolResult RunTool(const std::vector<std::wstring>& args, unsigned long milliseconds = 120000);

std::vector<uint8_t> ReadAll(const std::string& path);
bool Exists(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);

struct Wav {
    bool valid = false;
    uint16_t tag = 0, channels = 0, bits = 0, validBits = 0;
    uint32_t rate = 0, mask = 0, fmtSize = 0;
    uint32_t riffSize = 0, dataSize = 0;
    std::vector<int16_t> samples;  // 16-bit files
};
Wav ReadWav(const std::string& path);

std::vector<int16_t> AsPcm16(const std::vector<uint8_t>& bytes);
// The largest difference of two sample sequences of the same length (-1 when lengths differ).
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

}  // namespace graphtest

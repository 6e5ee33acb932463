/*
 * Runs the decoder program under Wine and reads, writes and compares the files around it. Paths to
 * the file helpers are Unix paths, turned into Wine's form just before the file is opened, while
 * the program's arguments are passed on as given, so callers convert those themselves. Failures to
 * read show up as empty or invalid results and not as exceptions.
 */
#include "graph_tool/tool_util.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "server/server_util.h"

namespace graphtest {

std::wstring WinePath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    // The step through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9. "/tmp/a" becomes "Z:\tmp\a".
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

std::string RefPath(const std::string& name) { return std::string(GRAPH_TOOL_REFS) + "/" + name; }

std::string ScratchPath(const std::string& name) {
    const std::string folder = std::string(GRAPH_TOOL_SCRATCH);
    // The result is ignored because the call also fails when the folder already exists. Only the
    // last folder level is created.
    CreateDirectoryW(WinePath(folder).c_str(), nullptr);
    return folder + "/" + name;
}

ToolResult RunTool(const std::vector<std::wstring>& args, unsigned long milliseconds) {
    std::wstring line = L"\"" + WinePath(NAXO_DECODE_EXE) + L"\"";
    // Quotes keep an argument with spaces in one piece; quotes inside an argument are not escaped.
    for (const std::wstring& a : args)
        line += L" \"" + a + L"\"";
    const servertest::ProcessResult r = servertest::Run(line, milliseconds);
    return {r.exitCode, r.output};
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream f(WinePath(path).c_str(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return GetFileAttributesW(WinePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(WinePath(path).c_str(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
uint32_t Le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
}  // namespace

Wav ReadWav(const std::string& path) {
    Wav w;
    const std::vector<uint8_t> b = ReadAll(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    w.riffSize = Le(&b[4], 4);
    bool fmt = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le(&b[at + 4], 4);
        // A fmt chunk that is too short or runs past the end is skipped like an unknown chunk, so
        // the data chunk is then refused for want of a format.
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 8 + size <= b.size() && size >= 16) {
            const uint8_t* f = &b[at + 8];
            w.fmtSize = size;
            w.tag = static_cast<uint16_t>(Le(f, 2));
            w.channels = static_cast<uint16_t>(Le(f + 2, 2));
            w.rate = Le(f + 4, 4);
            w.bits = static_cast<uint16_t>(Le(f + 14, 2));
            // The extra fields reach up to byte 40 of the extensible form, so a shorter chunk
            // leaves validBits and mask at 0.
            if (w.tag == 0xFFFE && size >= 40) {
                w.validBits = static_cast<uint16_t>(Le(f + 18, 2));
                w.mask = Le(f + 20, 4);
            }
            fmt = true;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            w.dataSize = size;
            if (!fmt || at + 8 + size > b.size())
                return w;
            if (w.bits == 16)
                w.samples = AsPcm16(std::vector<uint8_t>(b.begin() + at + 8, b.begin() + at + 8 + size));
            // Samples are filled before this check, so they can be present although valid is
            // false.
            w.valid = w.riffSize == b.size() - 8;
            return w;
        }
        // Chunks are padded to an even length: a size of 17 moves on by 8 + 17 + 1 = 26 bytes.
        at += 8 + size + (size & 1);
    }
    return w;
}

std::vector<int16_t> AsPcm16(const std::vector<uint8_t>& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> v(bytes.size() / 2);
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size())
        return -1;
    int worst = 0;
    // The subtraction is done in int, where even 32767 - (-32768) = 65535 fits. Two empty
    // sequences give 0.
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace graphtest

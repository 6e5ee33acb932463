/*
 * Moves whole files in and out of memory and cuts an MPEG audio stream into frames by header
 * arithmetic. FrameBoundaries steps from header to header by AnnouncedFrameLength, which
 * multiplies out the rates from BitrateKbps and SampleRateHz. The bit rate table is read from the
 * source tree on first use and kept. An unreadable file gives no bytes, while an unreadable table
 * or an unknown rate throws.
 */
#include "support/frames.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/layer1_writer.h"

namespace testsupport {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadSourceFile(const std::string& relative) {
    return ReadFile(std::string(NAXO_SOURCE_DIR) + "/" + relative);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

int BitrateKbps(int version, int layer, int bitrateIndex) {
    static const std::map<std::pair<int, int>, std::vector<int>> table = [] {
        std::map<std::pair<int, int>, std::vector<int>> t;
        std::ifstream f(std::string(NAXO_SOURCE_DIR) + "/tables/bitrates.csv");
        if (!f)
            throw std::runtime_error("tables/bitrates.csv not readable");
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("version", 0) == 0)
                continue;
            std::stringstream s(line);
            std::string cell;
            std::vector<int> v;
            while (std::getline(s, cell, ','))
                v.push_back(std::stoi(cell));
            // A row is version, layer and then 15 rates for indices 0 to 14; rows of another width
            // are ignored.
            if (v.size() == 17)
                t[{v[0], v[1]}] = std::vector<int>(v.begin() + 2, v.end());
        }
        return t;
    }();
    const auto row = table.find({version == 1 ? 1 : 2, layer});
    if (row == table.end() || bitrateIndex < 0 || bitrateIndex > 14)
        throw std::runtime_error("no such bit rate in tables/bitrates.csv");
    return row->second[static_cast<size_t>(bitrateIndex)];
}

// Reads four bytes, so the caller must have that many left.
size_t AnnouncedFrameLength(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int vbits = (h[1] >> 3) & 3, lbits = (h[1] >> 1) & 3;
    const int br = h[2] >> 4, sf = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (vbits == 1 || lbits == 0 || br == 0 || br == 15 || sf == 3 || (h[3] & 3) == 2)
        return 0;
    const int layer = 4 - lbits, version = vbits == 3 ? 1 : vbits == 2 ? 2 : 25;
    const int rate = SampleRateHz(version, sf);
    const int kbps = BitrateKbps(version, layer, br);
    if (layer == 1)
        return static_cast<size_t>((12 * kbps * 1000 / rate + pad) * 4);
    if (layer == 3 && version != 1)
        return static_cast<size_t>(72 * kbps * 1000 / rate + pad);
    return static_cast<size_t>(144 * kbps * 1000 / rate + pad);
}

std::vector<size_t> FrameBoundaries(const std::vector<uint8_t>& b, int* layer) {
    std::vector<size_t> at;
    size_t i = 0;
    while (i + 4 <= b.size()) {
        const size_t len = AnnouncedFrameLength(&b[i]);
        if (!len)
            break;
        if (layer && at.empty())
            *layer = 4 - ((b[i + 1] >> 1) & 3);
        at.push_back(i);
        i += len;
    }
    // The last frame may announce more than is left. With 417-byte frames in 1000 bytes the walk
    // reaches 1251 and the result is 0, 417, 834, 1000. An empty stream gives a single 0.
    at.push_back(std::min(i, b.size()));
    return at;
}

}  // namespace testsupport

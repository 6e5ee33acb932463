// The ffmpeg-made streams and what ffmpeg and ffprobe said about them (expected.txt).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/frames.h"

namespace parsertest {

inline std::string FixtureDir() { return std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/parsers"; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) { return testsupport::ReadFile(path); }

// One line of expected.txt: kind, file, then fields; key=value fields go into the map.
struct Expectation {
    std::string kind, file;
    std::vector<std::string> fields;
    std::map<std::string, std::string> values;
    long Value(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? -1 : std::stol(it->second);
    }
};

inline std::vector<Expectation> ReadExpectations(const std::string& dir) {
    std::vector<Expectation> out;
    std::ifstream f(dir + "/expected.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Expectation e;
        s >> e.kind >> e.file;
        std::string w;
        while (s >> w) {
            e.fields.push_back(w);
            auto eq = w.find('=');
            if (eq != std::string::npos) e.values[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace parsertest

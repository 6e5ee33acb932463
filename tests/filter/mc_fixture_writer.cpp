// Not a test: writes the multichannel stream the filter tests play (ten frames of Layer II with
// the multichannel extension, 3/2 and LFE at 48 kHz) to the file given as its argument.
#include <cstdio>
#include <vector>

#include "support/mc_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& frame : testsupport::SweepMcFrames())
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[1], bytes.size());
    return 0;
}

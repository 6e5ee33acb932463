// Not a test: writes the multichannel seeds of the codec fuzz target (fuzz/corpus/codec) into the
// directory given as its argument: the first two frames of the sweep's multichannel stream behind
// the control bytes of fuzz/codec_input.h.
#include <cstdio>
#include <string>
#include <vector>

#include "support/mc_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> frames = testsupport::SweepMcFrames();
    const struct {
        const char* name;
        uint8_t control[5];
    } seeds[] = {{"l2_v1_48k_mc-whole", {0, 0, 0x00, 1, 0}},
                 {"l2_v1_48k_mc-chunks-lfe", {0, 0x80, 0x04, 2, 0}},
                 {"l2_v1_48k_mc-small-room", {0x02, 0, 0x13, 3, 40}}};
    for (const auto& s : seeds) {
        std::vector<uint8_t> b(s.control, s.control + 5);
        for (int i = 0; i < 2; ++i)
            b.insert(b.end(), frames[i].begin(), frames[i].end());
        const std::string path = std::string(argv[1]) + "/" + s.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), b.size());
    }
    return 0;
}

// The fuzz targets' committed seed corpora and every committed regression input, run through the
// same drivers as under libFuzzer (fuzz/codec_input.h, fuzz/huffman_input.h), here in the ordinary trees (the sanitizer tree
// included). A regression input is named <target>-<what>: codec-... or huffman-...
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/codec_input.h"
#include "fuzz/huffman_input.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs each file of `dir` whose name starts with `prefix`; returns how many.
template <typename Run>
int RunAll(const fs::path& dir, const std::string& prefix, Run run) {
    int n = 0;
    if (!fs::exists(dir))
        return 0;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> data = ReadAll(p);
        run(data.data(), data.size());
        ++n;
    }
    return n;
}

const fs::path kRoot = NAXO_SOURCE_DIR;

TEST(FuzzCorpus, CodecSeedsRunClean) {
    EXPECT_GT(RunAll(kRoot / "fuzz/corpus/codec", "", fuzz_codec::Run), 20);
}

TEST(FuzzCorpus, HuffmanSeedsRunClean) {
    EXPECT_GT(RunAll(kRoot / "fuzz/corpus/huffman", "", fuzz_huffman::Run), 20);
}

TEST(Regressions, CommittedInputsRunClean) {
    const fs::path dir = kRoot / "tests/fixtures/regress";
    const int n = RunAll(dir, "codec-", fuzz_codec::Run) + RunAll(dir, "huffman-", fuzz_huffman::Run);
    std::printf("[ regress  ] %d inputs\n", n);
}

}  // namespace

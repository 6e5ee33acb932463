// The fuzz targets' committed seed corpora and every committed regression input, run through the
// same drivers as under libFuzzer (fuzz/codec_input.h, fuzz/huffman_input.h, fuzz/parsers_input.h),
// here in the ordinary trees (the sanitizer tree included). A regression input is named
// <target>-<what>: codec-..., huffman-... or parsers-...
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/codec_input.h"
#include "fuzz/huffman_input.h"
#include "fuzz/parsers_input.h"
#include "support/frames.h"

namespace {

namespace fs = std::filesystem;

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
        const std::vector<uint8_t> data = testsupport::ReadFile(p.string());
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

TEST(FuzzCorpus, ParsersSeedsRunClean) {
    EXPECT_GT(RunAll(kRoot / "fuzz/corpus/parsers", "", fuzz_parsers::Run), 10);
}

// Every file of the folder (but its README) is a fuzz target's input and is run: one that names no
// target here would otherwise never be replayed.
TEST(Regressions, CommittedInputsRunClean) {
    const fs::path dir = kRoot / "tests/fixtures/regress";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int present = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "README.md")
            continue;
        ++present;
        EXPECT_TRUE(e.is_regular_file()) << name;
        EXPECT_TRUE(name.rfind("codec-", 0) == 0 || name.rfind("huffman-", 0) == 0 || name.rfind("parsers-", 0) == 0)
            << name << " names no fuzz target (codec-, huffman-, parsers-)";
    }
    const int run = RunAll(dir, "codec-", fuzz_codec::Run) + RunAll(dir, "huffman-", fuzz_huffman::Run) +
                    RunAll(dir, "parsers-", fuzz_parsers::Run);
    std::printf("[ regress  ] %d inputs\n", run);
    EXPECT_EQ(run, present);
    EXPECT_GT(run, 0);
}

}  // namespace

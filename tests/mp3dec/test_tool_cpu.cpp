// The decode tool's --cpu auto runs the primitives' build that processor detection picks; every
// build must give the baseline build's PCM byte for byte on real streams of each layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "mp3dec/decode_helpers.h"
#include "support/layer3_peers.h"
#include "support/peers.h"

using namespace testsupport;

namespace {

// Encodes one test signal as three Layer III streams and one Layer II stream, then decodes each
// file twice: without --cpu and with --cpu auto. The two raw outputs must be identical. A last run
// with another --cpu value must end with exit status 2.
TEST(DecodeTool, DetectedBuildGivesTheBaselinePcm) {
    TempDir t;
    const std::vector<uint8_t> wav = MakeTestWav(48000, 2, 2.0, 9);
    struct Case {
        const char* name;
        bool layer3;
        const char* options;
    } cases[] = {{"l3-320.mp3", true, "-b 320"},
                 {"l3-vbr.mp3", true, "-V 2"},
                 {"l3-mono.mp3", true, "-m m -b 64"},
                 {"l2-192.mp2", false, "-b 192"}};
    const std::string tool = DECODE_TOOL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(c.layer3 ? LameEncode(wav, c.options, &stream) : TwolameEncode(wav, c.options, &stream));
        ASSERT_TRUE(WriteFile(t.Path(c.name), stream));
        const std::string in = "'" + t.Path(c.name) + "' ";
        ASSERT_TRUE(RunCommand("'" + tool + "' " + in + "'" + t.Path("a.raw") + "'"));
        ASSERT_TRUE(RunCommand("'" + tool + "' --cpu auto " + in + "'" + t.Path("d.raw") + "'"));
        const std::vector<uint8_t> a = ReadFile(t.Path("a.raw")), d = ReadFile(t.Path("d.raw"));
        // Two empty files would also compare equal, so the output must first exceed 192000 bytes.
        EXPECT_GT(a.size(), 48000u * 4);
        EXPECT_TRUE(a == d) << "the detected build's PCM differs from build A's";
    }
    // The input is the valid Layer II file left by the last case, which leaves the option value as
    // the reason to fail. std::system returns a wait status, so the exit code counts only once
    // WIFEXITED holds.
    const std::string bad = "'" + tool + "' --cpu fastest '" + t.Path("l2-192.mp2") + "' '" + t.Path("x.raw") + "' 2>/dev/null";
    const int rc = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << "another --cpu value is a usage error";
}

}  // namespace

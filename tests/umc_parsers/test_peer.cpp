// The oracle checks on streams that ffmpeg makes now, with ffmpeg's and ffprobe's answers now.
#include <gtest/gtest.h>

#include "support/peers.h"
#include "umc_parsers/oracle_checks.h"

namespace parsertest {
namespace {

// The streams are made once, by the first test that needs them. A failure to make them fails that
// test (a failure in a suite set-up would show as skipped tests).
class FreshStreams : public ::testing::Test {
protected:
    void SetUp() override {
        if (!made_) {
            made_ = true;
            dir_ = new testsupport::TempDir;
            ok_ = testsupport::RequireTool("ffmpeg") && testsupport::RequireTool("ffprobe") &&
                  testsupport::RunCommand("bash " + std::string(NAXO_SOURCE_DIR) +
                                          "/tests/fixtures/parsers/make_fixtures.sh " + dir_->Path("streams") +
                                          " > /dev/null");
        }
        ASSERT_TRUE(ok_) << "the fresh streams could not be made";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string Dir() const { return dir_->Path("streams"); }
    static testsupport::TempDir* dir_;
    static bool made_;
    static bool ok_;
};

testsupport::TempDir* FreshStreams::dir_ = nullptr;
bool FreshStreams::made_ = false;
bool FreshStreams::ok_ = false;

TEST_F(FreshStreams, ProgramStreams) {
    CheckProgramStreams(Dir());
    CheckPesParser(Dir());
    CheckTransportStreamPes(Dir());
}

TEST_F(FreshStreams, VideoAndAudioStreams) {
    CheckVideoStreams(Dir());
    CheckAudioStreams(Dir());
}

}  // namespace
}  // namespace parsertest

// The oracle checks on streams that ffmpeg makes now, with ffmpeg's and ffprobe's answers now.
#include <gtest/gtest.h>

#include "support/peers.h"
#include "umc_parsers/oracle_checks.h"

namespace parsertest {
namespace {

class FreshStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        ok_ = testsupport::RequireTool("ffmpeg") && testsupport::RequireTool("ffprobe") &&
              testsupport::RunCommand("bash " + std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/parsers/make_fixtures.sh " +
                                      dir_->Path("streams") + " > /dev/null");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string Dir() const { return dir_->Path("streams"); }
    static testsupport::TempDir* dir_;
    static bool ok_;
};

testsupport::TempDir* FreshStreams::dir_ = nullptr;
bool FreshStreams::ok_ = false;

TEST_F(FreshStreams, ProgramStreams) {
    ASSERT_TRUE(ok_);
    CheckProgramStreams(Dir());
    CheckPesParser(Dir());
    CheckTransportStreamPes(Dir());
}

TEST_F(FreshStreams, VideoAndAudioStreams) {
    ASSERT_TRUE(ok_);
    CheckVideoStreams(Dir());
    CheckAudioStreams(Dir());
}

}  // namespace
}  // namespace parsertest

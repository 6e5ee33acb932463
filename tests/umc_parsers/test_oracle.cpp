// The parsers against ffmpeg and ffprobe, on the committed streams and their recorded answers.
#include <gtest/gtest.h>

#include "umc_parsers/fixtures.h"
#include "umc_parsers/oracle_checks.h"

namespace parsertest {
namespace {

TEST(ParserOracle, ProgramStreamPayloadPerTrackMatchesFfmpegDemuxer) { CheckProgramStreams(FixtureDir()); }

TEST(ParserOracle, PesParserViewsTheSamePayloadInPlace) { CheckPesParser(FixtureDir()); }

TEST(ParserOracle, PesPacketsOfATransportStreamMatchFfmpegDemuxer) { CheckTransportStreamPes(FixtureDir()); }

TEST(ParserOracle, VideoFrameCuttingGivesFfprobeFrameCountsAndSizes) { CheckVideoStreams(FixtureDir()); }

TEST(ParserOracle, AudioHeadersAndFrameCountsMatchFfprobe) { CheckAudioStreams(FixtureDir()); }

}  // namespace
}  // namespace parsertest

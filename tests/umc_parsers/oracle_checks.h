// Checks of the parsers against what ffmpeg and ffprobe said about the streams in a directory
// (made by tests/fixtures/parsers/make_fixtures.sh, with its expected.txt).
#pragma once

#include <string>

namespace parsertest {

void CheckProgramStreams(const std::string& dir);
void CheckPesParser(const std::string& dir);
void CheckTransportStreamPes(const std::string& dir);
void CheckVideoStreams(const std::string& dir);
void CheckAudioStreams(const std::string& dir);

}  // namespace parsertest

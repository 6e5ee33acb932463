/*
 * Runs lame and ffmpeg on files in a temporary directory: the input is written, the tool run and
 * its output read back, and a step that fails ends the call with false.
 */
#include "support/layer3_peers.h"

#include "support/peers.h"

namespace testsupport {

namespace {
// Works for paths without a single quote in them.
std::string Quote(const std::string& s) { return "'" + s + "'"; }
}  // namespace

bool LameEncode(const std::vector<uint8_t>& wav, const std::string& options, std::vector<uint8_t>* out) {
    if (!RequireTool("lame"))
        return false;
    TempDir t;
    if (!WriteFile(t.Path("in.wav"), wav))
        return false;
    // The options go in unquoted so that they can hold several switches.
    if (!RunCommand("lame -t --quiet " + options + " " + Quote(t.Path("in.wav")) + " " + Quote(t.Path("out.mp3"))))
        return false;
    *out = ReadFile(t.Path("out.mp3"));
    // ReadFile gives no bytes for a missing file, so missing and empty output both count as
    // failure.
    return !out->empty();
}

bool FfmpegDecodeMp3(const std::vector<uint8_t>& stream, std::vector<int16_t>* pcm) {
    TempDir t;
    if (!WriteFile(t.Path("in.mp3"), stream))
        return false;
    if (!FfmpegRun("-f mp3 -c:a mp3float -i " + Quote(t.Path("in.mp3")) + " -f s16le " + Quote(t.Path("out.raw"))))
        return false;
    const std::vector<uint8_t> bytes = ReadFile(t.Path("out.raw"));
    pcm->assign(bytes.size() / 2, 0);
    // Joins little-endian pairs: bytes 0x34, 0x12 become 0x1234.
    for (size_t i = 0; i < pcm->size(); ++i)
        (*pcm)[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return true;
}

}  // namespace testsupport

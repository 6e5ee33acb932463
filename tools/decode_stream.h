// Drives UMC::MP3Decoder over a byte stream that arrives in chunks of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "umc/media_data.h"

namespace naxo_tools {

struct DecodeStats {
    uint64_t blocks = 0;       // PCM blocks delivered (silent ones for damaged frames included)
    uint64_t undecodable = 0;  // frames the codec reported as invalid
    uint64_t unsupported = 0;  // frames of a kind the codec does not decode
    // Blocks whose frame began where the input left after the previous frame began (or that began
    // the stream, or followed its ID3v2 tag): frames that follow one another. False headers in data
    // that is not MPEG audio seldom stand at the end of the false frame before them.
    uint64_t chained = 0;
    uint64_t chainedBytes = 0;  // theirs and the frames they follow, from the bit rate the codec reports
    uint64_t bytes = 0;         // of the stream
    uint64_t tagBytes = 0;      // of its leading ID3v2 tag
    // A RIFF WAVE file's format code (WAVE_FORMAT_EXTENSIBLE's sub-format's), else -1.
    int32_t wavFormat = -1;
    bool initFailed = false;
};

// The input is taken for MPEG audio, damaged or not, when frames that follow one another make up
// at least half of it (a leading ID3v2 tag not counted), and it is not a WAV file of another
// format (0x50 and 0x55 are MPEG audio in WAV).
inline bool LooksLikeMpegAudio(const DecodeStats& s) {
    if (s.wavFormat >= 0 && s.wavFormat != 0x50 && s.wavFormat != 0x55)
        return false;
    return s.chained > 0 && 2 * s.chainedBytes + s.tagBytes >= s.bytes;
}

// `read` fills up to n bytes and returns how many; 0 ends the stream. `sink` gets every decoded
// block and returns false to stop. Returns false when the codec cannot be set up or the sink stops.
bool DecodeStream(const std::function<size_t(uint8_t*, size_t)>& read,
                  const std::function<bool(const UMC::AudioData&)>& sink, DecodeStats* stats);

// DecodeStream over `size` bytes in memory, handed out as the decoder asks for them.
bool DecodeMemory(const uint8_t* data, size_t size, const std::function<bool(const UMC::AudioData&)>& sink,
                  DecodeStats* stats);

}  // namespace naxo_tools

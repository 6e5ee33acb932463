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
    bool initFailed = false;
};

// `read` fills up to n bytes and returns how many; 0 ends the stream. `sink` gets every decoded
// block and returns false to stop. Returns false when the codec cannot be set up or the sink stops.
bool DecodeStream(const std::function<size_t(uint8_t*, size_t)>& read,
                  const std::function<bool(const UMC::AudioData&)>& sink, DecodeStats* stats);

}  // namespace naxo_tools

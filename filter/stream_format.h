// The filter's description of its stream: what the input carries and what the output delivers.
// Shared by the media-type code, the decoder engine, the mixer and the configuration hooks.
#pragma once

#include <cstdint>

namespace NAXO {

enum StreamKind : uint32_t {
  kStreamMpegAudio = 0,
  kStreamAes3 = 1,
  kStreamLpcm = 2,
  kStreamLpcmFloat = 3,
};

// Ten u32 fields in this order; all zeros until the first input type is parsed.
struct StreamFormat {
  uint32_t kind;             // StreamKind
  uint32_t channels;         // input channel count
  uint32_t channel_mask;     // input speaker mask (WAVEFORMATEXTENSIBLE dwChannelMask bits)
  uint32_t sample_rate;      // Hz; also the output rate
  uint32_t bits;             // input bits per sample
  uint32_t output_bits;      // bits per sample of the delivered PCM
  uint32_t output_mask;      // speaker mask of the delivered PCM
  uint32_t output_channels;  // channel count of the delivered PCM
  uint32_t layer;            // MPEG audio layer 1, 2 or 3
  uint32_t mpeg_version;     // 1 or 2 (MPEG-2.5 counts as 2; the codec tells them apart)
};
static_assert(sizeof(StreamFormat) == 40, "ten u32 fields");

}  // namespace NAXO

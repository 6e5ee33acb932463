// The filter's parameters: their ids, and the builder that creates them in the order the filter
// exposes them (EnumParams, the stream image, the registry forms and the ids of hook and
// callbacks follow it).
#pragma once

#include <windows.h>

namespace NAXO {

class decoder_mc;
struct decoder_config;

// Status (read-only), in build order.
extern const GUID kStreamTypeId;             // "Stream type"
extern const GUID kLayerId;                  // "Layer"
extern const GUID kStereoModeId;             // "Stereo mode"
extern const GUID kBitRateId;                // "Bit rate (kbps)"
extern const GUID kBitRateModeId;            // "Bit rate mode"
extern const GUID kSampleRateId;             // "Sample rate (Hz)"
extern const GUID kChannelsConfigurationId;  // "Channels configuration"
// Settings.
extern const GUID kMuteId;            // "Mute"
extern const GUID kChannelsChoiceId;  // "Channels choice"
extern const GUID kMixPresetId;       // "Mix preset"
extern const GUID kChannelsMapId;     // "Channels map"
// Media times (read-only, nothing sets them).
extern const GUID kMediaTime1Id;
extern const GUID kMediaTime2Id;

inline constexpr int kParamCount = 13;

// The values of "Stream type" and "Bit rate mode" that the status refresh reports.
enum StreamTypeValue : int {
  kStreamTypeUnknown = 0,
  kStreamTypeMpeg1 = 1,
  kStreamTypeMpeg2 = 2,
  kStreamTypeMpeg25 = 3,
  kStreamTypeLpcm = 4,
  kStreamTypeAes3 = 5,
};
enum BitRateModeValue : int { kBitRateVbr = 1, kBitRateCbr = 2 };

// Creates every parameter of the table over config's fields and adds it to mc, with its range or
// validator and its named values.
void BuildDecoderParams(decoder_mc& mc, decoder_config& config);

}  // namespace NAXO

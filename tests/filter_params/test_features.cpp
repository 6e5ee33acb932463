// The decoding features, built and driven directly (nothing in the filter builds them): the
// subtypes and formats they accept, the codec parameters they make of an input type, the output
// type they build from the user's channel settings, and the codec behind the two-buffer wrapper.
#include "tests/filter_params/config_fixture.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

#include "filter/features.h"
#include "filter/mixer.h"

namespace {

using namespace paramtest;

GUID WaveSubtype(DWORD tag) { return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}; }
const GUID kMpeg1Payload = {0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID kFloatSubformat = WaveSubtype(3);

// A type with the given subtype and format bytes (none for an empty vector).
CMediaType TypeOf(const GUID& subtype, const std::vector<BYTE>& format) {
  CMediaType type(&MEDIATYPE_Audio);
  type.SetSubtype(&subtype);
  if (!format.empty()) {
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetFormat(format.data(), static_cast<ULONG>(format.size()));
  }
  return type;
}

std::vector<BYTE> Wave(WORD tag, WORD channels, DWORD rate, WORD bits, WORD extra, DWORD avgBytes = 0) {
  std::vector<BYTE> bytes(18 + extra);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nAvgBytesPerSec = avgBytes;
  wf.cbSize = extra;
  std::memcpy(bytes.data(), &wf, 18);
  return bytes;
}

template <class T>
void Put(std::vector<BYTE>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

UMC::AudioCodecParams* Params(md_feature& f) { return UMC::CastToAudioCodecParams(f.CodecParams()); }

using Features = ConfigTest;

TEST_F(Features, SubtypesAndFormatsAccepted) {
  md_feature f(L"mpeg audio", Config());
  EXPECT_EQ(f.Subtypes().size(), 8u);
  struct Case {
    GUID subtype;
    std::vector<BYTE> format;
    bool accepted;
    const char* what;
  } cases[] = {
      {kMpeg1Payload, {}, true, "MPEG-1 payload without a format"},
      {WaveSubtype(0x55), Wave(0x55, 2, 44100, 0, 12), true, "Layer III"},
      {WaveSubtype(0x01), Wave(1, 2, 44100, 16, 0), false, "PCM is not taken"},
      {kSubtypeDvdLpcm, {}, true, "LPCM without a format"},
      {kSubtypeDvdLpcm, Wave(1, 2, 48000, 24, 0), true, "LPCM 24-bit"},
      {kSubtypeDvdLpcm, Wave(1, 2, 48000, 20, 0), false, "LPCM 20-bit"},
      {kSubtypeAes3Payload, {}, true, "AES3 without a format"},
      {kSubtypeAes3Payload, Wave(1, 2, 48000, 20, 0), true, "AES3 20-bit"},
      {kSubtypeAes3Payload, Wave(1, 2, 44100, 16, 0), false, "AES3 at 44.1 kHz"},
      {kSubtypeAes3Payload, Wave(1, 17, 48000, 16, 0), false, "AES3 with 17 channels"},
      {kSubtypeAes3Payload, Wave(1, 0, 48000, 16, 0), false, "AES3 with no channels"},
      // A block too short for a WAVEFORMATEX counts as none.
      {kSubtypeDvdLpcm, std::vector<BYTE>(10, 0xFF), true, "LPCM with a 10-byte block"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.CanDecode(TypeOf(c.subtype, c.format)), c.accepted) << c.what;
}

TEST_F(Features, CodecParametersFromTheInputType) {
  md_feature f(L"mpeg audio", Config());
  // Layer III: version and layer bits, the bit-rate mode from the format's id word, and the
  // format's 12 extension bytes as header data.
  std::vector<BYTE> mp3 = Wave(0x55, 2, 44100, 0, 12, 16000);
  Put<WORD>(mp3, 18, 2);
  ASSERT_EQ(f.SetInputType(TypeOf(WaveSubtype(0x55), mp3)), UMC::UMC_OK);
  UMC::AudioCodecParams* p = Params(f);
  EXPECT_EQ(p->inputInfo.streamType, 0x140u);
  EXPECT_EQ(p->inputInfo.bitRateMode, 1u);
  EXPECT_EQ(p->inputInfo.bitRate, 128000u);
  EXPECT_EQ(p->inputInfo.bitsPerSample, 16u);  // 0 defaults to 16
  EXPECT_EQ(p->outputInfo.bitsPerSample, 16u);
  EXPECT_EQ(p->inputInfo.channelMask, 3u);
  ASSERT_NE(p->headerData, nullptr);
  EXPECT_EQ(p->headerData->GetDataSize(), 12u);
  EXPECT_EQ(p->headerData->GetBufferSize(), 16u);
  EXPECT_EQ(std::memcmp(p->headerData->GetDataPointer(), mp3.data() + 18, 12), 0);
  EXPECT_EQ(f.InputType().FormatLength(), mp3.size());

  // MPEG-1 format, Layer II, free bit rate, at an MPEG-2 rate.
  std::vector<BYTE> mpeg = Wave(0x50, 1, 22050, 0, 22);
  Put<WORD>(mpeg, 18, 2);
  ASSERT_EQ(f.SetInputType(TypeOf(kMpeg1Payload, mpeg)), UMC::UMC_OK);
  EXPECT_EQ(p->inputInfo.streamType, 0x220u);
  EXPECT_EQ(p->inputInfo.bitRateMode, 2u);
  EXPECT_EQ(p->inputInfo.channelMask, 4u);

  // Float LPCM through the extensible format; AES3.
  std::vector<BYTE> lpcm = Wave(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 32, 22);
  std::memcpy(lpcm.data() + 24, &kFloatSubformat, sizeof(GUID));
  ASSERT_EQ(f.SetInputType(TypeOf(kSubtypeDvdLpcm, lpcm)), UMC::UMC_OK);
  EXPECT_EQ(p->inputInfo.streamType, 3u);
  EXPECT_EQ(p->inputInfo.channelMask, DefaultChannelMask(6));
  ASSERT_EQ(f.SetInputType(TypeOf(kSubtypeAes3Payload, Wave(1, 2, 48000, 24, 0))), UMC::UMC_OK);
  EXPECT_EQ(p->inputInfo.streamType, 5u);
  EXPECT_EQ(p->outputInfo.bitsPerSample, 16u);

  // No format at all: the defaults, type 0.
  ASSERT_EQ(f.SetInputType(TypeOf(kMpeg1Payload, {})), UMC::UMC_OK);
  EXPECT_EQ(p->inputInfo.streamType, 0u);
  EXPECT_EQ(p->inputInfo.sampleRate, 32000u);
  EXPECT_EQ(p->inputInfo.channels, 2u);
}

TEST_F(Features, AFormatBlockShorterThanItsSizeFieldIsReadOnlyAsFarAsItGoes) {
  md_feature f(L"mpeg audio", Config());
  // cbSize claims 22 extension bytes, the block carries 4.
  std::vector<BYTE> shortBlock = Wave(0x50, 2, 48000, 0, 22);
  shortBlock.resize(22);
  Put<WORD>(shortBlock, 18, 4);
  ASSERT_EQ(f.SetInputType(TypeOf(kMpeg1Payload, shortBlock)), UMC::UMC_OK);
  UMC::AudioCodecParams* p = Params(f);
  EXPECT_EQ(p->inputInfo.streamType, 0x140u);  // the layer word is there
  EXPECT_EQ(p->inputInfo.bitRateMode, 0u);      // the head bit rate is not read, the mode stays
  ASSERT_NE(p->headerData, nullptr);
  EXPECT_EQ(p->headerData->GetDataSize(), 4u);
  // A block of 17 bytes holds no whole WAVEFORMATEX: it counts as none.
  std::vector<BYTE> tiny = Wave(0x55, 2, 44100, 0, 12);
  tiny.resize(17);
  ASSERT_EQ(f.SetInputType(TypeOf(WaveSubtype(0x55), tiny)), UMC::UMC_OK);
  EXPECT_EQ(p->inputInfo.streamType, 0u);
}

struct Output {
  WORD tag, channels, size;
  DWORD mask;
};

Output Built(md_feature& f, const CMediaType& input) {
  EXPECT_EQ(f.SetInputType(input), UMC::UMC_OK);
  CMediaType out;
  EXPECT_EQ(f.BuildOutputMediaType(-1, out), S_OK);
  EXPECT_TRUE(IsEqualGUID(*out.Type(), MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(*out.Subtype(), MEDIASUBTYPE_PCM));
  EXPECT_EQ(out.GetSampleSize(), 0x80000u);
  const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(out.Format());
  Output o = {wf->wFormatTag, wf->nChannels, static_cast<WORD>(out.FormatLength()), 0};
  EXPECT_EQ(wf->nBlockAlign, wf->nChannels * wf->wBitsPerSample / 8);
  EXPECT_EQ(wf->nAvgBytesPerSec, wf->nBlockAlign * wf->nSamplesPerSec);
  if (out.FormatLength() >= 40) {
    const WAVEFORMATEXTENSIBLE* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(out.Format());
    o.mask = ext->dwChannelMask;
    EXPECT_EQ(ext->Samples.wValidBitsPerSample, wf->wBitsPerSample);
    EXPECT_EQ(wf->cbSize, 22);
  }
  return o;
}

TEST_F(Features, OutputTypeFollowsTheChannelSettings) {
  md_feature f(L"mpeg audio", Config());
  const CMediaType stereo = TypeOf(WaveSubtype(0x55), Wave(0x55, 2, 44100, 0, 12));
  const bool before6 = SystemMajor() < 6;

  // Defaults: "Channels map" is "Auto" (or "Not use" before version 6).
  Output o = Built(f, stereo);
  EXPECT_EQ(o.channels, 2);
  if (before6) {
    EXPECT_EQ(o.size, 18);
    EXPECT_EQ(o.tag, WAVE_FORMAT_PCM);
  } else {
    EXPECT_EQ(o.size, 40);
    EXPECT_EQ(o.tag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(o.mask, 3u);
  }

  // A committed mix preset gives its layout.
  filter->mixable = {63};
  ASSERT_EQ(CommitOne(kMixPresetId, 63), S_OK);
  o = Built(f, stereo);
  EXPECT_EQ(o.channels, 6);
  EXPECT_EQ(o.size, 40);
  if (!before6) {
    EXPECT_EQ(o.mask, 63u);
  }

  // "Channels map" at "Not use": a plain block that grows for more than two channels, marked as
  // having no mask.
  filter->config.channels_map = -1;
  o = Built(f, stereo);
  EXPECT_EQ(o.channels, 6);
  EXPECT_EQ(o.size, 40);
  EXPECT_EQ(o.tag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(o.mask, 0x80000000u);
  ASSERT_EQ(CommitOne(kMixPresetId, -1), S_OK);
  o = Built(f, stereo);
  EXPECT_EQ(o.size, 18);
  EXPECT_EQ(o.tag, WAVE_FORMAT_PCM);

  // Float LPCM always gets the extension, with the float tag.
  std::vector<BYTE> lpcm = Wave(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 22);
  std::memcpy(lpcm.data() + 24, &kFloatSubformat, sizeof(GUID));
  o = Built(f, TypeOf(kSubtypeDvdLpcm, lpcm));
  EXPECT_EQ(o.tag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(o.size, 40);
}

TEST_F(Features, TheCodecBehindTheWrapperInitialisesAndCloses) {
  md_feature f(L"mpeg audio", Config());
  EXPECT_EQ(f.GetParser(), nullptr);
  EXPECT_EQ(f.QueryInterface(IID_IUnknown, nullptr), E_NOTIMPL);
  ASSERT_EQ(f.SetInputType(TypeOf(WaveSubtype(0x55), Wave(0x55, 2, 44100, 0, 12))), UMC::UMC_OK);
  EXPECT_FALSE(f.IsDecoderReady());
  EXPECT_EQ(f.InitDecoder(), UMC::UMC_OK);
  EXPECT_TRUE(f.IsDecoderReady());
  EXPECT_EQ(f.ResetDecoder(), UMC::UMC_OK);
  f.CloseDecoder();
  EXPECT_FALSE(f.IsDecoderReady());
  EXPECT_EQ(f.Time(), -1);
  EXPECT_FALSE(f.InputType().IsValid());

  // AES3 input brings its parser.
  md_feature aes(L"aes3", Config());
  ASSERT_EQ(aes.SetInputType(TypeOf(kSubtypeAes3Payload, Wave(1, 2, 48000, 16, 0))), UMC::UMC_OK);
  aes.InitDecoder();
  EXPECT_NE(aes.GetParser(), nullptr);
}

}  // namespace

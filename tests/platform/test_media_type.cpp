// CMediaType and the free media-type helpers: deep copies that own their format blocks, equality,
// partial matches, and the format-block length check that guards every type from outside.
#include <windows.h>

#include <mmreg.h>

#include <gtest/gtest.h>
#include <streams.h>

#include <cstring>

#include "support/dshow/graph_util.h"

namespace {

// No COM calls that could hang here, but every Wine program has its watchdog.
class Watchdog : public ::testing::Environment {
  void SetUp() override { dshowtest::StartWatchdog(120); }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new Watchdog);

using dshowtest::PcmType;

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType pcm = PcmType(44100, 2, 16);
  CMediaType copy(pcm);
  ASSERT_EQ(copy.FormatLength(), sizeof(WAVEFORMATEX));
  EXPECT_NE(copy.Format(), pcm.Format());
  EXPECT_TRUE(copy == pcm);
  // The write goes through the copy's block alone. Were the block shared, pcm would change to one
  // channel as well and the two would still compare equal.
  reinterpret_cast<WAVEFORMATEX*>(copy.Format())->nChannels = 1;
  EXPECT_TRUE(copy != pcm);

  // Self-assignment and assignment from a plain AM_MEDIA_TYPE keep the block intact.
  copy = copy;
  // One channel tells the copy apart from pcm, which has two, so this shows that the
  // self-assignment kept the copy's own contents.
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(copy.Format())->nChannels, 1);
  // CreateMediaType allocates both the structure and its block, and DeleteMediaType frees both.
  // Deleting before the comparison below means copy can only match pcm if it took its own block.
  AM_MEDIA_TYPE* task = CreateMediaType(&pcm);
  ASSERT_NE(task, nullptr);
  EXPECT_NE(task->pbFormat, pcm.pbFormat);
  copy = *task;
  DeleteMediaType(task);
  EXPECT_TRUE(copy == pcm);

  // FreeMediaType releases the format block and clears the two fields but leaves the structure
  // itself, so it suits a variable on the stack. DeleteMediaType would try to free the structure
  // too.
  AM_MEDIA_TYPE plain{};
  ASSERT_EQ(CopyMediaType(&plain, &pcm), S_OK);
  EXPECT_EQ(std::memcmp(plain.pbFormat, pcm.pbFormat, plain.cbFormat), 0);
  FreeMediaType(plain);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.cbFormat, 0u);
  EXPECT_EQ(CopyMediaType(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  DeleteMediaType(nullptr);
}

TEST(MediaType, FormatBufferHelpers) {
  CMediaType type(&MEDIATYPE_Audio);
  EXPECT_TRUE(type.IsValid());
  EXPECT_FALSE(CMediaType().IsValid());
  BYTE* block = type.AllocFormatBuffer(8);
  ASSERT_NE(block, nullptr);
  // The fill marks the first 8 bytes so that growing the block to 16 can be seen to keep them. The
  // 8 new bytes have no promised value and are not compared.
  std::memset(block, 0xAB, 8);
  block = type.ReallocFormatBuffer(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(type.FormatLength(), 16u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0xAB);
  type.ResetFormatBuffer();
  EXPECT_EQ(type.Format(), nullptr);
  EXPECT_EQ(type.FormatLength(), 0u);
  type.SetSampleSize(0);
  EXPECT_FALSE(type.IsFixedSize());
  EXPECT_EQ(type.GetSampleSize(), 0u);
  type.SetSampleSize(4);
  EXPECT_EQ(type.GetSampleSize(), 4u);
}

TEST(MediaType, PartialTypesMatchOnTheFieldsTheySet) {
  const CMediaType pcm = PcmType(48000, 2, 16);
  CMediaType anyAudio(&MEDIATYPE_Audio);
  EXPECT_TRUE(anyAudio.IsPartiallySpecified());
  EXPECT_FALSE(pcm.IsPartiallySpecified());
  EXPECT_TRUE(pcm.MatchesPartial(&anyAudio));
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_FALSE(pcm.MatchesPartial(&video));
  CMediaType float32(&MEDIATYPE_Audio);
  float32.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_FALSE(pcm.MatchesPartial(&float32));
  // A set format type needs the same block.
  CMediaType other = PcmType(44100, 2, 16);
  // Major type, subtype and format type all agree with pcm here; the blocks differ in the sample
  // rate, 44100 against 48000, and that alone must prevent the match.
  EXPECT_FALSE(pcm.MatchesPartial(&other));
  EXPECT_TRUE(pcm.MatchesPartial(&pcm));
}

TEST(MediaType, FormatBlockLengthCheck) {
  struct Case {
    const char* what;
    const GUID* formatType;
    ULONG length;
    WORD tag;
    WORD cbSize;
    bool sound;
  };
  // A WAVEFORMATEX takes 18 bytes and cbSize counts the bytes after it. With cbSize 22 the block
  // needs 18 + 22 = 40 bytes, so a length of 18 fails and 40 passes.
  const Case cases[] = {
      {"no block", &FORMAT_None, 0, 0, 0, true},
      {"wave 18", &FORMAT_WaveFormatEx, 18, WAVE_FORMAT_PCM, 0, true},
      {"wave 16 (shorter than WAVEFORMATEX)", &FORMAT_WaveFormatEx, 16, WAVE_FORMAT_PCM, 0, false},
      {"wave 10", &FORMAT_WaveFormatEx, 10, WAVE_FORMAT_PCM, 0, false},
      {"cbSize past the block", &FORMAT_WaveFormatEx, 18, 0x50, 22, false},
      {"cbSize inside the block", &FORMAT_WaveFormatEx, 40, 0x50, 22, true},
      {"extensible too short", &FORMAT_WaveFormatEx, 18, WAVE_FORMAT_EXTENSIBLE, 0, false},
      {"extensible", &FORMAT_WaveFormatEx, 40, WAVE_FORMAT_EXTENSIBLE, 22, true},
      {"video header too short", &FORMAT_VideoInfo, 20, 0, 0, false},
      {"unknown format type", &GUID_NULL, 3, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE block[64] = {};
    WAVEFORMATEX wave{};
    wave.wFormatTag = c.tag;
    wave.cbSize = c.cbSize;
    // Copies no more than the claimed length, so a 10-byte case holds just the first 10 bytes of
    // the header and the rest of the array stays zero.
    std::memcpy(block, &wave, sizeof wave < c.length ? sizeof wave : c.length);
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.formattype = *c.formatType;
    type.cbFormat = c.length;
    type.pbFormat = c.length ? block : nullptr;
    EXPECT_EQ(IsFormatBlockSound(&type), c.sound);
  }
  // The length is right for a wave header but the pointer is null, so the check has to look at the
  // pointer before it reads any header field.
  AM_MEDIA_TYPE lengthWithoutBlock{};
  lengthWithoutBlock.formattype = FORMAT_WaveFormatEx;
  lengthWithoutBlock.cbFormat = 18;
  EXPECT_FALSE(IsFormatBlockSound(&lengthWithoutBlock));
  EXPECT_FALSE(IsFormatBlockSound(nullptr));
}

}  // namespace

// ParamStream's media-type record: the 88-byte AM_MEDIA_TYPE then the format block, byte for byte,
// and read back as outside input (no pointer taken from the stream, no block beyond the stream or
// the bound allocated).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module_config/param_stream.h"
#include "tests/module_config/test_module.h"

namespace {

using namespace mctest;
using ModuleConfig::ParamStream;

// Builds the expected bytes of a media type by hand and compares them with what ParamStream
// writes, then feeds such bytes back to its reader. A record is 88 bytes, followed by as many
// format bytes as its size field states. The round-trip test covers a record with a block and one
// without, read in sequence from the same stream. The second test varies the stated size and the
// bytes really present, and checks that a refused record leaves an empty structure and, where the
// block is at fault, a stream position just after the record.
class MediaTypeStream : public ComTest {};

const GUID kMajor = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSub = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kFormat = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Stores v with the low byte first: 4608 is 0x1200 and becomes 00 12 00 00. The vector must
// already reach at + 4.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The record as the image holds it, built field by field at the platform's offsets.
std::vector<uint8_t> RecordBytes(const GUID& major, const GUID& sub, uint32_t fixed, uint32_t temporal,
                                 uint32_t sampleSize, const GUID& format, uint32_t cbFormat) {
  // Starts as zeros because the pointer fields, pUnk at 64 and pbFormat at 80, and the padding at
  // 60 and 76 must appear in the stream as zero.
  std::vector<uint8_t> b(88, 0);
  std::memcpy(&b[0], &major, 16);
  std::memcpy(&b[16], &sub, 16);
  PutU32(&b, 32, fixed);
  PutU32(&b, 36, temporal);
  PutU32(&b, 40, sampleSize);
  std::memcpy(&b[44], &format, 16);
  PutU32(&b, 72, cbFormat);
  return b;
}

TEST_F(MediaTypeStream, WritesTheRecordThenTheBlockAndReadsThemBack) {
  std::vector<uint8_t> block(40);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(3 * i + 1);
  AM_MEDIA_TYPE mt = {};
  mt.majortype = kMajor;
  mt.subtype = kSub;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = 4608;
  mt.formattype = kFormat;
  mt.pUnk = reinterpret_cast<IUnknown*>(uintptr_t(0x1234));  // never written, never followed
  mt.cbFormat = static_cast<ULONG>(block.size());
  mt.pbFormat = block.data();

  CComPtr<IStream> out;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  {
    ParamStream s(out);
    ASSERT_EQ(s.WriteMediaType(&mt), S_OK);
    // A shallow copy that keeps cbFormat at 40, so the writer itself has to put 0 into the record
    // when the pointer is null.
    AM_MEDIA_TYPE none = mt;
    none.pbFormat = nullptr;  // a size without a block: no block
    ASSERT_EQ(s.WriteMediaType(&none), S_OK);
  }
  std::vector<uint8_t> want = RecordBytes(kMajor, kSub, 1, 0, 4608, kFormat, 40);
  want.insert(want.end(), block.begin(), block.end());
  const std::vector<uint8_t> second = RecordBytes(kMajor, kSub, 1, 0, 4608, kFormat, 0);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(StreamBytes(out), want);

  // Reads the hand-built bytes, not the written ones, so an error shared by writer and reader
  // cannot cancel out.
  CComPtr<IStream> in = StreamOf(want);
  ParamStream s(in);
  AM_MEDIA_TYPE got;
  // Filled with garbage so that a field the reader fails to set shows up.
  std::memset(&got, 0xCC, sizeof got);
  ASSERT_EQ(s.ReadMediaType(&got), S_OK);
  EXPECT_TRUE(IsEqualGUID(got.majortype, kMajor));
  EXPECT_TRUE(IsEqualGUID(got.subtype, kSub));
  EXPECT_TRUE(IsEqualGUID(got.formattype, kFormat));
  EXPECT_EQ(got.bFixedSizeSamples, TRUE);
  EXPECT_EQ(got.bTemporalCompression, FALSE);
  EXPECT_EQ(got.lSampleSize, 4608u);
  EXPECT_EQ(got.pUnk, nullptr);
  ASSERT_EQ(got.cbFormat, 40u);
  ASSERT_NE(got.pbFormat, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(got.pbFormat, got.pbFormat + 40), block);
  // The block belongs to the caller and comes from the COM task allocator. It must be freed before
  // the next read overwrites the pointer.
  CoTaskMemFree(got.pbFormat);
  // The structure still holds the freed pointer, so the reader must replace the old contents and
  // not release them.
  ASSERT_EQ(s.ReadMediaType(&got), S_OK);
  EXPECT_EQ(got.cbFormat, 0u);
  EXPECT_EQ(got.pbFormat, nullptr);
  EXPECT_EQ(s.ReadMediaType(&got), E_FAIL) << "the stream is used up";
  EXPECT_EQ(s.ReadMediaType(nullptr), E_POINTER);
  EXPECT_EQ(s.WriteMediaType(nullptr), E_POINTER);
}

TEST_F(MediaTypeStream, FormatBlocksBeyondTheStreamOrTheBoundAreRefused) {
  const ULONG bound = ParamStream::kMaxFormatBytes;
  struct Case {
    const char* what;
    // The size written into the record, independent of blockBytes: stating 100 with 99 present is
    // the smallest shortfall.
    uint32_t cbFormat;
    size_t blockBytes;  // bytes of block actually in the stream
    HRESULT hr;
  } cases[] = {
      {"block as long as stated", 100, 100, S_OK},
      {"block shorter than stated", 100, 99, E_FAIL},
      {"no block at all", 40, 0, E_FAIL},
      {"a size near 4 GiB", 0xFFFFFFF0u, 16, E_FAIL},
      {"exactly the bound", bound, bound, S_OK},
      {"one past the bound, all present", bound + 1, bound + 1, E_FAIL},
      {"a record cut short", 0, 0, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = RecordBytes(kMajor, kSub, 0, 1, 0, kFormat, c.cbFormat);
    // The filler is non-zero, so bytes really read from the stream can be told from cleared
    // memory.
    bytes.resize(bytes.size() + c.blockBytes, 0x5A);
    // One byte less than the 88 of a full record, so the read fails before any block size can
    // count.
    if (std::string(c.what) == "a record cut short") bytes.resize(87);
    CComPtr<IStream> in = StreamOf(bytes);
    ParamStream s(in);
    AM_MEDIA_TYPE got;
    std::memset(&got, 0xCC, sizeof got);
    EXPECT_EQ(s.ReadMediaType(&got), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(got.cbFormat, c.cbFormat);
      ASSERT_NE(got.pbFormat, nullptr);
      // The last byte of the block proves that it was filled to its end, also at exactly the
      // bound.
      EXPECT_EQ(got.pbFormat[c.cbFormat - 1], 0x5A);
      CoTaskMemFree(got.pbFormat);
      continue;
    }
    // Refused: nothing to free and nothing of the record kept.
    AM_MEDIA_TYPE zero = {};
    // Compares the whole structure, padding included, so a refusal has to clear all of it and not
    // just the two block fields.
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
    // The cut-short record states 0 and has 0 block bytes, so it does not enter here and its
    // stream position is left open.
    if (c.cbFormat > bound || c.blockBytes < c.cbFormat) {
      // The block was not read: the stream stands right after the record.
      LARGE_INTEGER none = {};
      ULARGE_INTEGER at = {};
      // A seek by zero from the current position only reports where the stream stands.
      ASSERT_EQ(in->Seek(none, STREAM_SEEK_CUR, &at), S_OK);
      if (bytes.size() >= 88) {
        // With 100 stated and 99 present the position is 88, not 187: the size is checked against
        // what remains before any block byte is consumed.
        EXPECT_EQ(at.QuadPart, 88u);
      }
    }
  }
}

}  // namespace

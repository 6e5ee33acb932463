// Media types of the filter's pins: the input type parsed into the stream-format record, and the
// output types built from it. Portable: AM_MEDIA_TYPE-shaped records from platform/media_types.h.
//
// Format blocks are allocated with AllocFormatBlock: the task allocator on Windows (what
// CMediaType and DeleteMediaType free with), malloc natively. A type handed to these functions
// is either zeroed or holds a block from that allocator; its old block is freed when replaced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/stream_format.h"
#include "platform/media_types.h"

namespace NAXO {

// Subtypes the SDK headers do not name.
inline constexpr GUID kSubtypeMpegLayer3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kSubtypeAes3Payload = {0x028E1122, 0x4387, 0x4870, {0xBA, 0xD3, 0x6B, 0x1D, 0x65, 0x78, 0xEA, 0x1F}};

// Every output type asks for fixed-size samples of this many bytes.
constexpr uint32_t kOutputSampleSize = 0x80000;
// Input sample rates outside this range are refused (0 would reach divisions downstream).
constexpr uint32_t kMinInputSampleRate = 1000;
constexpr uint32_t kMaxInputSampleRate = 768000;

void* AllocFormatBlock(size_t size);
void FreeFormatBlock(void* block);
// Frees the type's format block (cbFormat 0, pbFormat null) and, on Windows, releases pUnk.
void ReleaseMediaTypeFormat(AM_MEDIA_TYPE* type);
// destination := a copy of source with its own format block; on E_OUTOFMEMORY the destination
// has no format block.
HRESULT AssignMediaType(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE& source);
// Major type, subtype, format type and the format block byte for byte.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// The output types in offer order; owns their format blocks.
class OutputMediaTypes {
public:
    static constexpr int kMaxTypes = 2;

    OutputMediaTypes() = default;
    ~OutputMediaTypes() { Clear(); }
    OutputMediaTypes(const OutputMediaTypes&) = delete;
    OutputMediaTypes& operator=(const OutputMediaTypes&) = delete;

    int Count() const { return m_count; }
    const AM_MEDIA_TYPE& operator[](int i) const { return m_types[i]; }
    void Clear();

private:
    friend HRESULT BuildOutputMediaTypes(const StreamFormat& format, OutputMediaTypes* list);
    AM_MEDIA_TYPE m_types[kMaxTypes] = {};
    int m_count = 0;
};

// Fills the input fields of the record (kind, channels, channel mask, sample rate, bits, output
// bits, layer, MPEG version); S_OK, E_FAIL for a type the filter cannot take, E_POINTER.
HRESULT ParseInputMediaType(const AM_MEDIA_TYPE* type, StreamFormat* format);

// The fields both output types share: the PCM header of the block and the type's GUIDs,
// flags and sample size. Leaves the type's format block alone.
void FillAudioMediaType(const StreamFormat& format, WAVEFORMATEX* wfx, AM_MEDIA_TYPE* type);
// The plain 18-byte type and the 40-byte extensible one; E_OUTOFMEMORY or S_OK.
HRESULT MakeWaveFormatEx(const StreamFormat& format, AM_MEDIA_TYPE* type);
HRESULT MakeWaveFormatExtensible(const StreamFormat& format, AM_MEDIA_TYPE* type);
// The extensible type, then the plain one when the output has fewer than 3 channels. Nothing is
// offered before an input type has given the record a rate and channels.
HRESULT BuildOutputMediaTypes(const StreamFormat& format, OutputMediaTypes* list);
// The extensible type with the output mask, channel count and depth: the first type offered,
// and the type to reconnect with.
HRESULT SetOutputChannelFormat(const StreamFormat& format, AM_MEDIA_TYPE* type);
// Entry `position` of the offered list into out (its old format block freed): S_OK, or
// VFW_S_NO_MORE_ITEMS for a position outside the list (negative ones included).
HRESULT GetOutputMediaType(const StreamFormat& format, int position, AM_MEDIA_TYPE* out);
// S_OK when the type is one the filter offers for this record, E_INVALIDARG otherwise.
HRESULT CheckOutputMediaType(const StreamFormat& format, const AM_MEDIA_TYPE* type);

}  // namespace NAXO

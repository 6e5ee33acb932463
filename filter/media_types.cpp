// Input media types into the stream-format record; output media types out of it.
#include "filter/media_types.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace NAXO {

namespace {

// Speaker mask the input parser gives each channel count (1 to 8).
constexpr uint32_t kInputMaskByChannels[9] = {0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0xF7, 0xFF};

// The 16-byte head every block must have: tag, channels, rate, ..., bits (a PCMWAVEFORMAT).
constexpr uint32_t kWaveHeadSize = 16;

// A format block as bytes; every read is bounded by its size.
struct Block {
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    // Subtracts instead of adding offset and width, which could wrap. With size 18, offset 16 and
    // width 2 fit exactly, while offset 18 and width 22 do not.
    bool Has(uint32_t offset, uint32_t width) const { return offset <= size && width <= size - offset; }
    // The readers do no checking of their own: call Has or BlockIsWhole first. Copying the bytes
    // avoids any alignment demand on the block.
    uint16_t U16(uint32_t offset) const {
        uint16_t v;
        std::memcpy(&v, data + offset, sizeof v);
        return v;
    }
    uint32_t U32(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, data + offset, sizeof v);
        return v;
    }
    GUID Guid(uint32_t offset) const {
        GUID g;
        std::memcpy(&g, data + offset, sizeof g);
        return g;
    }
};

// The whole structure a tag names must lie inside the block, and so must the bytes cbSize
// claims; a shorter block or a cbSize past its end refuses the type.
bool BlockIsWhole(const Block& b) {
    if (!b.Has(0, kWaveHeadSize)) return false;
    // A 16-byte PCMWAVEFORMAT ends before cbSize and counts as having no extension.
    const uint32_t extra = b.Has(offsetof(WAVEFORMATEX, cbSize), 2) ? b.U16(offsetof(WAVEFORMATEX, cbSize)) : 0;
    if (extra > 0 && !b.Has(sizeof(WAVEFORMATEX), extra)) return false;
    uint32_t needed = 0;
    switch (b.U16(offsetof(WAVEFORMATEX, wFormatTag))) {
    case WAVE_FORMAT_EXTENSIBLE: needed = sizeof(WAVEFORMATEXTENSIBLE); break;
    case WAVE_FORMAT_MPEG: needed = sizeof(MPEG1WAVEFORMAT); break;
    case WAVE_FORMAT_MPEGLAYER3: needed = sizeof(MPEGLAYER3WAVEFORMAT); break;
    default: return true;
    }
    // The claimed bytes are known to be present by now, so comparing cbSize is enough. Extensible
    // needs 22 and MP3 needs 12; a 40-byte extensible block with cbSize 0 is refused.
    return extra >= needed - sizeof(WAVEFORMATEX);
}

bool IsPcmDepth(uint32_t bits) { return bits == 0 || bits == 8 || bits == 16 || bits == 20 || bits == 24 || bits == 32; }

// Takes ownership of block, which must come from AllocFormatBlock, and frees the one the type
// held.
void SetFormatBlock(AM_MEDIA_TYPE* type, void* block, uint32_t size) {
    FreeFormatBlock(type->pbFormat);
    type->pbFormat = static_cast<BYTE*>(block);
    type->cbFormat = size;
}

// Does not check the size: use it only on a type whose block was just made extensible.
WAVEFORMATEXTENSIBLE* Extensible(const AM_MEDIA_TYPE& type) {
    return reinterpret_cast<WAVEFORMATEXTENSIBLE*>(type.pbFormat);
}

// nBlockAlign and nAvgBytesPerSec from the block's own channels, depth and rate.
void SetBlockRates(WAVEFORMATEX* wfx) {
    // The byte rate builds on the alignment, so this comes first. Six channels at 24 bits give 18,
    // and at 48000 Hz 864000.
    wfx->nBlockAlign = static_cast<WORD>((static_cast<uint32_t>(wfx->wBitsPerSample) * wfx->nChannels) / 8);
    wfx->nAvgBytesPerSec = static_cast<DWORD>(wfx->nBlockAlign) * wfx->nSamplesPerSec;
}

}  // namespace

void* AllocFormatBlock(size_t size) {
#if defined(_WIN32)
    // DirectShow releases format blocks with CoTaskMemFree, so a block handed to a pin must come
    // from this allocator. FreeFormatBlock is the matching half.
    return CoTaskMemAlloc(size);
#else
    return std::malloc(size);
#endif
}

void FreeFormatBlock(void* block) {
#if defined(_WIN32)
    CoTaskMemFree(block);
#else
    std::free(block);
#endif
}

void ReleaseMediaTypeFormat(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeFormatBlock(type->pbFormat);
    // Clearing the pointers makes a second release harmless. The GUIDs and flags are kept.
    type->pbFormat = nullptr;
    type->cbFormat = 0;
#if defined(_WIN32)
    if (type->pUnk) type->pUnk->Release();
#endif
    type->pUnk = nullptr;
}

HRESULT AssignMediaType(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE& source) {
    if (!destination) return E_POINTER;
    // Releasing the destination would otherwise destroy the very block to be copied.
    if (destination == &source) return S_OK;
    ReleaseMediaTypeFormat(destination);
    *destination = source;
    // After the structure copy both types point at the source's block. It is detached before
    // allocating, so a failure cannot leave two owners; the destination then has the source's
    // GUIDs but no block.
    destination->pbFormat = nullptr;
    destination->cbFormat = 0;
#if defined(_WIN32)
    // The copied pointer needs its own reference, because ReleaseMediaTypeFormat will drop one for
    // each type.
    if (destination->pUnk) destination->pUnk->AddRef();
#endif
    if (source.cbFormat == 0 || !source.pbFormat) return S_OK;
    void* block = AllocFormatBlock(source.cbFormat);
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, source.pbFormat, source.cbFormat);
    destination->pbFormat = static_cast<BYTE*>(block);
    destination->cbFormat = source.cbFormat;
    return S_OK;
}

// Sample size and the fixed-size and compression flags are ignored, but the format block must
// match byte for byte: the same audio described with another tag or channel mask is a different
// type.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (!IsEqualGUID(a.majortype, b.majortype) || !IsEqualGUID(a.subtype, b.subtype) ||
        !IsEqualGUID(a.formattype, b.formattype) || a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0) return true;
    if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

void OutputMediaTypes::Clear() {
    // Goes through all slots, not just the counted ones, so it does not rely on m_count being up
    // to date.
    for (AM_MEDIA_TYPE& t : m_types) {
        ReleaseMediaTypeFormat(&t);
        t = AM_MEDIA_TYPE{};
    }
    m_count = 0;
}

// Writes into the record as it goes, so after a failure it holds a mix of defaults and refused
// values: pass a copy and keep it only on S_OK, as filter::SetMediaTypeInput does. The output
// channels and mask are not set here; the caller derives them.
HRESULT ParseInputMediaType(const AM_MEDIA_TYPE* type, StreamFormat* format) {
    if (!type || !format) return E_POINTER;
    StreamFormat& f = *format;
    // These defaults describe a type that comes without a format block: 16-bit stereo at 48000 Hz,
    // layer 3.
    f.kind = kStreamMpegAudio;
    f.channels = 2;
    f.channel_mask = 0x3;
    f.sample_rate = 48000;
    f.bits = 16;
    f.output_bits = 16;
    f.layer = 3;
    f.mpeg_version = 1;

    // A type that claims a block it does not carry is refused, like a block too short for itself.
    if (type->cbFormat > 0 && !type->pbFormat) return E_FAIL;
    Block b;
    if (type->cbFormat > 0) {
        b.data = type->pbFormat;
        b.size = type->cbFormat;
        if (!BlockIsWhole(b)) return E_FAIL;
    }
    const bool has_block = b.size > 0;
    // Without a block the tag is 0, which matches none of the tags tested below.
    const uint16_t tag = has_block ? b.U16(offsetof(WAVEFORMATEX, wFormatTag)) : 0;

    if (has_block) {
        const uint32_t channels = b.U16(offsetof(WAVEFORMATEX, nChannels));
        const uint32_t rate = b.U32(offsetof(WAVEFORMATEX, nSamplesPerSec));
        const uint32_t bits = b.U16(offsetof(WAVEFORMATEX, wBitsPerSample));
        f.channels = channels;
        f.sample_rate = rate;
        f.bits = bits;
        // Has to precede the table lookup, which has entries only up to index 8. Six channels give
        // mask 0x3F.
        if (channels < 1 || channels > 8) return E_FAIL;
        f.channel_mask = kInputMaskByChannels[channels];
        if (rate < kMinInputSampleRate || rate > kMaxInputSampleRate || bits > 32) return E_FAIL;
    }

    const GUID& subtype = type->subtype;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO)) {
        f.kind = kStreamLpcm;
        if (has_block) {
            // Unlike the other kinds, LPCM keeps its input depth on output.
            f.bits = f.output_bits = b.U16(offsetof(WAVEFORMATEX, wBitsPerSample));
            if (tag == WAVE_FORMAT_EXTENSIBLE) {
                // A mask stated by the block replaces the one looked up by channel count.
                f.channel_mask = b.U32(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask));
                if (IsEqualGUID(b.Guid(offsetof(WAVEFORMATEXTENSIBLE, SubFormat)), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
                    f.kind = kStreamLpcmFloat;
            }
            // 0 leaves the depth to the packet header.
            if (f.kind == kStreamLpcmFloat ? (f.bits != 0 && f.bits != 32) : !IsPcmDepth(f.bits)) return E_FAIL;
        }
        return S_OK;
    }
    if (IsEqualGUID(subtype, kSubtypeAes3Payload)) {
        f.kind = kStreamAes3;
        // The output is 16 bits even when the payload carries 20 or 24.
        f.output_bits = 16;
        if (has_block) {
            if (tag == WAVE_FORMAT_EXTENSIBLE) f.channel_mask = b.U32(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask));
            if (!IsPcmDepth(f.bits)) return E_FAIL;
        }
        return S_OK;
    }

    // The subtype only gives a first idea of version and layer; the block, if there is one,
    // refines it below. An unknown subtype is refused here.
    if (IsEqualGUID(subtype, MEDIASUBTYPE_MPEG1AudioPayload) || IsEqualGUID(subtype, MEDIASUBTYPE_MPEG1Payload) ||
        IsEqualGUID(subtype, MEDIASUBTYPE_MPEG1Packet)) {
        f.mpeg_version = 1;
    } else if (IsEqualGUID(subtype, kSubtypeMpegLayer3)) {
        f.layer = 3;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_MPEG2_AUDIO)) {
        f.mpeg_version = 2;
    } else {
        return E_FAIL;
    }
    if (!has_block) return S_OK;

    if (tag == WAVE_FORMAT_MPEG) {
        // The flag can only bring the version back to 1, for instance under the MPEG-2 subtype.
        // When it is clear, the version the subtype gave stays.
        if (b.U16(offsetof(MPEG1WAVEFORMAT, fwHeadFlags)) & ACM_MPEG_ID_MPEG1) f.mpeg_version = 1;
        switch (b.U16(offsetof(MPEG1WAVEFORMAT, fwHeadLayer))) {
        case ACM_MPEG_LAYER1: f.layer = 1; break;
        case ACM_MPEG_LAYER2: f.layer = 2; break;
        case ACM_MPEG_LAYER3: f.layer = 3; break;
        // No layer flag, or several at once, leaves the default of layer 3.
        default: break;
        }
    } else if (tag == WAVE_FORMAT_MPEGLAYER3) {
        f.layer = 3;
    }
    // Comes last because it overrules both subtype and flag: MPEG-1 audio knows only mono and
    // stereo at 32000 Hz and above. So 24000 Hz stereo becomes version 2, while 44100 Hz stereo
    // keeps what it had.
    if (f.channels > 2 || f.sample_rate < 32000) f.mpeg_version = 2;
    return S_OK;
}

// Fills the header and the type's fields but does not attach a block; pbFormat and cbFormat are
// the caller's business.
void FillAudioMediaType(const StreamFormat& format, WAVEFORMATEX* wfx, AM_MEDIA_TYPE* type) {
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nSamplesPerSec = format.sample_rate;
    wfx->wBitsPerSample = static_cast<WORD>(format.output_bits);
    wfx->nChannels = static_cast<WORD>(format.output_channels);
    wfx->nBlockAlign = static_cast<WORD>((format.output_bits * format.output_channels) / 8);
    wfx->cbSize = 0;
    wfx->nAvgBytesPerSec = static_cast<DWORD>(wfx->nBlockAlign) * format.sample_rate;
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = 1;
    type->bTemporalCompression = 0;
    type->lSampleSize = kOutputSampleSize;
}

HRESULT MakeWaveFormatEx(const StreamFormat& format, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // Allocated before the type is touched, so running out of memory leaves the type unchanged.
    void* block = AllocFormatBlock(sizeof(WAVEFORMATEX));
    if (!block) return E_OUTOFMEMORY;
    WAVEFORMATEX wfx = {};
    FillAudioMediaType(format, &wfx, type);
    wfx.cbSize = 0;
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    std::memcpy(block, &wfx, sizeof wfx);
    SetFormatBlock(type, block, sizeof(WAVEFORMATEX));
    return S_OK;
}

HRESULT MakeWaveFormatExtensible(const StreamFormat& format, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    void* block = AllocFormatBlock(sizeof(WAVEFORMATEXTENSIBLE));
    if (!block) return E_OUTOFMEMORY;
    WAVEFORMATEXTENSIBLE ext = {};
    FillAudioMediaType(format, &ext.Format, type);
    // 40 - 18 = 22, the extension size BlockIsWhole asks of an extensible block.
    ext.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ext.Samples.wValidBitsPerSample = ext.Format.wBitsPerSample;
    ext.dwChannelMask = format.output_mask;
    if (format.kind == kStreamLpcmFloat) {
        // Float is announced in three places that have to agree: the tag, the SubFormat and the
        // type's subtype.
        ext.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        ext.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        type->subtype = MEDIASUBTYPE_IEEE_FLOAT;
    } else if (format.kind == kStreamMpegAudio) {
        // MPEG audio is described as 16-bit whatever output_bits says, so the sizes computed from
        // output_bits must be redone.
        ext.Format.wBitsPerSample = ext.Samples.wValidBitsPerSample = 16;
        SetBlockRates(&ext.Format);
    }
    std::memcpy(block, &ext, sizeof ext);
    SetFormatBlock(type, block, sizeof(WAVEFORMATEXTENSIBLE));
    return S_OK;
}

HRESULT BuildOutputMediaTypes(const StreamFormat& format, OutputMediaTypes* list) {
    if (!list) return E_POINTER;
    list->Clear();
    // With no output layout or rate known yet there is nothing to offer: an empty list, not an
    // error.
    if (format.output_channels == 0 || format.sample_rate == 0) return S_OK;

    HRESULT hr = SetOutputChannelFormat(format, &list->m_types[0]);
    if (FAILED(hr)) return hr;
    // The count rises only after a slot is complete, so a failure never exposes an unfinished
    // type.
    list->m_count = 1;
    // Mono and stereo are offered a second time as a plain WAVEFORMATEX. Six channels get the
    // extensible type alone, since the short form cannot carry a speaker mask.
    if (static_cast<int32_t>(format.output_channels) < 3) {
        hr = MakeWaveFormatEx(format, &list->m_types[1]);
        if (FAILED(hr)) return hr;
        list->m_count = 2;
    }
    return S_OK;
}

HRESULT SetOutputChannelFormat(const StreamFormat& format, AM_MEDIA_TYPE* type) {
    HRESULT hr = MakeWaveFormatExtensible(format, type);
    if (FAILED(hr)) return hr;
    WAVEFORMATEXTENSIBLE* wfx = Extensible(*type);
    wfx->dwChannelMask = format.output_mask;
    wfx->Format.nChannels = static_cast<WORD>(format.output_channels);
    // Replaces the fixed 16 bits that MPEG audio was given with the depth in the record, which
    // filter::OnDeliverAudio may have changed to follow the decoded blocks.
    wfx->Format.wBitsPerSample = wfx->Samples.wValidBitsPerSample = static_cast<WORD>(format.output_bits);
    // The depth may differ from the one the block's rates were made for (MPEG audio): keep the
    // block consistent with itself. The reconnection type is then the first type offered.
    SetBlockRates(&wfx->Format);
    return S_OK;
}

HRESULT GetOutputMediaType(const StreamFormat& format, int position, AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    OutputMediaTypes list;
    HRESULT hr = BuildOutputMediaTypes(format, &list);
    if (FAILED(hr)) return hr;
    // The unsigned comparison also catches negative positions: -1 becomes a huge number and ends
    // the enumeration.
    if (static_cast<unsigned>(position) >= static_cast<unsigned>(list.Count())) return VFW_S_NO_MORE_ITEMS;
    // A deep copy, so the caller's type does not depend on the local list.
    return AssignMediaType(out, list[position]);
}

HRESULT CheckOutputMediaType(const StreamFormat& format, const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    OutputMediaTypes list;
    // A list that could not be built is reported as a refused type, even when the cause was
    // memory.
    if (FAILED(BuildOutputMediaTypes(format, &list))) return E_INVALIDARG;
    // Accepts exactly what would be offered for this record now. With output mask 0x3, a stereo
    // extensible type whose mask is 0 is refused.
    for (int i = 0; i < list.Count(); ++i)
        if (SameMediaType(*type, list[i])) return S_OK;
    return E_INVALIDARG;
}

}  // namespace NAXO

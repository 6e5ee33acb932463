/*
 * Deep-copies, frees and compares DirectShow media types whose format block comes from the COM
 * task allocator and whose pUnk is a counted reference. CopyMediaType and FreeMediaType are the
 * pair the rest builds on: CMediaType::Set copies into a plain struct, frees its own contents and
 * takes the struct over, and the copy constructors and assignments go through Set. The
 * format-buffer methods change the block and cbFormat together. IsFormatBlockSound compares a
 * block's length with its format type before a caller reads it.
 */
#include "mtype.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <uuids.h>

#include <cstring>

namespace {

// The cleared state is not all zero: it claims fixed-size samples of one byte.
void ClearType(AM_MEDIA_TYPE& type) noexcept {
  std::memset(&type, 0, sizeof type);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
}

}  // namespace

void WINAPI FreeMediaType(AM_MEDIA_TYPE& type) noexcept {
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) type.pUnk->Release();
  type.pUnk = nullptr;
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type) noexcept {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) noexcept {
  if (!target || !source) return E_POINTER;
  if (target == source) return S_OK;
  *target = *source;
  if (source->cbFormat && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      // The struct copy brought over source's length and its pUnk without a reference; both are
      // dropped so that a later FreeMediaType does not release what target never owned.
      target->cbFormat = 0;
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A length without a block (or a block without a length) is not copied as such.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source) noexcept {
  if (!source) return nullptr;
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

// A zero length passes for every format type, so a reader must still look at cbFormat first. A
// format type not tested here passes at any length.
bool IsFormatBlockSound(const AM_MEDIA_TYPE* type) noexcept {
  if (!type) return false;
  if (type->cbFormat == 0) return true;
  if (!type->pbFormat) return false;
  const ULONG length = type->cbFormat;
  if (IsEqualGUID(type->formattype, FORMAT_WaveFormatEx)) {
    if (length < sizeof(WAVEFORMATEX)) return false;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof wave);
    // With cbSize 22 the block needs 18 + 22 = 40 bytes. An extensible tag with cbSize 0 in 18
    // bytes passes here, and the next test refuses it.
    if (length < sizeof(WAVEFORMATEX) + wave.cbSize) return false;
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && length < sizeof(WAVEFORMATEXTENSIBLE)) return false;
    return true;
  }
  if (IsEqualGUID(type->formattype, FORMAT_VideoInfo)) return length >= sizeof(VIDEOINFOHEADER);
  if (IsEqualGUID(type->formattype, FORMAT_VideoInfo2)) return length >= sizeof(VIDEOINFOHEADER2);
  // Both MPEG structs end in a one-element array for the sequence header; that element is not
  // required.
  if (IsEqualGUID(type->formattype, FORMAT_MPEGVideo)) return length >= sizeof(MPEG1VIDEOINFO) - sizeof(BYTE);
  if (IsEqualGUID(type->formattype, FORMAT_MPEG2Video)) return length >= sizeof(MPEG2VIDEOINFO) - sizeof(DWORD);
  return true;
}

// The base is zeroed first because InitMediaType frees whatever pbFormat and pUnk hold.
CMediaType::CMediaType() noexcept : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) noexcept : AM_MEDIA_TYPE{} {
  InitMediaType();
  if (type) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) noexcept : AM_MEDIA_TYPE{} {
  InitMediaType();
  Set(other);
}

CMediaType::CMediaType(const CMediaType& other) noexcept : AM_MEDIA_TYPE{} {
  InitMediaType();
  Set(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) noexcept {
  Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) noexcept {
  Set(other);
  return *this;
}

// Sample size, the compression flag and pUnk do not count. A length without a block compares
// unequal, even to itself.
bool CMediaType::operator==(const CMediaType& other) const noexcept {
  return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
         IsEqualGUID(formattype, other.formattype) && cbFormat == other.cbFormat &&
         (cbFormat == 0 || (pbFormat && other.pbFormat && std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0));
}

HRESULT CMediaType::Set(const CMediaType& other) noexcept { return Set(static_cast<const AM_MEDIA_TYPE&>(other)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) noexcept {
  if (&other == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  // Copy first, so that other may be a part of what this type owns.
  AM_MEDIA_TYPE copy;
  HRESULT hr = CopyMediaType(&copy, &other);
  FreeMediaType(*this);
  // The old contents are already freed, so a failed copy leaves the default state, for which
  // IsValid is false.
  if (FAILED(hr)) {
    InitMediaType();
    return hr;
  }
  // The plain struct has no destructor, so its block and reference pass to this type without
  // another AddRef.
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return S_OK;
}

BOOL CMediaType::IsValid() const noexcept { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetSampleSize(ULONG size) noexcept {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

void CMediaType::SetVariableSize() noexcept {
  bFixedSizeSamples = FALSE;
  lSampleSize = 0;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) noexcept {
  if (length && !format) return FALSE;
  BYTE* block = AllocFormatBuffer(length);
  if (length && !block) return FALSE;
  if (length) std::memcpy(block, format, length);
  return TRUE;
}

// A block of the same length is reused with its old bytes. Otherwise the new block is allocated
// before the old one is freed, so a failure leaves the type unchanged. Null for length 0 is not a
// failure.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) noexcept {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) noexcept {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (pbFormat) {
    // Shrinking from 40 to 18 copies 18 bytes; growing from 18 to 40 also copies 18 and leaves the
    // last 22 uninitialised.
    std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() noexcept {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() noexcept {
  FreeMediaType(*this);
  ClearType(*this);
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const noexcept {
  if (!partial) return TRUE;
  if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype)) return FALSE;
  if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype)) return FALSE;
  if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, partial->formattype)) return FALSE;
    // A partial type with a format type but no block therefore matches only a type of zero format
    // length.
    if (cbFormat != partial->cbFormat) return FALSE;
    if (cbFormat && (!pbFormat || !partial->pbFormat || std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const noexcept {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
         IsEqualGUID(formattype, GUID_NULL);
}

// CMediaType, an AM_MEDIA_TYPE that owns its format block and its pUnk, and the free helpers
// for the AM_MEDIA_TYPEs that cross the COM boundary (task-allocator memory).
#pragma once

#include <windows.h>
#include <strmif.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
  CMediaType() noexcept;
  // A type with only the major type set (null: GUID_NULL).
  explicit CMediaType(const GUID* majortype) noexcept;
  // Copies; a copy whose format block cannot be allocated has none (see IsValid).
  CMediaType(const AM_MEDIA_TYPE& other) noexcept;
  CMediaType(const CMediaType& other) noexcept;
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& other) noexcept;
  CMediaType& operator=(const CMediaType& other) noexcept;
  // Major type, subtype, format type and the format block byte for byte.
  bool operator==(const CMediaType& other) const noexcept;
  bool operator!=(const CMediaType& other) const noexcept { return !(*this == other); }

  // Copy of another type; E_OUTOFMEMORY when its format block cannot be allocated.
  HRESULT Set(const CMediaType& other) noexcept;
  HRESULT Set(const AM_MEDIA_TYPE& other) noexcept;
  // A type with a major type (not GUID_NULL).
  BOOL IsValid() const noexcept;

  const GUID* Type() const noexcept { return &majortype; }
  const GUID* Subtype() const noexcept { return &subtype; }
  const GUID* FormatType() const noexcept { return &formattype; }
  ULONG FormatLength() const noexcept { return cbFormat; }
  BYTE* Format() const noexcept { return pbFormat; }

  void SetType(const GUID* type) noexcept { majortype = *type; }
  void SetSubtype(const GUID* type) noexcept { subtype = *type; }
  void SetFormatType(const GUID* type) noexcept { formattype = *type; }
  void SetTemporalCompression(BOOL compressed) noexcept { bTemporalCompression = compressed; }
  void SetSampleSize(ULONG size) noexcept;  // 0: variable size
  void SetVariableSize() noexcept;
  ULONG GetSampleSize() const noexcept { return IsFixedSize() ? lSampleSize : 0; }
  BOOL IsFixedSize() const noexcept { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const noexcept { return bTemporalCompression; }

  // Replaces the format block with a copy of format (length bytes); FALSE when out of memory.
  BOOL SetFormat(const BYTE* format, ULONG length) noexcept;
  // A format block of length bytes (contents undefined); null when out of memory.
  BYTE* AllocFormatBuffer(ULONG length) noexcept;
  // Resizes the format block keeping its leading bytes; null when out of memory (block kept).
  BYTE* ReallocFormatBuffer(ULONG length) noexcept;
  void ResetFormatBuffer() noexcept;
  // Back to the state of a default-constructed type.
  void InitMediaType() noexcept;

  // Every field of `partial` that is set (not GUID_NULL) matches this type's; a set format
  // type also needs an equal format block.
  BOOL MatchesPartial(const CMediaType* partial) const noexcept;
  // Major type, subtype or format type left as GUID_NULL.
  BOOL IsPartiallySpecified() const noexcept;
};

// Frees the format block and pUnk of a type, leaving it without them (the struct itself stays).
void WINAPI FreeMediaType(AM_MEDIA_TYPE& type) noexcept;
// FreeMediaType, then the struct itself (from the task allocator, as CreateMediaType gives it).
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* type) noexcept;
// Deep copy into target (whose old contents are not freed). E_OUTOFMEMORY leaves target without a
// format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) noexcept;
// A task-allocated deep copy; null when out of memory or source is null.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source) noexcept;

// Whether a type's format block is as long as its format type needs (a null block with a length,
// a WAVEFORMATEX shorter than 18 + cbSize bytes, a video header shorter than its struct are not).
// Every type that reaches a pin from outside is checked with this before its block is read.
bool IsFormatBlockSound(const AM_MEDIA_TYPE* type) noexcept;

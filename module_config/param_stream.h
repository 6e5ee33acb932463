// Typed reader and writer of the stream image over an IStream. All integers little-endian.
// Reading treats the stream as outside input: every count is checked against the bytes the stream
// still holds before anything is allocated, and a value is either read whole or not at all. Arrays
// whose elements carry no bytes in the image have a budget of elements for all reads of a reader.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

#include "platform/media_types.h"

namespace ModuleConfig {

// {4303A293-A3D4-4007-BD8C-DD0E090E971B}: first 16 bytes of a parameter-set image.
extern const GUID ModuleConfigStreamFormat;

class ParamStream {
public:
  explicit ParamStream(IStream* stream);
  ~ParamStream();
  ParamStream(const ParamStream&) = delete;
  ParamStream& operator=(const ParamStream&) = delete;

  HRESULT ReadGuid(GUID* id);
  HRESULT WriteGuid(const GUID& id);
  HRESULT ReadUInt16(USHORT* value);
  HRESULT WriteUInt16(USHORT value);
  HRESULT ReadUInt32(ULONG* value);
  HRESULT WriteUInt32(ULONG value);
  HRESULT ReadBool(BOOL* value);  // 4 bytes, non-zero is TRUE
  HRESULT WriteBool(BOOL value);  // 4 bytes, 0 or 1

  // value is cleared first and stays VT_EMPTY when the value cannot be read whole; E_FAIL for a
  // truncated or malformed value, DISP_E_BADVARTYPE when writing a type the image cannot carry.
  HRESULT ReadVariant(VARIANT* value);
  HRESULT WriteVariant(const VARIANT* value);
  // The payload of a VT_ARRAY value: element count, then the elements of VT_I2 / VT_I4 arrays.
  HRESULT ReadArray(VARTYPE elementType, SAFEARRAY** array);
  HRESULT WriteArray(VARTYPE elementType, SAFEARRAY* array);
  // A string as a VT_BSTR value.
  HRESULT ReadString(BSTR* text);
  HRESULT WriteString(const wchar_t* text);
  // A media type: the 88-byte AM_MEDIA_TYPE record, then its cbFormat bytes of format block. The
  // record is written with pUnk and pbFormat as 0 (addresses mean nothing in a stream) and cbFormat
  // 0 when there is no block. Reading takes neither pointer from the stream: pUnk is null, the
  // block goes into new CoTaskMemAlloc memory (the caller frees it as with any media type). A
  // cbFormat beyond what the stream holds or above kMaxFormatBytes is refused (E_FAIL) before
  // anything is allocated; on any failure *type is all zeros.
  static constexpr ULONG kMaxFormatBytes = 1u << 16;
  HRESULT ReadMediaType(AM_MEDIA_TYPE* type);
  HRESULT WriteMediaType(const AM_MEDIA_TYPE* type);

private:
  HRESULT Read(void* data, ULONG bytes);
  HRESULT Write(const void* data, ULONG bytes);
  bool Holds(ULONGLONG bytes) const;

  IStream* stream;
  bool bounded = false;     // the stream told its size
  ULONGLONG remaining = 0;  // bytes left to read when bounded
  ULONG countOnlyElementsLeft;  // elements that arrays without element bytes may still allocate
};

}  // namespace ModuleConfig

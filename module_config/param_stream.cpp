/*
 * Turns VARIANTs, strings, GUIDs, arrays and media types into bytes of an IStream and back. Data
 * passes through Read and Write, which treat a partial transfer as a failure. A VARIANT is a
 * 16-bit type tag followed by a payload whose shape the tag decides, so ReadVariant and
 * WriteVariant must stay in step; strings reuse that form. The constructor measures what is left
 * in the stream, Read counts it down, and Holds consults it before a length from the image leads
 * to an allocation.
 */
#include "module_config/param_stream.h"

namespace ModuleConfig {

namespace {

// Caps of what a stream that cannot tell its size may make us allocate.
constexpr ULONGLONG kMaxUnboundedBytes = 16u << 20;
// Arrays of element types without element bytes in the image allocate elements of their own, up
// to 24 bytes each for a few bytes of image: all such arrays of one image together may hold no
// more elements than this.
constexpr ULONG kMaxCountOnlyElements = 1u << 16;

// Payload bytes of the scalar types of the image; -1 for types it does not carry as scalars.
int ScalarPayload(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    // Interface pointers are not stored: only the tag goes into the image, and they read back as
    // null.
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return 0;
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
      return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    default:
      return -1;
  }
}

bool IsArrayElementType(VARTYPE t) {
  switch (t) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: case VT_BOOL: case VT_ERROR:
    case VT_BSTR: case VT_VARIANT: case VT_DECIMAL: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

// 0 means that the image holds just the element count for this type; the contents of the elements
// are not carried.
ULONG ArrayElementBytes(VARTYPE t) { return t == VT_I2 ? 2 : t == VT_I4 ? 4 : 0; }

}  // namespace

ParamStream::ParamStream(IStream* s) : stream(s), countOnlyElementsLeft(kMaxCountOnlyElements) {
  if (!stream) return;
  stream->AddRef();
  STATSTG stat = {};
  ULARGE_INTEGER position = {};
  LARGE_INTEGER zero = {};
  // Both calls must succeed for a bound. With a size of 100 and a position of 24, remaining starts
  // at 76; a position past the end gives 0 instead of wrapping.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
    bounded = true;
    remaining = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  }
}

ParamStream::~ParamStream() {
  if (stream) stream->Release();
}

// Without a known size the cap applies to each request on its own, not to their sum.
bool ParamStream::Holds(ULONGLONG bytes) const { return bounded ? bytes <= remaining : bytes <= kMaxUnboundedBytes; }

HRESULT ParamStream::Read(void* data, ULONG bytes) {
  if (!stream) return E_POINTER;
  if (bytes == 0) return S_OK;
  if (bounded && bytes > remaining) return E_FAIL;
  ULONG got = 0;
  HRESULT hr = stream->Read(data, bytes, &got);
  if (FAILED(hr)) return hr;
  // A short read has moved the stream too, so its bytes are counted before the failure is
  // returned. The clamp keeps the unsigned counter from wrapping.
  if (bounded) remaining -= got <= remaining ? got : remaining;
  return got == bytes ? S_OK : E_FAIL;
}

HRESULT ParamStream::Write(const void* data, ULONG bytes) {
  if (!stream) return E_POINTER;
  if (bytes == 0) return S_OK;
  ULONG written = 0;
  HRESULT hr = stream->Write(data, bytes, &written);
  if (FAILED(hr)) return hr;
  return written == bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ParamStream::ReadGuid(GUID* id) { return Read(id, sizeof *id); }
HRESULT ParamStream::WriteGuid(const GUID& id) { return Write(&id, sizeof id); }
HRESULT ParamStream::ReadUInt16(USHORT* value) { return Read(value, sizeof *value); }
HRESULT ParamStream::WriteUInt16(USHORT value) { return Write(&value, sizeof value); }
HRESULT ParamStream::ReadUInt32(ULONG* value) { return Read(value, sizeof *value); }
HRESULT ParamStream::WriteUInt32(ULONG value) { return Write(&value, sizeof value); }

HRESULT ParamStream::ReadBool(BOOL* value) {
  ULONG raw = 0;
  HRESULT hr = ReadUInt32(&raw);
  if (SUCCEEDED(hr)) *value = raw != 0;
  return hr;
}

HRESULT ParamStream::WriteBool(BOOL value) { return WriteUInt32(value ? 1 : 0); }

HRESULT ParamStream::ReadVariant(VARIANT* value) {
  if (!value) return E_POINTER;
  ::VariantClear(value);
  USHORT vt = 0;
  HRESULT hr = ReadUInt16(&vt);
  if (FAILED(hr)) return hr;

  if (int bytes = ScalarPayload(vt); bytes >= 0) {
    VARIANT v = {};  // no-payload types keep zero data
    // The scalar members of the union share one address, so reading 1 to 8 bytes at llVal fills
    // whichever member the tag names.
    hr = Read(&v.llVal, static_cast<ULONG>(bytes));
    if (FAILED(hr)) return hr;
    v.vt = vt;
    *value = v;
    return S_OK;
  }

  if (vt == VT_BSTR) {
    ULONG length = 0;
    hr = ReadUInt32(&length);
    if (FAILED(hr)) return hr;
    if (length == 0) {  // a null string
      value->vt = VT_BSTR;
      value->bstrVal = nullptr;
      return S_OK;
    }
    // Whole UTF-16 units, a terminator, and no more than the stream still holds.
    if (length < 2 || length % 2 != 0 || !Holds(length)) return E_FAIL;
    // The stored length includes the terminator, the BSTR's own does not. A length of 8 allocates
    // 6 bytes of text, the read also fills the terminator's place, and text[3] must be zero. A
    // length of 2 is an empty string, distinct from null.
    BSTR text = ::SysAllocStringByteLen(nullptr, length - 2);
    if (!text) return E_OUTOFMEMORY;
    hr = Read(text, length);
    if (SUCCEEDED(hr) && text[length / 2 - 1] != L'\0') hr = E_FAIL;
    if (FAILED(hr)) {
      ::SysFreeString(text);
      return hr;
    }
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }

  // Masking out the element type must leave VT_ARRAY alone, so a tag that also has VT_BYREF is
  // refused.
  if ((vt & ~VT_TYPEMASK) == VT_ARRAY) {
    SAFEARRAY* array = nullptr;
    hr = ReadArray(vt & VT_TYPEMASK, &array);
    if (FAILED(hr)) return hr;
    value->vt = vt;
    value->parray = array;
    return S_OK;
  }
  return E_FAIL;  // a type the image does not carry: its length is unknown
}

HRESULT ParamStream::ReadArray(VARTYPE elementType, SAFEARRAY** array) {
  if (!array) return E_POINTER;
  *array = nullptr;
  if (!IsArrayElementType(elementType)) return E_FAIL;
  ULONG count = 0;
  HRESULT hr = ReadUInt32(&count);
  if (FAILED(hr)) return hr;
  const ULONG elementBytes = ArrayElementBytes(elementType);
  // Multiplied in 64 bits: 0x40000001 elements of 4 bytes would wrap to 4 in 32 bits and pass the
  // check below.
  const ULONGLONG bytes = static_cast<ULONGLONG>(count) * elementBytes;
  if (elementBytes ? !Holds(bytes) : count > countOnlyElementsLeft) return E_FAIL;
  if (count > 0x7fffffffu) return E_FAIL;

  SAFEARRAY* created = ::SafeArrayCreateVector(elementType, 0, count);
  if (!created) return E_OUTOFMEMORY;
  // The budget is never given back. After an array of 60000 such elements 5536 remain, so a second
  // one of 6000 is refused.
  if (!elementBytes) countOnlyElementsLeft -= count;
  if (bytes) {
    void* data = nullptr;
    hr = ::SafeArrayAccessData(created, &data);
    if (SUCCEEDED(hr)) {
      hr = Read(data, static_cast<ULONG>(bytes));
      ::SafeArrayUnaccessData(created);
    }
    if (FAILED(hr)) {
      ::SafeArrayDestroy(created);
      return hr;
    }
  }
  *array = created;
  return S_OK;
}

HRESULT ParamStream::WriteVariant(const VARIANT* value) {
  if (!value) return E_POINTER;
  const VARTYPE vt = value->vt;
  if (int bytes = ScalarPayload(vt); bytes >= 0) {
    HRESULT hr = WriteUInt16(vt);
    return SUCCEEDED(hr) ? Write(&value->llVal, static_cast<ULONG>(bytes)) : hr;
  }
  if (vt == VT_BSTR) {
    HRESULT hr = WriteUInt16(vt);
    if (FAILED(hr)) return hr;
    if (!value->bstrVal) return WriteUInt32(0);
    const ULONG bytes = ::SysStringByteLen(value->bstrVal);
    // The length counts the terminator written last: two characters give 4 + 2 = 6. The byte
    // length comes from the BSTR, so embedded zeros survive.
    hr = WriteUInt32(bytes + 2);
    if (SUCCEEDED(hr)) hr = Write(value->bstrVal, bytes);
    if (SUCCEEDED(hr)) hr = WriteUInt16(0);
    return hr;
  }
  if ((vt & ~VT_TYPEMASK) == VT_ARRAY && IsArrayElementType(vt & VT_TYPEMASK)) {
    HRESULT hr = WriteUInt16(vt);
    return SUCCEEDED(hr) ? WriteArray(vt & VT_TYPEMASK, value->parray) : hr;
  }
  return DISP_E_BADVARTYPE;
}

HRESULT ParamStream::WriteArray(VARTYPE elementType, SAFEARRAY* array) {
  // These defaults make a null array count 0 elements; it reads back as an empty array, not as
  // null. The lower bound is not stored either: bounds 1 to 3 are written as count 3 and return as
  // 0 to 2.
  LONG lower = 0, upper = -1;
  if (array && (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))))
    return DISP_E_BADVARTYPE;
  const ULONG count = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
  const ULONG elementBytes = ArrayElementBytes(elementType);
  // The size comes from the tag, so the array must agree with it, or the write below would
  // misjudge the extent of its data.
  if (count && elementBytes && ::SafeArrayGetElemsize(array) != elementBytes) return DISP_E_BADVARTYPE;
  HRESULT hr = WriteUInt32(count);
  if (FAILED(hr) || !count || !elementBytes) return hr;
  void* data = nullptr;
  hr = ::SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  hr = Write(data, count * elementBytes);
  ::SafeArrayUnaccessData(array);
  return hr;
}

HRESULT ParamStream::ReadString(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  VARIANT v;
  ::VariantInit(&v);
  HRESULT hr = ReadVariant(&v);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_BSTR) {
    ::VariantClear(&v);
    return E_FAIL;
  }
  *text = v.bstrVal;
  // The string now belongs to the caller, so v is not cleared here. Success with a null *text
  // means that a null string was stored.
  return S_OK;
}

HRESULT ParamStream::WriteString(const wchar_t* text) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text ? ::SysAllocString(text) : nullptr;
  // A null BSTR would be written as a null string, so a failed allocation must be told apart from
  // null text.
  if (text && !v.bstrVal) return E_OUTOFMEMORY;
  HRESULT hr = WriteVariant(&v);
  ::VariantClear(&v);
  return hr;
}

HRESULT ParamStream::ReadMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  AM_MEDIA_TYPE record = {};
  *type = record;
  HRESULT hr = Read(&record, sizeof record);
  if (FAILED(hr)) return hr;
  // The record was read with whatever pointer values the stream held; they are dropped before
  // *type can receive them.
  record.pUnk = nullptr;
  record.pbFormat = nullptr;
  const ULONG bytes = record.cbFormat;
  if (bytes > kMaxFormatBytes || !Holds(bytes)) return E_FAIL;
  if (bytes) {
    BYTE* block = static_cast<BYTE*>(::CoTaskMemAlloc(bytes));
    if (!block) return E_OUTOFMEMORY;
    hr = Read(block, bytes);
    if (FAILED(hr)) {
      ::CoTaskMemFree(block);
      return hr;
    }
    record.pbFormat = block;
  }
  *type = record;
  return S_OK;
}

HRESULT ParamStream::WriteMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  AM_MEDIA_TYPE record = *type;
  record.pUnk = nullptr;
  record.pbFormat = nullptr;
  // Otherwise a reader would take the bytes that follow the record for a format block. The change
  // is made on the copy, so the caller's type stays as it was.
  if (!type->pbFormat) record.cbFormat = 0;
  HRESULT hr = Write(&record, sizeof record);
  if (SUCCEEDED(hr) && record.cbFormat) hr = Write(type->pbFormat, record.cbFormat);
  return hr;
}

}  // namespace ModuleConfig

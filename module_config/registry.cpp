/*
 * Moves a module's parameters between memory and the registry in two forms. In the first, a
 * parameter becomes one registry value under its own name, and the type already set in a VARIANT
 * decides how the data is written or read. In the second, the whole set is saved as one stream in
 * an in-memory compound file, whose streams are then copied to binary values of a key; loading
 * runs the same path backwards. Registry calls leave their Win32 status in the key and value
 * wrappers, and the outer functions turn it into an HRESULT. Two further functions copy a compound
 * file between disk and memory.
 */
#include "module_config/registry.h"

#include <cstring>
#include <vector>

#include <atlcomcli.h>

#include "module_config/module_config.h"

namespace ModuleConfig {

namespace {

// Names the stream and therefore also the registry value that holds the image. Saving and loading
// must agree on it, and images saved under another name would no longer be found.
const wchar_t kImageStream[] = L"SaveToRegistry";
// Largest value we read whole (arrays, lists, images); the registry's own limits are far above
// what a parameter set needs.
constexpr DWORD kMaxValueBytes = 1u << 20;
// Longest value name the registry allows, terminator included.
constexpr DWORD kMaxValueNameChars = 16384;

// Win32 codes are positive and would pass SUCCEEDED if returned as they are; code 2, for example,
// becomes 0x80070002.
HRESULT FromWin32(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Reads a whole value of at most kMaxValueBytes bytes.
LONG QueryBytes(HKEY key, const wchar_t* name, std::vector<BYTE>& data, DWORD* type) {
  DWORD size = 0;
  // A first call without a buffer asks for the size alone, so the limit is checked before anything
  // is allocated.
  LONG status = ::RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (size > kMaxValueBytes) return ERROR_MORE_DATA;
  try {
    // At least one byte, so that the buffer pointer is not null even for an empty value; with a
    // null pointer the second call would report a size instead of reading.
    data.assign(size ? size : 1, 0);
  } catch (...) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD got = size;
  status = ::RegQueryValueExW(key, name, nullptr, type, data.data(), &got);
  if (status != ERROR_SUCCESS) return status;
  // The value may have shrunk since its size was asked, and an empty one must lose its placeholder
  // byte. One that has grown fails above with ERROR_MORE_DATA.
  data.resize(got);
  return ERROR_SUCCESS;
}

LONG WriteArray(HKEY key, const wchar_t* name, VARTYPE elementType, SAFEARRAY* array) {
  // These bounds describe an empty array and stay in place when the pointer is null. Bounds 0 to 4
  // give a count of 5, and 0 to -1 give 0.
  LONG lower = 0, upper = -1;
  if (array && (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))))
    return ERROR_INVALID_PARAMETER;
  const ULONG count = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;

  if (elementType == VT_I2 || elementType == VT_I4) {
    const ULONG bytes = elementType == VT_I2 ? 2 : 4;
    // The byte count below is computed from the type, so an array with elements of another size
    // would be read wrongly or past its end.
    if (count && ::SafeArrayGetElemsize(array) != bytes) return ERROR_INVALID_PARAMETER;
    void* data = nullptr;
    if (count && FAILED(::SafeArrayAccessData(array, &data))) return ERROR_INVALID_PARAMETER;
    // An empty array is written as a value of zero bytes, which ReadArray turns back into an array
    // without elements.
    LONG status = ::RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), count * bytes);
    if (count) ::SafeArrayUnaccessData(array);
    return status;
  }
  if (elementType == VT_BSTR) {
    // Builds the registry's list format: each string with its terminator, then one more terminator
    // to close the list. The strings ab and c become 6 characters, or 12 bytes.
    std::vector<wchar_t> list;
    BSTR* items = nullptr;
    if (count && FAILED(::SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) return ERROR_INVALID_PARAMETER;
    try {
      for (ULONG i = 0; i < count; ++i) {
        list.insert(list.end(), items[i], items[i] + ::SysStringLen(items[i]));
        list.push_back(L'\0');  // a null string counts as empty
      }
      list.push_back(L'\0');
    } catch (...) {
      // The array must be unlocked on this path too, since a locked array cannot be destroyed by
      // its owner.
      if (count) ::SafeArrayUnaccessData(array);
      return ERROR_OUTOFMEMORY;
    }
    if (count) ::SafeArrayUnaccessData(array);
    return ::RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size() * sizeof(wchar_t)));
  }
  return ::RegSetValueExW(key, name, 0, REG_BINARY, nullptr, 0);
}

LONG ReadArray(HKEY key, const wchar_t* name, VARIANT* value) {
  // The caller's type selects the element type. The caller's value is replaced after the new array
  // is complete, so a failure leaves it as it was.
  const VARTYPE elementType = value->vt & VT_TYPEMASK;
  std::vector<BYTE> data;
  DWORD type = 0;

  if (elementType == VT_I2 || elementType == VT_I4) {
    LONG status = QueryBytes(key, name, data, &type);
    if (status != ERROR_SUCCESS) return status;
    const ULONG bytes = elementType == VT_I2 ? 2 : 4;
    // The data must divide into whole elements: 12 bytes make three VT_I4, while 10 bytes are
    // refused.
    if (data.size() % bytes) return ERROR_INVALID_DATA;
    const ULONG count = static_cast<ULONG>(data.size() / bytes);
    SAFEARRAY* array = ::SafeArrayCreateVector(elementType, 0, count);
    if (!array) return ERROR_OUTOFMEMORY;
    if (count) {
      void* target = nullptr;
      if (FAILED(::SafeArrayAccessData(array, &target))) {
        ::SafeArrayDestroy(array);
        return ERROR_OUTOFMEMORY;
      }
      std::memcpy(target, data.data(), data.size());
      ::SafeArrayUnaccessData(array);
    }
    ::VariantClear(value);
    // The VARIANT takes ownership of the array here, so it is not destroyed on this path.
    value->vt = VT_ARRAY | elementType;
    value->parray = array;
    return ERROR_SUCCESS;
  }

  if (elementType == VT_BSTR) {
    LONG status = QueryBytes(key, name, data, &type);
    if (status != ERROR_SUCCESS) return status;
    // Whole characters, every string terminated, and the closing empty string inside the data.
    if (data.size() % sizeof(wchar_t)) return ERROR_INVALID_DATA;
    // Copied into a buffer of characters because a byte buffer is not typed or aligned for them.
    std::vector<wchar_t> text(data.size() / sizeof(wchar_t));
    if (!text.empty()) std::memcpy(text.data(), data.data(), data.size());
    std::vector<std::pair<size_t, size_t>> strings;  // start, length
    size_t at = 0;
    bool closed = false;
    // Collects the position and length of each string. For ab and c, stored as 6 characters, it
    // notes (0, 2) and (3, 1) and closes at position 5; anything after the closing terminator is
    // ignored.
    while (at < text.size()) {
      size_t end = at;
      while (end < text.size() && text[end] != L'\0') ++end;
      if (end == text.size()) return ERROR_INVALID_DATA;  // no terminator
      if (end == at) {
        closed = true;
        break;
      }
      strings.emplace_back(at, end - at);
      at = end + 1;
    }
    // The data ended right after a complete string, or was empty, without the terminator that
    // closes the list.
    if (!closed) return ERROR_INVALID_DATA;
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    if (!array) return ERROR_OUTOFMEMORY;
    // The index is a LONG because SafeArrayPutElement takes the address of one.
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
      BSTR item = ::SysAllocStringLen(text.data() + strings[i].first, static_cast<UINT>(strings[i].second));
      if (!item || FAILED(::SafeArrayPutElement(array, &i, item))) {
        ::SysFreeString(item);
        ::SafeArrayDestroy(array);
        return ERROR_OUTOFMEMORY;
      }
      ::SysFreeString(item);  // SafeArrayPutElement stored a copy
    }
    ::VariantClear(value);
    value->vt = VT_ARRAY | VT_BSTR;
    value->parray = array;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_SUPPORTED;
}

}  // namespace

// ---- CRegistryKey / CRegistryValue

CRegistryKey::CRegistryKey(HKEY root, const wchar_t* subkey) {
  // Opens the key or creates it if missing; disposition records which of the two happened, so that
  // a new key need not be searched for values.
  status = ::RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  // The destructor closes whatever is not null, so a failed open must leave null here.
  if (status != ERROR_SUCCESS) key = nullptr;
}

CRegistryKey::~CRegistryKey() {
  if (key) ::RegCloseKey(key);
}

// Reads exactly size bytes, which must not exceed the 8 of the scratch buffer. Going through that
// buffer keeps the caller's value untouched on failure, which ReadRegistryVariant relies on to
// preserve defaults.
bool CRegistryValue::QueryFixed(void* value, DWORD size) {
  BYTE scratch[8] = {};
  // A longer registry value fails the call itself, because the buffer is announced as size bytes;
  // a shorter one succeeds and is caught by comparing the length returned.
  DWORD got = size;
  status = ::RegQueryValueExW(key, name, nullptr, nullptr, scratch, &got);
  if (status == ERROR_SUCCESS && got != size) status = ERROR_INVALID_DATA;  // shorter than its type
  if (status != ERROR_SUCCESS) return false;
  std::memcpy(value, scratch, size);
  return true;
}

bool CRegistryValue::QueryDword(DWORD& value) { return QueryFixed(&value, sizeof value); }
bool CRegistryValue::QueryQword(ULONGLONG& value) { return QueryFixed(&value, sizeof value); }
bool CRegistryValue::QueryFloat(float& value) { return QueryFixed(&value, sizeof value); }
bool CRegistryValue::QueryDouble(double& value) { return QueryFixed(&value, sizeof value); }

// Takes strings that fit the fixed buffer with their terminator; longer ones fail with
// ERROR_MORE_DATA. The caller's pointer is written on success alone, and the caller then owns the
// string.
bool CRegistryValue::QueryString(BSTR* text) {
  wchar_t buffer[kMaxStringChars];
  DWORD type = 0;
  DWORD bytes = sizeof buffer;
  status = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (status != ERROR_SUCCESS) return false;
  // Another type, half a character, or no terminator: not a string we take.
  if (type != REG_SZ || bytes < sizeof(wchar_t) || bytes % sizeof(wchar_t) || buffer[bytes / sizeof(wchar_t) - 1]) {
    status = ERROR_INVALID_DATA;
    return false;
  }
  // Copies up to the first null character; the check above ensures that there is one inside the
  // data read.
  BSTR copy = ::SysAllocString(buffer);
  if (!copy) {
    status = ERROR_OUTOFMEMORY;
    return false;
  }
  *text = copy;
  return true;
}

// The typed setters all end here, so status reflects the latest write.
bool CRegistryValue::Set(DWORD type, const void* data, DWORD size) {
  status = ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  return status == ERROR_SUCCESS;
}

bool CRegistryValue::SetDword(DWORD value) { return Set(REG_DWORD, &value, sizeof value); }
bool CRegistryValue::SetQword(ULONGLONG value) { return Set(REG_QWORD, &value, sizeof value); }
// The registry has no floating-point type, so the raw bytes are stored as binary and read back by
// size.
bool CRegistryValue::SetFloat(float value) { return Set(REG_BINARY, &value, sizeof value); }
bool CRegistryValue::SetDouble(double value) { return Set(REG_BINARY, &value, sizeof value); }

bool CRegistryValue::SetString(const wchar_t* text, UINT length) {
  std::vector<wchar_t> terminated;
  try {
    terminated.assign(text, text + length);
    terminated.push_back(L'\0');
  } catch (...) {
    status = ERROR_OUTOFMEMORY;
    return false;
  }
  // The size is in bytes and includes the terminator: a text of 3 characters is written as 8
  // bytes.
  return Set(REG_SZ, terminated.data(), (length + 1) * sizeof(wchar_t));
}

// ---- VARIANT values

LONG WriteRegistryVariant(HKEY key, const wchar_t* name, const VARIANT* value) {
  CRegistryValue entry(key, name);
  switch (value->vt) {
    case VT_I2:
    case VT_UI2:
      // Stored without sign extension: a VT_I2 of -1 becomes 65535. Reading puts the 4 bytes back
      // into the union, where the low two are -1 again.
      entry.SetDword(value->uiVal);
      break;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_HRESULT:
      entry.SetDword(value->ulVal);
      break;
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
      entry.SetDword(value->bVal);
      break;
    case VT_R4:
      entry.SetFloat(value->fltVal);
      break;
    case VT_R8:
      entry.SetDouble(value->dblVal);
      break;
    case VT_BSTR:
      if (value->bstrVal) entry.SetString(value->bstrVal, ::SysStringLen(value->bstrVal));
      break;
    case VT_I8:
    case VT_UI8:
      entry.SetQword(value->ullVal);
      break;
    default:
      // The flags beside the element type must be VT_ARRAY and nothing else. VT_ARRAY with VT_I4
      // is 0x2003, which splits into the flag 0x2000 and the type 3; adding VT_BYREF would fail
      // the test.
      if ((value->vt & ~VT_TYPEMASK) == VT_ARRAY) entry.status = WriteArray(key, name, value->vt & VT_TYPEMASK, value->parray);
      break;  // any other type is not written
  }
  return entry.status;
}

LONG ReadRegistryVariant(HKEY key, const wchar_t* name, VARIANT* value) {
  CRegistryValue entry(key, name);
  // The type must be set before the call, as it alone decides what is expected in the registry.
  // LoadFromRegistryValues gets it from the parameter's default.
  switch (value->vt) {
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_HRESULT: {
      // 4 bytes into the value's data; the narrow types keep their low bytes.
      DWORD raw = 0;
      if (entry.QueryDword(raw)) value->ulVal = raw;
      break;
    }
    case VT_R4:
      entry.QueryFloat(value->fltVal);
      break;
    case VT_R8:
      entry.QueryDouble(value->dblVal);
      break;
    case VT_I8:
    case VT_UI8:
      entry.QueryQword(value->ullVal);
      break;
    case VT_BSTR: {
      BSTR text = nullptr;
      // The old string is freed once the new one has been read, so a missing or malformed value
      // leaves the previous text in place.
      if (entry.QueryString(&text)) {
        ::SysFreeString(value->bstrVal);
        value->bstrVal = text;
      }
      break;
    }
    default:
      if ((value->vt & ~VT_TYPEMASK) == VT_ARRAY) entry.status = ReadArray(key, name, value);
      break;  // any other type: nothing to read, the value keeps what it had
  }
  return entry.status;
}

// ---- compound files in memory

HRESULT CreateMemoryStorage(IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  CComPtr<ILockBytes> bytes;
  // TRUE makes the byte array free its memory on its last release. The storage created on it holds
  // its own reference, so the local pointer may go out of scope.
  HRESULT hr = ::CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
  if (FAILED(hr)) return hr;
  return ::StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage);
}

HRESULT StorageToRegistryKey(IStorage* storage, HKEY root, const wchar_t* key) {
  if (!storage) return E_FAIL;
  CComPtr<IEnumSTATSTG> elements;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  CRegistryKey target(root, key);
  if (!target.IsOpen()) return FromWin32(target.status);

  // Writing replaces every value the key held.
  HRESULT result = S_OK;
  if (!target.Created()) {
    std::vector<wchar_t> name(kMaxValueNameChars);
    DWORD index = 0;
    for (;;) {
      // The call overwrites length with the length of the name found, so it must be reset to the
      // full buffer size on every turn.
      DWORD length = kMaxValueNameChars;
      LONG status = ::RegEnumValueW(target.key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      // Deleting a value moves the following ones down, so index stays where it is. Three
      // removable values are all deleted at index 0, and the fourth query ends the loop.
      if (status == ERROR_SUCCESS) status = ::RegDeleteValueW(target.key, name.data());
      if (status != ERROR_SUCCESS) {
        if (SUCCEEDED(result)) result = FromWin32(status);
        ++index;  // step over what cannot be removed
      }
    }
  }

  STATSTG element = {};
  // Streams at the top level are copied; nested storages are passed over. One stream's failure
  // does not stop the others, and the first failure is what the caller gets.
  while (elements->Next(1, &element, nullptr) == S_OK) {
    if (element.type == STGTY_STREAM) {
      CComPtr<IStream> source, copy;
      hr = storage->OpenStream(element.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &source);
      if (SUCCEEDED(hr)) hr = ::CreateStreamOnHGlobal(nullptr, TRUE, &copy);
      ULARGE_INTEGER whole = {}, read = {}, written = {};
      // The largest possible count makes CopyTo run to the end of the stream.
      whole.QuadPart = ~0ull;
      LARGE_INTEGER start = {};
      if (SUCCEEDED(hr)) hr = source->Seek(start, STREAM_SEEK_SET, nullptr);
      if (SUCCEEDED(hr)) hr = source->CopyTo(copy, whole, &read, &written);
      // The limit of 1,048,576 bytes matches QueryBytes, so that what is written here can also be
      // read back.
      if (SUCCEEDED(hr) && written.QuadPart > kMaxValueBytes) hr = E_OUTOFMEMORY;
      HGLOBAL block = nullptr;
      // The block still belongs to the stream, so it is locked and unlocked here but not freed.
      if (SUCCEEDED(hr)) hr = ::GetHGlobalFromStream(copy, &block);
      if (SUCCEEDED(hr)) {
        // The stream's length: the block may be larger than what was written into it.
        SIZE_T size = ::GlobalSize(block);
        if (size > written.QuadPart) size = static_cast<SIZE_T>(written.QuadPart);
        const void* data = ::GlobalLock(block);
        // An empty stream may have no memory to lock; it is still written, as an empty value.
        if (data || size == 0) {
          LONG status = ::RegSetValueExW(target.key, element.pwcsName, 0, REG_BINARY, static_cast<const BYTE*>(data),
                                         static_cast<DWORD>(size));
          hr = FromWin32(status);
        } else {
          hr = E_OUTOFMEMORY;
        }
        if (data) ::GlobalUnlock(block);
      }
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    ::CoTaskMemFree(element.pwcsName);
    // The enumerator allocated the name just freed; clearing the structure keeps no stale pointer
    // to it.
    element = {};
  }
  return result;
}

HRESULT StorageFromRegistryKey(HKEY root, const wchar_t* key, IStorage** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IStorage> storage;
  HRESULT hr = CreateMemoryStorage(&storage);
  if (FAILED(hr)) return hr;
  CRegistryKey source(root, key);
  if (!source.IsOpen()) return FromWin32(source.status);
  if (!source.Created()) {
    std::vector<wchar_t> name(kMaxValueNameChars);
    std::vector<BYTE> data;
    // Nothing is removed here, so index advances on every turn, also past values that are skipped.
    for (DWORD index = 0;; ++index) {
      DWORD length = kMaxValueNameChars;
      DWORD type = 0;
      LONG status = ::RegEnumValueW(source.key, index, name.data(), &length, nullptr, &type, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) continue;
      CComPtr<IStream> stream;
      // Names a compound file cannot hold are left out.
      if (FAILED(storage->CreateStream(name.data(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream)))
        continue;
      // The stream exists by now, so a value of another type remains as an empty stream of its
      // name.
      if (type != REG_BINARY) continue;
      // The type is checked again because the value may have been replaced since it was
      // enumerated.
      if (QueryBytes(source.key, name.data(), data, &type) != ERROR_SUCCESS || type != REG_BINARY) continue;
      ULONG written = 0;
      stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    }
  }
  *out = storage.Detach();
  return S_OK;
}

HRESULT StorageFromCompoundFile(const wchar_t* path, IStorage** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IStorage> file, storage;
  // The content is copied into memory, so the file is released again on return and the result does
  // not depend on it.
  HRESULT hr = ::StgOpenStorage(path, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &file);
  if (SUCCEEDED(hr)) hr = CreateMemoryStorage(&storage);
  if (SUCCEEDED(hr)) hr = file->CopyTo(0, nullptr, nullptr, storage);
  if (SUCCEEDED(hr)) *out = storage.Detach();
  return hr;
}

HRESULT StorageToCompoundFile(IStorage* storage, const wchar_t* path) {
  if (!storage) return E_FAIL;
  CComPtr<IStorage> file;
  // STGM_CREATE replaces a file that already exists at the path.
  HRESULT hr = ::StgCreateDocfile(path, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &file);
  if (SUCCEEDED(hr)) hr = storage->CopyTo(0, nullptr, nullptr, file);
  // Flushes what was copied, so that a write error shows up in the result instead of being lost on
  // release.
  if (SUCCEEDED(hr)) hr = file->Commit(STGC_DEFAULT);
  return hr;
}

// ---- the set's registry forms

HRESULT CModuleConfig::SaveToRegistryValues(HKEY root, const wchar_t* key) {
  if (!key) return E_POINTER;
  CRegistryKey target(root, key);
  if (!target.IsOpen()) return FromWin32(target.status);
  LONG firstFailure = ERROR_SUCCESS;
  for (CBaseParam* param : parameters) {
    // Fresh for each parameter: the value must start empty because GetValue does not clear it, and
    // its destructor frees the string or reference received.
    CComVariant value;
    // A value loaded and never committed, discarded or reset is written back as it was loaded,
    // so that creating and destroying a module does not replace stored settings by defaults.
    if (param->SavedValue(&value) != S_OK) continue;
    // The same conditions apply when loading, where a read-only parameter would refuse the value
    // anyway.
    if (!param->IsPersist() || param->IsReadOnly() || !param->Name()) continue;
    LONG status = WriteRegistryVariant(target.key, param->Name(), &value);
    // The remaining parameters are still written; the caller learns of the first failure.
    if (status != ERROR_SUCCESS && firstFailure == ERROR_SUCCESS) firstFailure = status;
  }
  return FromWin32(firstFailure);
}

HRESULT CModuleConfig::LoadFromRegistryValues(HKEY root, const wchar_t* key) {
  if (!key) return E_POINTER;
  CRegistryKey source(root, key);
  if (!source.IsOpen()) return FromWin32(source.status);
  for (CBaseParam* param : parameters) {
    if (!param->IsPersist() || param->IsReadOnly()) continue;
    // The default fixes the type to read; a missing, malformed or refused value changes nothing.
    CComVariant value;
    if (FAILED(param->GetDefaultValue(&value)) || !param->Name()) continue;
    // The value becomes pending without running the module's hook, and must be set before
    // RememberStored, which copies the pending value. With a default of 10 and 25 in the registry,
    // 10 stays committed, 25 is pending, and a save before any commit writes 25.
    if (ReadRegistryVariant(source.key, param->Name(), &value) == ERROR_SUCCESS &&
        SUCCEEDED(param->SetValue(&value, FALSE)))
      param->RememberStored();
  }
  return S_OK;
}

HRESULT CModuleConfig::SaveToRegistryBinary(HKEY root, const wchar_t* key) {
  if (!key) return E_POINTER;
  CComPtr<IStorage> storage;
  HRESULT hr = CreateMemoryStorage(&storage);
  if (FAILED(hr)) return hr;
  {
    // The inner block releases the stream before the copy: it is open for exclusive use, and
    // StorageToRegistryKey has to open it again by name.
    CComPtr<IStream> stream;
    hr = storage->CreateStream(kImageStream, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream);
    if (SUCCEEDED(hr)) hr = Save(stream, FALSE);
    if (FAILED(hr)) return hr;
  }
  return StorageToRegistryKey(storage, root, key);
}

HRESULT CModuleConfig::LoadFromRegistryBinary(HKEY root, const wchar_t* key) {
  if (!key) return E_POINTER;
  CComPtr<IStorage> storage;
  HRESULT hr = StorageFromRegistryKey(root, key, &storage);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> stream;
  // A key without the image, including one just created by the call above, ends here, before any
  // parameter is touched.
  if (FAILED(storage->OpenStream(kImageStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
    return E_UNEXPECTED;
  return Load(stream);
}

}  // namespace ModuleConfig

// Registry forms of a parameter set: typed accessors of single values, the key owner, the VARIANT
// readers and writers of the per-value form and the compound-file helpers of the binary form.
// Values read back are outside input (any program of the user can write the key): a value of the
// wrong size, a string without its terminator or a malformed list is refused and not taken.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oleauto.h>

namespace ModuleConfig {

// Opens root\subkey with all access, creating it when missing.
struct CRegistryKey {
  LONG status = ERROR_INVALID_HANDLE;
  HKEY key = nullptr;
  DWORD disposition = 0;

  CRegistryKey(HKEY root, const wchar_t* subkey);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  bool IsOpen() const noexcept { return key != nullptr; }
  bool Created() const noexcept { return disposition == REG_CREATED_NEW_KEY; }
};

// One value of an open key; each accessor makes one registry call and keeps its status. Queries
// take a value only when it has exactly the size of the type, and leave the target as it was
// otherwise.
struct CRegistryValue {
  LONG status = ERROR_SUCCESS;
  HKEY key;
  const wchar_t* name;

  CRegistryValue(HKEY key, const wchar_t* name) noexcept : key(key), name(name) {}

  // Longest REG_SZ taken, terminator included.
  static constexpr DWORD kMaxStringChars = 260;

  bool QueryDword(DWORD& value);
  bool QueryQword(ULONGLONG& value);
  bool QueryFloat(float& value);
  bool QueryDouble(double& value);
  // A REG_SZ of at most kMaxStringChars characters with its terminator; *text receives a new BSTR.
  bool QueryString(BSTR* text);

  bool SetDword(DWORD value);  // 1- and 2-byte values are zero-extended by the caller
  bool SetQword(ULONGLONG value);
  bool SetFloat(float value);    // REG_BINARY
  bool SetDouble(double value);  // REG_BINARY
  bool SetString(const wchar_t* text, UINT length);

private:
  bool QueryFixed(void* value, DWORD size);
  bool Set(DWORD type, const void* data, DWORD size);
};

// Writes value under name in the type its VARTYPE maps to; Win32 status.
LONG WriteRegistryVariant(HKEY key, const wchar_t* name, const VARIANT* value);
// Reads the value of name into value, whose type (set beforehand, e.g. by a default) says how to
// read it; value is changed only when the read succeeds. Types the form does not carry succeed
// without reading.
LONG ReadRegistryVariant(HKEY key, const wchar_t* name, VARIANT* value);

// A compound file in memory.
HRESULT CreateMemoryStorage(IStorage** storage);
// Replaces every value of root\key by one REG_BINARY value per stream of storage.
HRESULT StorageToRegistryKey(IStorage* storage, HKEY root, const wchar_t* key);
// A memory storage with one stream per value of root\key (REG_BINARY values give their bytes,
// others an empty stream); a key that did not exist gives an empty storage.
HRESULT StorageFromRegistryKey(HKEY root, const wchar_t* key, IStorage** storage);

// A whole compound file on disk copied into a memory storage, and a storage into a new file.
HRESULT StorageFromCompoundFile(const wchar_t* path, IStorage** storage);
HRESULT StorageToCompoundFile(IStorage* storage, const wchar_t* path);

}  // namespace ModuleConfig

// A small subset of ATL's base classes: the COM client classes and the registry key owner CRegKey.
#pragma once

#include <windows.h>
#include <winreg.h>

#include <utility>

#include "atlcomcli.h"

namespace ATL {

// Owns an open registry key. Methods answer Win32 status codes (ERROR_SUCCESS on success).
class CRegKey {
public:
  HKEY m_hKey = nullptr;

  CRegKey() noexcept = default;
  explicit CRegKey(HKEY key) noexcept : m_hKey(key) {}
  CRegKey(CRegKey&& other) noexcept : m_hKey(std::exchange(other.m_hKey, nullptr)) {}
  CRegKey& operator=(CRegKey&& other) noexcept {
    // Without the self test, Close would set the handle to null and a self-move would lose the
    // key.
    if (this != &other) {
      Close();
      m_hKey = std::exchange(other.m_hKey, nullptr);
    }
    return *this;
  }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  ~CRegKey() { Close(); }

  operator HKEY() const noexcept { return m_hKey; }

  LONG Create(HKEY parent, LPCWSTR name, LPWSTR keyClass = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
              REGSAM access = KEY_READ | KEY_WRITE, LPSECURITY_ATTRIBUTES security = nullptr,
              LPDWORD disposition = nullptr) noexcept {
    HKEY key = nullptr;
    DWORD created = 0;
    LONG status = ::RegCreateKeyExW(parent, name, 0, keyClass, options, access, security, &key, &created);
    if (disposition) *disposition = created;
    if (status == ERROR_SUCCESS) {
      // The old key is closed only once the new one is open, so parent may be this object's own
      // key, and a failure leaves the held key usable.
      Close();
      m_hKey = key;
    }
    return status;
  }
  LONG Open(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE) noexcept {
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExW(parent, name, 0, access, &key);
    if (status == ERROR_SUCCESS) {
      Close();
      m_hKey = key;
    }
    return status;
  }
  LONG Close() noexcept {
    LONG status = ERROR_SUCCESS;
    // The member is null before the handle is closed, so a later Close, the destructor's included,
    // finds nothing to do.
    if (m_hKey) status = ::RegCloseKey(std::exchange(m_hKey, nullptr));
    return status;
  }
  // Takes over the caller's handle without duplicating it. key must not be the one already held,
  // since that one is closed first.
  void Attach(HKEY key) noexcept {
    Close();
    m_hKey = key;
  }
  HKEY Detach() noexcept { return std::exchange(m_hKey, nullptr); }

  LONG SetDWORDValue(LPCWSTR name, DWORD value) noexcept {
    return ::RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG SetQWORDValue(LPCWSTR name, ULONGLONG value) noexcept {
    return ::RegSetValueExW(m_hKey, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ) noexcept {
    if (!value) return ERROR_INVALID_PARAMETER;
    // The stored size counts the terminator, which QueryStringValue insists on: "ab" takes (2 + 1)
    // * 2 = 6 bytes.
    DWORD bytes = static_cast<DWORD>((::lstrlenW(value) + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(m_hKey, name, 0, type, reinterpret_cast<const BYTE*>(value), bytes);
  }
  LONG SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes) noexcept {
    return ::RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), bytes);
  }
  LONG SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes) noexcept {
    return ::RegSetValueExW(m_hKey, name, 0, type, static_cast<const BYTE*>(data), bytes);
  }

  // Fixed-size reads take only a value of exactly the size and type asked for.
  LONG QueryDWORDValue(LPCWSTR name, DWORD& value) noexcept { return QueryFixed(name, REG_DWORD, &value, sizeof value); }
  LONG QueryQWORDValue(LPCWSTR name, ULONGLONG& value) noexcept {
    return QueryFixed(name, REG_QWORD, &value, sizeof value);
  }
  // chars: buffer size in characters on entry, characters stored (terminator included) on return.
  LONG QueryStringValue(LPCWSTR name, LPWSTR buffer, ULONG* chars) noexcept {
    if (!buffer || !chars || *chars == 0) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    DWORD bytes = *chars * sizeof(wchar_t);
    LONG status = ::RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    // On failure *chars keeps the buffer size passed in, so ERROR_MORE_DATA does not tell the
    // caller how much room is needed.
    if (status != ERROR_SUCCESS) return status;
    // The registry does not ensure a terminator, so the last character is checked. The size tests
    // must come first: with 0 bytes the index would wrap below zero, while 6 bytes look at
    // buffer[2].
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % sizeof(wchar_t) != 0 || bytes < sizeof(wchar_t) ||
        buffer[bytes / sizeof(wchar_t) - 1] != L'\0')
      return ERROR_INVALID_DATA;
    *chars = bytes / sizeof(wchar_t);
    return ERROR_SUCCESS;
  }
  LONG QueryBinaryValue(LPCWSTR name, void* data, ULONG* bytes) noexcept {
    if (!bytes) return ERROR_INVALID_PARAMETER;
    DWORD type = 0;
    DWORD size = *bytes;
    LONG status = ::RegQueryValueExW(m_hKey, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    *bytes = size;
    // After ERROR_MORE_DATA *bytes is the size needed. The type is checked after the read, so a
    // refused value may already have filled data.
    if (status == ERROR_SUCCESS && type != REG_BINARY) return ERROR_INVALID_DATA;
    return status;
  }
  // Nothing is checked here: the caller must compare the type and size and must not count on a
  // terminator in strings.
  LONG QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes) noexcept {
    return ::RegQueryValueExW(m_hKey, name, nullptr, type, static_cast<BYTE*>(data), bytes);
  }

  LONG DeleteValue(LPCWSTR name) noexcept { return ::RegDeleteValueW(m_hKey, name); }
  LONG DeleteSubKey(LPCWSTR name) noexcept { return ::RegDeleteKeyW(m_hKey, name); }
  // Removes the subkey with everything below it, where DeleteSubKey fails if the key still has
  // subkeys. A null name empties the held key itself.
  LONG RecurseDeleteKey(LPCWSTR name) noexcept { return ::RegDeleteTreeW(m_hKey, name); }

private:
  LONG QueryFixed(LPCWSTR name, DWORD wantedType, void* data, DWORD size) noexcept {
    // Read into a scratch buffer so that a refused value leaves the caller's untouched.
    BYTE scratch[8] = {};
    DWORD type = 0;
    DWORD got = sizeof scratch;
    LONG status = ::RegQueryValueExW(m_hKey, name, nullptr, &type, scratch, &got);
    if (status != ERROR_SUCCESS) return status;
    // A REG_DWORD stored with 8 bytes fits scratch but is refused here against size 4; a value
    // over 8 bytes has already failed above with ERROR_MORE_DATA.
    if (type != wantedType || got != size) return ERROR_INVALID_DATA;
    ::CopyMemory(data, scratch, size);
    return ERROR_SUCCESS;
  }
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif

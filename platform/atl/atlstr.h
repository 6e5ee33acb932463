// A wide string owner one pointer wide (the pointer addresses the characters; the length and the
// room sit in a header before them), so that records which embed one keep the layout callers
// expect. Only what our code uses.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <utility>

namespace ATL {

// A null m_pszData is the empty string; otherwise it points just past a Header in one malloc
// block. Assign and Append get their room from Reserve. Each string owns its block alone, so
// copies duplicate the text and moves hand over the pointer.
class CStringW {
public:
  CStringW() noexcept = default;
  CStringW(const wchar_t* text) { Assign(text, text ? std::wcslen(text) : 0); }
  // text must have at least length characters, which may include embedded nulls. A negative length
  // gives an empty string.
  CStringW(const wchar_t* text, int length) { Assign(text, text && length > 0 ? static_cast<size_t>(length) : 0); }
  CStringW(const CStringW& other) { Assign(other.m_pszData, other.GetLength()); }
  CStringW(CStringW&& other) noexcept : m_pszData(std::exchange(other.m_pszData, nullptr)) {}
  ~CStringW() { Free(); }

  CStringW& operator=(const CStringW& other) {
    if (this != &other) Assign(other.m_pszData, other.GetLength());
    return *this;
  }
  CStringW& operator=(CStringW&& other) noexcept {
    if (this != &other) {
      Free();
      m_pszData = std::exchange(other.m_pszData, nullptr);
    }
    return *this;
  }
  CStringW& operator=(const wchar_t* text) {
    // text may point into this string.
    CStringW copy(text);
    return *this = std::move(copy);
  }
  CStringW& operator+=(const wchar_t* text) {
    // text may point into this string.
    CStringW copy(text);
    Append(copy.m_pszData, copy.GetLength());
    return *this;
  }
  CStringW& operator+=(const CStringW& other) {
    // The copy makes s += s work: Append may free the old block in Reserve before it reads the
    // text.
    CStringW copy(other);
    Append(copy.m_pszData, copy.GetLength());
    return *this;
  }
  CStringW& operator+=(wchar_t c) {
    Append(&c, 1);
    return *this;
  }

  // Never null: an empty string reads as L"".
  operator const wchar_t*() const noexcept { return GetString(); }
  const wchar_t* GetString() const noexcept { return m_pszData ? m_pszData : L""; }
  int GetLength() const noexcept { return m_pszData ? static_cast<int>(Head()->length) : 0; }
  bool IsEmpty() const noexcept { return GetLength() == 0; }
  void Empty() noexcept { Free(); }
  wchar_t operator[](int index) const noexcept { return GetString()[index]; }

  // Room for at least length characters (and the terminator); ReleaseBuffer fixes the length.
  wchar_t* GetBuffer(int length) {
    const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
    // Even GetBuffer(0) allocates on an empty string, so callers get a writable buffer and not
    // null.
    if (!m_pszData || Head()->room < want) Reserve(want);
    return m_pszData;
  }
  // length -1: up to the first terminator.
  void ReleaseBuffer(int length = -1) noexcept {
    if (!m_pszData) return;
    size_t n = length < 0 ? std::wcslen(m_pszData) : static_cast<size_t>(length);
    // With room 10 a length of 15 becomes 10, and the terminator goes to index 10, the extra slot
    // Reserve allocates.
    if (n > Head()->room) n = Head()->room;
    Head()->length = n;
    m_pszData[n] = L'\0';
  }

  CStringW Left(int count) const {
    if (count < 0) count = 0;
    if (count > GetLength()) count = GetLength();
    return CStringW(GetString(), count);
  }
  // wcscmp stops at the first null, so strings that differ only after an embedded null compare
  // equal, operator== included.
  int Compare(const wchar_t* other) const noexcept { return std::wcscmp(GetString(), other ? other : L""); }
  BSTR AllocSysString() const { return ::SysAllocStringLen(GetString(), static_cast<UINT>(GetLength())); }

  friend bool operator==(const CStringW& a, const wchar_t* b) noexcept { return a.Compare(b) == 0; }
  friend bool operator==(const CStringW& a, const CStringW& b) noexcept { return a.Compare(b.GetString()) == 0; }

private:
  struct Header {
    size_t length;
    size_t room;  // characters, the terminator not counted
  };
  Header* Head() const noexcept { return reinterpret_cast<Header*>(m_pszData) - 1; }

  void Reserve(size_t room) {
    const size_t keep = static_cast<size_t>(GetLength());
    if (room < keep) room = keep;
    // Room 10 takes the header plus (10 + 1) * 2 = 22 bytes, the extra character being the
    // terminator. The old block is freed only after the copy, so bad_alloc leaves the string as it
    // was.
    void* block = std::malloc(sizeof(Header) + (room + 1) * sizeof(wchar_t));
    if (!block) throw std::bad_alloc();
    auto* head = static_cast<Header*>(block);
    head->length = keep;
    head->room = room;
    auto* data = reinterpret_cast<wchar_t*>(head + 1);
    if (keep) std::wmemcpy(data, m_pszData, keep);
    data[keep] = L'\0';
    Free();
    m_pszData = data;
  }
  void Assign(const wchar_t* text, size_t length) {
    if (length == 0) {
      Free();
      return;
    }
    // Building in a separate string lets text point into this one, and an allocation failure
    // leaves the old text intact.
    CStringW fresh;
    fresh.Reserve(length);
    std::wmemcpy(fresh.m_pszData, text, length);
    fresh.m_pszData[length] = L'\0';
    fresh.Head()->length = length;
    *this = std::move(fresh);
  }
  void Append(const wchar_t* text, size_t length) {
    if (length == 0) return;
    const size_t old = static_cast<size_t>(GetLength());
    // Doubling keeps repeated appends cheap: 3 characters plus 4 in a full block ask for room 14.
    // text must not lie in this block, which Reserve frees.
    if (!m_pszData || Head()->room < old + length) Reserve((old + length) * 2);
    std::wmemcpy(m_pszData + old, text, length);
    Head()->length = old + length;
    m_pszData[old + length] = L'\0';
  }
  void Free() noexcept {
    if (m_pszData) std::free(Head());
    m_pszData = nullptr;
  }

  wchar_t* m_pszData = nullptr;
};

// Records that embed a string count on this layout; a second data member or a virtual function
// would break it.
static_assert(sizeof(CStringW) == sizeof(void*), "CStringW is one pointer wide");

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif

// Critical section and its scoped lock, as the DirectShow base classes name them.
#pragma once

#include <windows.h>

// The owning thread may lock again, and each Lock needs its own Unlock. Not copyable, since a
// CRITICAL_SECTION must stay where it was initialised.
class CCritSec {
public:
  CCritSec() noexcept { InitializeCriticalSection(&m_section); }
  ~CCritSec() { DeleteCriticalSection(&m_section); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() noexcept { EnterCriticalSection(&m_section); }
  void Unlock() noexcept { LeaveCriticalSection(&m_section); }

private:
  CRITICAL_SECTION m_section;
};

// Holds the lock for its scope; the pointer must not be null and must outlive this object.
class CAutoLock {
public:
  explicit CAutoLock(CCritSec* lock) noexcept : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

private:
  CCritSec* m_pLock;
};

// Native stand-in for the Windows critical section (see platform/win32_types.h).
#include <mutex>
#include <new>

#include "platform/win32_types.h"

namespace {

// The mutex is built inside the section's own opaque bytes, so it must fit them in size and
// alignment.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque), "critical section storage too small");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION), "critical section storage misaligned");

std::recursive_mutex* MutexOf(CRITICAL_SECTION* section) {
    return std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

}  // namespace

// Must run before any other call on the section. The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD) {
    new (section->opaque) std::recursive_mutex();
    return 1;
}

// Only the mutex is destroyed; the storage belongs to the caller.
void DeleteCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->~recursive_mutex(); }

void EnterCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->lock(); }

// The mutex is recursive, so a thread that already owns it may enter again and must leave as
// often.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) { return MutexOf(section)->try_lock() ? 1 : 0; }

void LeaveCriticalSection(CRITICAL_SECTION* section) { MutexOf(section)->unlock(); }

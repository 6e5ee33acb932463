// The few Win32 types the portable core uses: the real ones in the Windows build, our own
// stand-ins natively (implemented in platform/native/).
#pragma once

#if defined(_WIN32)

#include <windows.h>

#else

#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;

// Natively a recursive mutex laid into this storage, so that it behaves like a Windows one:
// the owner may enter again and must leave as often as it entered.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

#endif

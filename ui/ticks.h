// Tick counts (GetTickCount, milliseconds) wrap every 49.7 days: intervals are measured by unsigned
// difference, never by comparing against since + interval, which wraps first.
#pragma once

#include <windows.h>

// Whether at least interval milliseconds lie between the tick counts since and now.
constexpr bool TickIntervalElapsed(DWORD now, DWORD since, DWORD interval) noexcept {
  return static_cast<DWORD>(now - since) >= interval;
}

// The critical section every tree uses (Windows' own, or our native stand-in): recursive entry,
// exclusion between two threads, and TryEnter from another thread while it is held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/win32_types.h"
#endif

namespace {

struct Section {
  CRITICAL_SECTION cs;
  Section() { InitializeCriticalSectionAndSpinCount(&cs, 0); }
  ~Section() { DeleteCriticalSection(&cs); }
};

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  Section s;
  EnterCriticalSection(&s.cs);
  EnterCriticalSection(&s.cs);  // the owner enters again
  std::atomic<int> otherGot{-1};
  std::thread([&] { otherGot = TryEnterCriticalSection(&s.cs) ? 1 : 0; }).join();
  EXPECT_EQ(otherGot.load(), 0);
  LeaveCriticalSection(&s.cs);
  std::thread([&] { otherGot = TryEnterCriticalSection(&s.cs) ? 1 : 0; }).join();
  EXPECT_EQ(otherGot.load(), 0);  // still held once
  LeaveCriticalSection(&s.cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&s.cs) ? 1 : 0;
    if (otherGot) LeaveCriticalSection(&s.cs);
  }).join();
  EXPECT_EQ(otherGot.load(), 1);
}

TEST(CriticalSection, TwoThreadsCountWithoutLosingIncrements) {
  Section s;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 200000; ++i) {
      EnterCriticalSection(&s.cs);
      EnterCriticalSection(&s.cs);
      counter = counter + 1;
      LeaveCriticalSection(&s.cs);
      LeaveCriticalSection(&s.cs);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 400000);
}

}  // namespace

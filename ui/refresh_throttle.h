// How often the Settings page repaints on change notifications: at most once per interval while
// the filter streams (notifications inside the interval are dropped, not deferred), always while
// it is stopped. Portable, with the clock (milliseconds, 32 bits, wrapping) handed in, so that the
// wrap of the tick count can be tested.
#pragma once

#include <atomic>
#include <cstdint>

class RefreshThrottle {
public:
  using Clock = uint32_t (*)();

  static constexpr uint32_t kIntervalMs = 250;

  // The interval counts from construction: the first notice while streaming waits for it too.
  explicit RefreshThrottle(Clock clock) noexcept : m_clock(clock), m_last(clock()) {}

  // Whether a notice arriving now repaints. Only a repaint while streaming moves the time of the
  // last repaint. Notices may come from any thread; a race between two of them repaints at most
  // twice.
  bool ShouldRefresh(bool streaming) noexcept {
    if (!streaming) return true;
    const uint32_t now = m_clock();
    // Unsigned difference: correct across the wrap of the clock, unlike now < last + interval.
    if (static_cast<uint32_t>(now - m_last.load(std::memory_order_relaxed)) < kIntervalMs) return false;
    m_last.store(now, std::memory_order_relaxed);
    return true;
  }

  uint32_t LastRefresh() const noexcept { return m_last.load(std::memory_order_relaxed); }

private:
  Clock m_clock;
  std::atomic<uint32_t> m_last;
};

// The Settings page's repaint throttle with a clock of the test's own, across the wrap of the
// 32-bit tick count.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/refresh_throttle.h"

namespace {

uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

struct Notice {
  uint32_t at;     // clock at the notice, relative to construction
  bool streaming;  // filter paused or running
  bool repaints;
};

struct Case {
  const char* name;
  uint32_t constructed;  // clock at construction
  std::vector<Notice> notices;
};

TEST(RefreshThrottle, RepaintsAtMostOncePerIntervalWhileStreaming) {
  const Case cases[] = {
      // The first notice 300 ms after the last repaint repaints; one 100 ms later is dropped; one
      // 250 ms after the repaint repaints again.
      {"running", 1000, {{300, true, true}, {400, true, false}, {549, true, false}, {550, true, true}}},
      // The interval counts from construction too.
      {"early notice", 1000, {{10, true, false}, {249, true, false}, {250, true, true}}},
      // Stopped: always repaints and never moves the time; after the start the time of the last
      // streaming repaint (here construction) counts.
      {"stopped", 1000, {{10, false, true}, {20, false, true}, {100, true, false}, {260, true, true}, {270, false, true},
                         {300, true, false}, {510, true, true}}},
      // Across the wrap: last repaint just before 2^32, notices just after it.
      {"wrap", 0xFFFFFF00u, {{0x00F0, true, false}, {0x00FA, true, true}, {0x0100, true, false}, {0x0150, true, false},
                             {0x01F4, true, true}}},
      {"wrap while stopped", 0xFFFFFFF0u, {{0x20, false, true}, {0x30, true, false}, {0x100, true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_now = c.constructed;
    RefreshThrottle throttle(TestClock);
    EXPECT_EQ(throttle.LastRefresh(), c.constructed);
    uint32_t last = c.constructed;
    for (const Notice& n : c.notices) {
      g_now = c.constructed + n.at;
      SCOPED_TRACE(n.at);
      EXPECT_EQ(throttle.ShouldRefresh(n.streaming), n.repaints);
      if (n.repaints && n.streaming) last = g_now;
      EXPECT_EQ(throttle.LastRefresh(), last);
    }
  }
}

// A comparison of now against last + interval would take every notice right after the wrap for
// one inside the interval (last + 250 wraps to a small number) and repaint at once; the
// difference does not.
TEST(RefreshThrottle, NoticeJustAfterTheWrapIsInsideTheInterval) {
  g_now = 0xFFFFFFFFu - 10;
  RefreshThrottle throttle(TestClock);
  g_now = 5;  // 16 ms later
  EXPECT_FALSE(throttle.ShouldRefresh(true));
  g_now = 0xFFFFFFFFu - 10 + 250;
  EXPECT_TRUE(throttle.ShouldRefresh(true));
}

}  // namespace

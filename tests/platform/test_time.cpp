#include <gtest/gtest.h>

#include <atomic>

#include "platform/test_hooks.h"
#include "platform/time.h"

using namespace platform;

TEST(Clock, WrapsAcross32Bits) {
  SetClockOffsetForTest(0);
  uint32_t base = TimeGetTime();
  // Place the clock 5 ms before the wrap; differences stay right across it.
  SetClockOffsetForTest(uint32_t(0xFFFFFFFFu - 5u - base));
  uint32_t before = TimeGetTime();
  SleepMs(20);
  uint32_t after = TimeGetTime();
  SetClockOffsetForTest(0);
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, 1000u);  // wrapped
  uint32_t elapsed = after - before;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 2000u);
}

TEST(PeriodicTimer, SetsItsEventAtThePeriod) {
  Event tick(false, false);
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(10, &tick));
  uint32_t start = TimeGetTime();
  int ticks = 0;
  while (uint32_t(TimeGetTime() - start) < 1000) {
    if (tick.Wait(100)) ++ticks;
  }
  timer.Stop();
  // 100 periods in a second; a loaded 2-core machine may coalesce a few
  // wake-ups, but absolute deadlines keep the count from drifting far.
  EXPECT_GE(ticks, 70);
  EXPECT_LE(ticks, 102);
  EXPECT_FALSE(timer.Running());
}

// On demand the timer sets its event only while threads wait on it: with
// nobody waiting it soon sleeps (a plain timer would set it a hundred times
// in the 100 ms below), and a thread that waits gets its ticks again.
TEST(PeriodicTimer, OnDemandTicksOnlyWhileWaitedOn) {
  struct CountedEvent : Event {
    std::atomic<int> sets{0};
    void Set() override {
      ++sets;
      Event::Set();
    }
  } tick;
  PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(1, &tick, true));
  for (int i = 0; i < 1000 && !timer.Parked(); ++i) SleepMs(1);
  ASSERT_TRUE(timer.Parked());
  const int before = tick.sets.load();
  SleepMs(100);
  EXPECT_EQ(tick.sets.load(), before);
  EXPECT_TRUE(tick.Wait(0)) << "the set made before it slept is still there";
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(tick.Wait(1000)) << i;
  EXPECT_GE(tick.sets.load(), before + 20);
  timer.Stop();
  EXPECT_FALSE(timer.Running());
}

TEST(LocalTime, IsPlausible) {
  LocalTime t = GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.millisecond, 999);
}
